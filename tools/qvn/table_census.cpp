/*
 * Counts, without writing, the pages each table of a database owns and the pages in use across the
 * whole file. QVNTakeDatabaseCensus opens the file read-only and connects a read-only multi-user
 * session for its scope through TConnection. For each table in turn, TakeTableCensus opens the
 * table under a shared lock through TOpenTable. It then walks the B-trees of the stored indexes,
 * the record page index and the BLOB page index level by level. It also follows the large BLOB
 * chains and the page chains of the three internal files. Every walk keeps a set of visited pages,
 * so a loop raises QVNErrInfoStructureDamaged instead of running forever. Last, every page header
 * of the file is scanned under the database-header lock, and QVNPrintDatabaseCensus writes the
 * result as name/value lines.
 */
#include "tools/qvn/table_census.h"

#include <array>
#include <ostream>
#include <set>

#include "engine/base/little_endian.h"
#include "engine/btree/btree_page.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_blob_manager.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/engines/small_blob_page.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/lock_type.h"
#include "tools/qvn/tool_errors.h"

namespace qvn {

int64_t TQVNTableCensus::IndexPages() const {
  int64_t pages = 0;
  for (const TQVNIndexCensus& index : Indexes) pages += index.Pages;
  return pages;
}

int64_t TQVNTableCensus::TotalPages() const {
  // IndexPages is summed anew on each call, so TotalPages always reflects the current Indexes
  // vector.
  return RecordPages + RecordPageIndexPages + BlobPages + BlobPageIndexPages + IndexPages() + MetadataPages +
         MostUpdatedPages + LocksPages;
}

int64_t TQVNDatabaseCensus::TablePages() const {
  int64_t pages = 0;
  for (const TQVNTableCensus& table : Tables) pages += table.TotalPages();
  return pages;
}

namespace {

// A multi-user connection that only reads.
class TCensusSession final : public TQVNDatabaseSession {
 public:
  int32_t SessionID() const override { return FID; }
  void SetSessionID(int32_t Value) override { FID = Value; }
  bool MultiUser() const override { return true; }
  bool ReadOnly() const override { return true; }

