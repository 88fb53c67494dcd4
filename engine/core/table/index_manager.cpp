/*
 * Keeps a table's index definitions together with the open index objects built from them, and
 * routes every record change through all the indexes. The definitions are the lasting list, and
 * they are saved without the temporary ones. Open indexes are made on demand by OpenIndex and
 * found again by object id. Any call that replaces or edits the definitions clears the open
 * indexes so they are rebuilt from the new definitions. Inserts, deletes and updates walk the
 * definitions in order. When one index throws, the indexes already changed are put back in reverse
 * order before the error is rethrown. Each change also moves on the definition's table state and
 * copies its root page; SynchronizeTemporaryIndexes compares that state with the record manager's
 * to find temporary indexes that need rebuilding.
 */
#include "engine/core/table/index_manager.h"

#include <algorithm>
#include <vector>

#include "engine/base/scope_guard.h"
#include "engine/btree/record_index.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/record_manager.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/table_data.h"
#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "platform/os/guid.h"
#include "platform/os/sys_errors.h"

namespace qvn {

namespace {

// A record as an index sees it: lets the upkeep put entries back for a
// record other than the cursor's current one.
class TRecordView : public TQVNIndexCursor {
 public:
  // The view holds only pointers, so the buffers and the id it is given must outlive it.
  TRecordView(int32_t SessionID, const TQVNPageItemID& RecordID, const uint8_t* Current, const uint8_t* Edit)
      : FSessionID(SessionID), FRecordID(RecordID), FCurrent(Current), FEdit(Edit) {}
  int32_t SessionID() const override { return FSessionID; }
  TQVNPageItemID CurrentRecordID() const override { return FRecordID; }
  const uint8_t* CurrentRecordBuffer() const override { return FCurrent; }
  const uint8_t* EditRecordBuffer() const override { return FEdit; }

 private:
  int32_t FSessionID;
  TQVNPageItemID FRecordID;
  const uint8_t* FCurrent;
  const uint8_t* FEdit;
};

// How many GUIDs a temporary index name may try before giving up; a clash
// is already next to impossible.
constexpr int kTemporaryNameTries = 100;

// The reverse of an update of the cursor's record: the new record as the
// edited one, the old as the current one. Its "before" phase takes out the
// new entry, its "after" phase files the old one again.
TRecordView ReverseView(const TQVNCursorState& Cursor) {
  // Only the two buffers trade places; the record id stays the cursor's.
  return TRecordView(Cursor.SessionID(), Cursor.CurrentRecordID(), Cursor.EditRecordBuffer(),
                     Cursor.CurrentRecordBuffer());
}

}  // namespace

// With RemoveNewEntry false, only the "after" phase runs, which files the old entry again. That is
// the right undo when the new entry was never filed. The table state is not moved on, but the root
// page is still copied.
void TQVNBaseIndexManager::ReverseUpdate(TQVNIndex& Index, TQVNIndexDef& ListDef, TQVNIndexCursor& Reverse,
                                         bool RemoveNewEntry) {
  if (RemoveNewEntry) Index.UpdateRecord(Reverse, true);
  Index.UpdateRecord(Reverse, false);
  NoteIndexChanged(ListDef, Index, false);
}

// The temporary page manager may be null; GetPageManager then uses the table's own page manager.
TQVNBaseIndexManager::TQVNBaseIndexManager(TQVNTableData* TableData, TQVNPageManager* TempPageManager)
    : FTableData(TableData),
      FIndexDefs(std::make_unique<TQVNIndexDefs>()),
      FTemporaryPageManager(TempPageManager) {}

TQVNBaseIndexManager::~TQVNBaseIndexManager() = default;

// A temporary index uses the temporary page manager when there is one. Every other index uses the
// table's page manager, and having neither is an error.
TQVNPageManager& TQVNBaseIndexManager::GetPageManager(const TQVNIndexDef& IndexDef) {
  TQVNPageManager* pages = IndexDef.Temporary() && FTemporaryPageManager != nullptr
                               ? FTemporaryPageManager
                               : FTableData->PageManager();
  if (pages == nullptr) throw EQVNException(QVNErrTableManagerMissing, "Table manager missing");
  return *pages;
}

TQVNBaseRecordManager& TQVNBaseIndexManager::GetRecordManager() { return FTableData->RecordManager(); }

const TQVNFieldDefs& TQVNBaseIndexManager::GetFieldDefs() { return FTableData->FieldManager().FieldDefs(); }

void TQVNBaseIndexManager::LoadMetadata(TQVNMetadataReader& Stream) {
  // Open indexes carry copies of the old definitions, so they are dropped before the new
  // definitions are read.
  FOpenIndexList.clear();
  FIndexDefs->LoadFromStream(Stream);
}

void TQVNBaseIndexManager::SaveMetadata(TQVNMetadataWriter& Stream) const {
  // Only definitions that are not temporary go into the copy that is written, because temporary
  // indexes belong to a session and are never stored with the table.
  TQVNIndexDefs stored;
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    const TQVNIndexDef* def = FIndexDefs->GetIndexDef(i);
    if (!def->Temporary()) stored.AddCreated()->Assign(*def);
  }
  stored.SaveToStream(Stream);
}

