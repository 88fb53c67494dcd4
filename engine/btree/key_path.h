#pragma once
// The route from a B-tree's root (level 0) to one entry: per level the page,
// the entry taken on it and the page's entry count when the path was taken.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/btree/btree_errors.h"

namespace qvn {

inline constexpr int32_t QVNMaxKeyPathLevels = 32;

enum TQVNKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

struct TQVNKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TQVNKeyPath {
 public:
  std::array<TQVNKeyPathItem, QVNMaxKeyPathLevels> Items{};
  int32_t Count = 0;
  int32_t ItemNo = -1;
  TQVNKeyPathPosition PositionType = kppUnknown;
  int32_t IndexState = 0;

  void Clear();
  void Assign(const TQVNKeyPath& Source) { *this = Source; }
  // Raises "Internal index error" when the path is full.
  void AddItem(int32_t PageNo, int32_t EntryNo, int32_t EntryCount);
  void DeleteLastItem();
  void IncLevel();
  void DecLevel();
  int32_t GetCurrentPageNo() const;
  void SetCurrentPageNo(int32_t PageNo);
  bool PageExists(int32_t PageNo) const;
  // Orders two paths through the same pages by their entry numbers.
  int Compare(const TQVNKeyPath& KeyPath) const;
  // A path as one number: with entry numbers e0 (root) .. ek (leaf) it is the
  // sum of (ei + 1) * Base^(k - i), Base being one more than a page's most
  // entries. Raises "Internal index error" when the number overflows.
  int64_t GetBitNo(int32_t Base) const;
  // The path of a bit number: entry numbers from its digits, pages unknown
  // (-1) and entry counts 0.
  void SetByBitNo(int64_t BitNo, int32_t Base);
  TQVNKeyPathItem& Last() { return Items[static_cast<size_t>(Count - 1)]; }
  const TQVNKeyPathItem& Last() const { return Items[static_cast<size_t>(Count - 1)]; }
};

}  // namespace qvn
