#include "engine/sql/query/temp_result_table.h"

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/query_errors.h"
#include "platform/os/guid.h"

namespace qvn {

std::string NewTemporaryName(const std::string& Prefix) {
  std::string guid = platform::GUIDToString(platform::CreateGUID());
  std::string name = Prefix;
  // The braces and dashes of the GUID text are no part of a plain name.
  for (char c : guid)
    if (c != '{' && c != '}' && c != '-') name += c;
  return name;
}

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
  return c;
}

TQVNTempResultTable::TQVNTempResultTable(TQVNLocalSession& TempSession,
                                         const std::vector<TQVNTempColumn>& Columns)
    : FSession(TempSession), FColumns(Columns) {
  TQVNFieldDefs fields;
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName(ColumnName(i));
    def->SetFieldDefDataType(FColumns[static_cast<size_t>(i)].FieldType,
                             FColumns[static_cast<size_t>(i)].FieldSize);
  }
  FCursor = std::make_unique<TQVNLocalCursor>(FSession);
  // A new GUID is drawn until the name is free.
  do {
    FTableName = NewTemporaryName("TEMPORARY_TABLE_");
  } while (FSession.TableExists(FTableName));
  FCursor->FTableName = FTableName;
  FCursor->CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  FCursor->OpenTable();
}

TQVNTempResultTable::~TQVNTempResultTable() {
  try {
    FCursor->DeleteTable();
  } catch (...) {
    // A destructor cannot report; the temporary database goes with the process.
  }
}

void TQVNTempResultTable::Append(const std::vector<TQVNVariant>& Values) {
  TQVNLocalCursor& c = *FCursor;
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  for (int32_t i = 0; i < ColumnCount() && i < static_cast<int32_t>(Values.size()); ++i) {
    const TQVNVariant& v = Values[static_cast<size_t>(i)];
    if (v.IsNull()) continue;
    const TQVNBaseFieldType base = AdvancedTypeToBaseType(FColumns[static_cast<size_t>(i)].FieldType);
    if (IsBlobBaseType(base)) {
      // BLOB, memo and graphic columns keep their bytes in the BLOB file, so
      // they are written through a stream, not into the record buffer.
      AssignSQLFieldValue(c, i, v, true);
      continue;
    }
    TQVNVariant typed(v);
    if (typed.DataType() != base) typed.Cast(base);
    c.SetFieldValue(typed, i, true);
  }
  c.InternalPost(true);
  if (c.FErrorCode != QVNCursorOK)
    throw EQVNException(QVNErrResultRowNotStored, "Cannot store a row of a query result: %s",
                        {c.ErrorText()});
  ++FRowCount;
}

std::string TQVNTempResultTable::IndexFor(TQVNLocalCursor& Cursor) const {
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
  FCursor->SetIndexName(IndexFor(*FCursor));
  FEof = true;
}

void TQVNTempResultTable::First() {
  FCursor->InternalFirst();
  Next();
}

void TQVNTempResultTable::Next() { FEof = FCursor->GetRecordBuffer(grmNext) != grrOK; }

// The value is the caller's own copy, not a view of the cursor's buffer.
void TQVNTempResultTable::GetValue(int32_t Column, TQVNVariant& Value) const {
  TQVNVariant read;
  ReadSQLFieldValue(*FCursor, Column, read);
  Value.Assign(read, true);
}

void TQVNTempResultTable::ReadRow(std::vector<TQVNVariant>& Row) const {
  Row.resize(FColumns.size());
  for (int32_t i = 0; i < ColumnCount(); ++i) GetValue(i, Row[static_cast<size_t>(i)]);
}

std::unique_ptr<TQVNLocalCursor> TQVNTempResultTable::OpenResultCursor(
    const std::vector<int32_t>& Visible, const std::vector<std::string>& Names) const {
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