void TQVNBaseIndexManager::CreateIndexDefs(const TQVNIndexDefs& IndexDefs) {
  FOpenIndexList.clear();
  FIndexDefs->Assign(IndexDefs);
}

int32_t TQVNBaseIndexManager::FindIndex(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                                        int32_t SessionID, const TQVNStringList& CaseSensitivityList) const {
  return FIndexDefs->FindIndex(&FieldNames, &AscDescList, FTableData->FieldManager().FieldDefs(), SessionID,
                               &CaseSensitivityList);
}

bool TQVNBaseIndexManager::IsIndexExists(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                                         int32_t SessionID, const TQVNStringList& CaseSensitivityList) const {
  // FindIndex answers -1 when no definition matches.
  return FindIndex(FieldNames, AscDescList, SessionID, CaseSensitivityList) != -1;
}

int32_t TQVNBaseIndexManager::CreateTemporaryIndex(TQVNCursorState& Cursor,
                                                   const TQVNStringList& FieldNamesList,
                                                   const TQVNStringList& CaseSensitivityList,
                                                   const TQVNStringList& AscDescList) {
  TQVNIndexDef def;
  std::string name;
  // Each attempt tries a new GUID-based name. After 100 names that are all already in use, the
  // call throws rather than looping forever.
  for (int attempt = 0;; ++attempt) {
    if (attempt == kTemporaryNameTries)
      throw EQVNException(QVNErrTemporaryIndexName, "Cannot name a temporary index");
    name = std::string(TemporaryIndexPrefix) + platform::GUIDToString(platform::CreateGUID());
    if (FIndexDefs->GetIndexDefByName(name) == nullptr) break;
  }
  def.SetName(name);
  def.SetIndexType(itBTree);
  def.SetTemporary(true);
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  def.SetSessionID(Cursor.SessionID());
  // The index records the record manager's current state, so SynchronizeTemporaryIndexes does not
  // rebuild it again straight after creation.
  def.SetTableState(GetRecordManager().TableState());
  return CreateIndex(&Cursor, def);
}

int32_t TQVNBaseIndexManager::FindOrCreateIndex(TQVNCursorState& Cursor, const TQVNStringList& FieldNamesList,
                                                bool& IsCreated, const TQVNStringList& CaseSensitivityList,
                                                const TQVNStringList& AscDescList) {
  IsCreated = false;
  const int32_t found = FindIndex(FieldNamesList, AscDescList, Cursor.SessionID(), CaseSensitivityList);
  if (found != -1) return found;
  // IsCreated tells the caller that a new temporary index was made rather than an existing one
  // found.
  IsCreated = true;
  return CreateTemporaryIndex(Cursor, FieldNamesList, CaseSensitivityList, AscDescList);
}

std::unique_ptr<TQVNIndex> TQVNBaseIndexManager::NewIndex(const TQVNIndexDef&) {
  return std::make_unique<TQVNBTreeRecordIndex>(this);
}

int32_t TQVNBaseIndexManager::CreateIndex(TQVNCursorState* Cursor, const TQVNIndexDef& IndexDef) {
  // The id is drawn from the database-wide counter first. If the build then fails, the definition
  // is removed again, but that id is not given back.
  const int32_t id = FTableData->DatabaseData()->GetNewObjectId();
  TQVNIndexDef* listed = FIndexDefs->AddCreated();
  listed->Assign(IndexDef);
  listed->SetObjectID(id);
  try {
    std::unique_ptr<TQVNIndex> index = NewIndex(*listed);
    index->CreateIndex(Cursor, *listed);
    FOpenIndexList.push_back(std::move(index));
  } catch (...) {
    FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(id));
    throw;
  }
  return id;
}

