/*
 * Stores one table's fixed-width records on pages of the disk page manager. A record-page index
 * tracks which pages hold how many records, and the field manager converts between the memory and
 * disk record layouts. Init fixes how many records fit on a page and must come before any record
 * work. The index root goes into the table metadata, and the State and record count go into the
 * most-updated data. Every page read goes through GetRecordPage, which checks the page's type and
 * owner. Every change advances the table State. Repair rebuilds the index by reading every page of
 * the file.
 */
#include "engine/storage/engines/disk_record_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/meta/stored_record_reader.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_record_page.h"

namespace qvn {

// Only stores the collaborators and the table id; the page layout fields are set by Init, and the
// State and record count by Init or LoadMostUpdated.
TQVNDiskRecordManager::TQVNDiskRecordManager(TQVNDiskPageManager& PageManager,
                                             TQVNBaseFieldManager& FieldManager,
                                             TQVNInternalDBTransactedAccessFile* MostUpdatedFile,
                                             int32_t TableID)
    : FRecordPageIndex(PageManager),
      LPageManager(PageManager),
      LFieldManager(FieldManager),
      LMostUpdatedFile(MostUpdatedFile),
      FTableID(TableID) {}

// ---- layout and stored state ---------------------------------------------------

void TQVNDiskRecordManager::Init(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, int32_t FieldCount) {
  // Widths below one byte are refused before the capacity formula runs.
  if (DiskRecordBufferSize < 1)
    throw EQVNException(QVNErrRecordPageLayout, "Invalid number of records on page");
  // trunc((D - 1) / (W + 1/8)) in whole numbers: each record takes W bytes
  // and one bit of the bitmap, and one byte is left for the bitmap's rounding.
  const int64_t dataSize = LPageManager.PageDataSize();
  // Example: with 4000 data bytes and 100-byte records, 3999*8/801 gives 39 records; 3900 bytes
  // plus a 5-byte bitmap fit in 4000.
  const int64_t maxRecords = (dataSize - 1) * 8 / (static_cast<int64_t>(DiskRecordBufferSize) * 8 + 1);
  // Zero when one record plus its bit cannot fit, e.g. a 4000-byte record on a page with 4000 data
  // bytes gives 31992/32001 = 0.
  if (maxRecords <= 0)
    throw EQVNException(QVNErrRecordTooLarge,
                        "Cannot create table. Record is too large to fit in current database page. Please "
                        "increase page size of database file or decrease record size");
  FDiskRecordBufferSize = DiskRecordBufferSize;
  // The capacity is also capped by QVNMaxPageIndexCount, so it stays within int32 and the index's
  // limit.
  FMaxRecordsOnPage = static_cast<int32_t>(std::min<int64_t>(maxRecords, QVNMaxPageIndexCount));
  // The index is given the same capacity as every TQVNSmallRecordPage view built below.
  FRecordPageIndex.SetMaxRecordsOnPage(FMaxRecordsOnPage);
  FRecordBufferSize = RecordBufferSize;
  FRecordCount = 0;
  FTableState = 0;
  // One auto-increment value per field; a negative field count gives an empty list.
  FLastAutoIncValues.assign(static_cast<size_t>(std::max(FieldCount, 0)), 0);
  // Scratch buffer one disk record wide, reused by every conversion in both directions.
  FTempDiskRecordBuffer.assign(static_cast<size_t>(DiskRecordBufferSize), 0);
}

// The metadata holds only the index's root page number, in the same order SaveMetadata writes it.
void TQVNDiskRecordManager::LoadMetadata(TQVNMetadataReader& Stream) {
  FRecordPageIndex.OpenIndex(Stream.ReadInt32(QVNErrRecordMetadataRead));
}

void TQVNDiskRecordManager::SaveMetadata(TQVNMetadataWriter& Stream) const {
  Stream.WriteInt32(FRecordPageIndex.RootPageNo(), QVNErrRecordMetadataWrite);
}

// Bounds are checked in 64 bits so an Offset near the int32 limit cannot wrap.
void TQVNDiskRecordManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  if (Offset < 0 || static_cast<int64_t>(Offset) + MostUpdatedSize() > static_cast<int64_t>(Buf.size()))
    throw EQVNException(QVNErrRecordMostUpdatedRead, "Invalid table header data");
  // State then record count, little-endian, at Offset and Offset+4.
  const int32_t tableState = GetLEInt32(Buf, static_cast<size_t>(Offset));
  const int32_t recordCount = GetLEInt32(Buf, static_cast<size_t>(Offset) + 4);
  if (recordCount < 0) throw EQVNException(QVNErrRecordMostUpdatedRead, "Invalid table header data");
  // Nothing is assigned until both values pass, so a refused buffer leaves the manager as it was.
  FTableState = tableState;
  FRecordCount = recordCount;
  // Offset moves past this part so the caller's next reader starts after it.
  Offset += MostUpdatedSize();
}

void TQVNDiskRecordManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  // The count is kept wider than the stored slot; a count above the int32 maximum cannot be
  // written and is refused.
  if (Offset < 0 || static_cast<int64_t>(Offset) + MostUpdatedSize() > static_cast<int64_t>(Buf.size()) ||
      FRecordCount > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrRecordMostUpdatedWrite, "Invalid table header data");
  PutLEInt32(Buf, static_cast<size_t>(Offset), FTableState);
  PutLEInt32(Buf, static_cast<size_t>(Offset) + 4, static_cast<int32_t>(FRecordCount));
  Offset += MostUpdatedSize();
}

// ---- the table's pages ---------------------------------------------------------

void TQVNDiskRecordManager::CreateRecordPageIndex() { FRecordPageIndex.CreateIndex(QVNSystemSessionID); }

// Page numbers are gathered first and freed only after the walk ends, so the walk reads the index
// unchanged.
void TQVNDiskRecordManager::Empty(int32_t SessionID) {
  std::vector<int32_t> pages;
  int32_t pageNo;
  for (bool found = FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo); found;
       found = FRecordPageIndex.GetNextRecordPage(SessionID, pageNo, pageNo))
    pages.push_back(pageNo);
  for (int32_t page : pages) LPageManager.RemovePage(SessionID, page);
  FRecordPageIndex.EmptyIndex(SessionID);
  FRecordCount = 0;
  // The State moves on rather than back to 0: pages other sessions found
  // valid at an earlier State must never look valid again.
  IncTableState();
}

// A table whose index has no root (RootPageNo below 0) skips emptying; the index is dropped either
// way.
void TQVNDiskRecordManager::Delete(int32_t SessionID) {
  if (FRecordPageIndex.RootPageNo() >= 0) Empty(SessionID);
  FRecordPageIndex.DropIndex(SessionID);
}

bool TQVNDiskRecordManager::IsValidRecordPage(const TQVNPage& Page) const {
  // While a repair suppresses header errors, any page passes.
  if (LPageManager.FreeSpaceManager().SuppressDBHeaderErrors()) return true;
  // Files of the old format do not name the owner of a record page.
  if (LPageManager.DBHeader().Version < QVNMinimumVersion) return true;
  // A current-format page passes only with an accepted State, the record page type and this
  // table's id as owner.
  return Page.State() <= QVNPageStateWrap && Page.PageType() == ptTableRecord && Page.ObjectID() == FTableID;
}

void TQVNDiskRecordManager::CheckRecordPage(const TQVNPage& Page) const {
  if (!IsValidRecordPage(Page))
    throw EQVNException(QVNErrInvalidRecordPage,
                        "Invalid record page. Possible data corruption. PageNo=%d, type %d, ObjectID %d",
                        {Page.PageNo(), Page.PageType(), Page.ObjectID()});
}

// Every page fetch in this file except the repair scan comes here, so a foreign or mistyped page
// raises QVNErrInvalidRecordPage instead of being read as records.
TQVNPageHolder TQVNDiskRecordManager::GetRecordPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, PageNo, PageType, true));
  CheckRecordPage(*page);
  return page;
}

// ---- record changes ------------------------------------------------------------

bool TQVNDiskRecordManager::AddRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                      TQVNPageItemID& RecordID) {
  // Returns false with the exception kept in FLastError; only EQVNException is caught, so other
  // errors propagate.
  FLastError.reset();
  try {
    // The conversion comes first: a record it refuses leaves every page untouched.
    LFieldManager.MemRecordBufferToDiskRecordBuffer(
        std::span<const uint8_t>(RecordBuffer, static_cast<size_t>(LFieldManager.MemoryRecordSize())),
        FTempDiskRecordBuffer);
    int32_t pageNo;
    TQVNPageHolder page;
    // A listed page with room is reused; otherwise a new page is added and stamped with this
    // table's id so that IsValidRecordPage accepts it later.
    if (FRecordPageIndex.FindPageForNewRecord(SessionID, pageNo)) {
      page = GetRecordPage(SessionID, pageNo, ptTableRecord);
    } else {
      page = TQVNPageHolder(LPageManager, LPageManager.AddPage(SessionID, ptTableRecord));
      page->SetObjectID(FTableID);
      pageNo = page->PageNo();
    }
    TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
    TQVNPageItemID added;
    view.AddRecord(FTempDiskRecordBuffer.data(), added);
    page.Put();
    // The index learns of one more record on this page only after the page view has placed it.
    FRecordPageIndex.AddRecord(SessionID, pageNo, 1);
    ++FRecordCount;
    IncTableState();
    RecordID = added;
    return true;
  } catch (const EQVNException& E) {
    FLastError = E;
    return false;
  }
}

