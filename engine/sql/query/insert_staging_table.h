#pragma once
// The rows an INSERT ... SELECT takes from its query, held in a temporary
// table of the TEMP database rather than in memory, so that a large copy
// costs pages (spilled to temporary files unless they are disabled) and not
// heap. Copying every row before the first insert also means a query that
// reads the target table sees only the rows the table had before. The
// table is dropped with the object.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/types/variant.h"

namespace qvn {

class TQVNLocalSession;
class TQVNLocalCursor;

class TQVNInsertStagingTable {
 public:
  // A table with one column for each visible column of Source.
  TQVNInsertStagingTable(TQVNLocalSession& TempSession, const TQVNLocalCursor& Source, bool DisableTempFiles);
  ~TQVNInsertStagingTable();
  TQVNInsertStagingTable(const TQVNInsertStagingTable&) = delete;
  TQVNInsertStagingTable& operator=(const TQVNInsertStagingTable&) = delete;

  const std::string& TableName() const { return FTableName; }
  int32_t ColumnCount() const { return FColumnCount; }

  // Appends every row of Source from its first one.
  void CopyFrom(TQVNLocalCursor& Source);

  // Steps through the staged rows: First, then Next until it returns false.
  void First();
  bool Next();
  // The value of column No of the current row as the caller's own copy
  // (a BLOB column as its bytes).
  TQVNVariant Value(int32_t No) const;

 private:
  TQVNLocalSession& FSession;
  std::string FTableName;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  int32_t FColumnCount = 0;
};

}  // namespace qvn
