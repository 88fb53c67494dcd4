/*
 * Holds the rows of a query result, first packed in an in-memory arena and later, when needed, in
 * a temporary table of the session. Append packs each row into arena blocks. With an order and a
 * row limit, the rows kept form a heap of the best ones, with the worst on top. When the bytes
 * held pass the memory share, or a column is a BLOB, or a cursor is asked for, MoveRowsIntoTable
 * writes the rows into a new table and every later call goes through FCursor instead. Reading
 * needs First before Next and GetValue. First sorts the memory rows by the order columns and then
 * the insertion number, and it ends any row limit.
 */
#include "engine/sql/query/temp_result_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/integer_value.h"
#include "engine/sql/query/query_errors.h"
#include "engine/storage/engines/temporary_file.h"
#include "platform/os/guid.h"

namespace qvn {

// The name is the prefix followed by the GUID text without its braces and dashes.
std::string NewTemporaryName(const std::string& Prefix) {
  std::string guid = platform::GUIDToString(platform::CreateGUID());
  std::string name = Prefix;
  // The braces and dashes of the GUID text are no part of a plain name.
  for (char c : guid)
    if (c != '{' && c != '}' && c != '-') name += c;
  return name;
}

// Auto-increment types become their plain integer counterparts, and an unknown type becomes an
// integer. Other types keep their type, and sized types get 255 when no positive size is given.
TQVNTempColumn TempColumnFor(TQVNAdvancedFieldType Type, int32_t Size) {
  TQVNTempColumn c;
  switch (Type) {
    case aftUnknown:
      c.FieldType = aftInteger;
      return c;
    case aftAutoIncShortint:
      c.FieldType = aftShortint;
      return c;
    case aftAutoIncSmallint:
      c.FieldType = aftSmallint;
      return c;
    case aftAutoInc:
    case aftAutoIncInteger:
      c.FieldType = aftInteger;
      return c;
    case aftAutoIncLargeint:
      c.FieldType = aftLargeint;
      return c;
    case aftAutoIncByte:
      c.FieldType = aftByte;
      return c;
    case aftAutoIncWord:
      c.FieldType = aftWord;
      return c;
    case aftAutoIncCardinal:
      c.FieldType = aftCardinal;
      return c;
    default:
      break;
  }
  c.FieldType = Type;
  if (IsSizedAdvancedType(Type)) c.FieldSize = Size > 0 ? Size : 255;
  // A GUID column holds its 38-character braced text whatever size it came with.
  if (Type == aftGuid) c.FieldSize = 38;
  return c;
}

namespace {
// A row of the arena starts with a size and an offset per column.
constexpr int64_t kCellHeaderSize = 8;
// Dead bytes a row limit leaves behind before the arena is packed again.
constexpr int64_t kCompactSlack = 64 * 1024;
// Blocks grow from the first to the largest, so that a small result takes
// little memory and a large one few blocks.
constexpr int64_t kFirstArenaBlockSize = 16 * 1024;
constexpr int64_t kArenaBlockSize = 1024 * 1024;
}  // namespace

TQVNTempResultTable::TQVNTempResultTable(TQVNLocalSession& TempSession,
                                         const std::vector<TQVNTempColumn>& Columns, int64_t MemoryShare)
    : FSession(TempSession), FColumns(Columns), FMemoryShare(MemoryShare) {
  // Each column's base type is taken once; PackRow and the comparisons read it from FBaseTypes.
  bool blobs = false;
  for (const TQVNTempColumn& c : FColumns) {
    FBaseTypes.push_back(AdvancedTypeToBaseType(c.FieldType));
    blobs = blobs || IsBlobBaseType(FBaseTypes.back());
  }
  // Each column has one scratch variant that holds a value cast to the column's base type.
  FCast.resize(FColumns.size());
  // A negative share means the session's default temporary memory share.
  if (FMemoryShare < 0) FMemoryShare = QVNDefaultTemporaryMemoryShare();
  // A BLOB value is kept by the table's BLOB storage, never in the arena.
  if (blobs || FColumns.empty()) MoveRowsIntoTable();
}

TQVNTempResultTable::~TQVNTempResultTable() {
  if (!FCursor) return;
  try {
    FCursor->DeleteTable();
  } catch (...) {
    // A destructor cannot report; the temporary database goes with the process.
  }
}

// ---- rows in memory ---------------------------------------------------------------

bool TQVNTempResultTable::CellOf(const uint8_t* Row, int32_t Column, const uint8_t*& Data,
                                 int32_t& Size) const {
  // The header of a cell holds a 4-byte size and a 4-byte offset from the row start; a size of -1
  // marks NULL. For a NULL cell the call returns false and leaves Data untouched.
  int32_t offset = 0;
  std::memcpy(&Size, Row + Column * kCellHeaderSize, sizeof(Size));
  std::memcpy(&offset, Row + Column * kCellHeaderSize + 4, sizeof(offset));
  if (Size < 0) return false;
  Data = Row + offset;
  return true;
}

int64_t TQVNTempResultTable::RowLength(const uint8_t* Row) const {
  // A NULL cell's size of -1 adds nothing. Two columns holding a 4-byte value and a NULL give 16 +
  // 4 = 20 bytes.
  int64_t length = ColumnCount() * kCellHeaderSize;
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    int32_t size = 0;
    std::memcpy(&size, Row + i * kCellHeaderSize, sizeof(size));
    if (size > 0) length += size;
  }
  return length;
}

