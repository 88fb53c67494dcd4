/*
 * Checks a database file without writing to it and fills a report with problems, notes, counts and
 * the owner of each page. A run opens the file through a read-only multi-user session and takes
 * the database-header lock so no commit changes the file while it is read. It then claims pages
 * structure by structure: the free-space pages and system chains, and for each table its file
 * chains, index trees, record page index, BLOB page index and large BLOB chains. While records are
 * read back, each one is matched against the leaf entries of every index that was walked whole and
 * against the small BLOB entries found. Only after all claims are made are the PFS and EAM pages
 * compared with them, because that comparison is what finds leaked pages and used pages marked
 * free.
 */
#include "engine/storage/engines/database_checker.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/base/little_endian.h"
#include "engine/btree/btree_page.h"
#include "engine/btree/page_index.h"
#include "engine/btree/record_index.h"
#include "engine/codec/crc32.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/navigation_info.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_blob_manager.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/engines/disk_table_data.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_blob_page.h"
#include "engine/storage/engines/small_record_page.h"
#include "engine/storage/file/active_sessions_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/free_space_geometry.h"
#include "engine/storage/file/lock_type.h"
#include "engine/storage/file/system_directory.h"

namespace qvn {

std::string TQVNCheckPageOwner::Text() const {
  std::string text = Table.empty() ? std::string() : "table '" + Table + "' ";
  switch (Role) {
    case cprFreeSpace:
      return "free space";
    case cprSystem:
      return Name;
    case cprTableFile:
      return text + Name;
    case cprRecord:
      return text + "record pages";
    case cprRecordPageIndex:
      return text + "record page index";
    case cprBlob:
      return text + "BLOB pages";
    case cprBlobPageIndex:
      return text + "BLOB page index";
    case cprIndex:
      return text + "index '" + Name + "'";
  }
  // Reached only for a role value the switch does not list; only the table prefix is returned
  // then.
  return text;
}

// Examples: Table "T" with page 7 gives "Table 'T', page 7: text". No table with page 7 gives
// "Page 7: text". No table and page -1 gives "Database: text".
std::string TQVNCheckProblem::Line() const {
  std::string line;
  if (!Table.empty()) line = "Table '" + Table + "'";
  if (PageNo >= 0) line += (line.empty() ? "Page " : ", page ") + std::to_string(PageNo);
  if (line.empty()) line = "Database";
  return line + ": " + Text;
}

// Scans PageOwnerNo page by page and keeps the pages whose owner has the given role. An empty
// Table or Name matches any, so PagesOf(cprIndex, "T", "") gives the pages of all indexes of table
// T.
std::vector<int32_t> TQVNCheckReport::PagesOf(TQVNCheckPageRole Role, std::string_view Table,
                                              std::string_view Name) const {
  std::vector<int32_t> pages;
  for (size_t pageNo = 0; pageNo < PageOwnerNo.size(); ++pageNo) {
    const int32_t ownerNo = PageOwnerNo[pageNo];
    // -1 means nothing claimed the page.
    if (ownerNo < 0) continue;
    const TQVNCheckPageOwner& owner = Owners[static_cast<size_t>(ownerNo)];
    if (owner.Role == Role && (Table.empty() || owner.Table == Table) && (Name.empty() || owner.Name == Name))
      pages.push_back(static_cast<int32_t>(pageNo));
  }
  return pages;
}

// Notes are not counted in this line. The problem count only changes the wording, e.g. one problem
// gives "1 problem found (...)".
std::string TQVNCheckReport::Summary() const {
  std::string counts = std::to_string(Tables) + " tables, " + std::to_string(Records) + " records, " +
                       std::to_string(Indexes) + " indexes, " + std::to_string(Blobs) + " BLOBs, " +
                       std::to_string(PagesInUse) + " of " + std::to_string(TotalPageCount) + " pages in use";
  if (Problems.empty()) return "no problems found (" + counts + ")";
  return std::to_string(Problems.size()) + (Problems.size() == 1 ? " problem" : " problems") + " found (" +
         counts + ")";
}

namespace {

// Lines of one kind beyond this many are counted, not listed.
constexpr int32_t kMaxLinesPerKind = 50;
// Records between two progress reports.
constexpr int64_t kProgressStep = 1000;
// The table locks of the check wait at most about five seconds: the
// database-header lock held meanwhile keeps every writer from committing.
constexpr int32_t kTableLockTryCount = 50;
// 50 tries at 100 ms apart give the five seconds.
constexpr int32_t kTableLockDelayMS = 100;
// A B-tree deeper than this is not one the engine builds.
constexpr int32_t kMaxTreeDepth = 32;

// Packs a record ID into one map key: page 3, item 5 gives (3 << 16) | 5 = 196613. The end of
// CheckTableContents splits it back the same way.
int64_t RecordKey(const TQVNPageItemID& ID) {
  return (static_cast<int64_t>(ID.PageNo) << 16) | ID.PageItemNo;
}

std::string RecordText(const TQVNPageItemID& ID) {
  return "record (" + std::to_string(ID.PageNo) + ", " + std::to_string(ID.PageItemNo) + ")";
}

std::string Quoted(std::string_view Name) {
  // Built by appending: GCC 12 reports a false overlap (-Wrestrict) for a
  // literal prepended to a temporary string in optimised builds.
  std::string text;
  text.reserve(Name.size() + 2);
  text += '\'';
  text += Name;
  text += '\'';
  return text;
}

// A multi-user connection that only reads, remembering whether the open
// found the file in need of repair.
class TCheckSession final : public TQVNDatabaseSession {
 public:
  int32_t SessionID() const override { return FID; }
  void SetSessionID(int32_t Value) override { FID = Value; }
  bool MultiUser() const override { return true; }
  bool ReadOnly() const override { return true; }
  // Sticky: once any call reports that repair is needed, a later false does not clear it. Check
  // reads it right after the connection is made.
  void SetRepairNeeded(bool Value) override { RepairNeeded = RepairNeeded || Value; }
  bool RepairNeeded = false;

 private:
  // -1 until an ID is set through SetSessionID.
  int32_t FID = -1;
};

class TConnection {
 public:
  // Connects the session for the object's lifetime. The destructor disconnects and catches engine
  // exceptions, since a destructor that throws would end the program.
  TConnection(TQVNDiskDatabaseData& Database, TCheckSession& Session)
      : FDatabase(Database), FSession(Session) {
    FDatabase.ConnectSession(FSession);
  }
  ~TConnection() {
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
  TCheckSession& FSession;
};

// A cursor that has one table open, under a shared lock, for its scope.
class TOpenTable {
 public:
  // The steps run in order: find or create the table data, open it, set up the record layout, then
  // take a shared table lock. The cursor's name and session are set before the cursor is handed to
  // FindOrCreateTableData.
  TOpenTable(TQVNDiskDatabaseData& Database, int32_t SessionID, const std::string& TableName) {
    FCursor.FTableName = TableName;
    FCursor.FSessionID = SessionID;
    FTable = static_cast<TQVNDiskTableData*>(Database.FindOrCreateTableData(FCursor));
    FCursor.FTableData = FTable;
    try {
      FTable->OpenTable(FCursor);
      FOpen = true;
      FCursor.InitRecordLayout(*FTable);
      // Retries up to kTableLockTryCount times, kTableLockDelayMS apart, before the table counts
      // as locked by someone else.
      if (!FTable->LockTable(SessionID, ltS, kTableLockTryCount, kTableLockDelayMS, true))
        throw EQVNException(QVNErrCheckTableLocked, "Table '%s' is locked by another connection",
                            {TableName});
      FLocked = true;
    } catch (...) {
      // Release undoes only the steps that FOpen and FLocked mark as done, then the exception is
      // thrown on.
      Release();
      throw;
    }
  }
  ~TOpenTable() { Release(); }
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;

