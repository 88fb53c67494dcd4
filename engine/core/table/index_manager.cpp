#include "engine/core/table/index_manager.h"

#include "engine/btree/record_index.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

TQVNBaseIndexManager::TQVNBaseIndexManager(TQVNTableData* TableData, TQVNPageManager* TempPageManager)
    : FTableData(TableData),
      FIndexDefs(std::make_unique<TQVNIndexDefs>()),
      FTemporaryPageManager(TempPageManager) {}
TQVNBaseIndexManager::~TQVNBaseIndexManager() = default;
// Basics the navigation needs until the full manager lands: every index on
// the given page manager, opened on demand, following inserts.
TQVNPageManager& TQVNBaseIndexManager::GetPageManager(const TQVNIndexDef&) { return *FTemporaryPageManager; }
TQVNBaseRecordManager& TQVNBaseIndexManager::GetRecordManager() { return FTableData->RecordManager(); }
const TQVNFieldDefs& TQVNBaseIndexManager::GetFieldDefs() { return FTableData->FieldManager().FieldDefs(); }
void TQVNBaseIndexManager::LoadMetadata(TQVNMetadataReader&) { NotYet(); }
void TQVNBaseIndexManager::SaveMetadata(TQVNMetadataWriter&) const { NotYet(); }
void TQVNBaseIndexManager::CreateIndexDefs(const TQVNIndexDefs&) { NotYet(); }
int32_t TQVNBaseIndexManager::FindIndex(const TQVNStringList&, const TQVNStringList&, int32_t,
                                        const TQVNStringList&) const {
  NotYet();
}
bool TQVNBaseIndexManager::IsIndexExists(const TQVNStringList&, const TQVNStringList&, int32_t,
                                         const TQVNStringList&) const {
  NotYet();
}
int32_t TQVNBaseIndexManager::CreateTemporaryIndex(TQVNCursorState&, const TQVNStringList&,
                                                   const TQVNStringList&, const TQVNStringList&) {
  NotYet();
}
int32_t TQVNBaseIndexManager::FindOrCreateIndex(TQVNCursorState&, const TQVNStringList&, bool&,
                                                const TQVNStringList&, const TQVNStringList&) {
  NotYet();
}
int32_t TQVNBaseIndexManager::CreateIndex(TQVNCursorState* Cursor, const TQVNIndexDef& IndexDef) {
  TQVNIndexDef* def = FIndexDefs->AddCreated();
  def->Assign(IndexDef);
  def->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  auto index = std::make_unique<TQVNBTreeRecordIndex>(this);
  index->CreateIndex(Cursor, *def);
  FOpenIndexList.push_back(std::move(index));
  return def->ObjectID();
}
void TQVNBaseIndexManager::CreateIndexesByIndexDefs(TQVNCursorState*) { NotYet(); }
TQVNIndex& TQVNBaseIndexManager::OpenIndex(int32_t IndexID) {
  if (TQVNIndex* open = FindOpenIndex(IndexID)) return *open;
  for (int32_t i = 0; i < FIndexDefs->GetCount(); ++i) {
    const TQVNIndexDef& def = *FIndexDefs->GetIndexDef(i);
    if (def.ObjectID() != IndexID) continue;
    auto index = std::make_unique<TQVNBTreeRecordIndex>(this);
    index->OpenIndex(def);
    FOpenIndexList.push_back(std::move(index));
    return *FOpenIndexList.back();
  }
  throw EQVNException(20018, "Index not found");
}
TQVNIndex* TQVNBaseIndexManager::FindOpenIndex(int32_t IndexID) {
  for (auto& index : FOpenIndexList)
    if (index->IndexDef().ObjectID() == IndexID) return index.get();
  return nullptr;
}
void TQVNBaseIndexManager::CloseIndex(int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropIndex(int32_t, int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropAllIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropTemporaryIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::EmptyIndex(int32_t, int32_t) { NotYet(); }
void TQVNBaseIndexManager::EmptyAllIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::GetRecordBuffer(int32_t SessionID, TQVNNavigationInfo& NavigationInfo,
                                           int32_t TableState, TQVNIndexPositionCache* IndexPositionCache) {
  OpenIndex(NavigationInfo.IndexID)
      .GetRecordBuffer(SessionID, NavigationInfo, TableState, IndexPositionCache);
}
void TQVNBaseIndexManager::InsertRecord(TQVNCursorState& Cursor) {
  for (int32_t i = 0; i < FIndexDefs->GetCount(); ++i)
    OpenIndex(FIndexDefs->GetIndexDef(i)->ObjectID()).InsertRecord(Cursor);
}
void TQVNBaseIndexManager::UpdateRecord(TQVNCursorState&, bool) { NotYet(); }
void TQVNBaseIndexManager::DeleteRecord(TQVNCursorState&) { NotYet(); }
void TQVNBaseIndexManager::SynchronizeTemporaryIndexes(TQVNCursorState&, bool&) { NotYet(); }
void TQVNBaseIndexManager::RenameField(std::string_view, std::string_view) { NotYet(); }

}  // namespace qvn
