/*
 * Copies every row of a source cursor into a newly created temporary table with one column per
 * visible source column, then lets a caller walk the copies with First, Next and Value. Each
 * column takes the type TempColumnFor picks for the source column and a name from
 * TQVNTempResultTable::ColumnName. Values are read from the source and written through
 * AssignSQLFieldValue, so BLOB contents move as their stored bytes. The destructor deletes the
 * table.
 */
#include "engine/sql/query/insert_staging_table.h"

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/temp_result_table.h"

namespace qvn {

namespace {

// A value read from a cursor points into its record buffer; the copy
// outlives the next step.
TQVNVariant ReadColumn(TQVNLocalCursor& Cursor, int32_t No) {
  const TQVNFieldDef& def = *Cursor.FVisibleFieldDefs.GetFieldDef(No);
  TQVNVariant read;
  Cursor.GetFieldValue(read, No, false);
  TQVNVariant value;
  // A NULL column yields the variant as constructed, untouched.
  if (read.IsNull()) return value;
  // The record holds only where BLOB contents are, so the bytes are read through a stream and
  // carried as text for AssignSQLFieldValue to write back.
  if (IsBlobBaseType(def.BaseFieldType())) {
    value.SetAsAnsiString(ReadBlobFieldBytes(Cursor, No));
    return value;
  }
  value.Assign(read, true);
  return value;
}

}  // namespace

TQVNInsertStagingTable::TQVNInsertStagingTable(TQVNLocalSession& TempSession, const TQVNLocalCursor& Source,
                                               bool DisableTempFiles)
    : FSession(TempSession), FColumnCount(Source.FVisibleFieldDefs.Count()) {
  TQVNFieldDefs fields;
  for (int32_t i = 0; i < FColumnCount; ++i) {
    const TQVNFieldDef& from = *Source.FVisibleFieldDefs.GetFieldDef(i);
    const TQVNTempColumn column = TempColumnFor(from.AdvancedFieldType(), from.FieldSize());
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName(TQVNTempResultTable::ColumnName(i));
    def->SetFieldDefDataType(column.FieldType, column.FieldSize);
  }
  FCursor = std::make_unique<TQVNLocalCursor>(FSession);
  FCursor->FDisableTempFiles = DisableTempFiles;
  // A name is drawn again until the temporary session has no table of that name.
  do {
    FTableName = NewTemporaryName("TmpTableForInsert");
  } while (FSession.TableExists(FTableName));
  FCursor->FTableName = FTableName;
  FCursor->CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  FCursor->OpenTable();
}

TQVNInsertStagingTable::~TQVNInsertStagingTable() {
  try {
    FCursor->DeleteTable();
  } catch (...) {
    // A destructor cannot report; the temporary database goes with the process.
  }
}

void TQVNInsertStagingTable::CopyFrom(TQVNLocalCursor& Source) {
  TQVNLocalCursor& c = *FCursor;
  // Rows are fetched with grmNext after InternalFirst, the same way First and Next walk the copy.
  Source.InternalFirst();
  while (Source.GetRecordBuffer(grmNext) == grrOK) {
    c.InternalInitRecord(c.FCurrentRecordBuffer, true);
    try {
      for (int32_t i = 0; i < FColumnCount; ++i) AssignSQLFieldValue(c, i, ReadColumn(Source, i), true);
    } catch (...) {
      c.InternalCancel(true);
      throw;
    }
    c.InternalPost(true);
    // A failed post is reported through FErrorCode rather than an exception, so it is checked
    // after every row.
    if (c.FErrorCode != QVNCursorOK)
      throw EQVNException(QVNErrInsertRowNotStaged, "Cannot stage a row to insert: %s", {c.ErrorText()});
  }
}

void TQVNInsertStagingTable::First() { FCursor->InternalFirst(); }

bool TQVNInsertStagingTable::Next() { return FCursor->GetRecordBuffer(grmNext) == grrOK; }

TQVNVariant TQVNInsertStagingTable::Value(int32_t No) const { return ReadColumn(*FCursor, No); }

}  // namespace qvn
