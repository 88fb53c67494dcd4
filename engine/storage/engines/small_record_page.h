#pragma once
// TQVNSmallRecordPage: a short-lived view over one record page (type 10).
//
// The page data holds an occupancy bitmap of ceil(R / 8) bytes (bit i set:
// slot i holds a record; byte i div 8, mask 1 shl (i mod 8)) followed by R
// slots of W bytes, slot i at data offset ceil(R / 8) + i * W. W is the
// table's disk record size, R the records that fit on a page. Records are
// copied in and out in their disk form; the view owns nothing.
//
// Bits past slot R - 1 in the bitmap's last byte mean nothing: they are never
// counted nor set.

#include <cstdint>

#include "engine/storage/file/database_format.h"
#include "engine/storage/file/page.h"

namespace qvn {

class TQVNSmallRecordPage {
 public:
  // "Invalid number of records on page" when the bitmap and R slots of
  // RecordBufferSize bytes do not fit into the page data (or either is not positive).
  TQVNSmallRecordPage(TQVNPage& Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage);

  // Puts the record into the lowest free slot and marks the page dirty;
  // "Cannot add record to page. Page is full" when no slot is free.
  void AddRecord(const uint8_t* RecordBuffer, TQVNPageItemID& RecordID);
  // Overwrite or free an occupied slot (the freed bytes stay); false when
  // the slot is empty or out of range.
  bool UpdateRecord(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID);
  bool DeleteRecord(const TQVNPageItemID& RecordID);
  // Copies the slot's W bytes out; false when the slot is empty or out of range.
  bool GetRecordBuffer(const TQVNPageItemID& RecordID, uint8_t* RecordBuffer) const;

  // "Record not found. PageNo=%d, PageRecordCount=%d" on a page without records.
  void GetFirstRecordID(TQVNPageItemID& RecordID) const;
  // "Record not found" on a page without records.
  void GetLastRecordID(TQVNPageItemID& RecordID) const;
  // Step RecordID to the next (prior) occupied slot; false at the page's end.
  bool GetNextRecordID(TQVNPageItemID& RecordID) const;
  bool GetPriorRecordID(TQVNPageItemID& RecordID) const;
  // The RecNoOnPage-th occupied slot, from 0; "Record not found" beyond the last.
  void GetRecordID(int32_t RecNoOnPage, TQVNPageItemID& RecordID) const;
  // The number of occupied slots before the record's slot.
  void GetRecNoOnPage(const TQVNPageItemID& RecordID, int32_t& RecNoOnPage) const;
  int32_t GetRecordCount() const;

  bool IsSlotOccupied(int32_t Slot) const;
  // The lowest free slot; -1 when every slot is taken.
  int32_t LowestFreeSlot() const;
  // The first occupied slot from FromSlot on; -1 when there is none.
  int32_t NextOccupiedSlot(int32_t FromSlot) const { return NextOccupied(FromSlot); }
  // The W stored bytes of a slot in place, read without a copy (Slot within 0..R-1).
  const uint8_t* StoredRecord(int32_t Slot) const { return SlotData(Slot); }
  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  int32_t RecordDataOffset() const { return FRecordDataOffset; }

 private:
  void SetSlotOccupied(int32_t Slot, bool Occupied);
  uint8_t* SlotData(int32_t Slot) const;
  TQVNPageItemID IDOfSlot(int32_t Slot) const;
  // -1 when there is none.
  int32_t NextOccupied(int32_t FromSlot) const;
  int32_t PriorOccupied(int32_t FromSlot) const;

  TQVNPage& LPage;
  int32_t FRecordBufferSize;
  int32_t FMaxRecordsOnPage;
  int32_t FRecordDataOffset;  // ceil(R / 8): the slots follow the bitmap
};

}  // namespace qvn
