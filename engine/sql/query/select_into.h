#pragma once
// SELECT ... INTO: the rows of a query's result copied into a table of the
// query's database, of the memory database, or of another database file
// (INTO db.table), made when it is missing.

#include <cstdint>

namespace qvn {

class TQVNSQLQueryContext;
class TQVNLocalCursor;
struct TQVNSQLTableReference;

// Copies every row of Source (its visible columns) into the table Into
// names; returns the number of rows copied.
int64_t CopyResultIntoTable(TQVNSQLQueryContext& Query, TQVNLocalCursor& Source,
                            const TQVNSQLTableReference& Into);

}  // namespace qvn
