/*
 * Stores the records of an append-only temporary table. The first FMaxCachedRecordCount records go
 * into a memory cache that grows in steps. Later records go into a unit of FRecordsPerPage
 * records, which is written to a nameless file when full. Record numbers are positions in append
 * order and become record ids; reading picks the cache, the pending unit or the file by that
 * number. Only the last record can be removed, and updates and deletes are refused. With temporary
 * files disabled, every record stays in the cache.
 */
#include "engine/storage/engines/temporary_record_manager.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "engine/base/checked_arith.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/temporary_file.h"

namespace qvn {

namespace {
// The largest record number the 6 bytes of a record id carry.
constexpr int64_t kMaxRecordNo = (int64_t{1} << 48) - 1;
}  // namespace

TQVNTemporaryRecordManager::TQVNTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy, bool DisableTempFiles,
                                                       int64_t MemoryShare)
    : FRecordsPerPage(std::max(RecordsPerPage, 1)),
      FAllocRecordsBy(std::max(AllocRecordsBy, 1)),
      FDisableTempFiles(DisableTempFiles) {
  if (RecordBufferSize <= 0)
    throw EQVNException(QVNErrTemporaryInvalidRecordSize, "Invalid record size = %d", {RecordBufferSize});
  FRecordBufferSize = RecordBufferSize;
  FPageSize = QVNCheckedMul<int64_t>(FRecordsPerPage, RecordBufferSize);
  if (MemoryShare < 0) MemoryShare = QVNDefaultTemporaryMemoryShare();
  // A share of 1,000,000 bytes with 100-byte records keeps 10,000 records in memory. A share
  // smaller than one record leaves none cached, so every record goes to the unit and the file.
  FMaxCachedRecordCount = MemoryShare / RecordBufferSize;
}

void TQVNTemporaryRecordManager::Empty(int32_t /*SessionID*/) {
  FCache = TQVNMemoryBuffer();
  FTempPage = TQVNMemoryBuffer();
  FTempPageFile.reset();  // the file has no name: closing it deletes it
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FTempPageRecordCount = 0;
  FRecordCount = 0;
  // Like every change here, emptying bumps the table state.
  IncTableState();
}

void TQVNTemporaryRecordManager::GrowCache() {
  // A large cache grows by half its size, so filling a table copies each
  // record a bounded number of times instead of once per step.
  const int64_t step = std::max<int64_t>(FAllocRecordsBy, FAllocatedRecordCount / 2);
  // With AllocRecordsBy 1000, the capacity goes 1000, 2000, 3000, 4500, 6750. With files enabled
  // it never passes FMaxCachedRecordCount, where AddRecord stops using the cache.
  int64_t capacity = QVNCheckedAdd<int64_t>(FAllocatedRecordCount, step);
  if (!FDisableTempFiles) capacity = std::min(capacity, FMaxCachedRecordCount);
  const int64_t bytes = QVNCheckedMul<int64_t>(capacity, FRecordBufferSize);
  if (FCache.Empty())
    FCache = TQVNMemoryBuffer(bytes, false);
  else
    FCache.Resize(bytes, false);
  FAllocatedRecordCount = capacity;
}

bool TQVNTemporaryRecordManager::AddRecord(int32_t /*SessionID*/, const uint8_t* RecordBuffer,
                                           TQVNPageItemID& RecordID) {
  // Record numbers past the 48-bit limit cannot be put into an id, so adding then answers false.
  if (RecordBuffer == nullptr || FRecordCount > kMaxRecordNo) return false;
  const int64_t recordNo = FRecordCount;
  // The cache takes the record when files are disabled or its number is below the cache limit.
  // Since records only append, the cache index equals the record number.
  const bool inCache = FDisableTempFiles || recordNo < FMaxCachedRecordCount;
  if (inCache) {
    if (FCachedRecordCount >= FAllocatedRecordCount) GrowCache();
    std::memcpy(CacheRecord(FCachedRecordCount), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
    ++FCachedRecordCount;
  } else {
    AddToTempPage(RecordBuffer);
  }
  ++FRecordCount;
  IncTableState();
  RecordID = RecordIDOf(recordNo);
  return true;
}

bool TQVNTemporaryRecordManager::RemoveLastRecord() {
  if (FRecordCount == 0) return false;
  const int64_t last = FRecordCount - 1;
  // The last record's place is found by its number, as in ReadRecord. A cached record is dropped
  // by shrinking the cache count, and a pending one by shrinking the unit.
  if (FDisableTempFiles || last < FMaxCachedRecordCount)
    --FCachedRecordCount;
  else if (FTempPageRecordCount > 0)
    --FTempPageRecordCount;
  // A record already in the file is simply overwritten by the next add.
  --FRecordCount;
  IncTableState();
  return true;
}

void TQVNTemporaryRecordManager::AddToTempPage(const uint8_t* RecordBuffer) {
  // The file and the unit buffer are created with the first record past the cache.
  if (!FTempPageFile) FTempPageFile = QVNCreateTemporaryFile(QVNErrTemporaryFileCreate);
  if (FTempPage.Empty()) FTempPage = TQVNMemoryBuffer(FPageSize, false);
  // A full unit goes to the file before the next record starts a new one.
  if (FTempPageRecordCount >= FRecordsPerPage) WriteTempPage();
  std::memcpy(FTempPage.Data() + static_cast<int64_t>(FTempPageRecordCount) * FRecordBufferSize, RecordBuffer,
              static_cast<size_t>(FRecordBufferSize));
  ++FTempPageRecordCount;
}

void TQVNTemporaryRecordManager::WriteTempPage() {
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    throw EQVNException(QVNErrTemporaryInvalidRecordCount, "Invalid record count = %d. Limit is %d",
                        {FTempPageRecordCount, FRecordsPerPage});
  // FRecordCount does not yet count the record being added, so this is the file index of the
  // unit's first record. With 100 cached records, 10 per unit and FRecordCount 110, the unit holds
  // records 100 to 109 and goes to position 0.
  const int64_t firstRecord = FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount;
  const int64_t position = QVNCheckedMul<int64_t>(firstRecord, FRecordBufferSize);
  const int64_t bytes = static_cast<int64_t>(FTempPageRecordCount) * FRecordBufferSize;
  if (!FTempPageFile->WriteAt(std::span<const uint8_t>(FTempPage.Data(), static_cast<size_t>(bytes)),
                              position))
    throw EQVNException(QVNErrTemporaryWriteRecords, "Error writing to stream");
  FTempPageRecordCount = 0;
}

void TQVNTemporaryRecordManager::ReadRecord(int64_t RecordNo, uint8_t* Buffer) {
  const size_t size = static_cast<size_t>(FRecordBufferSize);
  // Cached records are copied straight from the cache.
  if (FDisableTempFiles || RecordNo < FMaxCachedRecordCount) {
    std::memcpy(Buffer, CacheRecord(RecordNo), size);
    return;
  }
  // The records of the unit not yet written are read where they are.
  const int64_t pendingFrom = FRecordCount - FTempPageRecordCount;
  if (RecordNo >= pendingFrom) {
    std::memcpy(Buffer, FTempPage.Data() + (RecordNo - pendingFrom) * FRecordBufferSize, size);
    return;
  }
  // Written records sit at their file index, which is the record number less the cache limit: with
  // 100 cached, record 105 is at 5 × W.
  const int64_t position = (RecordNo - FMaxCachedRecordCount) * FRecordBufferSize;
  const int64_t read = FTempPageFile->ReadAt(std::span<uint8_t>(Buffer, size), position);
  // A negative count is a read error. A short count means the record is not in the file, and it is
  // reported with the file's size.
  if (read < 0) throw EQVNException(QVNErrTemporaryRetrieveRecord, "Error retrieving record");
  if (read != FRecordBufferSize) {
    int64_t fileSize = -1;
    FTempPageFile->GetSize(fileSize);
    throw EQVNException(
        QVNErrTemporaryReadRecord,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, fileSize, FRecordBufferSize, read});
  }
}