// Unlike AddRecord, failures here raise rather than fill FLastError; the record count never
// changes.
bool TQVNDiskRecordManager::UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                                         const TQVNPageItemID& RecordID) {
  LFieldManager.MemRecordBufferToDiskRecordBuffer(
      std::span<const uint8_t>(RecordBuffer, static_cast<size_t>(LFieldManager.MemoryRecordSize())),
      FTempDiskRecordBuffer);
  TQVNPageHolder page = GetRecordPage(SessionID, RecordID.PageNo, ptTableRecord);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  // When the view refuses the id, the page is not Put and the State stays the same.
  if (!view.UpdateRecord(FTempDiskRecordBuffer.data(), RecordID)) return false;
  page.Put();
  IncTableState();
  return true;
}

bool TQVNDiskRecordManager::DeleteRecord(int32_t SessionID, const TQVNPageItemID& RecordID) {
  TQVNPageHolder page = GetRecordPage(SessionID, RecordID.PageNo, ptTableRecord);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (!view.DeleteRecord(RecordID)) return false;
  // The count left is read before Put; at zero the page is freed and the index is told the page
  // has no records.
  const int32_t left = view.GetRecordCount();
  page.Put();
  if (left == 0) LPageManager.RemovePage(SessionID, RecordID.PageNo);
  FRecordPageIndex.DeleteRecord(SessionID, RecordID.PageNo, left);
  // The guard keeps the count from going below zero.
  if (FRecordCount > 0) --FRecordCount;
  IncTableState();
  return true;
}

// ---- navigation ----------------------------------------------------------------

void TQVNDiskRecordManager::ReadRecord(TQVNSmallRecordPage& RecordPage, const TQVNPageItemID& RecordID,
                                       TQVNNavigationInfo& NavigationInfo) {
  // No target buffer, or an id the page view cannot copy, both raise QVNErrRecordNotCopied.
  if (NavigationInfo.RecordBuffer == nullptr ||
      !RecordPage.GetRecordBuffer(RecordID, FTempDiskRecordBuffer.data()))
    throw EQVNException(QVNErrRecordNotCopied, "Record not found");
  LFieldManager.DiskRecordBufferToMemRecordBuffer(
      FTempDiskRecordBuffer,
      std::span<uint8_t>(NavigationInfo.RecordBuffer, static_cast<size_t>(LFieldManager.MemoryRecordSize())));
  // Both edge flags are cleared so the next move is relative to this record.
  NavigationInfo.RecordID = RecordID;
  NavigationInfo.FirstPosition = false;
  NavigationInfo.LastPosition = false;
}

void TQVNDiskRecordManager::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo) {
  FLastError.reset();
  TQVNGetRecordResult result;
  try {
    const TQVNGetRecordMode mode = NavigationInfo.GetRecordMode;
    // Order decides: an empty table is EOF in every mode; at the first position Prior gives BOF
    // and any other mode reads the first record; at the last position Next gives EOF; otherwise
    // Next and Prior step, and any other mode rereads the current record.
    if (FRecordCount == 0)
      result = grrEOF;
    else if (NavigationInfo.FirstPosition)
      result = mode == grmPrior ? grrBOF : ReadEdgeRecord(SessionID, false, NavigationInfo);
    else if (NavigationInfo.LastPosition)
      result = mode == grmNext ? grrEOF : ReadEdgeRecord(SessionID, true, NavigationInfo);
    else if (mode == grmNext)
      result = ReadNeighbourRecord(SessionID, true, NavigationInfo);
    else if (mode == grmPrior)
      result = ReadNeighbourRecord(SessionID, false, NavigationInfo);
    else
      result = ReadCurrentRecord(SessionID, NavigationInfo);
  } catch (const EQVNException& E) {
    // A page that is not a record page of this table ends the read as a
    // failure, never as the end of the table; the reason stays available.
    if (E.NativeError != QVNErrInvalidRecordPage) throw;
    FLastError = E;
    result = grrError;
  }
  // Set on every path that does not raise, including grrError.
  NavigationInfo.GetRecordResult = result;
}