void TQVNBaseIndexManager::CreateIndexesByIndexDefs(TQVNCursorState* Cursor) {
  // The definitions keep the object ids they were given with the table
  // (constraints refer to them); only their B-trees are built here.
  FOpenIndexList.clear();
  // If one build throws, the indexes built before it stay open.
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
    std::unique_ptr<TQVNIndex> index = NewIndex(def);
    index->CreateIndex(Cursor, def);
    FOpenIndexList.push_back(std::move(index));
  }
}

TQVNIndexDef& TQVNBaseIndexManager::CheckedIndexDef(int32_t IndexID) const {
  auto* def = static_cast<TQVNIndexDef*>(FIndexDefs->GetDefByObjectId(IndexID));
  if (def == nullptr) throw EQVNException(QVNErrIndexNotFound, "Index not found");
  return *def;
}

// The returned reference points at the heap object, not at the vector slot, so later additions to
// the list do not move it. CloseIndex or a clear of the list destroys it.
TQVNIndex& TQVNBaseIndexManager::OpenIndex(int32_t IndexID) {
  if (TQVNIndex* open = FindOpenIndex(IndexID)) return *open;
  TQVNIndexDef& def = CheckedIndexDef(IndexID);
  std::unique_ptr<TQVNIndex> index = NewIndex(def);
  index->OpenIndex(def);
  FOpenIndexList.push_back(std::move(index));
  return *FOpenIndexList.back();
}

TQVNIndex* TQVNBaseIndexManager::FindOpenIndex(int32_t IndexID) {
  for (auto& index : FOpenIndexList)
    if (index->IndexDef().ObjectID() == IndexID) return index.get();
  return nullptr;
}

void TQVNBaseIndexManager::CloseIndex(int32_t IndexID) {
  std::erase_if(FOpenIndexList,
                [IndexID](const auto& Index) { return Index->IndexDef().ObjectID() == IndexID; });
}

void TQVNBaseIndexManager::DropIndex(int32_t SessionID, int32_t IndexID) {
  // Checking the definition first means an unknown id throws before anything is opened. Pages are
  // dropped through the open index, and the definition is deleted last.
  CheckedIndexDef(IndexID);
  OpenIndex(IndexID).DropIndex(SessionID);
  CloseIndex(IndexID);
  FIndexDefs->Delete(FIndexDefs->GetDefNumberByObjectId(IndexID));
}

void TQVNBaseIndexManager::DropAllIndexes(int32_t SessionID) {
  while (FIndexDefs->Count() > 0) DropIndex(SessionID, FIndexDefs->GetIndexDef(0)->ObjectID());
}

void TQVNBaseIndexManager::DropTemporaryIndexes(int32_t SessionID) {
  // Walking backwards keeps the earlier positions valid while DropIndex removes entries from the
  // list.
  for (int32_t i = FIndexDefs->Count() - 1; i >= 0; --i) {
    const TQVNIndexDef* def = FIndexDefs->GetIndexDef(i);
    // A temporary index's pages are its owner's session's pages.
    if (def->Temporary()) DropIndex(def->SessionID() >= 0 ? def->SessionID() : SessionID, def->ObjectID());
  }
}

// The open index keeps its own copy of the definition, and its root page can change there. The
// listed definition is brought in line so that saved metadata names the current root. The state
// stops at INT32_MAX by throwing instead of wrapping.
void TQVNBaseIndexManager::NoteIndexChanged(TQVNIndexDef& ListDef, const TQVNIndex& Index, bool IncState) {
  if (IncState) {
    if (ListDef.TableState() == INT32_MAX) throw platform::EIntOverflow();
    ListDef.SetTableState(ListDef.TableState() + 1);
  }
  if (ListDef.RootPageNo() != Index.IndexDef().RootPageNo())
    ListDef.SetRootPageNo(Index.IndexDef().RootPageNo());
}

void TQVNBaseIndexManager::EmptyIndex(int32_t SessionID, int32_t IndexID) {
  TQVNIndex& index = OpenIndex(IndexID);
  index.EmptyIndex(SessionID);
  // Emptying an index moves the root page but not the table state.
  NoteIndexChanged(CheckedIndexDef(IndexID), index, false);
}

