/*
 * Sets up a table's field, index and constraint definitions on its managers, keeps the list of
 * cursors that have the table open, and carries out record inserts, updates and deletes as ordered
 * steps. Most methods first require all three managers through CheckManagers and hold the table
 * lock. Each change stores the record, keeps the indexes, saves shared counters and applies the
 * session's pages unless it runs in a batch or a transaction. When a step throws, whatever was
 * already done is undone quietly and the session's pages are cancelled before the exception goes
 * on, and RunRecordChange turns a refused store into false.
 */
#include "engine/core/table/table_data.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/base/name_compare.h"
#include "engine/base/scope_guard.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/constraint_manager.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/page_manager.h"

// Structure and bookkeeping of a table and the order of steps of a record
// change; navigation and search live in table_data_navigation.cpp.

namespace qvn {

namespace {

// Session id of structure work done without a cursor.
constexpr int32_t kNoCursorSessionID = -2;

// Gives -2 for a null cursor, so AddIndex, DeleteIndex and EmptyTable can be called without one.
int32_t SessionOf(const TQVNCursorState* Cursor) {
  return Cursor != nullptr ? Cursor->SessionID() : kNoCursorSessionID;
}

// Keeps a cursor's position for a scope and puts it back unless told to keep
// the new one.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TQVNCursorState* Cursor)
      : FCursor(Cursor), FPosition(Cursor != nullptr ? Cursor->SavePosition() : TQVNCursorPosition{}) {}
  // Restores on every exit, exceptions included, so a failed index build still leaves the cursor
  // where it stood. A null cursor was never saved and is left alone.
  ~TPositionKeeper() {
    if (FCursor != nullptr) FCursor->RestorePosition(FPosition);
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TQVNCursorState* FCursor;
  TQVNCursorPosition FPosition;
};

}  // namespace

// One process-wide flag: the paged file keeps it (it closes files between
// operations while it is set); the table engine reads and sets the same one.
void QVNSetDesignTime(bool Value) { SetQVNDesignTime(Value); }

TQVNTableData::TQVNTableData(TQVNDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {}
TQVNTableData::~TQVNTableData() = default;
// A table has no lock of its own: Lock and Unlock go to its database data.
void TQVNTableData::Lock() { FDatabaseData->Lock(); }
void TQVNTableData::Unlock() { FDatabaseData->Unlock(); }

// Throws instead of letting a method dereference a manager that was never attached. The record
// manager is not part of this check.
void TQVNTableData::CheckManagers() const {
  if (FFieldManager == nullptr || FIndexManager == nullptr || FConstraintManager == nullptr)
    throw EQVNException(QVNErrTableManagerMissing, "Table manager missing");
}

// ---- structure ------------------------------------------------------------------

void TQVNTableData::InitFieldDefs(const TQVNFieldDefs& FieldDefs) {
  CheckManagers();
  // Works on a copy so that the caller's definitions keep their object ids, and each field gets a
  // fresh id from the database before the manager takes them.
  TQVNFieldDefs copy;
  copy.Assign(FieldDefs);
  for (int32_t i = 0; i < copy.Count(); ++i)
    copy.GetFieldDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
  FFieldManager->FieldDefs().Assign(copy);
  // Offsets and starting auto-increment values are recomputed here because they depend on the
  // fields just assigned.
  FFieldManager->RecalcFieldOffsets();
  FFieldManager->InitLastAutoIncValues();
}

void TQVNTableData::InitIndexDefs(const TQVNIndexDefs& IndexDefs) {
  CheckManagers();
  TQVNIndexDefs copy;
  copy.Assign(IndexDefs);
  // Each index gets a fresh object id on the copy, as the fields do.
  for (int32_t i = 0; i < copy.Count(); ++i)
    copy.GetIndexDef(i)->SetObjectID(FDatabaseData->GetNewObjectId());
  FIndexManager->CreateIndexDefs(copy);
}

void TQVNTableData::InitConstraintDefs(const TQVNConstraintDefs& ConstraintDefs) {
  CheckManagers();
  TQVNConstraintDefs copy;
  copy.Assign(ConstraintDefs);
  for (int32_t i = 0; i < copy.Count(); ++i) {
    TQVNConstraintDef& def = *copy.GetConstraintDef(i);
    // Only primary key, unique, not-null and check constraints are accepted. Any other kind throws
    // while only the copy has been touched, so the manager keeps its old definitions.
    switch (def.ConstraintType()) {
      case ctPK:
      case ctUnique:
      case ctNotNull:
      case ctCheck:
        break;
      default:
        throw EQVNException(QVNErrConstraintKindNotImplemented, "Not implemented yet");
    }
    def.SetObjectID(FDatabaseData->GetNewObjectId());
    def.SetTableName(FTableName);
  }
  FConstraintManager->ConstraintDefs().Assign(copy);
  // Object ids are linked and automatic names are filled on the definitions just assigned.
  FConstraintManager->LinkObjectIds();
  FConstraintManager->FillConstraintAutoNames();
}

void TQVNTableData::InitCursorRecordLayout(TQVNCursorState& Cursor) {
  CheckManagers();
  const TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  // At design time a table with no fields is allowed, and its field values then start at offset 0.
  if (fields.Count() == 0 && !QVNDesignTime())
    throw EQVNException(QVNErrTableWithoutFields, "Error creating table - no fields were specified");
  Cursor.FFieldValuesOffset = fields.Count() > 0 ? fields.GetFieldDef(0)->MemoryOffset() : 0;
  Cursor.FRecordSize = FFieldManager->MemoryRecordSize();
}

void TQVNTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  // Inside a transaction the session's pages are left for the transaction to apply or cancel.
  // Without a page manager there is nothing to do.
  if (!InTransaction && FPageManager != nullptr) FPageManager->ApplyChanges(SessionID);
}

void TQVNTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  if (!InTransaction && FPageManager != nullptr) FPageManager->CancelChanges(SessionID);
}

