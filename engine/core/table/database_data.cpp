#include "engine/core/table/database_data.h"

#include "engine/core/table/table_data.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {
[[noreturn]] void NotYet() { throw EQVNException(1, "not built yet"); }
}  // namespace

TQVNDatabaseData::TQVNDatabaseData(std::string_view DatabaseName) : FDatabaseName(DatabaseName) {}
TQVNDatabaseData::~TQVNDatabaseData() { FreeAllTableData(); }
void TQVNDatabaseData::ConnectSession(TQVNDatabaseSession&) { NotYet(); }
void TQVNDatabaseData::DisconnectSession(TQVNDatabaseSession&) { NotYet(); }
void TQVNDatabaseData::GetTablesList(TQVNStringList&) { NotYet(); }
TQVNTableData* TQVNDatabaseData::FindTableData(const TQVNCursorState&) { NotYet(); }
TQVNTableData* TQVNDatabaseData::FindOrCreateTableData(TQVNCursorState&) { NotYet(); }
void TQVNDatabaseData::Commit(int32_t, bool) { NotYet(); }
void TQVNDatabaseData::Rollback(int32_t) { NotYet(); }
bool TQVNDatabaseData::TableExists(std::string_view) { NotYet(); }
void TQVNDatabaseData::AddTableData(std::unique_ptr<TQVNTableData> TableData) {
  FTableDataList.push_back(std::move(TableData));
}
void TQVNDatabaseData::FreeTableData(TQVNTableData*) { NotYet(); }
void TQVNDatabaseData::FreeAllTableData() { FTableDataList.clear(); }

}  // namespace qvn