  TQVNDiskTableData& Table() const { return *FTable; }
  TQVNCursorState& Cursor() { return FCursor; }

 private:
  // Undoes the constructor in reverse: it drops the BLOB values left in the record buffer,
  // unlocks, closes, and frees the table data if no cursor is still connected. Each engine error
  // is caught so the remaining steps still run.
  void Release() noexcept {
    if (FTable == nullptr) return;
    try {
      // The last record's BLOB values, read for their check, go first.
      TQVNDiskBlobManager* blobs = FTable->BlobManager();
      if (blobs != nullptr && FCursor.FCurrentRecordBuffer != nullptr)
        blobs->ClearBlobsInRecordBuffer(FCursor.FCurrentRecordBuffer, true);
      // The lock is released before the table is closed, the reverse of the order in which they
      // were taken.
      if (FLocked) FTable->UnlockTable(FCursor.FSessionID, ltS, true);
      if (FOpen) FTable->CloseTable(FCursor);
    } catch (const EQVNException&) {
      // The locks end with the connection at the latest.
    }
    FLocked = FOpen = false;
    try {
      FTable->FreeIfNoCursorsConnected();
    } catch (const EQVNException&) {
      // The database object frees its tables when it goes.
    }
    // With FTable null, a second call returns at once.
    FTable = nullptr;
  }

  TQVNCursorState FCursor;
  TQVNDiskTableData* FTable = nullptr;
  bool FOpen = false;
  bool FLocked = false;
};

// One leaf entry of a B-tree: its key bytes and reference bytes.
struct TTreeEntry {
  // Exactly the key size of the tree's pages.
  std::vector<uint8_t> Key;
  // The bytes after the key: a record ID for an index, a 2-byte count for the page indexes.
  std::vector<uint8_t> Reference;
  // The page that held the entry, named in problems about it.
  int32_t LeafPageNo = -1;
};

// An index entry as found: its short key and the leaf page holding it.
struct TIndexEntry {
  std::vector<uint8_t> Key;
  int32_t LeafPageNo = -1;
};

// A small BLOB entry found on a page the BLOB page index lists.
struct TSmallBlobEntry {
  // The entry's stored byte count, as its header gives it.
  int64_t StoredSize = 0;
  // Set when a record names this entry. Entries still unset at the end are reported as leaked.
  bool Referenced = false;
};

// An index under check: its leaf entries by record, ticked off by the scan.
struct TIndexUnderCheck {
  // The index's name, used in problem texts.
  std::string Name;
  TQVNBTreeRecordIndex* Index = nullptr;
  // Matched entries are erased during the record scan, so whatever is left afterwards points to no
  // record.
  std::unordered_map<int64_t, TIndexEntry> Entries;  // by record key
  // The number of leaf entries seen, including repeated ones.
  int64_t EntryCount = 0;
  // False when the tree walk failed. Such an index takes no part in the record-by-record and final
  // comparisons.
  bool Whole = false;
};

// The state of one run.
class TCheckRun {
 public:
  // Report and Progress are kept by reference and must outlive the run.
  TCheckRun(TQVNCheckReport& Report, const TQVNDatabaseChecker::TProgress& Progress)
      : FReport(Report), FProgress(Progress) {}

  void Check(const std::string& FileName, const TQVNPassword& Password);

 private:
  // ---- findings and claims ------------------------------------------------------
  void Problem(const std::string& Table, int32_t PageNo, const std::string& Text,
               const std::string& Kind = {});
  // At most kMaxLinesPerKind notes are kept in total. Later notes are dropped without a count.
  void Note(const std::string& Table, int32_t PageNo, const std::string& Text);
  // Adds an owner entry and returns its index, which PageOwnerNo stores. Each call adds a new
  // entry, even for a role, table and name already present.
  int32_t Owner(TQVNCheckPageRole Role, const std::string& Table, const std::string& Name = {});
  // False (and a problem) when the page lies outside the file or is claimed already.
  bool Claim(int32_t PageNo, int32_t OwnerNo);
  void ReportProgress(const std::string& Step, int64_t Done, int64_t Total);

  // ---- pages ----------------------------------------------------------------------------
  // The page through the page manager (type and checksum checked); an
  // empty holder and a problem when it cannot be read.
  TQVNPageHolder ReadPage(const std::string& Table, int32_t PageNo, uint16_t PageType);
  // Follows NextPageNo from the first page until it is negative. Each page is read with the given
  // type and claimed for OwnerNo.
  void WalkChain(const std::string& Table, int32_t FirstPageNo, uint16_t PageType, int32_t OwnerNo);
  // Visits every leaf entry in order, claiming the tree's pages. False when
  // the tree could not be walked whole.
  bool WalkTree(const std::string& Table, const std::string& What, int32_t RootPageNo, int32_t KeySize,
                int32_t LeafReferenceSize, int32_t OwnerNo,
                const std::function<void(const TTreeEntry&)>& Visit);
  bool WalkTreePage(const std::string& Table, const std::string& What, int32_t PageNo, bool Root,
                    int32_t Depth, int32_t& LeafDepth, int32_t KeySize, int32_t LeafReferenceSize,
                    int32_t OwnerNo, std::set<int32_t>& Visited,
                    const std::function<void(const TTreeEntry&)>& Visit);

  // ---- the database's own pages ----------------------------------------------------
  void CheckSystemPages(TQVNDiskDatabaseData& Database);
  // Must run after every structure has claimed its pages, since it compares the PFS bits with
  // those claims.
  void CheckFreeSpace(bool OtherConnections);
  void CheckPFSPage(int64_t PFSIndex, bool OtherConnections);
  void CheckEAMPage(int64_t Group);
  // A free-space page read raw; false (and a problem) when it is unreadable,
  // of the wrong type or fails its checksum.
  bool ReadFreeSpacePage(int64_t PageNo, uint16_t PageType, std::vector<uint8_t>& Image);

  // ---- tables ---------------------------------------------------------------------------
  void CheckTable(TQVNDiskDatabaseData& Database, const std::string& Name, int64_t TableNo,
                  int64_t TableCount);
  void CheckTableContents(TOpenTable& Open, const std::string& Name, int64_t TableNo, int64_t TableCount);
  // A large value's first page, page list and data pages, claimed for the table.
  void CheckLargeBlob(const std::string& Table, const std::string& Where, int32_t FirstPageNo,
                      int32_t OwnerNo);