void TQVNTableData::DeleteTable(TQVNCursorState*, bool DesignMode) {
  // Only the check is done here: it refuses while any cursor has the table open, unless in design
  // mode. DeleteTableAndFree does the freeing.
  if (!DesignMode && !FCursorList.empty())
    throw EQVNException(QVNErrDeleteOpenTable, "Cannot delete table '%s'. Table is open by another dataset",
                        {FTableName});
}

void TQVNTableData::EmptyTable(TQVNCursorState* Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  // Auto-increment values are reset before the indexes are emptied. The cursor only supplies the
  // session, which is -2 when the cursor is null.
  FFieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(SessionOf(Cursor));
}

void TQVNTableData::RenameTable(std::string_view NewTableName, TQVNCursorState*) {
  // Any registered cursor blocks the rename; the cursor argument is not consulted.
  if (!FCursorList.empty())
    throw EQVNException(QVNErrRenameOpenTable, "Cannot rename table '%s'. Table is open by another dataset",
                        {FTableName});
  FTableName = NewTableName;
}

void TQVNTableData::OpenTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  // A cursor is registered once however often it opens the table, so one CloseTable removes it.
  if (std::find(FCursorList.begin(), FCursorList.end(), &Cursor) == FCursorList.end())
    FCursorList.push_back(&Cursor);
}

void TQVNTableData::CloseTable(TQVNCursorState& Cursor) {
  TQVNTableDataLock lock(*this);
  std::erase(FCursorList, &Cursor);
}

void TQVNTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  const TQVNFieldDef* field = fields.GetFieldDefByName(FieldName);
  if (field == nullptr)
    throw EQVNException(QVNErrRenameFieldNotFound, "Field '%s' not found", {std::string(FieldName)});
  const TQVNFieldDef* other = fields.GetFieldDefByName(NewFieldName);
  // A new name that already finds this same field is allowed; only a different field with that
  // name is refused.
  if (other != nullptr && other != field)
    throw EQVNException(QVNErrRenameFieldExists, "Cannot rename field '%s'. Field '%s' already exists",
                        {std::string(FieldName), std::string(NewFieldName)});
  // The list finds columns by name, so it is rebuilt with the new one.
  TQVNFieldDefs renamed;
  renamed.Assign(fields);
  renamed.GetFieldDef(fields.GetDefNumberByName(FieldName))->SetName(NewFieldName);
  fields.Assign(renamed);
  // Offsets are recomputed for the rebuilt list before the indexes, and then the constraints,
  // learn the new name.
  FFieldManager->RecalcFieldOffsets();
  FIndexManager->RenameField(FieldName, NewFieldName);
  // The constraints name their columns too; a stale name would no longer
  // link when the table opens again.
  TQVNConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    TQVNConstraintDef& def = *constraints.GetConstraintDef(i);
    if (def.ConstraintType() == ctNotNull || def.ConstraintType() == ctCheck) {
      auto& column = static_cast<TQVNColumnConstraintDef&>(def);
      if (QVNSameName(column.ColumnName(), FieldName)) column.SetColumnName(NewFieldName);
    } else if (def.ConstraintType() == ctPK || def.ConstraintType() == ctUnique) {
      // Primary key and unique constraints hold a list of columns: it is copied, every matching
      // name is changed, and the list is set back whole.
      auto& unique = static_cast<TQVNConstraintDefUnique&>(def);
      std::vector<TQVNConstraintColumn> columns = unique.Columns();
      for (TQVNConstraintColumn& column : columns)
        if (QVNSameName(column.ColumnName, FieldName)) column.ColumnName = std::string(NewFieldName);
      unique.SetColumns(std::move(columns));
    }
  }
}

