#pragma once
// The records of a memory table: one growable array of fixed-size records
// plus one delete flag bit per slot.
//
// A record is numbered by its slot (TQVNPageItemID: PageNo = the slot,
// PageItemNo 0). New records always go after the last live one; a deleted
// slot is not reused while the table has records, so slots below the last
// one are either live or flagged deleted, and a table emptied by deletes
// starts again at slot 0.
//
// Record numbers (RecNo, from 1) count live records in slot order: while
// nothing was ever deleted RecNo n is slot n - 1, otherwise the delete flags
// are walked a byte at a time.

#include <array>
#include <cstdint>

#include "engine/base/memory_manager.h"
#include "engine/core/meta/record_manager.h"

namespace qvn {

class TQVNMemoryRecordManager : public TQVNBaseRecordManager {
 public:
  // "Invalid record size = 0" for a size below 1; AllocRecordsBy is the
  // least growth step of the array (at least 1 is used; a large array grows
  // by half its size).
  TQVNMemoryRecordManager(int32_t RecordBufferSize, int32_t AllocRecordsBy);

  void Empty(int32_t SessionID) override;
  // False when the array cannot grow or the slot numbers are used up.
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
  // False for an empty table, a slot outside first..last or one already deleted.
  bool DeleteRecord(int32_t SessionID, const TQVNPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
  int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) const override;
  // -1 for an empty table or a slot outside first..last; otherwise the slot's
  // place scaled to the record count, from 1.
  int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;

  // The slot of the live record with that RecNo (1..RecordCount); false beyond.
  bool GetRecordIDByRecNo(int64_t RecNo, TQVNPageItemID& RecordID) const;
  // The number of live records up to and including the slot (its RecNo when
  // it is live); 0 for an empty table or a slot before the first record.
  int64_t GetRecNoByRecordID(const TQVNPageItemID& RecordID) const;

  int32_t FirstRecordID() const { return FFirstRecordID; }
  int32_t LastRecordID() const { return FLastRecordID; }
  int32_t AllocatedRecordCount() const { return FAllocatedRecordCount; }
  int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
  bool NoRecordsDeleted() const { return FNoRecordsDeleted; }
  // The counters and one slot's delete flag as they stand before an add or a
  // delete, so that a record change failing after the store changed can be
  // taken back with the slot numbering as it was (a plain delete of an added
  // record would move every later record one slot on).
  struct TMark {
    int64_t RecordCount = 0;
    int32_t FirstRecordID = 0;
    int32_t LastRecordID = 0;
    bool NoRecordsDeleted = true;
    int32_t Slot = 0;
    bool SlotDeleted = false;
  };
  // Before an add: the slot it will take.
  TMark MarkBeforeAdd() const;
  // Before the delete of Slot.
  TMark MarkBeforeDelete(int32_t Slot) const;
  // Puts the counters and the slot's flag back (the record bytes of a deleted
  // slot stay in place, so it lives again).
  void RestoreMark(const TMark& Mark);

  // True when the slot holds a live record.
  bool IsLiveRecord(int32_t Slot) const {
    return FRecordCount > 0 && Slot >= FFirstRecordID && Slot <= FLastRecordID && !IsDeleted(Slot);
  }

 private:
  bool IsDeleted(int32_t Slot) const { return (FDeleteFlagBuffer.Data()[Slot >> 3] >> (Slot & 7)) & 1; }
  void SetDeleted(int32_t Slot, bool Deleted);
  void Grow();
  uint8_t* RecordAt(int32_t Slot) const {
    return FRecordBuffer.Data() + static_cast<int64_t>(Slot) * FRecordBufferSize;
  }
  // Copies a slot to the caller's buffer ("Error retrieving record" without one).
  void CopyOut(int32_t Slot, TQVNNavigationInfo& NavigationInfo) const;
  int32_t NextLive(int32_t Slot) const;   // from Slot upwards; -1 past the last
  int32_t PriorLive(int32_t Slot) const;  // from Slot downwards; -1 before the first

  TQVNMemoryBuffer FRecordBuffer;      // FAllocatedRecordCount records
  TQVNMemoryBuffer FDeleteFlagBuffer;  // ceil(FAllocatedRecordCount / 8) bytes
  int32_t FAllocatedRecordCount = 0;
  int32_t FAllocRecordsBy;
  int32_t FFirstRecordID = 0;
  int32_t FLastRecordID = 0;
  bool FNoRecordsDeleted = true;
  std::array<uint8_t, 256> FBitsTable{};  // clear bits (live slots) of each flag byte
};

}  // namespace qvn
