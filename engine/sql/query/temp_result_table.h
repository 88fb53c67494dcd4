#pragma once
// The rows an operator writes and reads back, in insertion order or in the
// order of some of its columns. Its columns are named F0, F1, ... (the
// operator keeps the names its owner sees).
//
// The rows stay in memory, packed one after the other, while they take no
// more than the memory share of a temporary table; an order is then a sort
// of the rows in memory. Beyond that share they move into a temporary table
// of the TEMP database, read in the order of an index made on the fly, so
// that memory use does not grow with the row count. A caller that asks for
// a cursor gets one on such a table in either case. The table is dropped
// with the object.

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
  // MemoryShare: the bytes the rows may take in memory; below 0 the memory
  // share of a temporary table (a tenth of the free memory).
  TQVNTempResultTable(TQVNLocalSession& TempSession, const std::vector<TQVNTempColumn>& Columns,
                      int64_t MemoryShare = -1);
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

  // Appends one row; Values holds one value per column (NULLs allowed), each
  // converted to its column's type.
  void Append(const std::vector<TQVNVariant>& Values);
  int64_t RowCount() const { return FRowCount; }
  // Whether the rows are still held in memory.
  bool InMemory() const { return !FCursor; }

  // Reads in the order of Columns (Descending per column, empty: all
  // ascending; NULL first in an ascending column; equal rows in insertion
  // order), or in insertion order for an empty list.
  void SetOrder(const std::vector<int32_t>& Columns, const std::vector<bool>& Descending = {});
  const std::vector<int32_t>& OrderColumns() const { return FOrderColumns; }
  const std::vector<bool>& OrderDescending() const { return FOrderDescending; }
  // Keeps only the first Count rows of the order set (a TOP over an order):
  // every later append keeps the Count best rows so far and drops the rest.
  // Set after the order and before any row; it ends when reading starts.
  // Rows that had to move into a table are all kept.
  void SetRowLimit(int64_t Count);
  // Under a row limit: whether a row with Values (one per column, only the
  // order's columns read) would be dropped as soon as it came, all the rows
  // the limit keeps being there and each before it (an equal row kept came
  // earlier, so it stays before).
  bool RejectsRow(const std::vector<TQVNVariant>& Values);
  // Raises what appending Value to Column would raise for a value of the
  // wrong type that its column cannot hold.
  void CheckValueFits(int32_t Column, const TQVNVariant& Value);
  // Rows held in memory: drops every row whose Columns hold the same bytes
  // (and NULLs) as an earlier row's, which certainly compare equal. Rows in
  // a table stay as they are.
  void DropRepeatedRows(const std::vector<int32_t>& Columns);

  void First();
  void Next();
  bool Eof() const { return FEof; }
  // The value is the caller's own copy.
  void GetValue(int32_t Column, TQVNVariant& Value) const;
  void ReadRow(std::vector<TQVNVariant>& Row) const;

  // A new cursor of the caller on the rows in the current order, showing the
  // columns Visible under the names Names. Rows still in memory move into
  // the table first.
  std::unique_ptr<TQVNLocalCursor> OpenResultCursor(const std::vector<int32_t>& Visible,
                                                    const std::vector<std::string>& Names);

 private:
  // --- rows in memory: per column a size (-1 for NULL) and an offset from
  // the row's start, then the columns' data.
  const uint8_t* RowData(int64_t Row) const { return FRows[static_cast<size_t>(Row)]; }
  bool CellOf(const uint8_t* Row, int32_t Column, const uint8_t*& Data, int32_t& Size) const;
  int64_t RowLength(const uint8_t* Row) const;
  // Room for Size bytes at the end of the arena.
  uint8_t* AllocateInArena(int64_t Size);
  // Packs the values into a row at the end of the arena; its length.
  int64_t PackRow(const std::vector<TQVNVariant>& Values);
  int CompareRowsInOrder(int64_t Row1, int64_t Row2) const;
  void SortRows();
  // False when some column of the order is not of an integer-like type.
  bool SortRowsByIntegerKeys();
  // The row limit: keeps the new last row only when it is among the best.
  void KeepBestRows();
  void CompactArena();
  // --- rows in a table.
  void MoveRowsIntoTable();
  void StoreRow(const std::vector<TQVNVariant>& Values);
  std::string IndexFor(TQVNLocalCursor& Cursor) const;

  TQVNLocalSession& FSession;
  std::vector<TQVNTempColumn> FColumns;
  std::vector<TQVNBaseFieldType> FBaseTypes;
  int64_t FMemoryShare;
  // The arena: blocks that never move once filled, so a row stays where it
  // was packed; a new row goes at the end of the last one.
  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    int64_t Size = 0;
    int64_t Used = 0;
  };
  std::vector<TBlock> FBlocks;
  int64_t FArenaBytes = 0;
  std::vector<const uint8_t*> FRows;  // the live rows in insertion order
  std::vector<int64_t> FSequence;     // each live row's insertion number
  std::vector<int64_t> FSorted;       // the live rows in the order set
  bool FSortedValid = false;
  int64_t FRowLimit = -1;
  int64_t FNextSequence = 0;
  int64_t FPosition = -1;
  int64_t FLiveBytes = 0;
  std::vector<TQVNVariant> FCast;           // values converted to their column's type
  std::vector<const TQVNVariant*> FPacked;  // the values of the row being packed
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