TQVNGetRecordResult TQVNDiskRecordManager::ReadEdgeRecord(int32_t SessionID, bool Last,
                                                          TQVNNavigationInfo& NavigationInfo) {
  int32_t pageNo;
  const bool found = Last ? FRecordPageIndex.GetLastRecordPage(SessionID, pageNo)
                          : FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo);
  // No listed page gives EOF for both edges, since the table is then empty.
  if (!found) return grrEOF;
  ReadEdgeRecordOfPage(SessionID, pageNo, QVNAnyPageType, Last, NavigationInfo);
  return grrOK;
}

void TQVNDiskRecordManager::ReadEdgeRecordOfPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                                 bool Last, TQVNNavigationInfo& NavigationInfo) {
  TQVNPageHolder page = GetRecordPage(SessionID, PageNo, PageType);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  TQVNPageItemID id;
  if (Last)
    view.GetLastRecordID(id);
  else
    view.GetFirstRecordID(id);
  ReadRecord(view, id, NavigationInfo);
}

TQVNGetRecordResult TQVNDiskRecordManager::ReadNeighbourRecord(int32_t SessionID, bool Next,
                                                               TQVNNavigationInfo& NavigationInfo) {
  // Example: on page 12, slot 3, Next first tries the next occupied slot of page 12; if none,
  // GetRecordPageBeyond finds the next listed page and its first record is read.
  const int32_t current = NavigationInfo.RecordID.PageNo;
  // The current record's page has left the index when its last record was
  // deleted: the walk goes on from the pages around it.
  if (FRecordPageIndex.IsRecordPage(SessionID, current)) {
    TQVNPageHolder page = GetRecordPage(SessionID, current, QVNAnyPageType);
    TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
    TQVNPageItemID id = NavigationInfo.RecordID;
    if (Next ? view.GetNextRecordID(id) : view.GetPriorRecordID(id)) {
      ReadRecord(view, id, NavigationInfo);
      return grrOK;
    }
  }
  int32_t pageNo;
  // Running off the end gives EOF forward and BOF backward.
  if (!FRecordPageIndex.GetRecordPageBeyond(SessionID, current, Next, pageNo)) return Next ? grrEOF : grrBOF;
  // Stepping forward the record is the next page's first, backward the prior page's last.
  ReadEdgeRecordOfPage(SessionID, pageNo, ptTableRecord, !Next, NavigationInfo);
  return grrOK;
}

void TQVNDiskRecordManager::ScanRecords(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                        TQVNRecordScanVisitor& Visitor) {
  // Backward walks, and reads without a buffer (which fail on the first
  // record), take the step-by-step path.
  if (NavigationInfo.GetRecordMode != grmNext || NavigationInfo.LastPosition ||
      NavigationInfo.RecordBuffer == nullptr) {
    TQVNBaseRecordManager::ScanRecords(SessionID, NavigationInfo, Visitor);
    return;
  }
  FLastError.reset();
  TQVNGetRecordResult result;
  try {
    result = FRecordCount == 0 ? grrEOF : ScanForward(SessionID, NavigationInfo, Visitor);
  } catch (const EQVNException& E) {
    // As for a single read: a page that is not a record page of this table
    // ends the walk as a failure, never as the end of the table.
    if (E.NativeError != QVNErrInvalidRecordPage) throw;
    FLastError = E;
    result = grrError;
  }
  NavigationInfo.GetRecordResult = result;
}