  // Receives everything the run finds. Its Owners and PageOwnerNo are the claim table.
  TQVNCheckReport& FReport;
  const TQVNDatabaseChecker::TProgress& FProgress;
  // Set in Check once the database is open; every page read goes through it.
  TQVNDiskPageManager* FPageManager = nullptr;
  int32_t FSessionID = -1;
  // The file's page count, read under the header lock. It is the bound for every page number.
  int64_t FTotalPageCount = 0;
  // Whether every structure could be walked to its end: only then does an
  // unclaimed page in use prove a leak.
  bool FOwnersComplete = true;
  // The number of problems added so far for each Kind.
  std::map<std::string, int32_t> FLinesOfKind;
  // Created in Check from the page data size and extent size. ReadPage and the free-space checks
  // depend on it.
  std::unique_ptr<TQVNFreeSpaceGeometry> FGeometry;
  // The PFS bits as read (pages of an unreadable PFS page count as used).
  std::vector<bool> FMarkedUsed;
};

// With a Kind, the first kMaxLinesPerKind problems are added as usual. The 51st adds one line
// "more of: Kind" with page -1, and later ones are dropped.
void TCheckRun::Problem(const std::string& Table, int32_t PageNo, const std::string& Text,
                        const std::string& Kind) {
  // Kind groups a flood of one sort of finding (leaked pages, records
  // missing from one index): past a limit they are counted in one line.
  if (!Kind.empty()) {
    int32_t& lines = FLinesOfKind[Kind];
    if (++lines > kMaxLinesPerKind) {
      if (lines == kMaxLinesPerKind + 1) FReport.Problems.push_back({Table, -1, "more of: " + Kind});
      return;
    }
  }
  FReport.Problems.push_back({Table, PageNo, Text});
}

void TCheckRun::Note(const std::string& Table, int32_t PageNo, const std::string& Text) {
  if (FReport.Notes.size() < static_cast<size_t>(kMaxLinesPerKind))
    FReport.Notes.push_back({Table, PageNo, Text});
}

int32_t TCheckRun::Owner(TQVNCheckPageRole Role, const std::string& Table, const std::string& Name) {
  FReport.Owners.push_back({Role, Table, Name});
  return static_cast<int32_t>(FReport.Owners.size() - 1);
}

// Page numbers outside 0..FTotalPageCount-1 are reported against the owner and never stored.
bool TCheckRun::Claim(int32_t PageNo, int32_t OwnerNo) {
  const TQVNCheckPageOwner& owner = FReport.Owners[static_cast<size_t>(OwnerNo)];
  if (PageNo < 0 || PageNo >= FTotalPageCount) {
    Problem(owner.Table, PageNo,
            owner.Text() + " name a page outside the file (" + std::to_string(FTotalPageCount) + " pages)");
    return false;
  }
  int32_t& current = FReport.PageOwnerNo[static_cast<size_t>(PageNo)];
  // Claiming a page again for the same owner succeeds without counting it twice.
  if (current == OwnerNo) return true;
  // A page already held by a different owner keeps its first owner. Both owners are named in the
  // problem.
  if (current >= 0) {
    Problem(owner.Table, PageNo,
            "is used by " + owner.Text() + " and by " + FReport.Owners[static_cast<size_t>(current)].Text());
    return false;
  }
  current = OwnerNo;
  // PagesInUse counts only first claims, so it equals the number of pages with an owner.
  ++FReport.PagesInUse;
  return true;
}

void TCheckRun::ReportProgress(const std::string& Step, int64_t Done, int64_t Total) {
  if (FProgress) FProgress(Step, Done, Total);
}

// Checks the page number against the file size and the free-space layout before any read, so a bad
// reference turns into a problem instead of an engine error.
TQVNPageHolder TCheckRun::ReadPage(const std::string& Table, int32_t PageNo, uint16_t PageType) {
  if (PageNo < 0 || PageNo >= FTotalPageCount) {
    Problem(Table, PageNo, "page number outside the file (" + std::to_string(FTotalPageCount) + " pages)");
    return {};
  }
  // Free-space pages are read only raw, by ReadFreeSpacePage. A structure that names one points
  // into the free-space map.
  if (FGeometry->IsFreeSpacePage(PageNo)) {
    Problem(Table, PageNo,
            "a free-space page is named where a page of type " + std::to_string(PageType) + " is expected");
    return {};
  }
  try {
    // An engine error from the read becomes a problem on this page instead of ending the run.
    return TQVNPageHolder(*FPageManager, FPageManager->GetPage(FSessionID, PageNo, PageType, true));
  } catch (const EQVNException& e) {
    Problem(Table, PageNo, e.what());
    return {};
  }
}

// Any break stops the walk and clears FOwnersComplete, because pages past the break stay unclaimed
// and must not be taken for leaks.
void TCheckRun::WalkChain(const std::string& Table, int32_t FirstPageNo, uint16_t PageType, int32_t OwnerNo) {
  const std::string what = FReport.Owners[static_cast<size_t>(OwnerNo)].Text();
  std::set<int32_t> visited;
  for (int32_t pageNo = FirstPageNo; pageNo >= 0;) {
    // A page seen earlier in this chain means the links form a loop.
    if (!visited.insert(pageNo).second) {
      Problem(Table, pageNo, what + " runs in a circle");
      FOwnersComplete = false;
      return;
    }
    TQVNPageHolder page = ReadPage(Table, pageNo, PageType);
    if (!page || !Claim(pageNo, OwnerNo)) {
      FOwnersComplete = false;
      return;
    }
    // A negative next page ends the chain.
    pageNo = page->NextPageNo();
  }
  // A negative first page skips the loop entirely; only that case is reported here.
  if (FirstPageNo < 0) Problem(Table, -1, what + " has no first page");
}

// Walks depth-first from the root. A tree that cannot be walked whole also clears FOwnersComplete.
bool TCheckRun::WalkTree(const std::string& Table, const std::string& What, int32_t RootPageNo,
                         int32_t KeySize, int32_t LeafReferenceSize, int32_t OwnerNo,
                         const std::function<void(const TTreeEntry&)>& Visit) {
  if (RootPageNo < 0) {
    Problem(Table, -1, What + " has no root page");
    return false;
  }
  std::set<int32_t> visited;
  // Shared by all leaves of this tree: the first leaf reached sets the level the others must
  // match.
  int32_t leafDepth = -1;
  const bool whole = WalkTreePage(Table, What, RootPageNo, true, 0, leafDepth, KeySize, LeafReferenceSize,
                                  OwnerNo, visited, Visit);
  if (!whole) FOwnersComplete = false;
  return whole;
}

// Checks one page's header against what the caller expects, then visits leaf entries or descends
// into each child. It returns false on the first failure below.
bool TCheckRun::WalkTreePage(const std::string& Table, const std::string& What, int32_t PageNo, bool Root,
                             int32_t Depth, int32_t& LeafDepth, int32_t KeySize, int32_t LeafReferenceSize,
                             int32_t OwnerNo, std::set<int32_t>& Visited,
                             const std::function<void(const TTreeEntry&)>& Visit) {
  // The visited set catches a page reached twice. The depth cap also ends a descent that never
  // reaches a leaf.
  if (Depth >= kMaxTreeDepth || !Visited.insert(PageNo).second) {
    Problem(Table, PageNo, What + ": the tree leads back to one of its own pages");
    return false;
  }
  TQVNPageHolder page = ReadPage(Table, PageNo, ptTableIndex);
  if (!page || !Claim(PageNo, OwnerNo)) return false;
  const uint8_t* data = page->PageData();
  const int64_t dataSize = page->PageDataSize();
  // The page header as read here: byte 0 marks the root, byte 1 a leaf, then 16-bit key size,
  // entry count and prefix size at bytes 12, 14 and 16.
  const bool isRoot = data[0] != 0;
  const bool isLeaf = data[1] != 0;
  const int32_t keySize = GetLE<uint16_t>(data + 12);
  const int32_t count = GetLE<uint16_t>(data + 14);
  const int32_t prefixSize = GetLE<uint16_t>(data + 16);
  // Inner entries carry a child page number after the key, while leaf entries carry the caller's
  // reference.
  const int32_t referenceSize = isLeaf ? LeafReferenceSize : QVNNodeReferenceSize;
  // Entries start after the B-tree header and the shared key prefix.
  const int64_t entriesAt = int64_t{QVNBTreeHeaderSize} + prefixSize;
  if (isRoot != Root) {
    Problem(Table, PageNo,
            What + (Root ? ": the root page is not marked as root" : ": an inner page is marked as root"));
    return false;
  }
  // The entries must end within the page data. For example, 10 entries with 8-byte keys and 4-byte
  // references need 120 bytes from entriesAt.
  if (keySize != KeySize || entriesAt + int64_t{count} * (keySize + referenceSize) > dataSize) {
    Problem(Table, PageNo, What + ": the page's key size or entry count does not fit the index");
    return false;
  }
  // Only the root of an empty tree may have no entries.
  if (count == 0 && !Root) {
    Problem(Table, PageNo, What + ": an empty page below the root");
    return false;
  }
  bool whole = true;
  // The loop stops at the first child that fails, and that false is passed up.
  for (int32_t i = 0; i < count && whole; ++i) {
    const uint8_t* entry = data + entriesAt + int64_t{i} * (keySize + referenceSize);
    if (isLeaf) {
      TTreeEntry leafEntry{
          {entry, entry + keySize}, {entry + keySize, entry + keySize + referenceSize}, PageNo};
      Visit(leafEntry);
      continue;
    }
    // The child page number is a little-endian int32 right after the key.
    const int32_t child = GetLE<int32_t>(entry + keySize);
    whole = WalkTreePage(Table, What, child, false, Depth + 1, LeafDepth, KeySize, LeafReferenceSize, OwnerNo,
                         Visited, Visit);
  }
  if (isLeaf) {
    // Checked after the entries, so the first leaf reached fixes LeafDepth for the whole tree.
    if (LeafDepth < 0) LeafDepth = Depth;
    if (LeafDepth != Depth) {
      Problem(Table, PageNo, What + ": leaf pages on different levels");
      return false;
    }
  }
  return whole;
}

// ---- the database's own pages -------------------------------------------------------

void TCheckRun::CheckSystemPages(TQVNDiskDatabaseData& Database) {
  // Every free-space page the layout places inside the file is claimed under one owner before the
  // chains are walked. A chain that runs into one is then reported as a double use.
  const int32_t freeSpace = Owner(cprFreeSpace, {});
  for (int64_t pageNo = 0; pageNo < FTotalPageCount; ++pageNo)
    if (FGeometry->IsFreeSpacePage(pageNo)) Claim(static_cast<int32_t>(pageNo), freeSpace);
  WalkChain({}, QVNSystemDirectoryPageNo, ptFileSystemDirectory, Owner(cprSystem, {}, "system directory"));
  // Walked only when the database has an active-sessions file.
  if (TQVNActiveSessionsFile* sessions = Database.ActiveSessionsFile())
    WalkChain({}, sessions->StartPageNo(), ptActiveSessionList, Owner(cprSystem, {}, "active-sessions file"));
  TQVNSystemDirectory directory(*FPageManager);
  try {
    // The directory is needed to find the table list. If it cannot be loaded, the walk stops here
    // and leak detection is turned off.
    directory.LoadDirectory();
  } catch (const EQVNException& e) {
    Problem({}, QVNSystemDirectoryPageNo, std::string("system directory: ") + e.what());
    FOwnersComplete = false;
    return;
  }
  WalkChain({}, directory.GetFileFirstPageNo(dbftTablesList), ptTableList,
            Owner(cprSystem, {}, "table list"));
}

// Reads the whole page without the page manager's typed read, which ReadPage refuses for
// free-space pages. It then checks the type and the data checksum by hand.
bool TCheckRun::ReadFreeSpacePage(int64_t PageNo, uint16_t PageType, std::vector<uint8_t>& Image) {
  const auto pageNo = static_cast<int32_t>(PageNo);
  // The buffer is sized to one full page, header included.
  Image.assign(static_cast<size_t>(FPageManager->PageSize()), 0);
  try {
    FPageManager->ReadPageRegion(Image, pageNo, 0);
  } catch (const EQVNException& e) {
    Problem({}, pageNo, e.what());
    return false;
  }
  // The 16-bit type is read at the header's type offset.
  const uint16_t type = GetLE<uint16_t>(Image.data() + QVNPageTypeOffset);
  if (type != PageType) {
    Problem({}, pageNo,
            "free-space page of type '" + std::string(PageTypeName(PageType)) + "' expected, found type " +
                std::to_string(type));
    return false;
  }
  // The checksum covers only the bytes after the page header.
  std::span<const uint8_t> data(Image.data() + QVNPageHeaderSize, Image.size() - QVNPageHeaderSize);
  // The CRC is checked only when the page's CRC-type byte says the data is covered.
  if (Image[QVNPageCRCTypeOffset] == QVNPageCRCTypeData &&
      QVNCrc32(data) != GetLE<uint32_t>(Image.data() + QVNPageCRC32Offset)) {
    Problem({}, pageNo, "free-space page: the checksum of its data does not match (the page was changed)");
    return false;
  }
  return true;
}

// Reads one PFS page and goes through every page it covers, starting with the PFS page itself.
// Each page's used bit is compared with its claim in the report.
void TCheckRun::CheckPFSPage(int64_t PFSIndex, bool OtherConnections) {
  const int64_t first = FGeometry->PFSPageOfIndex(PFSIndex);
  const int64_t addressed = FGeometry->PFSPagesAddressed();
  std::vector<uint8_t> image;
  if (!ReadFreeSpacePage(first, ptPFS, image)) return;
  const auto pfsPage = static_cast<int32_t>(first);
  const uint8_t* bits = image.data() + QVNPageHeaderSize;
  // A PFS page near the end of the file covers pages beyond it. Those may only be marked free.
  for (int64_t pageNo = first; pageNo < first + addressed; ++pageNo) {
    // Each page has one bit: PFSByteOf picks the byte and PFSMaskOf the bit within it.
    const bool used = (bits[FGeometry->PFSByteOf(pageNo)] & FGeometry->PFSMaskOf(pageNo)) != 0;
    const auto no = static_cast<int32_t>(pageNo);
    // Recorded for CheckEAMPage. Pages of a PFS page that could not be read keep the default
    // "used".
    if (pageNo < FTotalPageCount) FMarkedUsed[static_cast<size_t>(pageNo)] = used;
    const std::string marks = "PFS page marks page " + std::to_string(no);
    if (pageNo >= FTotalPageCount) {
      if (used)
        Problem({}, pfsPage, marks + " as used, beyond the end of the file",
                "pages marked used beyond the file");
      continue;
    }
    const int32_t ownerNo = FReport.PageOwnerNo[static_cast<size_t>(pageNo)];
    // A claimed page marked free could be handed out again while still in use.
    if (ownerNo >= 0 && !used) {
      Problem({}, pfsPage,
              marks + " as free, but it belongs to " + FReport.Owners[static_cast<size_t>(ownerNo)].Text(),
              "pages in use marked free");
    } else if (ownerNo < 0 && used) {
      // A page nothing claims may still belong to a structure that could
      // not be walked, or to another connection's uncommitted changes.
      if (!FOwnersComplete) continue;
      // With other connections open, an unclaimed used page may hold their uncommitted work, so it
      // gives only a note.
      if (OtherConnections)
        Note({}, pfsPage,
             marks + " as used; it belongs to nothing committed (another connection may be using it)");
      else
        Problem({}, pfsPage, marks + " as used, but it belongs to nothing (leaked)", "leaked pages");
    }
  }
}

// Reads the EAM page of a group and checks each extent it covers that starts inside the file. An
// extent marked full must have all its pages marked used in FMarkedUsed.
void TCheckRun::CheckEAMPage(int64_t Group) {
  const int64_t eamPage = FGeometry->EAMPageOfGroup(Group);
  // A group whose EAM page would lie past the end of the file is not checked.
  if (eamPage >= FTotalPageCount) return;
  std::vector<uint8_t> image;
  if (!ReadFreeSpacePage(eamPage, ptEAM, image)) return;
  const uint8_t* map = image.data() + QVNPageHeaderSize;
  const int64_t extentPages = FGeometry->PageCountInExtent();
  // Each group covers EAMExtentsAddressed extents in a row, e.g. group 2 with 100 extents per
  // group starts at extent 200.
  const int64_t firstExtent = Group * FGeometry->EAMExtentsAddressed();
  for (int64_t extent = firstExtent; extent < firstExtent + FGeometry->EAMExtentsAddressed(); ++extent) {
    const int64_t firstPage = extent * extentPages;
    if (firstPage >= FTotalPageCount) break;
    // Two bits per extent. For example, map byte 0b11000000 with shift 6 gives state 3, which
    // means full.
    const int state = (map[FGeometry->EAMByteOfExtent(extent)] >> FGeometry->EAMShiftOfExtent(extent)) & 3;
    // The state only says "full" (3) or "may have room" (0, 1); 2 is never written.
    if (state == 2) {
      Problem({}, static_cast<int32_t>(eamPage),
              "EAM page gives extent " + std::to_string(extent) + " the unknown state 2");
      continue;
    }
    // Only "full" can be checked against the PFS bits; 0 and 1 allow either.
    if (state != 3) continue;
    for (int64_t pageNo = firstPage; pageNo < firstPage + extentPages; ++pageNo) {
      // A page of a full extent that lies past the end of the file counts as free here.
      if (pageNo < FTotalPageCount && FMarkedUsed[static_cast<size_t>(pageNo)]) continue;
      Problem({}, static_cast<int32_t>(eamPage),
              "EAM page marks extent " + std::to_string(extent) + " as full, but its page " +
                  std::to_string(pageNo) + " is free");
      // Only the first free page of an extent is reported.
      break;
    }
  }
}

// Runs after all tables so that every claim is in place. PFS pages come before EAM pages because
// the EAM check reads the bits the PFS check stores.
void TCheckRun::CheckFreeSpace(bool OtherConnections) {
  ReportProgress("free space", 0, 1);
  if (FTotalPageCount == 0) return;
  // Starts as "used", so pages whose PFS page is unreadable raise no EAM problem.
  FMarkedUsed.assign(static_cast<size_t>(FTotalPageCount), true);
  const int64_t last = FTotalPageCount - 1;
  // PFSIndexOf(last) is the index of the PFS page that covers the file's last page, so all PFS
  // pages in the file are checked.
  for (int64_t k = 0; k <= FGeometry->PFSIndexOf(last); ++k) CheckPFSPage(k, OtherConnections);
  for (int64_t g = 0; g <= FGeometry->EAMGroupOf(last); ++g) CheckEAMPage(g);
  // The note explains why no leaks were reported even if some might exist.
  if (!FOwnersComplete)
    Note({}, -1,
         "pages marked used were not matched with their owners: some structure could not be read whole");
  ReportProgress("free space", 1, 1);
}

// ---- tables ---------------------------------------------------------------------------------

void TCheckRun::CheckTable(TQVNDiskDatabaseData& Database, const std::string& Name, int64_t TableNo,
                           int64_t TableCount) {
  // Progress counts tables here, and the record scan reports again every kProgressStep records.
  ReportProgress("table " + Name, TableNo, TableCount);
  TQVNTableListEntry entry;
  try {
    // A table listed by name but missing from the table list leaves its pages unclaimed, so leak
    // detection is turned off.
    entry = Database.FindTableInList(Name);
  } catch (const EQVNException& e) {
    Problem(Name, -1, e.what());
    FOwnersComplete = false;
    return;
  }
  // The table's files are claimed first, so that they stay accounted for
  // even when the table cannot be opened.
  WalkChain(Name, entry.MetadataFilePageNo, ptTableMetaData, Owner(cprTableFile, Name, "metadata file"));
  WalkChain(Name, entry.MostUpdatedFilePageNo, ptTableMostUpdated,
            Owner(cprTableFile, Name, "most-updated file"));
  WalkChain(Name, entry.LocksFilePageNo, ptTableLocks, Owner(cprTableFile, Name, "locks file"));
  try {
    // Opened inside the try, so its destructor unlocks and closes the table before the catch
    // reports the problem.
    TOpenTable open(Database, FSessionID, Name);
    CheckTableContents(open, Name, TableNo, TableCount);
  } catch (const EQVNException& e) {
    Problem(Name, -1, std::string("cannot be read: ") + e.what());
    FOwnersComplete = false;
  }
}

// Reads the header from the value's first page, gathers the page list across linked pages, and
// then claims the list pages and every listed page for OwnerNo. Each failure that leaves pages
// unaccounted for clears FOwnersComplete.
void TCheckRun::CheckLargeBlob(const std::string& Table, const std::string& Where, int32_t FirstPageNo,
                               int32_t OwnerNo) {
  // Byte offsets into the first page's data: stored size (int64), first list page (int32), offset
  // within it (uint16) and number of listed pages (int32).
  constexpr int32_t kStoredSizeOffset = 6;
  constexpr int32_t kListPageOffset = 22;
  constexpr int32_t kListOffsetOffset = 26;
  constexpr int32_t kListCountOffset = 28;
  const int64_t dataSize = FPageManager->PageDataSize();
  TQVNPageHolder first = ReadPage(Table, FirstPageNo, ptTableBlob);
  if (!first) {
    FOwnersComplete = false;
    return;
  }
  const uint8_t* head = first->PageData();
  const int64_t stored = GetLE<int64_t>(head + kStoredSizeOffset);
  int32_t listPage = GetLE<int32_t>(head + kListPageOffset);
  int64_t offset = GetLE<uint16_t>(head + kListOffsetOffset);
  const int64_t listed = GetLE<int32_t>(head + kListCountOffset);
  // The first page is released before the list pages are read.
  first.Reset();
  // For example, 3 listed pages of 4000 data bytes each allow at most 12000 bytes minus the large
  // BLOB header.
  const int64_t capacity = listed * dataSize - TQVNDiskBlobManager::LargeBlobHeaderSize;
  // A header that fails these bounds cannot be followed safely, so nothing of this value is
  // claimed.
  if (listed < 1 || stored < 0 || offset >= dataSize || stored > capacity) {
    Problem(Table, FirstPageNo, Where + ": the large BLOB's header does not describe a chain");
    FOwnersComplete = false;
    return;
  }
  // The page list: one run of bytes from its start, through linked pages.
  std::vector<uint8_t> list;
  // Holds the list pages visited, so a repeated one ends the walk. The listed data pages are added
  // later, so every page in the set gets claimed.
  std::set<int32_t> pages;
  // Four bytes for each listed page number.
  const auto want = static_cast<size_t>(listed * 4);
  while (list.size() < want) {
    if (listPage < 0 || !pages.insert(listPage).second) {
      Problem(Table, FirstPageNo, Where + ": the large BLOB's page list breaks off");
      FOwnersComplete = false;
      return;
    }
    TQVNPageHolder page = ReadPage(Table, listPage, ptTableBlob);
    if (!page) {
      FOwnersComplete = false;
      return;
    }
    // Takes what is still missing or what remains of the page, whichever is smaller. For example,
    // 5 entries are 20 bytes: with offset dataSize - 8, 8 bytes come from the first list page and
    // 12 from the next, read from offset 0.
    const size_t take = std::min(want - list.size(), static_cast<size_t>(dataSize - offset));
    list.insert(list.end(), page->PageData() + offset, page->PageData() + offset + take);
    listPage = page->NextPageNo();
    offset = 0;
  }
  // The listed page numbers join the list pages, and the set drops any number that appears twice.
  for (int64_t i = 0; i < listed; ++i) pages.insert(GetLE<int32_t>(list.data() + i * 4));
  if (GetLE<int32_t>(list.data()) != FirstPageNo)
    Problem(Table, FirstPageNo, Where + ": the large BLOB's page list does not start with its first page");
  for (int32_t pageNo : pages) {
    // Pages outside the file are not read; Claim reports them. The first page was read already.
    if (pageNo != FirstPageNo && pageNo >= 0 && pageNo < FTotalPageCount) {
      TQVNPageHolder page = ReadPage(Table, pageNo, ptTableBlob);
      if (!page) continue;
    }
    // A listed page that cannot be read is skipped by the continue above and stays unclaimed.
    Claim(pageNo, OwnerNo);
  }
}

// Collects all index entries and the record and BLOB page lists first. It then reads every record
// of every listed page, matching each against the indexes and BLOB entries, and finally reports
// whatever was left unmatched and any counts that disagree.
void TCheckRun::CheckTableContents(TOpenTable& Open, const std::string& Name, int64_t TableNo,
                                   int64_t TableCount) {
  TQVNDiskTableData& table = Open.Table();
  TQVNCursorState& cursor = Open.Cursor();
  TQVNDiskRecordManager& records = table.DiskRecordManager();
  // The count the table keeps, compared at the end with what the record page index lists.
  const int64_t storedCount = table.GetRecordCount(cursor);
  const int32_t tableID = table.TableID();

  // ---- indexes: the engine's integrity check, then every leaf entry ----
  std::vector<TIndexUnderCheck> indexes;
  const TQVNIndexDefs& defs = table.IndexManager().IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQVNIndexDef& def = *defs.GetIndexDef(i);
    // Temporary indexes are not checked and not counted.
    if (def.Temporary()) continue;
    ++FReport.Indexes;
    TIndexUnderCheck check;
    check.Name = def.Name();
    const std::string what = "index " + Quoted(def.Name());
    try {
      check.Index = dynamic_cast<TQVNBTreeRecordIndex*>(&table.IndexManager().OpenIndex(def.ObjectID()));
      // An index that is not a B-tree record index is skipped without a problem.
      if (check.Index == nullptr) continue;
      // A failed engine check is reported, but the tree is still walked when the index could be
      // opened.
      check.Index->CheckIntegrity(FSessionID);
    } catch (const EQVNException& e) {
      Problem(Name, -1, what + ": " + e.what());
      if (check.Index == nullptr) continue;
    }
    const int32_t keySize = check.Index->KeyRef().ShortKeySize();
    // Leaf references are record IDs. Check.Whole keeps the index out of the record comparison
    // when its tree could not be walked.
    check.Whole =
        WalkTree(Name, what, def.RootPageNo(), keySize, QVNPageItemIDSize, Owner(cprIndex, Name, def.Name()),
                 [&](const TTreeEntry& Entry) {
                   ++check.EntryCount;
                   const TQVNPageItemID id = DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(
                       Entry.Reference.data(), QVNPageItemIDSize));
                   // A second entry for the same record is reported, and the first one stays in
                   // the map.
                   if (!check.Entries.emplace(RecordKey(id), TIndexEntry{Entry.Key, Entry.LeafPageNo}).second)
                     Problem(Name, Entry.LeafPageNo, what + " lists " + RecordText(id) + " twice");
                 });
    indexes.push_back(std::move(check));
  }

