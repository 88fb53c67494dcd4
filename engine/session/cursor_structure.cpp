// TQVNLocalCursor: changes of a table's structure (delete, empty, rename,
// columns and indexes), the table data's lock, batch updates and checks.

#include <cstring>
#include <vector>

#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/sql/expr/expression.h"
#include "engine/storage/engines/disk_table_data.h"
#include "platform/os/critical_section.h"

namespace qvn {

namespace {

// Lets a disk table data go once the cursor that used it for a structure
// change is done with it (other storages keep theirs).
void FreeIfUnused(TQVNTableData* Table) {
  if (auto* disk = dynamic_cast<TQVNDiskTableData*>(Table)) disk->FreeIfNoCursorsConnected();
}

}  // namespace

// Shared first step of DeleteTable, EmptyTable and RenameTable, each of which calls it under the
// database's critical section. It closes the cursor's own table, takes the session's current id,
// then looks the table up by name. A missing table raises UnknownCode; a table that exists but
// yields no table data raises NoDataCode, so each operation reports its own pair of codes. The
// result is never nullptr.
TQVNTableData* TQVNLocalCursor::TableDataForStructureChange(int32_t UnknownCode, int32_t NoDataCode) {
  CloseTable();
  FSessionID = FSession.SessionID();
  if (!FDatabaseData.TableExists(FTableName))
    throw EQVNException(UnknownCode, "Table '%s' not found", {FTableName});
  TQVNTableData* table = FDatabaseData.FindOrCreateTableData(*this);
  if (table == nullptr) throw EQVNException(NoDataCode, "Table not found, table name = %s", {FTableName});
  return table;
}

// Object ids of the cursor's columns, in field order, or empty when the cursor has no field defs.
// DeleteTable and EmptyTable take them before TableDataForStructureChange closes the table.
std::vector<int32_t> TQVNLocalCursor::ColumnObjectIDs() const {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) ids.push_back(FFieldDefs.GetFieldDef(i)->ObjectID());
  return ids;
}

// Drops the session's named objects keyed by these column ids, which include the last values kept
// for sequence and auto-increment columns. ColumnIDs is taken by value so that the fallback below
// can fill it. Ids with no object are passed over by DeleteObject.
void TQVNLocalCursor::ForgetCounters(TQVNTableData& Table, std::vector<int32_t> ColumnIDs) {
  // A table data that has not read its table yet (a disk table no cursor
  // opened) knows no columns; the cursor's own copy, when it had the table
  // open, does.
  if (ColumnIDs.empty() && Table.Active()) {
    const TQVNFieldDefs& fields = Table.FieldManager().FieldDefs();
    for (int32_t i = 0; i < fields.Count(); ++i) ColumnIDs.push_back(fields.GetFieldDef(i)->ObjectID());
  }
  for (int32_t id : ColumnIDs) FSession.DeleteObject(id);
}

void TQVNLocalCursor::DeleteTable() {
  platform::TCriticalSectionGuard lock(FDatabaseData.CriticalSection());
  const std::vector<int32_t> columns = ColumnObjectIDs();
  TQVNTableData* table = TableDataForStructureChange(QVNErrDeleteTableNotFound, QVNErrDeleteTableNoData);
  // No FreeIfUnused follows the call below, and the table pointer is not used after it.
  ForgetCounters(*table, columns);
  // The table data may free itself with the table.
  table->DeleteTable(this, FIsDesignMode);
}

void TQVNLocalCursor::EmptyTable() {
  platform::TCriticalSectionGuard lock(FDatabaseData.CriticalSection());
  const std::vector<int32_t> columns = ColumnObjectIDs();
  TQVNTableData* table = TableDataForStructureChange(QVNErrEmptyTableNotFound, QVNErrEmptyTableNoData);
  // The counters are dropped before the table is emptied, so they are gone even when emptying
  // fails.
  ForgetCounters(*table, columns);
  // Both paths let go of a disk table data that no cursor uses, and the catch rethrows the
  // original error.
  try {
    table->EmptyTable(this);
  } catch (...) {
    FreeIfUnused(table);
    throw;
  }
  FreeIfUnused(table);
}

