#pragma once
// The records of a temporary (append-only result) table. The first records
// stay in a memory cache of at most FMaxCachedRecordCount records; the rest
// go to a temporary file in write units of FRecordsPerPage records, the file
// holding record n at (n - FMaxCachedRecordCount) x record size.
//
// A record is numbered 0, 1, 2, ... in insertion order; its TQVNPageItemID
// carries the 48-bit number (low 32 bits in PageNo, the next 16 in PageItemNo).
// RecNo n is record n - 1.

#include <cstdint>
#include <memory>

#include "engine/base/memory_manager.h"
#include "engine/core/meta/record_manager.h"
#include "platform/os/os_file.h"

namespace qvn {

class TQVNTemporaryRecordManager : public TQVNBaseRecordManager {
 public:
  // "Invalid record size = 0" for a size below 1. MemoryShare is the number
  // of bytes the cache may take before records go to the file; below 0 it is
  // a tenth of the free memory (QVNDefaultTemporaryMemoryShare).
  TQVNTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage, int32_t AllocRecordsBy,
                             bool DisableTempFiles, int64_t MemoryShare = -1);

  void Empty(int32_t SessionID) override;
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
  // Temporary tables are append-only: both answer false.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
  bool DeleteRecord(int32_t SessionID, const TQVNPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
  int CompareRecordID(const TQVNPageItemID& RecordID1, const TQVNPageItemID& RecordID2) const override;
  // The record number + 1; -1 outside the records.
  int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;

  // Takes back the last add (a record change that failed after the store
  // took the record); false for an empty table.
  bool RemoveLastRecord();

  static TQVNPageItemID RecordIDOf(int64_t RecordNo) {
    return TQVNPageItemID{static_cast<int32_t>(static_cast<uint32_t>(RecordNo & 0xFFFFFFFF)),
                          static_cast<uint16_t>((RecordNo >> 32) & 0xFFFF)};
  }
  static int64_t RecordNoOf(const TQVNPageItemID& RecordID) {
    return static_cast<int64_t>(static_cast<uint32_t>(RecordID.PageNo)) |
           (static_cast<int64_t>(RecordID.PageItemNo) << 32);
  }

  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  bool HasTempFile() const { return FTempPageFile != nullptr; }

 private:
  uint8_t* CacheRecord(int64_t RecordNo) const { return FCache.Data() + RecordNo * FRecordBufferSize; }
  void GrowCache();
  void AddToTempPage(const uint8_t* RecordBuffer);
  // Writes the records not yet in the file and empties the write unit.
  void WriteTempPage();
  // Copies record n to Buffer from wherever it lives.
  void ReadRecord(int64_t RecordNo, uint8_t* Buffer);
  void CopyOut(int64_t RecordNo, TQVNNavigationInfo& NavigationInfo);

  int32_t FRecordsPerPage;
  int64_t FPageSize;  // FRecordsPerPage x record size
  TQVNMemoryBuffer FCache;
  int64_t FCachedRecordCount = 0;
  int64_t FAllocatedRecordCount = 0;
  int64_t FMaxCachedRecordCount;
  int32_t FAllocRecordsBy;
  TQVNMemoryBuffer FTempPage;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<platform::TOSFile> FTempPageFile;
  bool FDisableTempFiles;
};

}  // namespace qvn
