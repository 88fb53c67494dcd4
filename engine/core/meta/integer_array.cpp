/*
 * Keeps a list of int32 values inside a std::vector whose size is the allocated capacity, while
 * FItemCount marks how many items are in use. Every change of size goes through SetSize, which
 * picks when to reallocate using growth and release steps that double on each use up to
 * FMaxAllocBy. Append, Insert and Delete resize first or last and shift items with std::move.
 */
#include "engine/core/meta/integer_array.h"

#include <algorithm>

#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

// Step sizes below 1 are raised to 1, so growth always adds at least one slot.
TQVNIntegerArray::TQVNIntegerArray(int32_t Size, int32_t MaximumAllocBy, int32_t DefaultAllocBy)
    : FAllocBy(std::max(1, DefaultAllocBy)),
      FdeAllocBy(std::max(1, DefaultAllocBy)),
      FMaxAllocBy(std::max(1, MaximumAllocBy)) {
  SetSize(Size);
}

// Limit lets Insert accept ItemCount as a valid position, while reads and writes stop at
// ItemCount-1. The message reports FItemCount, not Limit.
void TQVNIntegerArray::CheckItemNo(int32_t ItemNo, int32_t Limit) const {
  if (ItemNo < 0 || ItemNo >= Limit)
    throw EQVNException(QVNErrInvalidItemNo, "Invalid item number - ItemNo = %d, ItemCount = %d",
                        {ItemNo, FItemCount});
}

int32_t TQVNIntegerArray::Item(int32_t ItemNo) const {
  CheckItemNo(ItemNo, FItemCount);
  return FItems[static_cast<size_t>(ItemNo)];
}

void TQVNIntegerArray::SetItem(int32_t ItemNo, int32_t Value) {
  CheckItemNo(ItemNo, FItemCount);
  FItems[static_cast<size_t>(ItemNo)] = Value;
}

// The shrink_to_fit request aims to make the vector's capacity follow its size, so AllocItemCount
// reflects what was asked for.
void TQVNIntegerArray::Reallocate(int32_t NewAllocCount) {
  FItems.resize(static_cast<size_t>(NewAllocCount), 0);
  FItems.shrink_to_fit();
}

void TQVNIntegerArray::SetSize(int32_t NewSize) {
  if (NewSize < 0) throw EQVNException(QVNErrInvalidArraySize, "Invalid array size - Size = %d", {NewSize});
  if (NewSize == 0) {
    FItems.clear();
    FItems.shrink_to_fit();
    FItemCount = 0;
    return;
  }
  // Growth example with the defaults (step 10, cap 1000): on the first Append, allocated is 0, the
  // step doubles to 20 and 20 slots are allocated. Growing past 20 makes the step 40 and gives 60
  // slots.
  int32_t allocated = AllocItemCount();
  if (NewSize > allocated) {
    FAllocBy = std::min(FAllocBy * 2, FMaxAllocBy);
    int64_t stepped = static_cast<int64_t>(allocated) + FAllocBy;
    Reallocate(stepped >= NewSize ? static_cast<int32_t>(stepped) : NewSize);
  } else if (NewSize < FItemCount && FItemCount - NewSize > FdeAllocBy) {
    FdeAllocBy = std::min(FdeAllocBy * 2, FMaxAllocBy);
    Reallocate(NewSize);
  }
  // Items past the count read as 0 when the array grows again.
  if (NewSize > FItemCount) std::fill(FItems.begin() + FItemCount, FItems.begin() + NewSize, 0);
  FItemCount = NewSize;
}

// Also copies the step sizes, so the target grows and shrinks in the same way as Source.
void TQVNIntegerArray::Assign(const TQVNIntegerArray& Source) {
  if (&Source == this) return;
  FAllocBy = Source.FAllocBy;
  FdeAllocBy = Source.FdeAllocBy;
  FMaxAllocBy = Source.FMaxAllocBy;
  FItems = Source.FItems;
  FItemCount = Source.FItemCount;
}

void TQVNIntegerArray::Append(int32_t Value) {
  // Guards FItemCount + 1 against int32 overflow.
  if (FItemCount == INT32_MAX)
    throw EQVNException(QVNErrInvalidArraySize, "Invalid array size - Size = %d", {FItemCount});
  SetSize(FItemCount + 1);
  FItems[static_cast<size_t>(FItemCount - 1)] = Value;
}

void TQVNIntegerArray::Insert(int32_t ItemNo, int32_t Value) {
  CheckItemNo(ItemNo, FItemCount + 1);
  SetSize(FItemCount + 1);
  // After the resize the new last slot is free, so items from ItemNo onward shift one slot toward
  // the end, starting from the back.
  std::move_backward(FItems.begin() + ItemNo, FItems.begin() + FItemCount - 1, FItems.begin() + FItemCount);
  FItems[static_cast<size_t>(ItemNo)] = Value;
}

void TQVNIntegerArray::Delete(int32_t ItemNo) {
  CheckItemNo(ItemNo, FItemCount);
  // Shifts the tail down over the deleted item before shrinking, because SetSize may reallocate
  // and drop the last slot.
  std::move(FItems.begin() + ItemNo + 1, FItems.begin() + FItemCount, FItems.begin() + ItemNo);
  SetSize(FItemCount - 1);
}

void TQVNIntegerArray::MoveTo(TQVNIntegerArray& Dest) {
  if (&Dest == this) return;
  Dest.Assign(*this);
  // SetSize(0) also frees the source's memory, so only Dest holds the items afterwards.
  SetSize(0);
}

void TQVNIntegerArray::CopyTo(TQVNIntegerArray& Dest) const { Dest.Assign(*this); }

int32_t TQVNIntegerArray::IndexOf(int32_t Value) const {
  // Searches only the items in use, not the zeroed slack of the allocation.
  auto end = FItems.begin() + FItemCount;
  auto it = std::find(FItems.begin(), end, Value);
  return it == end ? -1 : static_cast<int32_t>(it - FItems.begin());
}

}  // namespace qvn
