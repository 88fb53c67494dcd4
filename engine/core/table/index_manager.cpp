#include "engine/core/table/index_manager.h"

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
TQVNPageManager& TQVNBaseIndexManager::GetPageManager(const TQVNIndexDef&) { NotYet(); }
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
int32_t TQVNBaseIndexManager::CreateIndex(TQVNCursorState*, const TQVNIndexDef&) { NotYet(); }
void TQVNBaseIndexManager::CreateIndexesByIndexDefs(TQVNCursorState*) { NotYet(); }
TQVNIndex& TQVNBaseIndexManager::OpenIndex(int32_t) { NotYet(); }
TQVNIndex* TQVNBaseIndexManager::FindOpenIndex(int32_t) { NotYet(); }
void TQVNBaseIndexManager::CloseIndex(int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropIndex(int32_t, int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropAllIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::DropTemporaryIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::EmptyIndex(int32_t, int32_t) { NotYet(); }
void TQVNBaseIndexManager::EmptyAllIndexes(int32_t) { NotYet(); }
void TQVNBaseIndexManager::GetRecordBuffer(int32_t, TQVNNavigationInfo&, int32_t, TQVNIndexPositionCache*) {
  NotYet();
}
void TQVNBaseIndexManager::InsertRecord(TQVNCursorState&) { NotYet(); }
void TQVNBaseIndexManager::UpdateRecord(TQVNCursorState&, bool) { NotYet(); }
void TQVNBaseIndexManager::DeleteRecord(TQVNCursorState&) { NotYet(); }
void TQVNBaseIndexManager::SynchronizeTemporaryIndexes(TQVNCursorState&, bool&) { NotYet(); }
void TQVNBaseIndexManager::RenameField(std::string_view, std::string_view) { NotYet(); }

}  // namespace qvn
