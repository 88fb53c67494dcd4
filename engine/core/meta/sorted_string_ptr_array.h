#pragma once
// An ordered list of owned objects, used as a plain list (the definition
// lists, a session's named objects). It deletes the objects it holds when they
// are deleted, replaced or the list is cleared or destroyed; Extract hands one
// over to the caller.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/base_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

template <typename T>
class TQVNSortedStringPtrArray {
 public:
  TQVNSortedStringPtrArray() = default;
  TQVNSortedStringPtrArray(const TQVNSortedStringPtrArray&) = delete;
  TQVNSortedStringPtrArray& operator=(const TQVNSortedStringPtrArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  T* Items(int32_t Index) const { return FItems[CheckedIndex(Index, Count())].get(); }
  T* operator[](int32_t Index) const { return Items(Index); }

  // Returns the index of the new item.
  int32_t Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  // Index may be Count (appends).
  void Insert(int32_t Index, std::unique_ptr<T> Item) {
    const auto at = static_cast<std::ptrdiff_t>(CheckedIndex(Index, Count() + 1));
    FItems.insert(FItems.begin() + at, std::move(Item));
  }
  // Replaces an item, deleting the previous one.
  void SetItem(int32_t Index, std::unique_ptr<T> Item) {
    FItems[CheckedIndex(Index, Count())] = std::move(Item);
  }
  void Delete(int32_t Index) { Extract(Index); }
  // Removes an item and hands it to the caller.
  std::unique_ptr<T> Extract(int32_t Index) {
    const auto at = static_cast<std::ptrdiff_t>(CheckedIndex(Index, Count()));
    std::unique_ptr<T> item = std::move(FItems[static_cast<size_t>(at)]);
    FItems.erase(FItems.begin() + at);
    return item;
  }
  void Move(int32_t CurIndex, int32_t NewIndex) {
    const size_t to = CheckedIndex(NewIndex, Count());
    std::unique_ptr<T> item = Extract(static_cast<int32_t>(CheckedIndex(CurIndex, Count())));
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
  }
  int32_t IndexOf(const T* Item) const {
    auto it = std::find_if(FItems.begin(), FItems.end(), [Item](const auto& p) { return p.get() == Item; });
    return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
  }
  void Clear() {
    // Emptied before the objects go, so none of them sees a list holding the others.
    std::vector<std::unique_ptr<T>> items;
    items.swap(FItems);
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  static size_t CheckedIndex(int32_t Index, int32_t Limit) {
    if (Index < 0 || Index >= Limit)
      throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
    return static_cast<size_t>(Index);
  }

  std::vector<std::unique_ptr<T>> FItems;
};

}  // namespace qvn
