#pragma once
// TQVNDatabaseChecker: reads a whole database file and reports every
// inconsistency it finds, writing nothing.
//
// What it walks, table by table (each under a shared table lock):
//   record pages     every page the record page index lists: its type, its
//                    owner (the table's object id), its slot bitmap against
//                    the count the index keeps; the counts against the
//                    table's record count; every record read back
//   indexes          the engine's integrity check of each B-tree (page types,
//                    levels, links, key order), then every leaf entry against
//                    a scan of the table: the same records, each with the key
//                    its record gives, and as many entries as records
//   page indexes     the record and BLOB page indexes' trees and what they list
//   BLOBs            every value a record names: a small one's entry on a
//                    page the BLOB page index lists (with the bytes it counts),
//                    a large one's chain and page list; each value read whole
//                    through its compressed stream, so every block's CRC is
//                    checked; small entries no record names are leaked
// and the database's own pages: the free-space pages, the system directory,
// the active-sessions file, the table list and each table's metadata,
// most-updated and locks files.
//
// Every page reached is claimed by its owner; a page claimed twice is shared
// by two structures. Last, the free-space pages are compared with the
// claims: a page in use that is marked free would be handed out again; a
// page marked used that nothing claims is leaked. Every page read through
// the page manager has its checksum verified (pages that carry one).
//
// The file is opened read-only as one multi-user connection, and the
// database-header lock is held from the first table to the last free-space
// page, so no commit changes the file while it is read. Pages another
// connection has allocated for changes it has not committed yet cannot be
// told from leaked ones: while other connections are open, unclaimed pages
// are reported as notes, not as damage.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/encryption.h"

namespace qvn {

// What a page of the file is used for, as the checker found it.
enum TQVNCheckPageRole : uint8_t {
  cprFreeSpace,        // a PFS or EAM page
  cprSystem,           // system directory, active-sessions file, table list
  cprTableFile,        // a table's metadata, most-updated or locks file
  cprRecord,           // a record page
  cprRecordPageIndex,  // a page of the record page index
  cprBlob,             // a page of BLOB data (small entries or a large value's chain)
  cprBlobPageIndex,    // a page of the BLOB page index
  cprIndex             // a page of a stored index
};

struct TQVNCheckPageOwner {
  TQVNCheckPageRole Role = cprSystem;
  std::string Table;  // empty for the database's own pages
  std::string Name;   // the index or file name, where there is one
  // "table 'T' index 'I'", "free space", ...
  std::string Text() const;
};

// One finding: where (a table, a page; -1 when no page) and what.
struct TQVNCheckProblem {
  std::string Table;
  int32_t PageNo = -1;
  std::string Text;
  // "Table 'T', page 12: ..." (the parts that are known).
  std::string Line() const;
};

struct TQVNCheckReport {
  std::vector<TQVNCheckProblem> Problems;
  // Findings that are not damage (pages held by other connections' changes).
  std::vector<TQVNCheckProblem> Notes;
  int64_t Tables = 0;
  int64_t Records = 0;
  int64_t Indexes = 0;
  int64_t Blobs = 0;
  int64_t TotalPageCount = 0;
  int64_t PagesInUse = 0;
  // Per page number, the index of its owner in Owners, or -1.
  std::vector<int32_t> PageOwnerNo;
  std::vector<TQVNCheckPageOwner> Owners;

  bool Clean() const { return Problems.empty(); }
  // The pages claimed with this role (and table and name, when given), ascending.
  std::vector<int32_t> PagesOf(TQVNCheckPageRole Role, std::string_view Table = {},
                               std::string_view Name = {}) const;
  // "no problems found (...)" or "N problems found (...)".
  std::string Summary() const;
};

class TQVNDatabaseChecker {
 public:
  // Called now and then: what is being checked, and how far (Done of Total).
  using TProgress = std::function<void(const std::string& Step, int64_t Done, int64_t Total)>;

  TQVNDatabaseChecker(std::string FileName, TQVNPassword Password);

  // Never raises for what it finds in the file: a file that cannot be
  // opened at all is one problem of the report.
  TQVNCheckReport Run(const TProgress& Progress = {});

 private:
  std::string FFileName;
  TQVNPassword FPassword;
};

}  // namespace qvn