void TQVNTableData::AddIndex(const TQVNIndexDef& IndexDef, TQVNCursorState* Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  TPositionKeeper keep(Cursor);
  const int32_t id = FIndexManager->CreateIndex(Cursor, IndexDef);
  // A temporary index, or any index made through a temporary cursor, gets no constraint.
  if (IndexDef.Temporary() || (Cursor != nullptr && Cursor->FTemporary)) return;
  try {
    FConstraintManager->AddConstraintFromIndex(
        *static_cast<TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(id)));
  } catch (...) {
    // An index without the constraint it implies is not left behind.
    QVNUndoQuietly([&] { FIndexManager->DropIndex(SessionOf(Cursor), id); });
    throw;
  }
}

void TQVNTableData::DeleteIndex(int32_t IndexID, TQVNCursorState* Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  const auto* def = static_cast<const TQVNIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  // The constraint is removed before the index is dropped. An unknown id, a temporary index or a
  // temporary cursor skips the constraint step, and the drop is still attempted.
  if (def != nullptr && !def->Temporary() && !(Cursor != nullptr && Cursor->FTemporary))
    FConstraintManager->DeleteConstraintForIndexID(IndexID);
  FIndexManager->DropIndex(SessionOf(Cursor), IndexID);
}

int64_t TQVNTableData::LastAutoincValue(int32_t, TQVNSessionSequenceStore*) { return 0; }

// Rolling back a session only rebuilds the temporary indexes of that session's cursors.
void TQVNTableData::Rollback(int32_t SessionID) { RebuildTemporaryIndexes(SessionID); }

// ---- BLOBs --------------------------------------------------------------------------

std::unique_ptr<TQVNStream> TQVNTableData::InternalCreateBlobStream(TQVNCursorState&, bool, int32_t,
                                                                    TQVNBlobOpenMode) {
  throw EQVNException(QVNErrBlobStreamNotImplemented, "Not implemented yet");
}

void TQVNTableData::ClearBlobsCacheInRecordBuffer(uint8_t*) {}
void TQVNTableData::WriteBLOBFieldToRecordBuffer(TQVNCursorState&, int32_t, TQVNStream&) {}
void TQVNTableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) {}

void TQVNTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  CheckManagers();
  // Nothing is walked when the table has no BLOB columns; otherwise each BLOB column is cleared by
  // its number.
  if (!FFieldManager->BlobFieldsPresent()) return;
  const TQVNFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

// ---- indexes and constraints ----------------------------------------------------

void TQVNTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  FIndexManager->EmptyIndex(SessionID, IndexID);
}

void TQVNTableData::EmptyAllIndexes(int32_t SessionID) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  FIndexManager->EmptyAllIndexes(SessionID);
}

void TQVNTableData::DeleteAllIndexes(TQVNCursorState* Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  // The first definition is taken each time, so the loop relies on each DeleteIndex to shrink the
  // list. Constraints of non-temporary indexes go with them.
  while (FIndexManager->IndexDefs().Count() > 0)
    DeleteIndex(FIndexManager->IndexDefs().GetIndexDef(0)->ObjectID(), Cursor);
}