 private:
  // Stays -1 until SetSessionID assigns an ID.
  int32_t FID = -1;
};

// Connected for the scope of a census.
class TConnection {
 public:
  TConnection(TQVNDiskDatabaseData& Database, TCensusSession& Session)
      : FDatabase(Database), FSession(Session) {
    FDatabase.ConnectSession(FSession);
  }
  ~TConnection() {
    // The destructor runs while a census error unwinds, so a failing disconnect is swallowed
    // rather than thrown a second time.
    try {
      FDatabase.DisconnectSession(FSession);
    } catch (const EQVNException&) {
      // Nothing was written; the file handle goes with the database object.
    }
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

 private:
  TQVNDiskDatabaseData& FDatabase;
  TCensusSession& FSession;
};

// A cursor that has one table open, under a shared lock, for its scope.
class TOpenTable {
 public:
  TOpenTable(TQVNDiskDatabaseData& Database, int32_t SessionID, const std::string& TableName) {
    FCursor.FTableName = TableName;
    FCursor.FSessionID = SessionID;
    FTable = static_cast<TQVNDiskTableData*>(Database.FindOrCreateTableData(FCursor));
    FCursor.FTableData = FTable;
    // FOpen and FLocked record how far opening got, so Release undoes exactly those steps.
    try {
      FTable->OpenTable(FCursor);
      FOpen = true;
      FCursor.InitRecordLayout(*FTable);
      // The lock is tried ReadLockTryCount times, ReadLockDelayMS apart. If it is still refused,
      // that becomes QVNErrInfoTableLocked.
      if (!FTable->LockTable(SessionID, ltS, TQVNDiskTableData::ReadLockTryCount,
                             TQVNDiskTableData::ReadLockDelayMS, true))
        throw EQVNException(QVNErrInfoTableLocked, "Table '%s' is locked", {TableName});
      FLocked = true;
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TOpenTable() { Release(); }
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;

  TQVNDiskTableData& Table() const { return *FTable; }
  TQVNCursorState& Cursor() { return FCursor; }
  int32_t SessionID() const { return FCursor.FSessionID; }

 private:
  // Lets go of the lock and the table (also when opening stopped half way).
  void Release() noexcept {
    // Release clears FTable at its end, so a second call does nothing.
    if (FTable == nullptr) return;
    try {
      // The table is unlocked before it is closed, the reverse of how the constructor took them.
      if (FLocked) FTable->UnlockTable(FCursor.FSessionID, ltS, true);
      if (FOpen) FTable->CloseTable(FCursor);
    } catch (const EQVNException&) {
      // The locks end with the connection at the latest.
    }
    // The flags are cleared even when unlocking or closing threw, so the table data is still
    // offered for freeing.
    FLocked = FOpen = false;
    try {
      FTable->FreeIfNoCursorsConnected();
    } catch (const EQVNException&) {
      // The database object frees its tables when it goes.
    }
    FTable = nullptr;
  }

  TQVNCursorState FCursor;
  TQVNDiskTableData* FTable = nullptr;
  bool FOpen = false;
  bool FLocked = false;
};

// What names the structure in the message, for example "Index 'ByName' is damaged at page 12".
[[noreturn]] void RaiseDamaged(const std::string& What, int32_t PageNo) {
  throw EQVNException(QVNErrInfoStructureDamaged, "%s is damaged at page %d", {What, PageNo});
}

// The pages of a B-tree and the entries of its leaves: level by level from
// the root, each level walked along its right links from its first page.
void CountTreePages(TQVNPageManager& PageManager, int32_t SessionID, int32_t RootPageNo,
                    const std::string& What, int64_t& Pages, int64_t& LeafEntries) {
  // Both outputs are zeroed first, so a negative root yields 0 pages and 0 entries.
  Pages = 0;
  LeafEntries = 0;
  if (RootPageNo < 0) return;
  const int32_t dataSize = PageManager.PageDataSize();
  // One set spans every level. A right link that loops, or a child that points back to a page
  // already seen, raises the damaged error.
  std::set<int32_t> visited;
  // Levels go from the root down. below stays -1 on the leaf level, which ends the outer loop.
  for (int32_t first = RootPageNo; first >= 0;) {
    int32_t below = -1;
    for (int32_t pageNo = first; pageNo >= 0;) {
      if (!visited.insert(pageNo).second) RaiseDamaged(What, pageNo);
      TQVNPageHolder page(PageManager, PageManager.GetPage(SessionID, pageNo, ptTableIndex, true));
      const uint8_t* data = page->PageData();
      // Only leaf pages add to LeafEntries; pages of every level add to Pages.
      const bool leaf = data[1] != 0;
      const int32_t right = GetLE<int32_t>(data + 6);
      const int32_t keySize = GetLE<uint16_t>(data + 12);
      const int32_t entries = GetLE<uint16_t>(data + 14);
      const int32_t prefixSize = GetLE<uint16_t>(data + 16);
      ++Pages;
      if (leaf) {
        LeafEntries += entries;
      } else if (pageNo == first) {
        // The next level starts at the child of the first entry of the level's first page.
        const int64_t at = int64_t{QVNBTreeHeaderSize} + prefixSize + keySize;
        // An inner page with no entries, or a reference that runs past the page data, cannot lead
        // to a lower level.
        if (entries == 0 || at + QVNNodeReferenceSize > dataSize) RaiseDamaged(What, pageNo);
        below = GetLE<int32_t>(data + at);
        // An inner level must have a level below it, so a negative child counts as damage.
        if (below < 0) RaiseDamaged(What, pageNo);
      }
      // The right link of the last page on a level is negative, which ends the level.
      pageNo = right;
    }
    first = below;
  }
}

// Keeps only the page count for trees whose leaf entries are not needed.
int64_t CountTreePages(TQVNPageManager& PageManager, int32_t SessionID, int32_t RootPageNo,
                       const std::string& What) {
  int64_t pages = 0, entries = 0;
  CountTreePages(PageManager, SessionID, RootPageNo, What, pages, entries);
  return pages;
}

// The pages of an internal file: its chain from the first page.
int64_t CountChain(TQVNPageManager& PageManager, int32_t SessionID, int32_t FirstPageNo, uint16_t PageType,
                   const std::string& What) {
  std::set<int32_t> visited;
  for (int32_t pageNo = FirstPageNo; pageNo >= 0;) {
    if (!visited.insert(pageNo).second) RaiseDamaged(What, pageNo);
    TQVNPageHolder page(PageManager, PageManager.GetPage(SessionID, pageNo, PageType, true));
    pageNo = page->NextPageNo();
  }
  // Each page enters the set once, so the set's size is the chain length; a negative first page
  // gives 0.
  return static_cast<int64_t>(visited.size());
}

// The pages of a large BLOB value: its data pages, plus the pages its page
// list runs on beyond the last data page (where the list starts when it
// has room).
int64_t LargeBlobPages(TQVNPageManager& PageManager, int32_t SessionID, int32_t FirstPageNo) {
  constexpr int32_t kListOffsetOffset = 26;
  constexpr int32_t kListCountOffset = 28;
  const int64_t dataSize = PageManager.PageDataSize();
  TQVNPageHolder page(PageManager, PageManager.GetPage(SessionID, FirstPageNo, ptTableBlob, true));
  const int64_t listOffset = GetLE<uint16_t>(page->PageData() + kListOffsetOffset);
  const int64_t listed = GetLE<int32_t>(page->PageData() + kListCountOffset);
  // A value with no listed pages, or a list that starts past the page data, cannot be counted.
  if (listed < 1 || listOffset >= dataSize) RaiseDamaged("BLOB", FirstPageNo);
  const int64_t listBytes = listOffset + listed * 4;
  // Rounds up. With 4096 bytes of page data, a list starting at offset 4000 with 50 entries takes
  // 4200 bytes, so 2 pages. Since the list starts inside a data page, one is subtracted: 50 + 2 −
  // 1 = 51.
  const int64_t listPages = (listBytes + dataSize - 1) / dataSize;
  return listed + listPages - (listOffset > 0 ? 1 : 0);
}

// The pages of the large BLOB values of every record.
int64_t CountLargeBlobPages(TOpenTable& Open) {
  TQVNDiskTableData& table = Open.Table();
  TQVNCursorState& cursor = Open.Cursor();
  const TQVNFieldDefs& fields = table.FieldManager().FieldDefs();
  std::vector<int32_t> blobFieldNos;
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) blobFieldNos.push_back(i);
  // A table with no BLOB columns needs no record scan.
  if (blobFieldNos.empty()) return 0;
  int64_t pages = 0;
  // With the index ID cleared and the cursor at its first position, each grmNext call moves on
  // from the start through every record.
  cursor.FIndexID = -1;
  cursor.SetFirstPosition();
  for (;;) {
    const TQVNGetRecordResult result = table.GetRecordBuffer(cursor, grmNext);
    // An error result is reported at the page of the current record. Any other result that is not
    // OK ends the scan.
    if (result == grrError) RaiseDamaged("Table '" + table.TableName() + "'", cursor.FCurrentRecordID.PageNo);
    if (result != grrOK) break;
    for (int32_t fieldNo : blobFieldNos) {
      if (IsFieldNull(cursor.FCurrentRecordBuffer, fieldNo)) continue;
      const TQVNPageItemID location =
          ReadBlobLocation(cursor.FCurrentRecordBuffer + fields.GetFieldDef(fieldNo)->MemoryOffset());
      // Only large values are counted here. Small values are already counted among the BLOB page
      // index's leaf entries.
      if (location.PageItemNo == QVNLargeBlobItemNo && location.PageNo > 0)
        pages += LargeBlobPages(table.DiskPageManager(), Open.SessionID(), location.PageNo);
    }
  }
  return pages;
}

TQVNTableCensus TakeTableCensus(TQVNDiskDatabaseData& Database, int32_t SessionID, const std::string& Name) {
  TQVNTableCensus census;
  census.Name = Name;
  // The table list entry gives the first pages of the table's metadata, most-updated and locks
  // files.
  const TQVNTableListEntry entry = Database.FindTableInList(Name);
  TOpenTable open(Database, SessionID, Name);
  TQVNDiskTableData& table = open.Table();
  TQVNPageManager& pm = table.DiskPageManager();
  census.Records = table.GetRecordCount(open.Cursor());

  const TQVNIndexDefs& indexes = table.IndexManager().IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVNIndexDef& def = *indexes.GetIndexDef(i);
    // Temporary indexes are left out of the census.
    if (def.Temporary()) continue;
    TQVNIndexCensus index;
    index.Name = def.Name();
    for (int32_t c = 0; c < def.ColumnCount(); ++c)
      index.Columns.push_back(def.GetIndexColumn(c).FieldName());
    index.Primary = def.Primary();
    index.Unique = def.Unique();
    index.Pages = CountTreePages(pm, SessionID, def.RootPageNo(), "Index '" + def.Name() + "'");
    census.Indexes.push_back(std::move(index));
  }