uint8_t* TQVNTempResultTable::AllocateInArena(int64_t Size) {
  // A new block is taken only when the last one lacks room; the room left in the old block is not
  // used again.
  if (FBlocks.empty() || FBlocks.back().Size - FBlocks.back().Used < Size) {
    TBlock block;
    // Block sizes go 16 KiB, 32 KiB, 64 KiB and so on up to 1 MiB. A request larger than that gets
    // a block of exactly its own size.
    const int64_t grown =
        FBlocks.empty() ? kFirstArenaBlockSize : std::min(2 * FBlocks.back().Size, kArenaBlockSize);
    block.Size = std::max(Size, grown);
    // Every byte is written before it is read: no need to clear the block.
    block.Data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(block.Size));
    FArenaBytes += block.Size;
    FBlocks.push_back(std::move(block));
  }
  TBlock& last = FBlocks.back();
  uint8_t* room = last.Data.get() + last.Used;
  last.Used += Size;
  return room;
}

int64_t TQVNTempResultTable::PackRow(const std::vector<TQVNVariant>& Values) {
  // The values in their columns' types first, to know the row's length.
  FPacked.resize(FColumns.size(), nullptr);
  int64_t length = ColumnCount() * kCellHeaderSize;
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const size_t c = static_cast<size_t>(i);
    const TQVNVariant* value = i < static_cast<int32_t>(Values.size()) ? &Values[c] : nullptr;
    // A value of another type is cast into the column's scratch variant, so the stored bytes
    // always have the column's base type.
    if (value != nullptr && !value->IsNull() && value->DataType() != FBaseTypes[c]) {
      FCast[c].Assign(*value, true);
      FCast[c].Cast(FBaseTypes[c]);
      value = &FCast[c];
    }
    if (value != nullptr && value->IsNull()) value = nullptr;
    FPacked[c] = value;
    if (value != nullptr) length += value->DataSize();
  }
  uint8_t* row = AllocateInArena(length);
  // The data follows the header. For 2 columns, a 4-byte value and a NULL, cell 0 gets size 4 and
  // offset 16, and cell 1 gets size -1 and offset 20.
  int32_t offset = ColumnCount() * static_cast<int32_t>(kCellHeaderSize);
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const TQVNVariant* value = FPacked[static_cast<size_t>(i)];
    const int32_t size = value != nullptr ? value->DataSize() : -1;
    if (size > 0) std::memcpy(row + offset, value->pData(), static_cast<size_t>(size));
    std::memcpy(row + i * kCellHeaderSize, &size, sizeof(size));
    std::memcpy(row + i * kCellHeaderSize + 4, &offset, sizeof(offset));
    if (size > 0) offset += size;
  }
  // The row is always the last allocation in the last block, which KeepBestRows relies on when it
  // takes a new row back.
  FRows.push_back(row);
  return length;
}