  // ---- the record page index and the record pages it lists ----
  // Page, the count the index keeps, and the index page that keeps it.
  struct TListedPage {
    // The record or BLOB page number from the entry's 4-byte key.
    int32_t PageNo;
    // The 2-byte value from the entry's reference: the record count for a record page, the entry
    // bytes in use for a BLOB page.
    int32_t Count;
    int32_t IndexPageNo;
  };
  std::vector<TListedPage> recordPages;
  TQVNBTreeRecordPageIndex& pageIndex = records.RecordPageIndex();
  try {
    // As with indexes, the walk below runs even if the engine's check fails.
    pageIndex.CheckIntegrity(FSessionID);
  } catch (const EQVNException& e) {
    Problem(Name, -1, std::string("record page index: ") + e.what());
  }
  // Keys are 4-byte page numbers, references 2-byte counts.
  WalkTree(Name, "record page index", pageIndex.RootPageNo(), 4, 2, Owner(cprRecordPageIndex, Name),
           [&](const TTreeEntry& Entry) {
             recordPages.push_back({GetLE<int32_t>(Entry.Key.data()), GetLE<uint16_t>(Entry.Reference.data()),
                                    Entry.LeafPageNo});
           });

  // ---- the BLOB page index, the small entries on its pages ----
  TQVNDiskBlobManager* blobs = table.BlobManager();
  const TQVNFieldDefs& fields = table.FieldManager().FieldDefs();
  std::vector<int32_t> blobFieldNos;
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) blobFieldNos.push_back(i);
  // Small BLOB entries by page and then item number, filled from the pages the BLOB page index
  // lists.
  std::map<int32_t, std::map<uint16_t, TSmallBlobEntry>> smallBlobs;
  // Shared by BLOB pages and large BLOB chains, so one page claimed by both is reported as a
  // double use.
  const int32_t blobOwner = Owner(cprBlob, Name);
  // The BLOB page index is walked only when the table has a BLOB manager and at least one BLOB
  // column.
  if (blobs != nullptr && !blobFieldNos.empty()) {
    TQVNBTreeBlobPageIndex& blobIndex = blobs->BlobPageIndex();
    try {
      blobIndex.CheckIntegrity(FSessionID);
    } catch (const EQVNException& e) {
      Problem(Name, -1, std::string("BLOB page index: ") + e.what());
    }
    std::vector<TListedPage> blobPages;
    WalkTree(Name, "BLOB page index", blobIndex.RootPageNo(), 4, 2, Owner(cprBlobPageIndex, Name),
             [&](const TTreeEntry& Entry) {
               blobPages.push_back({GetLE<int32_t>(Entry.Key.data()), GetLE<uint16_t>(Entry.Reference.data()),
                                    Entry.LeafPageNo});
             });
    // Each listed page is read, claimed, and its entries parsed.
    for (const auto& [pageNo, allocated, indexPageNo] : blobPages) {
      TQVNPageHolder page = ReadPage(Name, pageNo, ptTableBlob);
      if (!page || !Claim(pageNo, blobOwner)) {
        FOwnersComplete = false;
        continue;
      }
      const uint8_t* data = page->PageData();
      const int64_t dataSize = page->PageDataSize();
      auto& entries = smallBlobs[pageNo];
      // Entries follow a count field at the start of the page data, whose first 16 bits give the
      // number of entries.
      int64_t at = QVNBlobPageCountSize;
      const int32_t count = GetLE<uint16_t>(data);
      bool sound = true;
      for (int32_t e = 0; e < count && sound; ++e) {
        // Each entry header has the item number at byte 0 and a 64-bit stored size at byte 6. A
        // header that runs past the page gives -1, which marks the page as unsound.
        const int64_t stored = at + QVNBlobEntryHeaderSize <= dataSize ? GetLE<int64_t>(data + at + 6) : -1;
        if (stored < 0 || at + QVNBlobEntryHeaderSize + stored > dataSize) {
          sound = false;
          break;
        }
        const auto itemNo = GetLE<uint16_t>(data + at);
        // A repeated item number makes the page unsound, and its entries are not trusted for
        // matching.
        if (!entries.emplace(itemNo, TSmallBlobEntry{stored, false}).second) sound = false;
        at += QVNBlobEntryHeaderSize + stored;
      }
      if (!sound) {
        Problem(Name, pageNo, "BLOB page: its entries do not fit the page or repeat an item number");
        FOwnersComplete = false;
        continue;
      }
      // Compares the bytes the entries use with the index's count. For example, two entries of 100
      // and 50 stored bytes use two entry headers plus 150.
      if (at - QVNBlobPageCountSize != allocated)
        Problem(Name, pageNo,
                "BLOB page holds " + std::to_string(at - QVNBlobPageCountSize) +
                    " bytes of entries, the BLOB page index (page " + std::to_string(indexPageNo) +
                    ") says " + std::to_string(allocated));
    }
  }

