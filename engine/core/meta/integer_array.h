#pragma once
// A growable array of Integers that grows its allocation in doubling steps:
// each growth doubles the step (up to a cap) and allocates one step more, or
// exactly what is needed when one step is not enough; a shrink by more than
// the release step gives memory back (and doubles that step).

#include <cstdint>
#include <vector>

namespace qvn {

class TQVNIntegerArray {
 public:
  explicit TQVNIntegerArray(int32_t Size = 0, int32_t MaximumAllocBy = 1000, int32_t DefaultAllocBy = 10);

  int32_t ItemCount() const { return FItemCount; }
  int32_t AllocItemCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t AllocBy() const { return FAllocBy; }
  int32_t deAllocBy() const { return FdeAllocBy; }
  int32_t MaxAllocBy() const { return FMaxAllocBy; }

  // Items[ItemNo]; ItemNo must be below ItemCount (checked).
  int32_t Item(int32_t ItemNo) const;
  void SetItem(int32_t ItemNo, int32_t Value);
  int32_t operator[](int32_t ItemNo) const { return Item(ItemNo); }
  const int32_t* Items() const { return FItems.data(); }

  void Assign(const TQVNIntegerArray& Source);
  // 0 empties and frees everything; new items are 0.
  void SetSize(int32_t NewSize);
  void Append(int32_t Value);
  // ItemNo may be ItemCount (appends).
  void Insert(int32_t ItemNo, int32_t Value);
  void Delete(int32_t ItemNo);
  // Dest takes this array's items; this array is left empty.
  void MoveTo(TQVNIntegerArray& Dest);
  // Dest becomes a copy of this array.
  void CopyTo(TQVNIntegerArray& Dest) const;
  bool IsValueExists(int32_t Value) const { return IndexOf(Value) >= 0; }
  // The first index of Value; -1 when missing.
  int32_t IndexOf(int32_t Value) const;

 private:
  void CheckItemNo(int32_t ItemNo, int32_t Limit) const;
  void Reallocate(int32_t NewAllocCount);

  std::vector<int32_t> FItems;  // the allocation: its size is AllocItemCount
  int32_t FItemCount = 0;
  int32_t FAllocBy;
  int32_t FdeAllocBy;
  int32_t FMaxAllocBy;
};

}  // namespace qvn
