/*
 * Keeps the shared state of an open database, namely its connected sessions and its open table
 * data objects, and runs every operation on them under the database's single lock. A scope guard
 * takes that lock, so it is also released when a call throws. Some methods take the lock again
 * while they already hold it: FindOrCreateTableData does this through FindTableData, and
 * AddNewTableData through AddTableData. This works only because the lock is re-entrant. The list
 * owns the table data objects, so freeing one entry, or the whole database, destroys them.
 */
#include "engine/core/table/database_data.h"

#include <algorithm>

#include "engine/base/checked_arith.h"
#include "engine/core/meta/meta_object_defs.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/file/page_manager.h"
#include "platform/os/critical_section.h"

namespace qvn {

namespace {

// Holds the database data's lock for a scope.
class TDatabaseLock {
 public:
  // The constructor enters the lock and the destructor leaves it, so an exception thrown under the
  // guard still releases the lock.
  explicit TDatabaseLock(TQVNDatabaseData& Database) : FDatabase(Database) { FDatabase.Lock(); }
  ~TDatabaseLock() { FDatabase.Unlock(); }
  TDatabaseLock(const TDatabaseLock&) = delete;
  TDatabaseLock& operator=(const TDatabaseLock&) = delete;

 private:
  TQVNDatabaseData& FDatabase;
};

}  // namespace

TQVNDatabaseData::TQVNDatabaseData(std::string_view DatabaseName) : FDatabaseName(DatabaseName) {}

TQVNDatabaseData::~TQVNDatabaseData() { FreeAllTableData(); }

void TQVNDatabaseData::ConnectSession(TQVNDatabaseSession& Session) {
  TDatabaseLock lock(*this);
  // A session already in the list is not added a second time, but its id is still reset to 0
  // below.
  if (std::find(FSessionList.begin(), FSessionList.end(), &Session) == FSessionList.end())
    FSessionList.push_back(&Session);
  Session.SetSessionID(0);
}

void TQVNDatabaseData::DisconnectSession(TQVNDatabaseSession& Session) {
  TDatabaseLock lock(*this);
  // Erasing a session that is not in the list changes nothing.
  std::erase(FSessionList, &Session);
}

void TQVNDatabaseData::GetTablesList(TQVNStringList& List) {
  TDatabaseLock lock(*this);
  for (const auto& table : FTableDataList) List.push_back(table->TableName());
}

TQVNTableData* TQVNDatabaseData::FindTableData(const TQVNCursorState& Cursor) {
  TDatabaseLock lock(*this);
  for (const auto& table : FTableDataList)
    if (SameMetaObjectName(table->TableName(), Cursor.FTableName)) return table.get();
  return nullptr;
}

TQVNTableData* TQVNDatabaseData::FindOrCreateTableData(TQVNCursorState& Cursor) {
  TDatabaseLock lock(*this);
  // The lookup and the creation run under one hold of the lock, so two sessions that ask for the
  // same table at the same moment end up sharing one table data object.
  if (TQVNTableData* found = FindTableData(Cursor)) return found;
  return CreateTableData(Cursor);
}

void TQVNDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  TDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->ApplyChanges(SessionID, DoFlushBuffers);
}

void TQVNDatabaseData::Rollback(int32_t SessionID) {
  TDatabaseLock lock(*this);
  if (FPageManager != nullptr) FPageManager->CancelChanges(SessionID);
  // The session's temporary indexes follow the tables back.
  for (const auto& table : FTableDataList) table->Rollback(SessionID);
}

bool TQVNDatabaseData::TableExists(std::string_view TableName) {
  // The names are copied while the lock is held, and the comparison runs after the lock is
  // released.
  TQVNStringList names;
  GetTablesList(names);
  return std::any_of(names.begin(), names.end(),
                     [TableName](const std::string& Name) { return SameMetaObjectName(Name, TableName); });
}

void TQVNDatabaseData::AddTableData(std::unique_ptr<TQVNTableData> TableData) {
  TDatabaseLock lock(*this);
  FTableDataList.push_back(std::move(TableData));
}

void TQVNDatabaseData::FreeTableData(TQVNTableData* TableData) {
  TDatabaseLock lock(*this);
  // Removing the entry destroys the table data, so the pointer that was passed in dangles
  // afterwards. A pointer that is not in the list changes nothing.
  std::erase_if(FTableDataList, [TableData](const auto& Table) { return Table.get() == TableData; });
}

TQVNTableData* TQVNDatabaseData::AddNewTableData(std::unique_ptr<TQVNTableData> TableData,
                                                 const TQVNCursorState& Cursor) {
  platform::TCriticalSectionGuard lock(FCSect);
  TableData->SetTableName(Cursor.FTableName);
  TQVNTableData* result = TableData.get();
  AddTableData(std::move(TableData));
  return result;
}

int32_t TQVNDatabaseData::NextObjectId(int32_t& LastObjectID) {
  platform::TCriticalSectionGuard lock(FCSect);
  // The counter is passed by reference, so the storage's own field moves on, and the caller gets
  // the new value.
  LastObjectID = QVNCheckedAdd(LastObjectID, 1);
  return LastObjectID;
}

void TQVNDatabaseData::FreeAllTableData() {
  TDatabaseLock lock(*this);
  FTableDataList.clear();
}

}  // namespace qvn