  // ---- every record of every listed page, read back ----
  std::vector<uint8_t> key;
  // Found counts the records read from pages. Listed sums the counts in the record page index.
  int64_t found = 0, listed = 0;
  for (const auto& [pageNo, count, indexPageNo] : recordPages) {
    listed += count;
    // Read with any type so a wrong type gives a clear problem instead of a read error.
    TQVNPageHolder page = ReadPage(Name, pageNo, QVNAnyPageType);
    if (!page) continue;
    if (page->PageType() != ptTableRecord) {
      Problem(Name, pageNo,
              "is listed as a record page but is a '" + std::string(PageTypeName(page->PageType())) + "'");
      continue;
    }
    if (page->ObjectID() != tableID) {
      Problem(Name, pageNo,
              "record page of table " + std::to_string(page->ObjectID()) + ", expected " +
                  std::to_string(tableID));
      continue;
    }
    if (!records.IsValidRecordPage(*page)) {
      Problem(Name, pageNo, "record page fails the record-page check (its State)");
      continue;
    }
    // Each record page gets its own owner entry, with the same role and table.
    if (!Claim(pageNo, Owner(cprRecord, Name))) continue;
    std::vector<TQVNPageItemID> ids;
    try {
      // The occupied slots are collected from the page view before the holder is released.
      TQVNSmallRecordPage view(*page, records.DiskRecordBufferSize(), records.MaxRecordsOnPage());
      for (int32_t slot = 0; slot < view.MaxRecordsOnPage(); ++slot)
        if (view.IsSlotOccupied(slot)) ids.push_back({pageNo, static_cast<uint16_t>(slot)});
    } catch (const EQVNException& e) {
      Problem(Name, pageNo, e.what());
      continue;
    }
    page.Reset();
    // A mismatch is reported, and the records found are still checked one by one.
    if (static_cast<int32_t>(ids.size()) != count)
      Problem(Name, pageNo,
              "record page holds " + std::to_string(ids.size()) + " records, the record page index (page " +
                  std::to_string(indexPageNo) + ") says " + std::to_string(count));
    for (const TQVNPageItemID& id : ids) {
      ++found;
      if (found % kProgressStep == 0) ReportProgress("table " + Name, TableNo, TableCount);
      TQVNNavigationInfo info;
      // Reads this one record into the cursor's record buffer.
      info.GetRecordMode = grmCurrent;
      info.RecordID = id;
      info.RecordBuffer = cursor.FCurrentRecordBuffer;
      records.GetRecordBuffer(FSessionID, info);
      // A record that cannot be read is not counted in FReport.Records, and it is not compared
      // with indexes or BLOBs.
      if (info.GetRecordResult != grrOK) {
        const auto& error = records.LastError();
        Problem(Name, id.PageNo,
                RecordText(id) + " cannot be read" + (error ? std::string(": ") + error->what() : ""));
        continue;
      }
      ++FReport.Records;
      const uint8_t* record = cursor.FCurrentRecordBuffer;
      for (TIndexUnderCheck& index : indexes) {
        if (!index.Whole) continue;
        // The short key is rebuilt from the record and compared byte for byte with the key stored
        // in the leaf entry.
        key.assign(static_cast<size_t>(index.Index->KeyRef().ShortKeySize()), 0);
        index.Index->KeyRef().MakeShortKeyFromRecordBuffer(record, key.data());
        auto it = index.Entries.find(RecordKey(id));
        const std::string what = "index " + Quoted(index.Name);
        if (it == index.Entries.end()) {
          Problem(Name, id.PageNo, RecordText(id) + " is missing from " + what, what + " missing records");
          continue;
        }
        if (it->second.Key != key)
          Problem(Name, it->second.LeafPageNo,
                  what + " holds another key for " + RecordText(id) + " than the record gives",
                  what + " wrong keys");
        // The matched entry is removed, so leftovers at the end are entries without a record.
        index.Entries.erase(it);
      }
      for (int32_t fieldNo : blobFieldNos) {
        // A NULL column has no stored value to check.
        if (blobs == nullptr || IsFieldNull(record, fieldNo)) continue;
        ++FReport.Blobs;
        const TQVNFieldDef& field = *fields.GetFieldDef(fieldNo);
        const std::string where = RecordText(id) + " column " + Quoted(field.Name());
        const TQVNPageItemID location = ReadBlobLocation(record + field.MemoryOffset());
        // A page number of 0 or below cannot hold a BLOB.
        if (location.PageNo <= 0) {
          Problem(Name, id.PageNo, where + " has a value but no stored location");
          continue;
        }
        auto page = smallBlobs.find(location.PageNo);
        // Treated as small only when the item number is not the large marker and the BLOB page
        // index lists an entry with that number on that page.
        const bool small = location.PageItemNo != QVNLargeBlobItemNo && page != smallBlobs.end() &&
                           page->second.count(location.PageItemNo) != 0;
        if (small) {
          TSmallBlobEntry& entry = page->second[location.PageItemNo];
          if (entry.Referenced)
            Problem(
                Name, location.PageNo,
                where + ": BLOB entry " + std::to_string(location.PageItemNo) + " is named by two records");
          entry.Referenced = true;
        } else if (location.PageItemNo != QVNLargeBlobItemNo &&
                   location.PageItemNo != QVNAmbiguousBlobItemNo) {
          // A small entry on an unlisted page cannot be checked further, so the stream read is
          // skipped.
          Problem(Name, location.PageNo,
                  where + ": its BLOB entry " + std::to_string(location.PageItemNo) +
                      " is not on a page the BLOB page index lists");
          continue;
        } else {
          // Both the large marker and the ambiguous marker are checked as a large chain.
          CheckLargeBlob(Name, where, location.PageNo, blobOwner);
        }
        // The whole value through its stream: every block's size and CRC.
        try {
          // Reading the value through the engine's stream checks each block's size and CRC.
          std::unique_ptr<TQVNDiskBlobStream> stream =
              blobs->CreateBlobStream(FSessionID, cursor.FCurrentRecordBuffer, fieldNo, bomRead, true);
          std::array<uint8_t, 16384> chunk{};
          int64_t total = 0;
          // Reads in 16 KiB chunks until Read returns 0 or less.
          for (int64_t got; (got = stream->Read(chunk.data(), static_cast<int64_t>(chunk.size()))) > 0;)
            total += got;
          if (total != stream->UncompressedSize())
            Problem(Name, location.PageNo,
                    where + ": the BLOB reads " + std::to_string(total) + " bytes of " +
                        std::to_string(stream->UncompressedSize()));
        } catch (const EQVNException& e) {
          Problem(Name, location.PageNo, where + ": the BLOB cannot be read: " + e.what());
        }
        // Drops the BLOB values loaded into the record buffer before the next column or record.
        blobs->ClearBlobsInRecordBuffer(cursor.FCurrentRecordBuffer, true);
      }
    }
  }

