/*
 * Copies the rows of an open result cursor into a named table, creating that table first when it
 * does not exist, with one column per visible source field. A TQVNSQLTableAccess opened from the
 * query and the table reference supplies the session and table name for a fresh target cursor.
 * Rows are then read from the start of the source and posted one by one into the target, with
 * columns paired by position.
 */
#include "engine/sql/query/select_into.h"

#include <cstdint>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_table_access.h"
#include "engine/sql/query/temp_result_table.h"

namespace qvn {

int64_t CopyResultIntoTable(TQVNSQLQueryContext& Query, TQVNLocalCursor& Source,
                            const TQVNSQLTableReference& Into) {
  // Another database file stays open until the copy is done.
  const TQVNSQLTableAccess access(Query, Into);
  TQVNLocalCursor target(access.Session());
  target.FTableName = access.TableName();
  const TQVNFieldDefs& visible = Source.FVisibleFieldDefs;
  if (!access.TableExists()) {
    TQVNFieldDefs fields;
    for (int32_t i = 0; i < visible.Count(); ++i) {
      const TQVNFieldDef& from = *visible.GetFieldDef(i);
      // Each new column keeps the source field's name but takes the type and size TempColumnFor
      // gives for the source's advanced type and size.
      const TQVNTempColumn column = TempColumnFor(from.AdvancedFieldType(), from.FieldSize());
      TQVNFieldDef* def = fields.AddCreated();
      def->SetName(from.Name());
      def->SetFieldDefDataType(column.FieldType, column.FieldSize);
    }
    target.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  }
  target.OpenTable();
  // Columns are paired by position only: an existing table with fewer columns drops the extra
  // source columns, and one with more leaves its extra fields as InternalInitRecord set them.
  const int32_t columns = std::min(visible.Count(), target.FFieldDefs.Count());
  int64_t copied = 0;
  Source.InternalFirst();
  while (Source.GetRecordBuffer(grmNext) == grrOK) {
    target.InternalInitRecord(target.FCurrentRecordBuffer, true);
    for (int32_t i = 0; i < columns; ++i) {
      TQVNVariant v;
      ReadSQLFieldValue(Source, i, v, false);
      // A null source value is not assigned, so that target field keeps its initialised value.
      if (!v.IsNull()) AssignSQLFieldValue(target, i, v, true);
    }
    target.InternalPost(true);
    if (target.FErrorCode != QVNCursorOK)
      throw EQVNException(QVNErrImportIntoTable,
                          "Error importing table. Cannot copy data due to error: %s\r\n",
                          {target.ErrorText()});
    ++copied;
  }
  // The source is rewound again after the copy, leaving it back at its first record.
  Source.InternalFirst();
  return copied;
}

}  // namespace qvn