// The order's columns, then the insertion number: no two rows are equal.
int TQVNTempResultTable::CompareRowsInOrder(int64_t Row1, int64_t Row2) const {
  const uint8_t* a = RowData(Row1);
  const uint8_t* b = RowData(Row2);
  for (size_t k = 0; k < FOrderColumns.size(); ++k) {
    const int32_t column = FOrderColumns[k];
    const uint8_t* da = nullptr;
    const uint8_t* db = nullptr;
    int32_t sa = 0, sb = 0;
    const bool hasA = CellOf(a, column, da, sa);
    const bool hasB = CellOf(b, column, db, sb);
    int r;
    if (!hasA || !hasB) {
      // A missing value ranks below a present one, so NULLs come first in ascending order and last
      // in descending order.
      r = hasA == hasB ? 0 : (hasA ? 1 : -1);
    } else {
      const TQVNBaseFieldType type = FBaseTypes[static_cast<size_t>(column)];
      r = QVNCompareData(da, sa, type, db, sb, type, false);
    }
    if (k < FOrderDescending.size() && FOrderDescending[k]) r = -r;
    if (r != 0) return r;
  }
  // Ties fall to the insertion number, which makes the order total and keeps equal rows in arrival
  // order.
  const int64_t sa = FSequence[static_cast<size_t>(Row1)];
  const int64_t sb = FSequence[static_cast<size_t>(Row2)];
  return sa == sb ? 0 : (sa < sb ? -1 : 1);
}

namespace {

// A value of an integer-like or logical type as a 64-bit integer of the
// same order.
bool IntegerKeyOf(TQVNBaseFieldType Type, const uint8_t* Data, int32_t Size, int64_t& Key) {
  // A logical value is read as a 16-bit unsigned integer and reduced to 0 or 1.
  if (Type != bftLogical) return QVNReadIntegerValue(Type, Data, Size, Key);
  if (!QVNReadIntegerValue(bftUnsignedInt16, Data, Size, Key)) return false;
  Key = Key != 0 ? 1 : 0;
  return true;
}

}  // namespace

// An order on integer-like columns only sorts rows by their keys taken out
// once: a NULL rank and the value per column, reversed for a descending
// column, then the insertion number.
bool TQVNTempResultTable::SortRowsByIntegerKeys() {
  const size_t columns = FOrderColumns.size();
  // Every order column's type must read as an integer from an 8-byte cell; otherwise the caller
  // falls back to the general comparison.
  for (int32_t column : FOrderColumns) {
    const TQVNBaseFieldType type = FBaseTypes[static_cast<size_t>(column)];
    int64_t probe = 0;
    const uint8_t sample[8] = {};
    if (!IntegerKeyOf(type, sample, 8, probe)) return false;
  }
  // Each row gets two keys per order column (a rank and a value) plus its insertion number, all
  // kept in one flat array.
  const size_t width = 2 * columns + 1;
  std::vector<int64_t> keys(FSorted.size() * width);
  for (size_t row = 0; row < FSorted.size(); ++row) {
    const uint8_t* data = RowData(static_cast<int64_t>(row));
    int64_t* key = keys.data() + row * width;
    for (size_t k = 0; k < columns; ++k) {
      const int32_t column = FOrderColumns[k];
      const bool descending = k < FOrderDescending.size() && FOrderDescending[k];
      const uint8_t* cell = nullptr;
      int32_t size = 0;
      int64_t value = 0;
      const bool present = CellOf(data, column, cell, size) &&
                           IntegerKeyOf(FBaseTypes[static_cast<size_t>(column)], cell, size, value);
      // A cell that exists but cannot be read as an integer sends the sort back to the general
      // comparison.
      if (!present && CellOf(data, column, cell, size)) return false;  // a value of the wrong size
      // In ascending order a present value ranks 1 and NULL ranks 0. In descending order it is the
      // other way, matching CompareRowsInOrder.
      key[2 * k] = present != descending ? 1 : 0;
      // Bitwise NOT reverses signed order: values 3 and 5 become -4 and -6, so 5 sorts first.
      key[2 * k + 1] = !present ? 0 : (descending ? ~value : value);
    }
    key[2 * columns] = FSequence[row];
  }
  std::sort(FSorted.begin(), FSorted.end(), [&](int64_t A, int64_t B) {
    const int64_t* a = keys.data() + static_cast<size_t>(A) * width;
    const int64_t* b = keys.data() + static_cast<size_t>(B) * width;
    return std::lexicographical_compare(a, a + width, b, b + width);
  });
  return true;
}