  // Compares the index's total with the record count the table keeps.
  if (listed != storedCount)
    Problem(Name, -1,
            "the record page index counts " + std::to_string(listed) +
                " records, the table's record count is " + std::to_string(storedCount));
  // Compares the records found on pages with the counts the index keeps for them.
  if (found != listed)
    Problem(Name, -1,
            "the record pages hold " + std::to_string(found) + " records, the record page index counts " +
                std::to_string(listed));
  for (TIndexUnderCheck& index : indexes) {
    if (!index.Whole) continue;
    const std::string what = "index " + Quoted(index.Name);
    // A whole index should hold exactly one entry per record found.
    if (index.EntryCount != found)
      Problem(Name, -1,
              what + " holds " + std::to_string(index.EntryCount) + " entries for " + std::to_string(found) +
                  " records");
    for (const auto& [recordKey, entry] : index.Entries) {
      // Splits the record key back into page and item, the reverse of RecordKey.
      const TQVNPageItemID id{static_cast<int32_t>(recordKey >> 16),
                              static_cast<uint16_t>(recordKey & 0xFFFF)};
      Problem(Name, entry.LeafPageNo, what + " points to " + RecordText(id) + ", which does not exist",
              what + " entries without a record");
    }
  }
  // Small entries that no record's column named are leaks within their pages.
  for (const auto& [pageNo, entries] : smallBlobs)
    for (const auto& [itemNo, entry] : entries)
      if (!entry.Referenced)
        Problem(Name, pageNo, "BLOB entry " + std::to_string(itemNo) + " is named by no record (leaked)",
                "leaked BLOB entries");
}