TQVNGetRecordResult TQVNDiskRecordManager::ScanForward(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                                       TQVNRecordScanVisitor& Visitor) {
  // Built once per walk: it decodes the visitor's columns straight from stored bytes, without the
  // full conversion that ReadRecord performs.
  const TQVNStoredRecordReader reader(LFieldManager.FieldDefs(), FDiskRecordBufferSize,
                                      LFieldManager.MemoryRecordSize(), Visitor.ColumnsRead());
  // The walk may pass more pages than the cache holds.
  const TQVNPageManager::TWalkScope walk(LPageManager);
  // The walk starts on the first record page, or on the rest of the current
  // record's page while that page is still listed (its last record may be gone).
  int32_t pageNo;
  if (NavigationInfo.FirstPosition) {
    if (!FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)) return grrEOF;
    if (ScanPage(SessionID, pageNo, QVNAnyPageType, 0, reader, NavigationInfo, Visitor)) return grrOK;
  } else {
    pageNo = NavigationInfo.RecordID.PageNo;
    // Resumes at the slot after the current record; an unlisted page falls through to the pages
    // beyond it.
    if (FRecordPageIndex.IsRecordPage(SessionID, pageNo) &&
        ScanPage(SessionID, pageNo, QVNAnyPageType, NavigationInfo.RecordID.PageItemNo + 1, reader,
                 NavigationInfo, Visitor))
      return grrOK;
  }
  std::vector<int32_t> pages;
  // Listed pages come in batches after pageNo; each batch's last page is where the next batch
  // starts.
  while (FRecordPageIndex.GetRecordPagesBeyond(SessionID, pageNo, pages)) {
    for (int32_t next : pages)
      if (ScanPage(SessionID, next, ptTableRecord, 0, reader, NavigationInfo, Visitor)) return grrOK;
    pageNo = pages.back();
  }
  return grrEOF;
}

bool TQVNDiskRecordManager::ScanPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, int32_t FromSlot,
                                     const TQVNStoredRecordReader& Reader, TQVNNavigationInfo& NavigationInfo,
                                     TQVNRecordScanVisitor& Visitor) {
  TQVNPageHolder page = GetRecordPage(SessionID, PageNo, PageType);
  const TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  // Only occupied slots are visited, in slot order, starting at FromSlot.
  for (int32_t slot = view.NextOccupiedSlot(FromSlot); slot >= 0; slot = view.NextOccupiedSlot(slot + 1)) {
    const uint8_t* stored = view.StoredRecord(slot);
    // The visitor may reject a record on its stored bytes before any decoding.
    if (!Visitor.MayAcceptStored(stored)) continue;
    Reader.Read(stored, NavigationInfo.RecordBuffer);
    // The position is stored before Visit, so a walk stopped here resumes at the following slot.
    NavigationInfo.RecordID = TQVNPageItemID{PageNo, static_cast<uint16_t>(slot)};
    NavigationInfo.FirstPosition = NavigationInfo.LastPosition = false;
    // Visit returning true stops the walk with grrOK.
    if (Visitor.Visit(NavigationInfo.RecordID)) return true;
  }
  return false;
}

TQVNGetRecordResult TQVNDiskRecordManager::ReadCurrentRecord(int32_t SessionID,
                                                             TQVNNavigationInfo& NavigationInfo) {
  TQVNPageHolder page = GetRecordPage(SessionID, NavigationInfo.RecordID.PageNo, QVNAnyPageType);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  // An emptied slot at the current position gives grrError, not an exception.
  if (!view.IsSlotOccupied(NavigationInfo.RecordID.PageItemNo)) return grrError;
  ReadRecord(view, NavigationInfo.RecordID, NavigationInfo);
  return grrOK;
}

// ---- record numbers ------------------------------------------------------------

bool TQVNDiskRecordManager::GetEdgeRecordID(int32_t SessionID, bool Last, TQVNPageItemID& RecordID) {
  int32_t pageNo;
  if (!(Last ? FRecordPageIndex.GetLastRecordPage(SessionID, pageNo)
             : FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo)))
    return false;
  TQVNPageHolder page = GetRecordPage(SessionID, pageNo, ptTableRecord);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  if (Last)
    view.GetLastRecordID(RecordID);
  else
    view.GetFirstRecordID(RecordID);
  return true;
}

int64_t TQVNDiskRecordManager::BitNo(const TQVNPageItemID& RecordID) const {
  // A linear order of ids; e.g. with 39 records a page, page 5 slot 2 is 5*39+2 = 197.
  return static_cast<int64_t>(RecordID.PageNo) * FMaxRecordsOnPage + RecordID.PageItemNo;
}

// An estimate only: -1 for an empty table, 1 for one record or for edges that cannot be ordered.
int64_t TQVNDiskRecordManager::GetApproximateRecNo(int32_t SessionID, const TQVNPageItemID& RecordID) {
  if (FRecordCount <= 0) return -1;
  if (FRecordCount == 1) return 1;
  TQVNPageItemID first, last;
  if (!GetEdgeRecordID(SessionID, false, first) || !GetEdgeRecordID(SessionID, true, last)) return 1;
  const int64_t firstBit = BitNo(first);
  const int64_t lastBit = BitNo(last);
  if (lastBit <= firstBit) return 1;
  // Records are spread over the ids between the first and the last one; the
  // place of this id in that span, scaled to the record numbers.
  const double place = static_cast<double>(BitNo(RecordID) - firstBit) /
                       static_cast<double>(lastBit - firstBit) * static_cast<double>(FRecordCount - 1);
  const int64_t recNo = std::llround(place) + 1;
  // Rounding cannot leave 1..FRecordCount.
  return std::clamp<int64_t>(recNo, 1, FRecordCount);
}

