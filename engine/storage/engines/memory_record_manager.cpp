/*
 * Keeps a memory table's records in one growing array of fixed-size slots, with one delete bit per
 * slot in a parallel flag array. Records are appended after the last used slot and deleted only by
 * setting their bit, so slots are not reused until the table has no records left; a record's ID is
 * its slot number. The first and last live slots bound every scan, and a flag that stays set until
 * the first delete lets record numbers map straight to slots. A mark taken by MarkBeforeAdd or
 * MarkBeforeDelete lets RestoreMark undo one change.
 */
#include "engine/storage/engines/memory_record_manager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/base/checked_arith.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

// The step is at least 1, so Grow always adds room.
TQVNMemoryRecordManager::TQVNMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy)
    : FAllocRecordsBy(std::max(AllocRecordsBy, 1)) {
  if (RecordBufferSize <= 0)
    throw EQVNException(QVNErrMemoryInvalidRecordSize, "Invalid record size = %d", {RecordBufferSize});
  FRecordBufferSize = RecordBufferSize;
  // For each flag byte value, its count of clear bits, which is the number of live slots it
  // covers: 0x05 has two set bits, so 6.
  for (int b = 0; b < 256; ++b)
    FBitsTable[b] = static_cast<uint8_t>(8 - std::popcount(static_cast<unsigned>(b)));
}

// Both buffers are dropped, so the next add grows from nothing and starts at slot 0, and record
// numbers map straight to slots again.
void TQVNMemoryRecordManager::Empty(int32_t /*SessionID*/) {
  FRecordBuffer = TQVNMemoryBuffer();
  FDeleteFlagBuffer = TQVNMemoryBuffer();
  FAllocatedRecordCount = 0;
  FFirstRecordID = 0;
  FLastRecordID = 0;
  FRecordCount = 0;
  FNoRecordsDeleted = true;
  IncTableState();
}

// Slot 11 is bit 3 of byte 1 (mask 0x08); the slot must lie within the allocated flag bytes.
void TQVNMemoryRecordManager::SetDeleted(int32_t Slot, bool Deleted) {
  uint8_t& flags = FDeleteFlagBuffer.Data()[Slot >> 3];
  const uint8_t mask = static_cast<uint8_t>(1u << (Slot & 7));
  flags = Deleted ? (flags | mask) : (flags & ~mask);
}

void TQVNMemoryRecordManager::Grow() {
  // A large array grows by half its size, so filling a table copies each
  // record a bounded number of times instead of once per step.
  const int32_t step = std::max(FAllocRecordsBy, FAllocatedRecordCount / 2);
  // Near the int32 limit the smaller fixed step is tried instead, and the checked add throws if
  // even that overflows. Example: 4000 slots with a step of 1000 give a half-size step of 2000, so
  // a capacity of 6000.
  const int32_t capacity = FAllocatedRecordCount > INT32_MAX - step
                               ? QVNCheckedAdd(FAllocatedRecordCount, FAllocRecordsBy)
                               : FAllocatedRecordCount + step;
  // Sizes are taken in 64 bits, the record bytes checked for overflow; a capacity of 6000 needs
  // (6000 + 7) / 8 = 750 flag bytes.
  const int64_t bytes = QVNCheckedMul<int64_t>(capacity, FRecordBufferSize);
  const int64_t flagBytes = (static_cast<int64_t>(capacity) + 7) / 8;
  // The flags grow first: a failure to grow the records then leaves only
  // spare flag bytes, which are clear like any unused slot.
  if (FDeleteFlagBuffer.Empty())
    FDeleteFlagBuffer = TQVNMemoryBuffer(flagBytes);
  else
    FDeleteFlagBuffer.Resize(flagBytes, true);
  if (FRecordBuffer.Empty())
    FRecordBuffer = TQVNMemoryBuffer(bytes);
  else
    FRecordBuffer.Resize(bytes, true);
  // Set only after both buffers have grown, so a failure keeps the old capacity.
  FAllocatedRecordCount = capacity;
}

