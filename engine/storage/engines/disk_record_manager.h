#pragma once
// TQVNDiskRecordManager: the records of one disk table.
//
// Records live in record pages (type 10, see small_record_page.h) in their
// disk form; the record page index lists every record page of the table with
// its record count in page-number order. A record is addressed by its page
// and slot (TQVNPageItemID). Records cross the interface in memory form; the
// field manager converts them.
//
// R, the records on one page, is trunc((D - 1) / (W + 0.125)) for page data
// size D and disk record size W: the slots and their bitmap bits fit into D.
// The disk table maps record ids to bit numbers PageNo * R + slot with it.
//
// A page got as a record page is checked before its slots are trusted: it
// must be of type 10, carry a valid State and name this table as its owner
// (unless the database's suppress-header-errors flag is set for a repair, or
// the file's format predates the owner field). A read that meets a page
// failing the check answers grrError, and LastError() holds the engine's
// error; it never ends the walk quietly as if the table ended there.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/base/memory_manager.h"
#include "engine/btree/page_index.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/core/meta/record_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/internal_transacted_file.h"

namespace qvn {

class TQVNSmallRecordPage;
class TQVNStoredRecordReader;

class TQVNDiskRecordManager : public TQVNBaseRecordManager {
 public:
  // TableID is the object identifier of the table: record pages carry it in
  // their header. MostUpdatedFile may be nullptr (the table data reads and
  // writes that file; this class only fills its part of the block).
  TQVNDiskRecordManager(TQVNDiskPageManager& PageManager, TQVNBaseFieldManager& FieldManager,
                        TQVNInternalDBTransactedAccessFile* MostUpdatedFile, int32_t TableID);

  // Lays out the records: W = DiskRecordBufferSize, R from the page data size
  // ("Cannot create table. Record is too large ..." when not even one fits);
  // record count and table State 0.
  void Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t FieldCount);

  // The record page index's root page number.
  void LoadMetadata(TQVNMetadataReader& Stream);
  void SaveMetadata(TQVNMetadataWriter& Stream) const;
  // The table State, then the record count (Integer each) at Offset in Buf;
  // Offset advances past them.
  void LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset);
  void SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const;
  static constexpr int32_t MostUpdatedSize() { return 8; }

  // A new, empty record page index (system session).
  void CreateRecordPageIndex();
  // Removes every record page; the index stays, empty.
  void Empty(int32_t SessionID) override;
  // Empties the table and drops the index.
  void Delete(int32_t SessionID);

  // False on any failure (the caller then leaves its indexes alone).
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) override;
  // False when the slot is empty.
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) override;
  // False when the slot is empty; a page left without records is removed.
  bool DeleteRecord(int32_t SessionID, const TQVNPageItemID& RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) override;
  // Forward walks go page by page: each record page is got once, its
  // records are tested in place and converted only as far as the visitor
  // reads them, and the page index is asked once per leaf of pages.
  void ScanRecords(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                   TQVNRecordScanVisitor& Visitor) override;
  // Where the record lies between the table's first and last record, scaled
  // to 1..record count; -1 for an empty table.
  int64_t GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) override;

  // The record with number RecNo (1..record count) in page order.
  void SetRecNo(int32_t SessionID, int64_t RecNo, TQVNPageItemID& RecordID);
  // The number (from 1) of the record in page order.
  void GetRecNo(int32_t SessionID, const TQVNPageItemID& RecordID, int64_t& RecNo);

  // Repair: builds a new index from the table's record pages found in the
  // file; the record count becomes their sum.
  void RebuildRecordPageIndex(int32_t SessionID);
  // The index's counts must add up to the record count.
  void ValidateRecordPageIndex(int32_t SessionID);
  // Every page the index lists must read back as a record page of this
  // table (its checksum included).
  void ValidateRecordPages(int32_t SessionID);

  // Whether a page got as a record page may be trusted as one of this table.
  bool IsValidRecordPage(const TQVNPage& Page) const;

  int32_t MaxRecordsOnPage() const { return FMaxRecordsOnPage; }
  int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  int32_t TableID() const { return FTableID; }
  TQVNBTreeRecordPageIndex& RecordPageIndex() { return FRecordPageIndex; }
  TQVNInternalDBTransactedAccessFile* MostUpdatedFile() const { return LMostUpdatedFile; }
  // The engine's error behind the last grrError of GetRecordBuffer or the
  // last false answer of AddRecord; every read and every add clears it first.
  const std::optional<EQVNException>& LastError() const { return FLastError; }

 private:
  TQVNPageHolder GetRecordPage(int32_t SessionID, int32_t PageNo, uint16_t PageType);
  // Raises the record-page check's error for a page that fails it.
  void CheckRecordPage(const TQVNPage& Page) const;
  // Reads the slot into the navigation buffer in memory form ("Record not
  // found" when the occupied slot cannot be copied).
  void ReadRecord(TQVNSmallRecordPage& RecordPage, const TQVNPageItemID& RecordID,
                  TQVNNavigationInfo& NavigationInfo);
  // The table's first (last) record.
  TQVNGetRecordResult ReadEdgeRecord(int32_t SessionID, bool Last, TQVNNavigationInfo& NavigationInfo);
  void ReadEdgeRecordOfPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool Last,
                            TQVNNavigationInfo& NavigationInfo);
  // The record after (Next) or before the navigation's record.
  TQVNGetRecordResult ReadNeighbourRecord(int32_t SessionID, bool Next, TQVNNavigationInfo& NavigationInfo);
  TQVNGetRecordResult ReadCurrentRecord(int32_t SessionID, TQVNNavigationInfo& NavigationInfo);
  TQVNGetRecordResult ScanForward(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                  TQVNRecordScanVisitor& Visitor);
  // Offers the records of one page from slot FromSlot on; true when the
  // visitor took one (NavigationInfo then holds it).
  bool ScanPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, int32_t FromSlot,
                const TQVNStoredRecordReader& Reader, TQVNNavigationInfo& NavigationInfo,
                TQVNRecordScanVisitor& Visitor);
  // First (Last false) or last record id of the table; false without records.
  bool GetEdgeRecordID(int32_t SessionID, bool Last, TQVNPageItemID& RecordID);
  int64_t BitNo(const TQVNPageItemID& RecordID) const;

  TQVNBTreeRecordPageIndex FRecordPageIndex;
  TQVNDiskPageManager& LPageManager;
  TQVNBaseFieldManager& LFieldManager;
  TQVNInternalDBTransactedAccessFile* LMostUpdatedFile;
  int32_t FTableID;
  int32_t FMaxRecordsOnPage = 0;
  std::vector<int64_t> FLastAutoIncValues;
  int32_t FDiskRecordBufferSize = 0;
  std::vector<uint8_t> FTempDiskRecordBuffer;
  std::optional<EQVNException> FLastError;
};

}  // namespace qvn