void TQVNBaseIndexManager::EmptyAllIndexes(int32_t SessionID) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i)
    EmptyIndex(SessionID, FIndexDefs->GetIndexDef(i)->ObjectID());
}

void TQVNBaseIndexManager::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                           int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) {
  TQVNIndex& index = OpenIndex(NavigationInfo.IndexID);
  // A cursor before the first record or after the last one has no record to check, so the index is
  // asked directly.
  if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition) {
    // A record deleted under the cursor is no longer in the index: the
    // navigation then starts from the entry closest to where it stood.
    std::vector<uint8_t> scratch(static_cast<size_t>(GetFieldDefs().GetMemoryRecordBufferSize()));
    TQVNNavigationInfo current;
    current.GetRecordMode = grmCurrent;
    current.RecordID = NavigationInfo.RecordID;
    current.RecordBuffer = scratch.data();
    GetRecordManager().GetRecordBuffer(SessionID, current);
    if (current.GetRecordResult == grrError) {
      index.GetClosestRecordBuffer(SessionID, NavigationInfo, TableState, IndexPositionCache);
      return;
    }
  }
  index.GetRecordBuffer(SessionID, NavigationInfo, TableState, IndexPositionCache);
}

// Each change is made index by index; when one index fails, those already
// changed are put back before the error goes on, so the indexes always
// agree with each other and with the stored records.
void TQVNBaseIndexManager::InsertRecord(TQVNCursorState& Cursor) {
  ChangeEveryIndex(Cursor, &TQVNIndex::InsertRecord, &TQVNIndex::DeleteRecord);
}

// The index is added to the done list before its state is noted, so an overflow thrown by
// NoteIndexChanged still undoes that index. The undo does not move the state back, so after a
// failure it stays ahead of the record store's state.
void TQVNBaseIndexManager::ChangeEveryIndex(TQVNCursorState& Cursor, TIndexChange Change,
                                            TIndexChange Inverse) {
  std::vector<TQVNIndex*> done;
  try {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
      TQVNIndex& index = OpenIndex(def.ObjectID());
      (index.*Change)(Cursor);
      done.push_back(&index);
      NoteIndexChanged(def, index, true);
    }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      TQVNIndex* index = *it;
      QVNUndoQuietly([&] {
        (index->*Inverse)(Cursor);
        NoteIndexChanged(CheckedIndexDef(index->IndexDef().ObjectID()), *index, false);
      });
    }
    throw;
  }
}

// The "before" phase (true) takes out the old entry and the "after" phase files the new one. Only
// the "after" phase moves the table state on.
void TQVNBaseIndexManager::UpdateRecord(TQVNCursorState& Cursor, bool BeforeNewRecordIsStored) {
  std::vector<TQVNIndex*> done;
  try {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
      TQVNIndex& index = OpenIndex(def.ObjectID());
      index.UpdateRecord(Cursor, BeforeNewRecordIsStored);
      done.push_back(&index);
      NoteIndexChanged(def, index, !BeforeNewRecordIsStored);
    }
  } catch (...) {
    // Indexes not reached keep their entries; every index lost its old entry
    // when the "before" phase went through.
    TRecordView reverse = ReverseView(Cursor);
    // Example with indexes 0 to 2, where the "after" phase fails at index 2. Index 2 only gets its
    // old entry back. Indexes 1 and 0 first lose the new entry and then regain the old one. In the
    // "before" phase, indexes not reached are skipped, since they still hold their old entry.
    for (int32_t i = FIndexDefs->Count() - 1; i >= 0; --i) {
      TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
      TQVNIndex* index = FindOpenIndex(def.ObjectID());
      if (index == nullptr) continue;
      const bool changed = std::find(done.begin(), done.end(), index) != done.end();
      if (BeforeNewRecordIsStored && !changed) continue;
      QVNUndoQuietly([&] { ReverseUpdate(*index, def, reverse, !BeforeNewRecordIsStored && changed); });
    }
    throw;
  }
}

// Used for an update whose phases went through before a later step failed. AfterPhaseDone says
// whether the new entries were filed and must come out before the old ones go back in. Every index
// is opened here, unlike in UpdateRecord's recovery.
void TQVNBaseIndexManager::UndoUpdateRecord(TQVNCursorState& Cursor, bool AfterPhaseDone) {
  TRecordView reverse = ReverseView(Cursor);
  for (int32_t i = FIndexDefs->Count() - 1; i >= 0; --i) {
    TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
    TQVNIndex& index = OpenIndex(def.ObjectID());
    QVNUndoQuietly([&] { ReverseUpdate(index, def, reverse, AfterPhaseDone); });
  }
}

