#pragma once
// The record store of one table. Disk, memory and temporary storage each
// implement it; the table data drives it (one record manager per table).
//
// Records cross this interface in memory form (see record_buffer.h); the
// storage converts them to its stored form itself.

#include <cstdint>
#include <vector>

#include "engine/core/meta/navigation_info.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

// What a walk over the records in physical order asks of each record (see
// TQVNBaseRecordManager::ScanRecords).
class TQVNRecordScanVisitor {
 public:
  virtual ~TQVNRecordScanVisitor() = default;
  // A test of a record in its stored form, before it is converted: false
  // passes the record over. A storage that keeps no stored form of its own
  // never asks.
  virtual bool MayAcceptStored(const uint8_t* /*StoredRecord*/) { return true; }
  // The columns Visit reads, by number; none means every column. Only these
  // and the NULL flags are converted into the navigation buffer.
  virtual const std::vector<int32_t>* ColumnsRead() const { return nullptr; }
  // The record, in memory form in the navigation buffer; true ends the walk there.
  virtual bool Visit(const TQVNPageItemID& RecordID) = 0;
};

class TQVNBaseRecordManager {
 public:
  TQVNBaseRecordManager() = default;
  virtual ~TQVNBaseRecordManager() = default;
  TQVNBaseRecordManager(const TQVNBaseRecordManager&) = delete;
  TQVNBaseRecordManager& operator=(const TQVNBaseRecordManager&) = delete;

  // Removes every record.
  virtual void Empty(int32_t SessionID) = 0;
  // Stores a memory record and gives its new id.
  virtual bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) = 0;
  // Replaces the stored record with that id.
  virtual bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                            const TQVNPageItemID& RecordID) = 0;
  virtual bool DeleteRecord(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;
  // Reads in physical order: grrEOF for a table without records; with
  // FirstPosition or LastPosition the first or last record; otherwise the record
  // after (grmNext) or before (grmPrior) RecordID, or RecordID itself
  // (grmCurrent); grrBOF/grrEOF at the ends, grrError when the record cannot be read.
  virtual void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) = 0;
  // Steps as GetRecordBuffer does (grmNext or grmPrior, from RecordID or
  // from an edge) record after record, offering each to Visitor, until it
  // takes one (grrOK, its id in RecordID) or the table ends (grrEOF, grrBOF)
  // or a record cannot be read (grrError). By default one GetRecordBuffer
  // per record; a storage may walk its records more cheaply.
  virtual void ScanRecords(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                           TQVNRecordScanVisitor& Visitor);
  // -1, 0 or 1 by page number, then by item number.
  virtual int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) const {
    if (RecordID1 == RecordID2) return 0;
    return RecordID1 < RecordID2 ? -1 : 1;
  }
  // A rough position, for progress and position caches.
  virtual int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) = 0;

  int64_t RecordCount() const { return FRecordCount; }
  void SetRecordCount(int64_t Value) { FRecordCount = Value; }
  // A change counter: everything cached about record order or visibility is
  // tagged with the value it was built for.
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  // Raises the platform's integer-overflow error at the top of the range.
  void IncTableState();
  int32_t RecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t Value) { FRecordBufferSize = Value; }

 protected:
  int64_t FRecordCount = 0;
  int32_t FTableState = 0;
  int32_t FRecordBufferSize = 0;  // memory record size
};

}  // namespace qvn
