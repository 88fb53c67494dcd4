#include "engine/core/table/constraint_manager.h"

#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

TQVNBaseConstraintManager::TQVNBaseConstraintManager(TQVNTableData* TableData)
    : FConstraintDefs(std::make_unique<TQVNConstraintDefs>()), FTableData(TableData) {}
TQVNBaseConstraintManager::~TQVNBaseConstraintManager() = default;
void TQVNBaseConstraintManager::LoadMetadata(TQVNMetadataReader&) { NotYet(); }
void TQVNBaseConstraintManager::SaveMetadata(TQVNMetadataWriter&) const { NotYet(); }
void TQVNBaseConstraintManager::LinkObjectId(TQVNConstraintDef&) { NotYet(); }
void TQVNBaseConstraintManager::LinkObjectIds() { NotYet(); }
void TQVNBaseConstraintManager::FillConstraintAutoNames() { NotYet(); }
void TQVNBaseConstraintManager::AddConstraintFromIndex(const TQVNIndexDef&) { NotYet(); }
void TQVNBaseConstraintManager::DeleteConstraintForIndexID(int32_t) { NotYet(); }
bool TQVNBaseConstraintManager::CheckConstraints(int32_t, const uint8_t*, bool, bool, const TQVNPageItemID&,
                                                 bool, const uint8_t*) {
  NotYet();
}

}  // namespace qvn