void TQVNDiskRecordManager::SetRecNo(int32_t SessionID, int64_t RecNo, TQVNPageItemID& RecordID) {
  // Record numbers are 1-based; the index counts from 0, and the 0-based number must fit in int32.
  if (RecNo < 1 || RecNo - 1 > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrRecNoOutOfRange, "Record number is out of range");
  int32_t pageNo, recNoOnPage;
  FRecordPageIndex.GetRecordByRecNo(SessionID, pageNo, recNoOnPage, static_cast<int32_t>(RecNo - 1));
  TQVNPageHolder page = GetRecordPage(SessionID, pageNo, ptTableRecord);
  TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
  try {
    view.GetRecordID(recNoOnPage, RecordID);
  } catch (const EQVNException& E) {
    // The index promised more records than the page holds.
    if (E.NativeError != QVNErrRecordOnPageNotFound) throw;
    throw EQVNException(QVNErrRecordByRecNoNotFound, "Record not found");
  }
}

void TQVNDiskRecordManager::GetRecNo(int32_t SessionID, const TQVNPageItemID& RecordID, int64_t& RecNo) {
  int32_t recNoOnPage;
  {
    TQVNPageHolder page = GetRecordPage(SessionID, RecordID.PageNo, ptTableRecord);
    TQVNSmallRecordPage view(*page, FDiskRecordBufferSize, FMaxRecordsOnPage);
    view.GetRecNoOnPage(RecordID, recNoOnPage);
  }
  int32_t recNo;
  FRecordPageIndex.GetRecNoByRecord(SessionID, RecordID.PageNo, recNo, recNoOnPage);
  // The index's 0-based number becomes 1-based.
  RecNo = static_cast<int64_t>(recNo) + 1;
}

// ---- repair --------------------------------------------------------------------

void TQVNDiskRecordManager::RebuildRecordPageIndex(int32_t SessionID) {
  // The old tree cannot be trusted to free its own pages; a new one is started.
  FRecordPageIndex.CreateIndex(SessionID);
  // Every page of the file is read; page 0 is never treated as a record page.
  const int32_t pageCount = LPageManager.PageCount();
  int64_t total = 0;
  for (int32_t pageNo = 1; pageNo < pageCount; ++pageNo) {
    if (LPageManager.IsFreeSpacePage(pageNo)) continue;
    int32_t count = 0;
    try {
      TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, pageNo, QVNAnyPageType, true));
      // A page counts only when it has the record type, this table's owner id, passes the
      // record-page check and is marked used.
      if (page->PageType() != ptTableRecord || page->ObjectID() != FTableID || !IsValidRecordPage(*page) ||
          !LPageManager.FreeSpaceManager().IsPageUsed(pageNo))
        continue;
      count = TQVNSmallRecordPage(*page, FDiskRecordBufferSize, FMaxRecordsOnPage).GetRecordCount();
    } catch (const EQVNException&) {
      // A page that cannot be read is no record page of the table.
      continue;
    }
    // Empty pages stay out of the new index.
    if (count == 0) continue;
    FRecordPageIndex.AddRecord(SessionID, pageNo, count);
    total += count;
  }
  // The count becomes the sum over the pages found, replacing the stored count.
  FRecordCount = total;
}

// Reads each listed page only so GetRecordPage raises on the first one that fails its check.
void TQVNDiskRecordManager::ValidateRecordPages(int32_t SessionID) {
  int32_t pageNo = -1;
  bool found = FRecordPageIndex.GetFirstRecordPage(SessionID, pageNo);
  while (found) {
    GetRecordPage(SessionID, pageNo, ptTableRecord);
    found = FRecordPageIndex.GetNextRecordPage(SessionID, pageNo, pageNo);
  }
}

void TQVNDiskRecordManager::ValidateRecordPageIndex(int32_t SessionID) {
  // The index validation takes an int32 count; a larger count is refused as invalid header data.
  if (FRecordCount > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrRecordMostUpdatedWrite, "Invalid table header data");
  FRecordPageIndex.Validate(SessionID, static_cast<int32_t>(FRecordCount));
}

}  // namespace qvn