void TQVNTempResultTable::SortRows() {
  // FSorted becomes a permutation of the row indices, read in order by First and Next.
  FSorted.resize(FRows.size());
  for (size_t i = 0; i < FSorted.size(); ++i) FSorted[i] = static_cast<int64_t>(i);
  if (!FOrderColumns.empty() && SortRowsByIntegerKeys()) {
    FSortedValid = true;
    return;
  }
  if (!FOrderColumns.empty())
    std::sort(FSorted.begin(), FSorted.end(),
              [this](int64_t A, int64_t B) { return CompareRowsInOrder(A, B) < 0; });
  else
    std::sort(FSorted.begin(), FSorted.end(), [this](int64_t A, int64_t B) {
      // With no order, the rows come back in insertion order.
      return FSequence[static_cast<size_t>(A)] < FSequence[static_cast<size_t>(B)];
    });
  FSortedValid = true;
}

// The rows kept form a heap whose top is the worst of them (FSorted serves
// as the heap while rows come in); a new row worse than that top is dropped,
// a better one takes its place.
void TQVNTempResultTable::KeepBestRows() {
  // The comparator makes the worst row kept the top of the heap.
  auto worse = [this](int64_t A, int64_t B) { return CompareRowsInOrder(A, B) < 0; };
  const int64_t last = static_cast<int64_t>(FRows.size()) - 1;
  // The first row under a limit starts the heap from all rows packed so far except the new one.
  if (!FSortedValid) {
    FSorted.clear();
    for (int64_t i = 0; i < last; ++i) FSorted.push_back(i);
    std::make_heap(FSorted.begin(), FSorted.end(), worse);
    FSortedValid = true;
  }
  // Until the limit is reached every row is kept.
  if (static_cast<int64_t>(FSorted.size()) < FRowLimit) {
    FSorted.push_back(last);
    std::push_heap(FSorted.begin(), FSorted.end(), worse);
    return;
  }
  const int64_t lastLength = RowLength(FRows.back());
  // An empty heap happens only when the limit is 0, and then every row is taken back.
  if (FSorted.empty() || CompareRowsInOrder(last, FSorted.front()) > 0) {
    // Worse than every row kept: the new row, the last packed, goes again.
    FBlocks.back().Used -= lastLength;
    FRows.pop_back();
    FSequence.pop_back();
    FLiveBytes -= lastLength;
    --FRowCount;
    return;
  }
  std::pop_heap(FSorted.begin(), FSorted.end(), worse);
  // The evicted row's index is reused for the new row: its place in FRows takes the new row's
  // pointer and insertion number. The evicted row's bytes stay in the arena as dead space until a
  // compaction.
  const int64_t slot = FSorted.back();
  FLiveBytes -= RowLength(RowData(slot));
  FRows[static_cast<size_t>(slot)] = FRows.back();
  FSequence[static_cast<size_t>(slot)] = FSequence.back();
  FRows.pop_back();
  FSequence.pop_back();
  --FRowCount;
  std::push_heap(FSorted.begin(), FSorted.end(), worse);
  // Compaction runs once the arena is more than twice the live bytes plus 64 KiB.
  if (FArenaBytes > 2 * FLiveBytes + kCompactSlack) CompactArena();
}

void TQVNTempResultTable::CompactArena() {
  // The old blocks are held in a local until the copy ends, so every row pointer stays readable
  // while its bytes move.
  std::vector<TBlock> blocks = std::move(FBlocks);
  FBlocks.clear();
  FArenaBytes = 0;
  for (const uint8_t*& row : FRows) {
    const int64_t length = RowLength(row);
    uint8_t* moved = AllocateInArena(length);
    std::memcpy(moved, row, static_cast<size_t>(length));
    row = moved;
  }
}

// ---- rows in a table ----------------------------------------------------------------

