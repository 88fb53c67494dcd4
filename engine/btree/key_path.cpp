/*
 * Keeps a fixed-size stack of per-level steps from the root to one entry, with ItemNo marking the
 * level a walk stands on. It also turns a path into one number and back, so a position can be kept
 * as an integer. Depth is bounded by QVNMaxKeyPathLevels, and going past it or giving a bad number
 * raises an error.
 */
#include "engine/btree/key_path.h"

#include "engine/btree/btree_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

void TQVNKeyPath::Clear() {
  Count = 0;
  ItemNo = -1;
  PositionType = kppUnknown;
}

void TQVNKeyPath::AddItem(int32_t PageNo, int32_t EntryNo, int32_t EntryCount) {
  if (Count >= QVNMaxKeyPathLevels) throw EQVNException(QVNErrKeyPathTooDeep, "Internal index error");
  Items[static_cast<size_t>(Count)] = {PageNo, EntryNo, EntryCount};
  // The new item becomes the current level, so a descent that adds one item per page always stands
  // on the deepest page.
  ItemNo = Count;
  ++Count;
}

void TQVNKeyPath::DeleteLastItem() {
  if (Count > 0) --Count;
  // Keeps ItemNo inside the shortened path; removing the only item leaves it at -1.
  if (ItemNo >= Count) ItemNo = Count - 1;
}

void TQVNKeyPath::IncLevel() {
  if (ItemNo + 1 >= QVNMaxKeyPathLevels) throw EQVNException(QVNErrKeyPathTooDeep, "Internal index error");
  // ItemNo may pass Count here; GetCurrentPageNo then returns -1 until an item is added at that
  // level.
  ++ItemNo;
}

void TQVNKeyPath::DecLevel() {
  if (ItemNo > 0) --ItemNo;
}

int32_t TQVNKeyPath::GetCurrentPageNo() const {
  return ItemNo >= 0 && ItemNo < Count ? Items[static_cast<size_t>(ItemNo)].PageNo : -1;
}

void TQVNKeyPath::SetCurrentPageNo(int32_t PageNo) {
  if (ItemNo >= 0 && ItemNo < Count) Items[static_cast<size_t>(ItemNo)].PageNo = PageNo;
}

bool TQVNKeyPath::PageExists(int32_t PageNo) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[static_cast<size_t>(i)].PageNo == PageNo) return true;
  return false;
}

int TQVNKeyPath::Compare(const TQVNKeyPath& KeyPath) const {
  if (Count != KeyPath.Count) throw EQVNException(QVNErrInvalidKeyPathDepth, "Invalid index key path");
  for (int32_t i = 0; i < Count; ++i) {
    const TQVNKeyPathItem& a = Items[static_cast<size_t>(i)];
    const TQVNKeyPathItem& b = KeyPath.Items[static_cast<size_t>(i)];
    if (a.EntryNo != b.EntryNo) {
      // Different entries at one level lead to different pages below: the
      // entries decide, and the pages below need not match.
      if (a.PageNo != b.PageNo) throw EQVNException(QVNErrInvalidKeyPathPage, "Invalid index key path");
      return a.EntryNo < b.EntryNo ? -1 : 1;
    }
    if (a.PageNo != b.PageNo) throw EQVNException(QVNErrInvalidKeyPathPage, "Invalid index key path");
  }
  return 0;
}

int64_t TQVNKeyPath::GetBitNo(int32_t Base) const {
  int64_t bitNo = 0;
  for (int32_t i = 0; i < Count; ++i) {
    // Entry numbers are shifted up by one so that no digit is zero, which would let paths of
    // different depth share a number. Example with Base 10: entries 2 (root) and 0 (leaf) give
    // digits 3 and 1, so 31.
    const int64_t digit = int64_t{Items[static_cast<size_t>(i)].EntryNo} + 1;
    if (digit < 1 || digit >= Base || __builtin_mul_overflow(bitNo, int64_t{Base}, &bitNo) ||
        __builtin_add_overflow(bitNo, digit, &bitNo))
      throw EQVNException(QVNErrKeyPathBitNo, "Internal index error");
  }
  return bitNo;
}

void TQVNKeyPath::SetByBitNo(int64_t BitNo, int32_t Base) {
  if (BitNo < 1 || Base < 2) throw EQVNException(QVNErrKeyPathBitNo, "Internal index error");
  std::array<int32_t, QVNMaxKeyPathLevels> digits{};
  int32_t depth = 0;
  // Digits come out leaf first: 31 in base 10 yields 1, then 3. The path is rebuilt root first as
  // entries 2 and 0. A zero digit cannot come from GetBitNo and is rejected.
  for (; BitNo > 0; BitNo /= Base) {
    const auto digit = static_cast<int32_t>(BitNo % Base);
    if (digit == 0 || depth >= QVNMaxKeyPathLevels)
      throw EQVNException(QVNErrKeyPathBitNo, "Internal index error");
    digits[static_cast<size_t>(depth++)] = digit;
  }
  Clear();
  for (int32_t i = depth - 1; i >= 0; --i) AddItem(-1, digits[static_cast<size_t>(i)] - 1, 0);
}

}  // namespace qvn