// Opens the file read-only and connects the check session. If either step fails, only that problem
// is reported. Everything after runs under the header lock, and an engine error there stops the
// check with one problem.
void TCheckRun::Check(const std::string& FileName, const TQVNPassword& Password) {
  TQVNDiskDatabaseSettings settings;
  settings.Password = Password;
  settings.ReadOnly = true;
  std::unique_ptr<TQVNDiskDatabaseData> database;
  TCheckSession session;
  std::unique_ptr<TConnection> connection;
  try {
    database = std::make_unique<TQVNDiskDatabaseData>(FileName, settings);
    connection = std::make_unique<TConnection>(*database, session);
  } catch (const EQVNException& e) {
    Problem({}, -1, std::string("cannot be opened: ") + e.what());
    return;
  }
  // Set while the session connected, through SetRepairNeeded.
  if (session.RepairNeeded)
    Problem({}, -1, "the file is marked as needing repair (a write did not complete, or an old format)");
  FPageManager = database->DiskPageManager();
  FSessionID = session.SessionID();
  try {
    // No commit changes the file while it is read.
    TQVNDBHeaderLock headerLock(*FPageManager);
    // Fails with QVNErrCheckDatabaseLocked when the lock cannot be taken.
    headerLock.Take(QVNErrCheckDatabaseLocked);
    FTotalPageCount = FPageManager->PageCount();
    FReport.TotalPageCount = FTotalPageCount;
    // One slot per page, all unclaimed, sized once the page count is fixed under the lock.
    FReport.PageOwnerNo.assign(static_cast<size_t>(FTotalPageCount), -1);
    FGeometry = std::make_unique<TQVNFreeSpaceGeometry>(FPageManager->PageDataSize(),
                                                        FPageManager->DBHeader().PageCountInExtent);
    // System pages are claimed first, then each table in list order, and the free-space check
    // comes last because it needs all the claims.
    CheckSystemPages(*database);
    TQVNStringList names;
    database->GetTablesList(names);
    FReport.Tables = static_cast<int64_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i)
      CheckTable(*database, names[i], static_cast<int64_t>(i), static_cast<int64_t>(names.size()));
    // This run's own connection is one of them, so more than one means other connections are open.
    const bool others = database->GetDBFileConnectionsCount() > 1;
    CheckFreeSpace(others);
    headerLock.Release();
  } catch (const EQVNException& e) {
    Problem({}, -1, std::string("check stopped: ") + e.what());
  }
}

}  // namespace

TQVNDatabaseChecker::TQVNDatabaseChecker(std::string FileName, TQVNPassword Password)
    : FFileName(std::move(FileName)), FPassword(std::move(Password)) {}

// Each call builds a fresh report and run, so repeated runs share no state.
TQVNCheckReport TQVNDatabaseChecker::Run(const TProgress& Progress) {
  TQVNCheckReport report;
  TCheckRun run(report, Progress);
  run.Check(FFileName, FPassword);
  return report;
}

}  // namespace qvn