void TQVNTempResultTable::MoveRowsIntoTable() {
  TQVNFieldDefs fields;
  // The table's columns take the names, types and sizes given at construction.
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName(ColumnName(i));
    def->SetFieldDefDataType(FColumns[static_cast<size_t>(i)].FieldType,
                             FColumns[static_cast<size_t>(i)].FieldSize);
  }
  auto cursor = std::make_unique<TQVNLocalCursor>(FSession);
  // A new GUID is drawn until the name is free.
  do {
    FTableName = NewTemporaryName("TEMPORARY_TABLE_");
  } while (FSession.TableExists(FTableName));
  cursor->FTableName = FTableName;
  cursor->CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  FCursor = std::move(cursor);
  FCursor->OpenTable();
  // The rows go in in insertion order, so that equal rows keep it in the
  // index order too.
  std::vector<int64_t> rows(FRows.size());
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int64_t>(i);
  std::sort(rows.begin(), rows.end(), [this](int64_t A, int64_t B) {
    return FSequence[static_cast<size_t>(A)] < FSequence[static_cast<size_t>(B)];
  });
  std::vector<TQVNVariant> values(FColumns.size());
  for (int64_t row : rows) {
    const uint8_t* data = RowData(row);
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      const uint8_t* cell = nullptr;
      int32_t size = 0;
      if (CellOf(data, i, cell, size))
        values[static_cast<size_t>(i)].SetData(cell, size, FBaseTypes[static_cast<size_t>(i)], false);
      else
        values[static_cast<size_t>(i)].Clear(FBaseTypes[static_cast<size_t>(i)]);
    }
    StoreRow(values);
  }
  // Every memory structure is emptied; from here on FCursor is set, and each method takes its
  // table path.
  FBlocks = std::vector<TBlock>();
  FArenaBytes = 0;
  FRows = std::vector<const uint8_t*>();
  FSequence = std::vector<int64_t>();
  FSorted = std::vector<int64_t>();
  FSortedValid = false;
  FLiveBytes = 0;
  FCursor->SetIndexName(IndexFor(*FCursor));
  // The read position is lost, so First must be called before reading.
  FEof = true;
}

void TQVNTempResultTable::StoreRow(const std::vector<TQVNVariant>& Values) {
  TQVNLocalCursor& c = *FCursor;
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  for (int32_t i = 0; i < ColumnCount() && i < static_cast<int32_t>(Values.size()); ++i) {
    const TQVNVariant& v = Values[static_cast<size_t>(i)];
    // A NULL value leaves the field as InternalInitRecord set it.
    if (v.IsNull()) continue;
    const TQVNBaseFieldType base = AdvancedTypeToBaseType(FColumns[static_cast<size_t>(i)].FieldType);
    if (IsBlobBaseType(base)) {
      // BLOB, memo and graphic columns keep their bytes in the BLOB file, so
      // they are written through a stream, not into the record buffer.
      AssignSQLFieldValue(c, i, v, true);
      continue;
    }
    if (v.DataType() == base) {
      c.SetFieldValue(v, i, true);
      continue;
    }
    TQVNVariant typed(v);
    typed.Cast(base);
    c.SetFieldValue(typed, i, true);
  }
  c.InternalPost(true);
  // A failed post raises the row-not-stored error with the cursor's error text.
  if (c.FErrorCode != QVNCursorOK)
    throw EQVNException(QVNErrResultRowNotStored, "Cannot store a row of a query result: %s",
                        {c.ErrorText()});
}

// ---- the interface ----------------------------------------------------------------

void TQVNTempResultTable::Append(const std::vector<TQVNVariant>& Values) {
  if (FCursor) {
    StoreRow(Values);
    ++FRowCount;
    return;
  }
  const int64_t length = PackRow(Values);
  FSequence.push_back(FNextSequence++);
  FLiveBytes += length;
  ++FRowCount;
  if (FRowLimit >= 0)
    KeepBestRows();
  else
    FSortedValid = false;
  // What the rows take: their bytes, and the offset, number and place of each.
  const int64_t held = FArenaBytes + FRowCount * 3 * 8;
  if (held > FMemoryShare) MoveRowsIntoTable();
}

