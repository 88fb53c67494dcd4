#pragma once
// A temporary table of the TEMP database that an operator writes its rows
// into and reads them back from, in insertion order or in the order of an
// index made on the fly. Its columns are named F0, F1, ... (the operator
// keeps the names its owner sees); the table is dropped with the object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/meta/index_defs.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

class TQVNLocalSession;
class TQVNLocalCursor;

struct TQVNTempColumn {
  TQVNAdvancedFieldType FieldType = aftInteger;
  int32_t FieldSize = 0;
};

class TQVNTempResultTable {
 public:
  TQVNTempResultTable(TQVNLocalSession& TempSession, const std::vector<TQVNTempColumn>& Columns);
  ~TQVNTempResultTable();
  TQVNTempResultTable(const TQVNTempResultTable&) = delete;
  TQVNTempResultTable& operator=(const TQVNTempResultTable&) = delete;

  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  const TQVNTempColumn& Column(int32_t No) const { return FColumns[static_cast<size_t>(No)]; }
  static std::string ColumnName(int32_t No) {
    std::string name(1, 'F');
    name += std::to_string(No);
    return name;
  }
  const std::string& TableName() const { return FTableName; }

  // Appends one row; Values holds one value per column (NULLs allowed).
  void Append(const std::vector<TQVNVariant>& Values);
  int64_t RowCount() const { return FRowCount; }

  // Reads in the order of an index on Columns (Descending per column, empty:
  // all ascending), or in insertion order for an empty list.
  void SetOrder(const std::vector<int32_t>& Columns, const std::vector<bool>& Descending = {});
  const std::vector<int32_t>& OrderColumns() const { return FOrderColumns; }
  const std::vector<bool>& OrderDescending() const { return FOrderDescending; }
  void First();
  void Next();
  bool Eof() const { return FEof; }
  void GetValue(int32_t Column, TQVNVariant& Value) const;
  void ReadRow(std::vector<TQVNVariant>& Row) const;

  // A new cursor of the caller on the table in the current order, showing
  // the columns Visible under the names Names.
  std::unique_ptr<TQVNLocalCursor> OpenResultCursor(const std::vector<int32_t>& Visible,
                                                    const std::vector<std::string>& Names) const;

 private:
  std::string IndexFor(TQVNLocalCursor& Cursor) const;

  TQVNLocalSession& FSession;
  std::vector<TQVNTempColumn> FColumns;
  std::string FTableName;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  std::vector<int32_t> FOrderColumns;
  std::vector<bool> FOrderDescending;
  int64_t FRowCount = 0;
  bool FEof = true;
};

// The type a column of a temporary table takes for a value of Type: an
// auto-increment column becomes the plain integer of its width; no type at
// all (a NULL constant) becomes an integer.
TQVNTempColumn TempColumnFor(TQVNAdvancedFieldType Type, int32_t Size);

// A new name "<Prefix>" plus the text of a new GUID.
std::string NewTemporaryName(const std::string& Prefix);

}  // namespace qvn