void TQVNBaseIndexManager::DeleteRecord(TQVNCursorState& Cursor) {
  // The entries are found by the stored record, which may differ from the
  // cursor's buffer.
  TQVNNavigationInfo stored;
  stored.GetRecordMode = grmCurrent;
  stored.RecordID = Cursor.CurrentRecordID();
  // The stored record is read into the cursor's own current buffer, which overwrites what the
  // cursor held. The entries removed then match the keys that were actually stored.
  stored.RecordBuffer = Cursor.FCurrentRecordBuffer;
  GetRecordManager().GetRecordBuffer(Cursor.SessionID(), stored);
  // A record that can no longer be read leaves every index untouched.
  if (stored.GetRecordResult == grrError) return;
  ChangeEveryIndex(Cursor, &TQVNIndex::DeleteRecord, &TQVNIndex::InsertRecord);
}

void TQVNBaseIndexManager::DeleteRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                                         std::span<const TQVNPageItemID> RecordIDs) {
  ChangeEveryIndexInBatch(SessionID, RecordBuffers, RecordIDs, &TQVNIndex::DeleteRecords,
                          &TQVNIndex::InsertRecords);
}

void TQVNBaseIndexManager::InsertRecords(int32_t SessionID, std::span<const uint8_t* const> RecordBuffers,
                                         std::span<const TQVNPageItemID> RecordIDs) {
  ChangeEveryIndexInBatch(SessionID, RecordBuffers, RecordIDs, &TQVNIndex::InsertRecords,
                          &TQVNIndex::DeleteRecords);
}

void TQVNBaseIndexManager::ChangeEveryIndexInBatch(int32_t SessionID,
                                                   std::span<const uint8_t* const> RecordBuffers,
                                                   std::span<const TQVNPageItemID> RecordIDs,
                                                   TIndexBatchChange Change, TIndexBatchChange Inverse) {
  std::vector<TQVNIndex*> done;
  try {
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
      TQVNIndex& index = OpenIndex(def.ObjectID());
      (index.*Change)(SessionID, RecordBuffers, RecordIDs);
      done.push_back(&index);
      // The state moves on once per record, as it does for single changes,
      // so that it keeps in step with the record store's.
      for (size_t r = 0; r < RecordIDs.size(); ++r) NoteIndexChanged(def, index, true);
    }
  } catch (...) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      TQVNIndex* index = *it;
      QVNUndoQuietly([&] {
        (index->*Inverse)(SessionID, RecordBuffers, RecordIDs);
        NoteIndexChanged(CheckedIndexDef(index->IndexDef().ObjectID()), *index, false);
      });
    }
    throw;
  }
}

void TQVNBaseIndexManager::SynchronizeTemporaryIndexes(TQVNCursorState& Cursor, bool& IsChanged) {
  IsChanged = false;
  // Rebuilding reads the table, which may ask for synchronisation again.
  if (FSynchronizingTemporaryIndexes) return;
  FSynchronizingTemporaryIndexes = true;
  try {
    const int32_t state = GetRecordManager().TableState();
    for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
      TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
      // Only a temporary index whose recorded state differs from the record manager's state is
      // rebuilt.
      if (!def.Temporary() || def.TableState() == state) continue;
      TQVNIndex& index = OpenIndex(def.ObjectID());
      index.RebuildTemporaryIndex(Cursor);
      NoteIndexChanged(def, index, false);
      // The state is set to the record manager's value, not moved on, so the index counts as
      // current until the next change.
      def.SetTableState(state);
      IsChanged = true;
    }
  } catch (...) {
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

void TQVNBaseIndexManager::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  for (int32_t i = 0; i < FIndexDefs->Count(); ++i) {
    const TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      TQVNIndexColumn& column = def.GetIndexColumn(c);
      // Names are compared with the same metadata-name rule that the table lookup uses.
      if (SameMetaObjectName(column.FieldName(), FieldName)) column.SetFieldName(NewFieldName);
    }
  }
  // Open indexes hold their own copies of the definitions.
  FOpenIndexList.clear();
}

}  // namespace qvn