void TQVNTempResultTable::DropRepeatedRows(const std::vector<int32_t>& Columns) {
  // On the table path, or under a row limit, this does nothing.
  if (FCursor || FRowLimit >= 0) return;
  auto hashOf = [&](int64_t Row) {
    const uint8_t* row = RowData(Row);
    // Each column mixes its presence and size, then its bytes, into the hash by an xor followed by
    // a multiply.
    size_t hash = 1469598103934665603ull;
    for (int32_t column : Columns) {
      const uint8_t* data = nullptr;
      int32_t size = 0;
      const bool present = CellOf(row, column, data, size);
      hash = (hash ^ static_cast<size_t>(present ? size + 1 : 0)) * 1099511628211ull;
      if (present)
        hash = (hash ^ std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data),
                                                                      static_cast<size_t>(size)))) *
               1099511628211ull;
    }
    return hash;
  };
  auto sameBytes = [&](int64_t A, int64_t B) {
    const uint8_t* a = RowData(A);
    const uint8_t* b = RowData(B);
    for (int32_t column : Columns) {
      const uint8_t* da = nullptr;
      const uint8_t* db = nullptr;
      int32_t sa = 0, sb = 0;
      const bool pa = CellOf(a, column, da, sa);
      const bool pb = CellOf(b, column, db, sb);
      // Rows match when every listed column is NULL in both, or equal in size and bytes; no
      // type-aware comparison is made.
      if (pa != pb || (pa && (sa != sb || std::memcmp(da, db, static_cast<size_t>(sa)) != 0))) return false;
    }
    return true;
  };
  std::unordered_set<int64_t, decltype(hashOf), decltype(sameBytes)> seen(16, hashOf, sameBytes);
  std::vector<const uint8_t*> rows;
  std::vector<int64_t> sequence;
  for (int64_t row = 0; row < static_cast<int64_t>(FRows.size()); ++row) {
    // The first row of each group of equal rows is kept, in the present FRows order.
    if (!seen.insert(row).second) continue;
    rows.push_back(FRows[static_cast<size_t>(row)]);
    sequence.push_back(FSequence[static_cast<size_t>(row)]);
  }
  // The dropped rows' bytes stay in the arena.
  FRows = std::move(rows);
  FSequence = std::move(sequence);
  FRowCount = static_cast<int64_t>(FRows.size());
  FSortedValid = false;
}

bool TQVNTempResultTable::RejectsRow(const std::vector<TQVNVariant>& Values) {
  // Without a limit, or on the table path, every row is taken.
  if (FCursor || FRowLimit < 0) return false;
  if (FRowLimit == 0) return true;
  // Rows are taken while fewer than the limit are held; this test needs the heap that KeepBestRows
  // keeps.
  if (!FSortedValid || static_cast<int64_t>(FSorted.size()) < FRowLimit) return false;
  const uint8_t* worst = RowData(FSorted.front());
  for (size_t k = 0; k < FOrderColumns.size(); ++k) {
    const int32_t column = FOrderColumns[k];
    const size_t c = static_cast<size_t>(column);
    // Values must reach every order column's index.
    const TQVNVariant* value = &Values[c];
    if (!value->IsNull() && value->DataType() != FBaseTypes[c]) {
      FCast[c].Assign(*value, true);
      FCast[c].Cast(FBaseTypes[c]);
      value = &FCast[c];
    }
    const uint8_t* data = nullptr;
    int32_t size = 0;
    const bool hasNew = !value->IsNull();
    const bool hasWorst = CellOf(worst, column, data, size);
    int r;
    if (!hasNew || !hasWorst)
      r = hasNew == hasWorst ? 0 : (hasNew ? 1 : -1);
    else
      r = QVNCompareData(value->pData(), value->DataSize(), FBaseTypes[c], data, size, FBaseTypes[c], false);
    if (k < FOrderDescending.size() && FOrderDescending[k]) r = -r;
    // True means the new row is worse than the worst kept row.
    if (r != 0) return r > 0;
  }
  // A tie with the worst row is also rejected, since the later insertion number would rank the new
  // row after it.
  return true;
}

void TQVNTempResultTable::CheckValueFits(int32_t Column, const TQVNVariant& Value) {
  const size_t c = static_cast<size_t>(Column);
  if (Value.IsNull() || Value.DataType() == FBaseTypes[c]) return;
  // The same cast PackRow would make is run into the column's scratch variant; nothing is stored.
  FCast[c].Assign(Value, true);
  FCast[c].Cast(FBaseTypes[c]);
}