void TQVNLocalCursor::RenameTable(std::string_view NewTableName) {
  platform::TCriticalSectionGuard lock(FDatabaseData.CriticalSection());
  TQVNTableData* table = TableDataForStructureChange(QVNErrRenameTableNotFound, QVNErrRenameTableNoData);
  // refuse frees the table data and then throws, so it never returns and the checks below need no
  // else.
  const auto refuse = [&](int32_t Code, std::string_view Message, std::string_view Name) {
    FreeIfUnused(table);
    throw EQVNException(Code, Message, {std::string(Name)});
  };
  // Equal strings are refused outright.
  if (NewTableName == FTableName)
    refuse(QVNErrRenameTableIntoItself, "Cannot rename table '%s' into itself", FTableName);
  // The existence check runs only when SameMetaObjectName tells the two names apart. When it does
  // not, the rename goes ahead without asking whether NewTableName exists.
  if (!SameMetaObjectName(NewTableName, FTableName) && FDatabaseData.TableExists(NewTableName))
    refuse(QVNErrRenameTableExists, "Table %s already exists", NewTableName);
  try {
    table->RenameTable(NewTableName, this);
  } catch (...) {
    FreeIfUnused(table);
    throw;
  }
  FreeIfUnused(table);
  // The cursor takes the new name only after the rename has succeeded; on any error it keeps the
  // old one.
  FTableName = NewTableName;
}

void TQVNLocalCursor::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  // The cursor's field definitions are rebuilt from the table afterwards, so they carry the new
  // name.
  TableData().RenameField(FieldName, NewFieldName);
  InternalInitFieldDefs();
}

// Recopies the index and constraint definitions from the table data after an index change. It then
// selects the current index name again, so the active index is looked up in the fresh copy.
void TQVNLocalCursor::RefreshDefinitionCopies() {
  TQVNTableData& table = TableData();
  FIndexDefs.Assign(table.IndexManager().IndexDefs());
  FConstraintDefs.Assign(table.ConstraintManager().ConstraintDefs());
  SetIndexName(FIndexName);
}

void TQVNLocalCursor::AddIndex(const TQVNIndexDef& IndexDef) {
  // The duplicate check uses the cursor's copy of the index definitions, which
  // RefreshDefinitionCopies keeps in step after each change made through this cursor.
  if (FIndexDefs.GetDefNumberByName(IndexDef.Name()) >= 0)
    throw EQVNException(QVNErrAddIndexExists, "Cannot create index '%s'. Index already exists",
                        {IndexDef.Name()});
  TableData().AddIndex(IndexDef, this);
  RefreshDefinitionCopies();
}

void TQVNLocalCursor::DeleteIndex(std::string_view Name) {
  const TQVNIndexDef* def = FIndexDefs.GetIndexDefByName(Name);
  if (def == nullptr)
    throw EQVNException(QVNErrDeleteIndexNotFound, "Cannot delete index '%s'. Index not found",
                        {std::string(Name)});
  // The object id is read before RefreshDefinitionCopies reassigns FIndexDefs.
  TableData().DeleteIndex(def->ObjectID(), this);
  RefreshDefinitionCopies();
}

void TQVNLocalCursor::DeleteAllIndexes() {
  TableData().DeleteAllIndexes(this);
  RefreshDefinitionCopies();
}

// A name that is a column name stays as it is. A name that is not a column but names a visible
// field becomes the name of the column that field refers to; for example, a visible field "Total"
// with field reference 3 becomes the name of column 3. Any other name passes unchanged, and the
// caller's list is copied, not altered.
TQVNStringList TQVNLocalCursor::TableColumnNames(const TQVNStringList& FieldNamesList) const {
  // An owner names columns as it sees them: an alias stands for its column.
  TQVNStringList names = FieldNamesList;
  for (std::string& name : names) {
    if (FFieldDefs.GetDefNumberByName(name) >= 0) continue;
    const TQVNFieldDef* visible = FVisibleFieldDefs.GetFieldDefByName(name);
    if (visible != nullptr) name = FFieldDefs.GetFieldDef(visible->FieldNoReference())->Name();
  }
  return names;
}

std::string TQVNLocalCursor::FindOrCreateIndex(const TQVNStringList& FieldNamesList,
                                               const TQVNStringList& AscDescList,
                                               const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
  // Names go through TableColumnNames, so aliases find the index on their columns. IsCreated is
  // set by the table data.
  const std::string name = TableData().FindOrCreateIndex(*this, TableColumnNames(FieldNamesList), AscDescList,
                                                         CaseSensitivityList, IsCreated);
  GetIndexDefs();
  return name;
}

