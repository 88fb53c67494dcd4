#pragma once
// SELECT ... INTO: the rows of a query's result copied into a table of the
// query's database (or of the memory database), made when it is missing.

#include <string>

namespace qvn {

class TQVNSQLQueryContext;
class TQVNLocalCursor;

// Copies every row of Source (its visible columns) into TableName; returns
// the number of rows copied.
int64_t CopyResultIntoTable(TQVNSQLQueryContext& Query, TQVNLocalCursor& Source, const std::string& TableName,
                            bool InMemory);

}  // namespace qvn