void TQVNTempResultTable::SetRowLimit(int64_t Count) {
  // On the table path, or for a negative count, the call is ignored. A count of 0 makes RejectsRow
  // turn every row away.
  if (FCursor || Count < 0) return;
  FRowLimit = Count;
  FSortedValid = false;
}

std::string TQVNTempResultTable::IndexFor(TQVNLocalCursor& Cursor) const {
  // An empty index name is returned when there is no order.
  if (FOrderColumns.empty()) return "";
  TQVNStringList names, dirs, cases;
  for (size_t i = 0; i < FOrderColumns.size(); ++i) {
    names.push_back(ColumnName(FOrderColumns[i]));
    dirs.push_back(i < FOrderDescending.size() && FOrderDescending[i] ? "DESC" : "ASC");
    cases.push_back("CASE");
  }
  bool created = false;
  return Cursor.FindOrCreateIndex(names, dirs, cases, created);
}

void TQVNTempResultTable::SetOrder(const std::vector<int32_t>& Columns, const std::vector<bool>& Descending) {
  FOrderColumns = Columns;
  FOrderDescending = Descending;
  FSortedValid = false;
  // On the table path the cursor switches to an index in the new order.
  if (FCursor) FCursor->SetIndexName(IndexFor(*FCursor));
  FEof = true;
}

void TQVNTempResultTable::First() {
  if (FCursor) {
    // InternalFirst goes before the first record, and Next then loads it and sets FEof.
    FCursor->InternalFirst();
    Next();
    return;
  }
  // A heap of a row limit is no order to read in.
  if (!FSortedValid || FRowLimit >= 0) SortRows();
  // Once reading starts the limit ends, so later Appends neither keep a heap nor evict rows.
  FRowLimit = -1;
  FPosition = 0;
  FEof = FPosition >= static_cast<int64_t>(FSorted.size());
}

void TQVNTempResultTable::Next() {
  if (FCursor) {
    FEof = FCursor->GetRecordBuffer(grmNext) != grrOK;
    return;
  }
  ++FPosition;
  FEof = FPosition >= static_cast<int64_t>(FSorted.size());
}

void TQVNTempResultTable::GetValue(int32_t Column, TQVNVariant& Value) const {
  if (FCursor) {
    TQVNVariant read;
    ReadSQLFieldValue(*FCursor, Column, read);
    Value.Assign(read, true);
    return;
  }
  const TQVNBaseFieldType type = FBaseTypes[static_cast<size_t>(Column)];
  const uint8_t* data = nullptr;
  int32_t size = 0;
  // Past the end, or for a NULL cell, the value is cleared to the column's type.
  if (FEof || !CellOf(RowData(FSorted[static_cast<size_t>(FPosition)]), Column, data, size)) {
    Value.Clear(type);
    return;
  }
  Value.SetData(data, size, type, true);
}

void TQVNTempResultTable::ReadRow(std::vector<TQVNVariant>& Row) const {
  Row.resize(FColumns.size());
  for (int32_t i = 0; i < ColumnCount(); ++i) GetValue(i, Row[static_cast<size_t>(i)]);
}

std::unique_ptr<TQVNLocalCursor> TQVNTempResultTable::OpenResultCursor(
    const std::vector<int32_t>& Visible, const std::vector<std::string>& Names) {
  // The rows are moved into the table first if they are still in memory.
  if (!FCursor) MoveRowsIntoTable();
  // A second cursor on the same table reads the result, in the order index and with Visible's
  // columns under the parallel Names. It is read-only and placed on the first row.
  auto cursor = std::make_unique<TQVNLocalCursor>(FSession);
  cursor->FTableName = FTableName;
  cursor->OpenTable();
  cursor->SetIndexName(IndexFor(*cursor));
  TQVNStringList fields, aliases;
  for (size_t i = 0; i < Visible.size(); ++i) {
    fields.push_back(ColumnName(Visible[i]));
    aliases.push_back(Names[i]);
  }
  cursor->ApplyProjection(fields, aliases);
  cursor->FReadOnly = true;
  cursor->InternalFirst();
  return cursor;
}

}  // namespace qvn