void TQVNTemporaryRecordManager::CopyOut(int64_t RecordNo, TQVNNavigationInfo& NavigationInfo) {
  // A missing target buffer is reported as a retrieve error before anything is read.
  if (NavigationInfo.RecordBuffer == nullptr)
    throw EQVNException(QVNErrTemporaryRetrieveRecord, "Error retrieving record");
  ReadRecord(RecordNo, NavigationInfo.RecordBuffer);
  NavigationInfo.RecordID = RecordIDOf(RecordNo);
  // The cursor stands on a record now, no longer at an end.
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
  NavigationInfo.GetRecordResult = grrOK;
}

void TQVNTemporaryRecordManager::GetRecordBuffer(int32_t /*SessionID*/, TQVNNavigationInfo& NavigationInfo) {
  const TQVNGetRecordMode mode = NavigationInfo.GetRecordMode;
  if (FRecordCount == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  // At an end, only a step inward reads a record: next from the start gives record 0, and prior
  // from the end gives the last. Anything else answers BOF or EOF for the end the cursor is at.
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    if (NavigationInfo.FirstPosition && mode == grmNext) return CopyOut(0, NavigationInfo);
    if (NavigationInfo.LastPosition && mode == grmPrior) return CopyOut(FRecordCount - 1, NavigationInfo);
    NavigationInfo.GetRecordResult = NavigationInfo.FirstPosition ? grrBOF : grrEOF;
    return;
  }
  const int64_t recordNo = RecordNoOf(NavigationInfo.RecordID);
  switch (mode) {
    case grmCurrent:
      // A current record past the count, one since removed, is an error.
      if (recordNo >= FRecordCount)
        NavigationInfo.GetRecordResult = grrError;
      else
        CopyOut(recordNo, NavigationInfo);
      return;
    case grmNext:
      // When no record follows, the answer is EOF.
      if (recordNo + 1 >= FRecordCount)
        NavigationInfo.GetRecordResult = grrEOF;
      else
        CopyOut(recordNo + 1, NavigationInfo);
      return;
    case grmPrior:
      // Prior of a removed record steps back to the last record still present: with 5 records,
      // prior from record 7 reads record 4.
      if (recordNo == 0)
        NavigationInfo.GetRecordResult = grrBOF;
      else
        CopyOut(std::min(recordNo - 1, FRecordCount - 1), NavigationInfo);
      return;
  }
}

// Records of a temporary table cannot be changed or removed in place, so updates and deletes both
// answer false.
bool TQVNTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) {
  return false;
}

bool TQVNTemporaryRecordManager::DeleteRecord(int32_t, const TQVNPageItemID&) { return false; }

int TQVNTemporaryRecordManager::CompareRecordID(const TQVNPageItemID& RecordID1,
                                                const TQVNPageItemID& RecordID2) const {
  // Ids compare by record number, which is their append order.
  const int64_t a = RecordNoOf(RecordID1);
  const int64_t b = RecordNoOf(RecordID2);
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

int64_t TQVNTemporaryRecordManager::GetApproximateRecNo(int32_t /*SessionID*/,
                                                        const TQVNPageItemID& RecordID) {
  const int64_t recordNo = RecordNoOf(RecordID);
  // The number is exact here: the 1-based position, or -1 for an id past the count.
  return recordNo < FRecordCount ? recordNo + 1 : -1;
}

}  // namespace qvn