bool TQVNMemoryRecordManager::AddRecord(int32_t /*SessionID*/, const uint8_t* RecordBuffer,
                                        TQVNPageItemID& RecordID) {
  // Any failure, a failed grow included, comes back as false rather than as an exception.
  if (RecordBuffer == nullptr) return false;
  try {
    // Slots are not reused, so once the last slot is INT32_MAX no record fits until the table has
    // none left.
    if (FRecordCount > 0 && FLastRecordID == INT32_MAX) return false;
    // A table with no records starts again at slot 0, even after deletes.
    const int32_t slot = FRecordCount == 0 ? 0 : FLastRecordID + 1;
    if (slot >= FAllocatedRecordCount) Grow();
    std::memcpy(RecordAt(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    // Clears a bit that may remain from a slot deleted before the table last ran out of records.
    SetDeleted(slot, false);
    if (FRecordCount == 0) FFirstRecordID = slot;
    FLastRecordID = slot;
    ++FRecordCount;
    IncTableState();
    // The slot is the ID's page number; the item number is always 0.
    RecordID = TQVNPageItemID{slot, 0};
    return true;
  } catch (...) {
    return false;
  }
}

bool TQVNMemoryRecordManager::UpdateRecord(int32_t /*SessionID*/, const uint8_t* RecordBuffer,
                                           const TQVNPageItemID& RecordID) {
  const int32_t slot = RecordID.PageNo;
  if (RecordBuffer == nullptr || FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID)
    return false;
  // The record keeps its slot, so its ID and its position do not change.
  std::memcpy(RecordAt(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  IncTableState();
  return true;
}

bool TQVNMemoryRecordManager::DeleteRecord(int32_t /*SessionID*/, const TQVNPageItemID& RecordID) {
  const int32_t slot = RecordID.PageNo;
  if (!IsLiveRecord(slot)) return false;
  SetDeleted(slot, true);
  --FRecordCount;
  // With no record left the bounds return to 0, so the next add starts at slot 0.
  if (FRecordCount == 0) {
    FFirstRecordID = 0;
    FLastRecordID = 0;
  } else {
    // The bounds move to the nearest live slot: with live slots 3, 5 and 9, deleting 3 makes 5 the
    // first and deleting 9 makes 5 the last.
    if (slot == FFirstRecordID) FFirstRecordID = NextLive(slot + 1);
    if (slot == FLastRecordID) FLastRecordID = PriorLive(slot - 1);
  }
  // From here on, record numbers are counted from the flag bits instead of being taken from the
  // slot.
  FNoRecordsDeleted = false;
  IncTableState();
  return true;
}

// A slot outside the allocated flags is recorded as not deleted.
TQVNMemoryRecordManager::TMark TQVNMemoryRecordManager::MarkBeforeDelete(int32_t Slot) const {
  TMark mark;
  mark.RecordCount = FRecordCount;
  mark.FirstRecordID = FFirstRecordID;
  mark.LastRecordID = FLastRecordID;
  mark.NoRecordsDeleted = FNoRecordsDeleted;
  mark.Slot = Slot;
  mark.SlotDeleted = Slot >= 0 && Slot < FAllocatedRecordCount && IsDeleted(Slot);
  return mark;
}

TQVNMemoryRecordManager::TMark TQVNMemoryRecordManager::MarkBeforeAdd() const {
  // The slot AddRecord would fill next, or -1 when none is left, so restoring touches no flag.
  const int32_t slot = FRecordCount == 0 ? 0 : (FLastRecordID == INT32_MAX ? -1 : FLastRecordID + 1);
  return MarkBeforeDelete(slot);
}

void TQVNMemoryRecordManager::RestoreMark(const TMark& Mark) {
  // A slot the add never reached, because growing failed, is skipped; record bytes are not
  // restored, since an undone add's slot lies past the last slot again and a delete never changes
  // them.
  if (Mark.Slot >= 0 && Mark.Slot < FAllocatedRecordCount) SetDeleted(Mark.Slot, Mark.SlotDeleted);
  FRecordCount = Mark.RecordCount;
  FFirstRecordID = Mark.FirstRecordID;
  FLastRecordID = Mark.LastRecordID;
  FNoRecordsDeleted = Mark.NoRecordsDeleted;
  IncTableState();
}

// A linear scan within first..last; -1 when every slot there is deleted.
int32_t TQVNMemoryRecordManager::NextLive(int32_t Slot) const {
  for (int32_t i = std::max(Slot, FFirstRecordID); i <= FLastRecordID; ++i)
    if (!IsDeleted(i)) return i;
  return -1;
}

int32_t TQVNMemoryRecordManager::PriorLive(int32_t Slot) const {
  for (int32_t i = std::min(Slot, FLastRecordID); i >= FFirstRecordID; --i)
    if (!IsDeleted(i)) return i;
  return -1;
}

void TQVNMemoryRecordManager::CopyOut(int32_t Slot, TQVNNavigationInfo& NavigationInfo) const {
  if (NavigationInfo.RecordBuffer == nullptr)
    throw EQVNException(QVNErrMemoryRetrieveRecord, "Error retrieving record");
  std::memcpy(NavigationInfo.RecordBuffer, RecordAt(Slot), static_cast<size_t>(FRecordBufferSize));
  NavigationInfo.RecordID = TQVNPageItemID{Slot, 0};
  // The cursor stands on a record now, no longer at an end.
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  NavigationInfo.GetRecordResult = grrOK;
}

void TQVNMemoryRecordManager::GetRecordBuffer(int32_t /*SessionID*/, TQVNNavigationInfo& NavigationInfo) {
  const TQVNGetRecordMode mode = NavigationInfo.GetRecordMode;
  if (FRecordCount == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  // At an end, only moving away from it reads a record: Next at the start gives the first record
  // and Prior at the end gives the last; any other mode reports BOF at the start and EOF at the
  // end, the start winning when both are set.
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    if (NavigationInfo.FirstPosition && mode == grmNext) return CopyOut(FFirstRecordID, NavigationInfo);
    if (NavigationInfo.LastPosition && mode == grmPrior) return CopyOut(FLastRecordID, NavigationInfo);
    NavigationInfo.GetRecordResult = NavigationInfo.FirstPosition ? grrBOF : grrEOF;
    return;
  }
  // The cursor's slot may be one deleted since, and Next and Prior still scan on from it.
  const int32_t slot = NavigationInfo.RecordID.PageNo;
  switch (mode) {
    case grmCurrent:
      // The hot path of point reads: a bounds check, a flag test, one copy.
      if (slot < FFirstRecordID || slot > FLastRecordID || IsDeleted(slot)) {
        NavigationInfo.GetRecordResult = grrError;
        return;
      }
      return CopyOut(slot, NavigationInfo);
    case grmNext: {
      // At or past the last slot there is nothing further, so the scan is skipped.
      const int32_t found = slot >= FLastRecordID ? -1 : NextLive(slot + 1);
      if (found < 0)
        NavigationInfo.GetRecordResult = grrEOF;
      else
        CopyOut(found, NavigationInfo);
      return;
    }
    case grmPrior: {
      const int32_t found = slot <= FFirstRecordID ? -1 : PriorLive(slot - 1);
      if (found < 0)
        NavigationInfo.GetRecordResult = grrBOF;
      else
        CopyOut(found, NavigationInfo);
      return;
    }
  }
}

// Slots grow with each add, so comparing slots orders records by insertion.
int TQVNMemoryRecordManager::CompareRecordID(const TQVNPageItemID& RecordID1,
                                             const TQVNPageItemID& RecordID2) const {
  if (RecordID1.PageNo == RecordID2.PageNo) return 0;
  return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
}

int64_t TQVNMemoryRecordManager::GetApproximateRecNo(int32_t /*SessionID*/, const TQVNPageItemID& RecordID) {
  const int32_t slot = RecordID.PageNo;
  // An empty table or a slot outside first..last gives -1, and a lone record is number 1.
  if (FRecordCount == 0 || slot < FFirstRecordID || slot > FLastRecordID) return -1;
  if (FRecordCount == 1) return 1;
  const double place = static_cast<double>(slot - FFirstRecordID) / static_cast<double>(FRecordCount) *
                       static_cast<double>(FLastRecordID - FFirstRecordID);
  // Nearest integer, halves to even (the default rounding mode).
  return static_cast<int64_t>(std::nearbyint(place)) + 1;
}

bool TQVNMemoryRecordManager::GetRecordIDByRecNo(int64_t RecNo, TQVNPageItemID& RecordID) const {
  if (RecNo < 1 || RecNo > FRecordCount) return false;
  // With no delete since the table was last emptied, slots fill from 0 without gaps, so record 5
  // is slot 4.
  if (FNoRecordsDeleted) {
    RecordID = TQVNPageItemID{static_cast<int32_t>(RecNo - 1), 0};
    return true;
  }
  // Slots below the first live one are all deleted, so the count may start
  // at the flag byte holding the first.
  const uint8_t* flags = FDeleteFlagBuffer.Data();
  int64_t remaining = RecNo;
  // Whole bytes are skipped by their live counts: with byte 0 at 0x05 (6 live) and byte 1 clear,
  // record 8 leaves 2 after byte 0 and stops at bit 1 of byte 1, slot 9. The loop ends because
  // first..last holds exactly the record count of live slots.
  for (int32_t byte = FFirstRecordID >> 3;; ++byte) {
    const uint8_t live = FBitsTable[flags[byte]];
    if (live < remaining) {
      remaining -= live;
      continue;
    }
    for (int bit = 0; bit < 8; ++bit) {
      if ((flags[byte] >> bit) & 1) continue;
      if (--remaining == 0) {
        RecordID = TQVNPageItemID{byte * 8 + bit, 0};
        return true;
      }
    }
  }
}

int64_t TQVNMemoryRecordManager::GetRecNoByRecordID(const TQVNPageItemID& RecordID) const {
  // A slot past the last counts as the last, and a deleted slot gets the number of the live record
  // before it.
  const int32_t slot = std::min(RecordID.PageNo, FLastRecordID);
  if (FRecordCount == 0 || slot < FFirstRecordID) return 0;
  if (FNoRecordsDeleted) return static_cast<int64_t>(slot) + 1;
  const uint8_t* flags = FDeleteFlagBuffer.Data();
  int64_t count = 0;
  const int32_t lastByte = slot >> 3;
  for (int32_t byte = FFirstRecordID >> 3; byte < lastByte; ++byte) count += FBitsTable[flags[byte]];
  // The bits of the last byte up to and including the slot.
  const unsigned upTo = (2u << (slot & 7)) - 1;
  count += std::popcount(~static_cast<unsigned>(flags[lastByte]) & upTo);
  return count;
}

}  // namespace qvn