  // Each leaf entry of the record page index stands for one record page, so the leaf count fills
  // RecordPages.
  CountTreePages(pm, SessionID, table.DiskRecordManager().RecordPageIndex().RootPageNo(), "Record page index",
                 census.RecordPageIndexPages, census.RecordPages);
  // Without a BLOB manager both BLOB counts stay 0.
  if (TQVNDiskBlobManager* blobs = table.BlobManager()) {
    CountTreePages(pm, SessionID, blobs->BlobPageIndex().RootPageNo(), "BLOB page index",
                   census.BlobPageIndexPages, census.BlobPages);
    // Large-value chains are added to the small-BLOB leaf entries already stored in BlobPages.
    census.BlobPages += CountLargeBlobPages(open);
  }
  census.MetadataPages =
      CountChain(pm, SessionID, entry.MetadataFilePageNo, ptTableMetaData, "Metadata file");
  census.MostUpdatedPages =
      CountChain(pm, SessionID, entry.MostUpdatedFilePageNo, ptTableMostUpdated, "Most-updated file");
  census.LocksPages = CountChain(pm, SessionID, entry.LocksFilePageNo, ptTableLocks, "Locks file");
  return census;
}

// Pages whose header names a known type and does not carry the freed mark.
int64_t CountPagesInUse(TQVNDiskPageManager& PageManager, int32_t TotalPageCount) {
  constexpr int32_t kFreedState = 0x7FFFFFFF;
  int64_t inUse = 0;
  std::array<uint8_t, QVNPageHeaderSize> header{};
  for (int32_t pageNo = 0; pageNo < TotalPageCount; ++pageNo) {
    // Only the header region of each page is read.
    PageManager.ReadPageRegion(header, pageNo, 0);
    const uint16_t type = GetLE<uint16_t>(header.data() + QVNPageTypeOffset);
    const int32_t state = GetLE<int32_t>(header.data() + QVNPageStateOffset);
    // A page counts when its type lies between ptEAM and QVNLastPageType inclusive and its State
    // is not the freed mark.
    if (type >= ptEAM && type <= QVNLastPageType && state != kFreedState) ++inUse;
  }
  return inUse;
}

// The leading space lets the result follow the closing parenthesis directly. An index that is
// neither primary nor unique adds nothing.
const char* IndexFlags(const TQVNIndexCensus& Index) {
  if (Index.Primary) return Index.Unique ? " primary unique" : " primary";
  return Index.Unique ? " unique" : "";
}

}  // namespace

TQVNDatabaseCensus QVNTakeDatabaseCensus(const std::string& FileName, const TQVNPassword& Password) {
  TQVNDiskDatabaseSettings settings;
  settings.Password = Password;
  settings.ReadOnly = true;
  TQVNDiskDatabaseData database(FileName, settings);
  TCensusSession session;
  // Declared after the database object, the connection is destroyed first, so the session
  // disconnects while the database still exists.
  TConnection connection(database, session);
  TQVNDatabaseCensus census;
  TQVNStringList names;
  database.GetTablesList(names);
  // Tables are taken one at a time. Each TOpenTable releases its lock and table when
  // TakeTableCensus returns, before the next table is opened.
  for (const std::string& name : names)
    census.Tables.push_back(TakeTableCensus(database, session.SessionID(), name));
  // The page headers are read under the database-header lock, which every
  // commit holds while it writes: no page is seen half way through a commit.
  TQVNDiskPageManager& pm = *database.DiskPageManager();
  TQVNDBHeaderLock headerLock(pm);
  // If the header lock cannot be had, QVNErrInfoDatabaseLocked is raised.
  headerLock.Take(QVNErrInfoDatabaseLocked);
  census.TotalPageCount = pm.PageCount();
  census.PagesInUse = CountPagesInUse(pm, static_cast<int32_t>(census.TotalPageCount));
  headerLock.Release();
  return census;
}

void QVNPrintDatabaseCensus(const TQVNDatabaseCensus& Census, std::ostream& Out) {
  for (const TQVNTableCensus& table : Census.Tables) {
    Out << "table: " << table.Name << '\n' << "  records: " << table.Records << '\n';
    for (const TQVNIndexCensus& index : table.Indexes) {
      Out << "  index: " << index.Name << " (";
      // Columns are joined with ", " in index column order.
      for (size_t c = 0; c < index.Columns.size(); ++c) Out << (c ? ", " : "") << index.Columns[c];
      Out << ")" << IndexFlags(index) << ", pages: " << index.Pages << '\n';
    }
    Out << "  record_pages: " << table.RecordPages << '\n'
        << "  record_page_index_pages: " << table.RecordPageIndexPages << '\n'
        << "  blob_pages: " << table.BlobPages << '\n'
        << "  blob_page_index_pages: " << table.BlobPageIndexPages << '\n'
        << "  index_pages: " << table.IndexPages() << '\n'
        << "  metadata_pages: " << table.MetadataPages << '\n'
        << "  most_updated_pages: " << table.MostUpdatedPages << '\n'
        << "  locks_pages: " << table.LocksPages << '\n'
        << "  total_pages: " << table.TotalPages() << '\n';
  }
  // table_pages is the sum of every table's total_pages and can be compared with pages_in_use.
  Out << "table_pages: " << Census.TablePages() << '\n'
      << "pages_in_use: " << Census.PagesInUse << '\n'
      << "total_page_count: " << Census.TotalPageCount << '\n';
}

}  // namespace qvn