std::string TQVNTableData::FindOrCreateIndex(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                                             const TQVNStringList& AscDescList,
                                             const TQVNStringList& CaseSensitivityList, bool& IsCreated) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  // The cursor's position is restored on leaving, whether the index was found, built or failed.
  TPositionKeeper keep(&Cursor);
  try {
    const int32_t id =
        FIndexManager->FindOrCreateIndex(Cursor, FieldNamesList, IsCreated, CaseSensitivityList, AscDescList);
    const TQVNMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
    if (def == nullptr) throw EQVNException(QVNErrIndexIDNotFound, "Cannot find index by ID = %d", {id});
    // The name is copied before ApplyChanges. Any exception, including an id that finds no
    // definition, cancels the session's changes before going on.
    std::string name = def->Name();
    ApplyChanges(Cursor.SessionID(), Cursor.InTransaction());
    return name;
  } catch (...) {
    CancelChanges(Cursor.SessionID(), Cursor.InTransaction());
    throw;
  }
}

bool TQVNTableData::IndexExists(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                                const TQVNStringList& AscDescList,
                                const TQVNStringList& CaseSensitivityList) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  return FIndexManager->IsIndexExists(FieldNamesList, AscDescList, Cursor.SessionID(), CaseSensitivityList);
}

bool TQVNTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID,
                                             const uint8_t* NewRecordBuffer, const uint8_t* OldRecordBuffer,
                                             bool ToInsert, const TQVNPageItemID&) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  // With no record manager or no records there is nothing to clash with, so there is no violation.
  // An insert asks whether the new record fits the index; an update asks with both the edited and
  // the new record.
  if (FRecordManager == nullptr || FRecordManager->RecordCount() == 0) return false;
  TQVNIndex& index = FIndexManager->OpenIndex(IndexID);
  return ToInsert ? !index.CanInsertRecord(SessionID, NewRecordBuffer)
                  : !index.CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

void TQVNTableData::RebuildTemporaryIndexes(int32_t SessionID) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  for (TQVNCursorState* cursor : FCursorList) {
    // Only cursors of the given session are synchronized, and whether anything changed is not
    // used.
    if (cursor->SessionID() != SessionID) continue;
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(*cursor, changed);
  }
}

void TQVNTableData::CheckRecordBeforeStore(TQVNCursorState& Cursor, bool ToInsert) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  // Declared constraints are checked first, then the unique and primary indexes that no constraint
  // stands for.
  FConstraintManager->CheckConstraints(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, true, true,
                                       Cursor.FCurrentRecordID, ToInsert, Cursor.FEditRecordBuffer);
  // A unique index made without a constraint still refuses duplicates.
  const TQVNConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
  const auto covered = [&constraints](int32_t IndexID) {
    for (int32_t i = 0; i < constraints.Count(); ++i) {
      const TQVNConstraintDef& def = *constraints.GetConstraintDef(i);
      if ((def.ConstraintType() == ctPK || def.ConstraintType() == ctUnique) &&
          static_cast<const TQVNConstraintDefUnique&>(def).IndexObjectID() == IndexID)
        return true;
    }
    return false;
  };
  const TQVNIndexDefs& indexes = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVNIndexDef& def = *indexes.GetIndexDef(i);
    // Example: a unique index whose id no unique constraint names is checked here. One whose id a
    // primary key or unique constraint names was checked above and is skipped, as is any index
    // that is neither unique nor primary.
    if ((!def.Unique() && !def.Primary()) || covered(def.ObjectID())) continue;
    if (IsUniqueConstraintFailed(Cursor.SessionID(), def.ObjectID(), Cursor.FCurrentRecordBuffer,
                                 Cursor.FEditRecordBuffer, ToInsert, Cursor.FCurrentRecordID))
      throw EQVNException(QVNErrUniqueDuplicate, "Constraint unique '%s' violated. Duplicate found.",
                          {def.Name()});
  }
}

// ---- record changes ----------------------------------------------------------------

bool TQVNTableData::AcceptsCurrentRecord(TQVNCursorState& Cursor) {
  return IsRecordAccepted(Cursor, Cursor.FCurrentRecordBuffer);
}

bool TQVNTableData::RunRecordChange(void (TQVNTableData::*Steps)(TQVNCursorState&), TQVNCursorState& Cursor) {
  // Only a refused store becomes false; every other exception passes through to the caller.
  try {
    (this->*Steps)(Cursor);
  } catch (const TRecordChangeRefused&) {
    return false;
  }
  return true;
}