bool TQVNLocalCursor::IndexExists(const TQVNStringList& FieldNamesList, const TQVNStringList& AscDescList,
                                  const TQVNStringList& CaseSensitivityList) {
  return TableData().IndexExists(*this, TableColumnNames(FieldNamesList), AscDescList, CaseSensitivityList);
}

void TQVNLocalCursor::LockTableData() {
  // Both this and UnlockTableData fail with the nil-pointer message when the cursor has no table
  // data, so they need an open table and must be called in pairs.
  if (FTableData == nullptr) throw EQVNException(QVNErrLockTableDataNil, SNilPointer);
  FTableData->Lock();
}

void TQVNLocalCursor::UnlockTableData() {
  if (FTableData == nullptr) throw EQVNException(QVNErrUnlockTableDataNil, SNilPointer);
  FTableData->Unlock();
}

void TQVNLocalCursor::BeginBatchUpdate() {
  // Inside a transaction, batch mode is not entered.
  if (!InTransaction()) FBatchUpdate = true;
}

void TQVNLocalCursor::EndBatchUpdate() {
  // Returns at once inside a transaction or when no batch is open; if a transaction began after
  // BeginBatchUpdate, the flag stays set. The flag is cleared before applying, so a failing apply
  // still ends batch mode.
  if (InTransaction() || !FBatchUpdate) return;
  FBatchUpdate = false;
  TableData().ApplyChanges(FSessionID, false);
}

void TQVNLocalCursor::CancelBatchUpdate() {
  // Same rules as EndBatchUpdate, but the batch's changes are cancelled instead of applied.
  if (InTransaction() || !FBatchUpdate) return;
  FBatchUpdate = false;
  TableData().CancelChanges(FSessionID, false);
}

bool TQVNLocalCursor::CheckConstraints(bool ToInsert) {
  // Only EQVNException turns into false; other exceptions pass on to the caller.
  try {
    TableData().CheckRecordBeforeStore(*this, ToInsert);
  } catch (const EQVNException&) {
    return false;
  }
  return true;
}

bool TQVNLocalCursor::IsAnyRecordMatchCondition(std::string_view FieldName, TQVNDataOperator Operator,
                                                const TQVNVariant& Value) {
  TQVNExpression search;
  // The expression built from FieldName, Operator and Value is the search condition, and Locate's
  // result tells whether any record satisfies it.
  search.ParseForIsAnyRecordMatchCondition(this, FieldName, Value, Operator);
  return TableData().Locate(*this, &search);
}

void TQVNCursor::ClearStringFieldsGarbage(uint8_t* RecordBuffer) const {
  // Keeps the string slots of the record buffer free of stale bytes, so two buffers holding the
  // same strings carry the same bytes in those slots. Fields of other types are left alone.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs.GetFieldDef(i);
    if (!IsStringBaseType(def.BaseFieldType())) continue;
    uint8_t* data = RecordBuffer + def.MemoryOffset();
    const auto size = static_cast<size_t>(def.MemoryDataSize());
    // A null string field has its whole slot zeroed.
    if (IsFieldNull(RecordBuffer, i)) {
      std::memset(data, 0, size);
      continue;
    }
    // Everything after the terminating NUL (unit) goes to zero.
    const size_t unit = IsWideStringBaseType(def.BaseFieldType()) ? 2 : 1;
    // end walks the slot one character unit at a time and stops at the first all-zero unit. For
    // wide strings both bytes must be zero, so a character with only one zero byte is not taken as
    // the end.
    size_t end = 0;
    while (end + unit <= size) {
      bool zero = true;
      for (size_t b = 0; b < unit; ++b) zero = zero && data[end + b] == 0;
      if (zero) break;
      end += unit;
    }
    // Everything from end to the end of the slot is zeroed. For example, a narrow 8-byte slot
    // holding a, b, NUL and five other bytes gives end 2 and zeroes bytes 2 to 7. A wide 7-byte
    // slot with no NUL unit gives end 6 and zeroes byte 6 only.
    if (end < size) std::memset(data + end, 0, size - end);
  }
}

}  // namespace qvn
