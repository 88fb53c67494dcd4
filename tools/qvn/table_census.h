#pragma once
// What `qvn info FILE --tables` shows: each table of a database with its
// record count, its indexes and the pages it uses, counted by kind and
// owner through the disk engine's own structures, read only:
//
//   record pages             the entries of the table's record page index
//   record page index pages  the B-tree pages of that index
//   BLOB pages               the small-BLOB pages listed by the BLOB page
//                            index, and each large value's chain (its data
//                            pages and the pages its page list runs on)
//   BLOB page index pages    the B-tree pages of that index
//   index pages              the B-tree pages of each stored index
//   metadata, most-updated and locks pages
//                            the page chains of the table's three internal
//                            files (linked by NextPageNo from their first page)
//
// Beside them, the pages in use: every page whose header has a known type
// and a State that is not the freed mark. The pages of the tables plus the
// database's own (free-space pages, system directory, active-sessions file,
// table list) add up to it in a sound file.
//
// The database is opened as a multi-user connection that only reads, and
// each table is read under a shared table lock, so a file other processes
// are writing is read consistently.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/codec/encryption.h"

namespace qvn {

struct TQVNIndexCensus {
  std::string Name;
  std::vector<std::string> Columns;
  bool Primary = false;
  bool Unique = false;
  int64_t Pages = 0;
};

struct TQVNTableCensus {
  std::string Name;
  int64_t Records = 0;
  std::vector<TQVNIndexCensus> Indexes;
  int64_t RecordPages = 0;
  int64_t RecordPageIndexPages = 0;
  int64_t BlobPages = 0;
  int64_t BlobPageIndexPages = 0;
  int64_t MetadataPages = 0;
  int64_t MostUpdatedPages = 0;
  int64_t LocksPages = 0;

  int64_t IndexPages() const;
  int64_t TotalPages() const;
};

struct TQVNDatabaseCensus {
  std::vector<TQVNTableCensus> Tables;
  int64_t TotalPageCount = 0;
  int64_t PagesInUse = 0;
  int64_t TablePages() const;
};

// Opens the file read-only (EQVNException on failure) and counts.
TQVNDatabaseCensus QVNTakeDatabaseCensus(const std::string& FileName, const TQVNPassword& Password);

// One block of lines per table, then the totals:
//   table: NAME
//     records: N
//     index: NAME (COL, COL) primary unique, pages: N
//     record_pages: N
//     ...
//     total_pages: N
//   table_pages: N
//   pages_in_use: N
//   total_page_count: N
void QVNPrintDatabaseCensus(const TQVNDatabaseCensus& Census, std::ostream& Out);

}  // namespace qvn