void TQVNTableData::BuildTable(TQVNCursorState& Cursor, const TQVNFieldDefs& FieldDefs,
                               const TQVNIndexDefs& IndexDefs, const TQVNConstraintDefs& ConstraintDefs) {
  // Definitions are set in the order fields, record manager, indexes, constraints. Only the index
  // build and the apply sit in the try, so only their failure cancels the session's changes.
  InitFieldDefs(FieldDefs);
  CreateRecordManager();
  InitIndexDefs(IndexDefs);
  InitConstraintDefs(ConstraintDefs);
  try {
    FIndexManager->CreateIndexesByIndexDefs(&Cursor);
    ApplyChanges(Cursor.SessionID(), Cursor.InTransaction());
  } catch (...) {
    CancelChanges(Cursor.SessionID(), Cursor.InTransaction());
    throw;
  }
}

void TQVNTableData::DeleteTableAndFree(TQVNCursorState* Cursor, bool DesignMode) {
  // The database's lock, not the table's: it is held past this object's end.
  TQVNDatabaseData* database = FDatabaseData;
  platform::TCriticalSectionGuard lock(database->CriticalSection());
  TQVNTableData::DeleteTable(Cursor, DesignMode);
  // The table data is freed only once no cursor has it open, and nothing of this object is used
  // after FreeTableData.
  if (FCursorList.empty()) database->FreeTableData(this);
}

void TQVNTableData::StoreNewRecord(TQVNCursorState& Cursor) {
  TQVNPageItemID id;
  // A store that refuses throws TRecordChangeRefused, which RunRecordChange turns into false.
  if (!FRecordManager->AddRecord(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, id))
    throw TRecordChangeRefused();
  Cursor.FCurrentRecordID = id;
  // The new id goes into the record's bookmark only when the record has a bookmark area.
  if (Cursor.FBookmarkOffset > 0)
    TQVNCursorState::WriteBookmarkRecordID(Cursor.FCurrentRecordBuffer, Cursor.FBookmarkOffset, id);
}

void TQVNTableData::StoreUpdatedRecord(TQVNCursorState& Cursor) {
  if (!FRecordManager->UpdateRecord(Cursor.SessionID(), Cursor.FCurrentRecordBuffer, Cursor.FCurrentRecordID))
    throw TRecordChangeRefused();
}

void TQVNTableData::RemoveStoredRecord(TQVNCursorState& Cursor) {
  if (!FRecordManager->DeleteRecord(Cursor.SessionID(), Cursor.FCurrentRecordID))
    throw TRecordChangeRefused();
}

void TQVNTableData::UndoRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change,
                                     const uint8_t* OldRecordBuffer) {
  switch (Change) {
    case rcInsert:
      FRecordManager->DeleteRecord(Cursor.SessionID(), Cursor.FCurrentRecordID);
      break;
    case rcUpdate:
      FRecordManager->UpdateRecord(Cursor.SessionID(), OldRecordBuffer, Cursor.FCurrentRecordID);
      break;
    // A deleted record is not put back in the store here. What follows in TakeBackRecordChange is
    // the cancel of the session's changes.
    case rcDelete:
      break;
  }
}

void TQVNTableData::TakeBackRecordChange(TQVNCursorState& Cursor, TQVNRecordChange Change, bool Stored,
                                         const uint8_t* OldRecordBuffer) {
  // The record is undone only if it reached the store, while the cancel runs in every case. Each
  // step runs quietly, so the caller's rethrow carries the first error.
  if (Stored) QVNUndoQuietly([&] { UndoRecordChange(Cursor, Change, OldRecordBuffer); });
  // The session's pages of this change (index and record pages, BLOBs) go
  // too, so that no later commit publishes them.
  QVNUndoQuietly([&] { CancelChanges(Cursor.SessionID(), Cursor.InTransaction()); });
}

void TQVNTableData::KeepBitmap(TQVNCursorState& Cursor, bool WasCurrent, bool Visible) {
  TQVNRecordBitmap* bitmap = Cursor.FRecordBitmap.get();
  if (bitmap == nullptr || !bitmap->Active()) return;
  // Positions in an index move with every change: an index-based bitmap is
  // left outdated and rebuilt when next used.
  if (bitmap->IndexBased()) return;
  // A bitmap that is not index-based shows or hides the record's id directly. If it was current
  // before the change, it is stamped with the table's new state so that it stays current.
  if (Visible)
    bitmap->ShowRecord(Cursor.FCurrentRecordID);
  else
    bitmap->HideRecord(Cursor.FCurrentRecordID);
  if (WasCurrent) bitmap->SetTableState(CurrentTableState());
}

