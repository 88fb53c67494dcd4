#pragma once
// An ordered list of object pointers, used as a plain list (the definition
// lists, a session's named objects). An owning list deletes the objects it
// holds when they are deleted, replaced or the list is cleared or destroyed;
// Extract takes one out without deleting it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/errors/exceptions.h"

namespace qvn {

template <typename T>
class TQVNSortedStringPtrArray {
 public:
  explicit TQVNSortedStringPtrArray(bool OwnsObjects = true) : FOwnsObjects(OwnsObjects) {}
  ~TQVNSortedStringPtrArray() { Clear(); }
  TQVNSortedStringPtrArray(const TQVNSortedStringPtrArray&) = delete;
  TQVNSortedStringPtrArray& operator=(const TQVNSortedStringPtrArray&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  T* Items(int32_t Index) const { return FItems[CheckedIndex(Index, Count())]; }
  T* operator[](int32_t Index) const { return Items(Index); }

  // Returns the index of the new item.
  int32_t Add(T* Item) {
    FItems.push_back(Item);
    return Count() - 1;
  }
  int32_t Add(std::unique_ptr<T> Item) { return Add(Item.release()); }
  // Index may be Count (appends).
  void Insert(int32_t Index, T* Item) {
    FItems.insert(FItems.begin() + CheckedIndex(Index, Count() + 1), Item);
  }
  // Replaces an item; an owned previous one is deleted.
  void SetItem(int32_t Index, T* Item) {
    T*& slot = FItems[CheckedIndex(Index, Count())];
    if (slot != Item) Dispose(slot);
    slot = Item;
  }
  // Removes an item, deleting it when owned.
  void Delete(int32_t Index) {
    size_t at = CheckedIndex(Index, Count());
    T* item = FItems[at];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
    Dispose(item);
  }
  // Removes an item without deleting it.
  T* Extract(int32_t Index) {
    size_t at = CheckedIndex(Index, Count());
    T* item = FItems[at];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(at));
    return item;
  }
  void Move(int32_t CurIndex, int32_t NewIndex) {
    size_t from = CheckedIndex(CurIndex, Count());
    size_t to = CheckedIndex(NewIndex, Count());
    T* item = FItems[from];
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(from));
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(to), item);
  }
  int32_t IndexOf(const T* Item) const {
    auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
  }
  void Clear() {
    std::vector<T*> items;
    items.swap(FItems);
    for (T* item : items) Dispose(item);
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  static size_t CheckedIndex(int32_t Index, int32_t Limit) {
    if (Index < 0 || Index >= Limit) throw EQVNException(31203, "List index out of bounds (%d)", {Index});
    return static_cast<size_t>(Index);
  }
  void Dispose(T* Item) {
    if (FOwnsObjects) delete Item;
  }

  std::vector<T*> FItems;
  bool FOwnsObjects;
};

}  // namespace qvn