namespace {

bool BitmapCurrent(const TQVNCursorState& Cursor) {
  // A bitmap counts as current only when it is active and not outdated, and only then does
  // KeepBitmap stamp it after the change.
  return Cursor.FRecordBitmap != nullptr && Cursor.FRecordBitmap->Active() &&
         !Cursor.FRecordBitmap->Outdated();
}

}  // namespace

void TQVNTableData::PrepareMultiUserChange(TQVNCursorState& Cursor, bool ReloadCounters) {
  // Only a multi-user database needs this. Updates and deletes reload the shared counters first;
  // inserts do not.
  if (!FDatabaseData->MultiUser()) return;
  if (ReloadCounters) ReloadSharedCounters(Cursor);
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
}

void TQVNTableData::InsertRecordSteps(TQVNCursorState& Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  const int32_t session = Cursor.SessionID();
  PrepareMultiUserChange(Cursor, false);
  // Taken before the change, so that KeepBitmap knows afterwards whether to stamp the bitmap.
  const bool wasCurrent = BitmapCurrent(Cursor);
  const TQVNCursorPosition start = Cursor.SavePosition();
  bool indexed = false;
  try {
    // No record id until the store gives one: a store that fails after
    // adding the record still leaves its id for taking it back.
    Cursor.FCurrentRecordID = TQVNPageItemID{};
    // Order of steps: BLOBs, record store, index entries, shared counters, then the apply unless
    // the cursor is in a batch update.
    WriteRecordBLOBs(Cursor, true);
    StoreNewRecord(Cursor);
    FIndexManager->InsertRecord(Cursor);
    indexed = true;
    SaveSharedCounters(Cursor);
    if (!Cursor.FBatchUpdate) ApplyChanges(session, Cursor.InTransaction());
  } catch (...) {
    // Index entries are removed only once InsertRecord has returned. The record is taken back only
    // if the store gave it an id: a store refused before giving one leaves the empty id, and only
    // the cancel runs.
    if (indexed) QVNUndoQuietly([&] { FIndexManager->DeleteRecord(Cursor); });
    TakeBackRecordChange(Cursor, rcInsert, Cursor.FCurrentRecordID != TQVNPageItemID{}, nullptr);
    Cursor.RestorePosition(start);
    throw;
  }
  // Replaced BLOBs are released, the bitmap kept and the first and last flags cleared only after
  // the change has succeeded.
  ReleaseReplacedBLOBs(rcInsert, nullptr, Cursor.FCurrentRecordBuffer);
  KeepBitmap(Cursor, wasCurrent, !Cursor.IsRestricted() || AcceptsCurrentRecord(Cursor));
  Cursor.FFirstPosition = false;
  Cursor.FLastPosition = false;
}

void TQVNTableData::UpdateRecordSteps(TQVNCursorState& Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  const int32_t session = Cursor.SessionID();
  PrepareMultiUserChange(Cursor, true);
  const bool wasCurrent = BitmapCurrent(Cursor);
  // The old record as it stands in the store, for taking the change back.
  std::vector<uint8_t> old(Cursor.FEditRecordBuffer,
                           Cursor.FEditRecordBuffer + std::max(FFieldManager->MemoryRecordSize(), 0));
  bool beforeDone = false;
  bool stored = false;
  bool afterStarted = false;
  bool afterDone = false;
  try {
    // Index upkeep runs in two phases around the store: true before it, false after it.
    FIndexManager->UpdateRecord(Cursor, true);
    beforeDone = true;
    WriteRecordBLOBs(Cursor, false);
    // A store that fails may have half-written the record: it goes back too.
    stored = true;
    StoreUpdatedRecord(Cursor);
    afterStarted = true;
    FIndexManager->UpdateRecord(Cursor, false);
    afterDone = true;
    SaveSharedCounters(Cursor);
    if (!Cursor.FBatchUpdate) ApplyChanges(session, Cursor.InTransaction());
  } catch (...) {
    // A phase of the index upkeep that fails puts every index back itself.
    if (afterDone || (beforeDone && !afterStarted))
      QVNUndoQuietly([&] { FIndexManager->UndoUpdateRecord(Cursor, afterDone); });
    TakeBackRecordChange(Cursor, rcUpdate, stored, old.data());
    throw;
  }
  ReleaseReplacedBLOBs(rcUpdate, old.data(), Cursor.FCurrentRecordBuffer);
  KeepBitmap(Cursor, wasCurrent, !Cursor.IsRestricted() || AcceptsCurrentRecord(Cursor));
  Cursor.FFirstPosition = false;
  Cursor.FLastPosition = false;
}

void TQVNTableData::DeleteRecordSteps(TQVNCursorState& Cursor) {
  CheckManagers();
  TQVNTableDataLock lock(*this);
  const int32_t session = Cursor.SessionID();
  PrepareMultiUserChange(Cursor, true);
  const bool wasCurrent = BitmapCurrent(Cursor);
  const TQVNPageItemID deletedID = Cursor.FCurrentRecordID;
  const size_t recordSize = static_cast<size_t>(std::max(FFieldManager->MemoryRecordSize(), 0));
  // Where the cursor stands afterwards: the next record, else the previous
  // one, else a first position. The search moves the cursor; its position
  // and record come back before the delete.
  const TQVNCursorPosition start = Cursor.SavePosition();
  std::vector<uint8_t> record(Cursor.FCurrentRecordBuffer, Cursor.FCurrentRecordBuffer + recordSize);
  TQVNCursorPosition after;
  bool found = false;
  // Example: deleting the last record finds no next one, so the cursor goes back and looks for the
  // prior one. Deleting the only record finds neither, and found stays false.
  if (GetRecordBuffer(Cursor, grmNext) == grrOK) {
    after = Cursor.SavePosition();
    found = true;
  } else {
    Cursor.RestorePosition(start);
    if (GetRecordBuffer(Cursor, grmPrior) == grrOK) {
      after = Cursor.SavePosition();
      found = true;
    }
  }
  Cursor.RestorePosition(start);
  std::copy(record.begin(), record.end(), Cursor.FCurrentRecordBuffer);

  bool indexed = false;
  bool stored = false;
  try {
    // Order of steps: BLOBs, index entries, record store, shared counters, then the apply.
    DeleteRecordBLOBs(Cursor);
    FIndexManager->DeleteRecord(Cursor);
    indexed = true;
    // The index upkeep read the stored record into the cursor: that is what
    // goes back should a later step fail.
    std::copy(Cursor.FCurrentRecordBuffer, Cursor.FCurrentRecordBuffer + recordSize, record.begin());
    stored = true;  // a delete that fails half-way is taken back too
    RemoveStoredRecord(Cursor);
    SaveSharedCounters(Cursor);
    // A batch update applies its changes once, at its end, deletes included.
    if (!Cursor.FBatchUpdate) ApplyChanges(session, Cursor.InTransaction());
  } catch (...) {
    // After a store delete that fails, the undo for deletes changes nothing in the store. The
    // index entries are then inserted again from the cursor's record, and the session's changes
    // are cancelled.
    if (stored) QVNUndoQuietly([&] { UndoRecordChange(Cursor, rcDelete, record.data()); });
    if (indexed) QVNUndoQuietly([&] { FIndexManager->InsertRecord(Cursor); });
    TakeBackRecordChange(Cursor, rcDelete, false, record.data());
    throw;
  }
  // The deleted record's BLOBs are released only after the delete has succeeded.
  ReleaseReplacedBLOBs(rcDelete, record.data(), nullptr);
  TQVNRecordBitmap* bitmap = Cursor.FRecordBitmap.get();
  if (bitmap != nullptr && bitmap->Active() && !bitmap->IndexBased()) {
    bitmap->HideRecord(deletedID);
    // Unlike insert and update, the stamp is skipped when the cursor has distinct fields.
    if (wasCurrent && Cursor.FDistinctFieldCount == 0) bitmap->SetTableState(CurrentTableState());
  }
  // The cursor moves to the record found beforehand and reads it again; with none found, it takes
  // a first position.
  if (found) {
    Cursor.RestorePosition(after);
    GetRecordBuffer(Cursor, grmCurrent);
  } else {
    Cursor.SetFirstPosition();
  }
}

}  // namespace qvn
