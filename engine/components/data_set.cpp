#include "engine/components/data_set.h"

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {
constexpr const char* kMemoryDatabase = "MEMORY";
}

TQVNDataSet::TQVNDataSet(platform::TComponent* AOwner) : platform::TDataSet(AOwner) {}

TQVNDataSet::~TQVNDataSet() {
  SetActive(false);
  DetachDatabase();
}

void TQVNDataSet::SetDatabaseName(const std::string& Value) {
  CheckInactive();
  if (FDatabase != nullptr)
    platform::DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = Value;
  FInMemory = platform::SameText(Value, kMemoryDatabase);
}

void TQVNDataSet::SetSessionName(const std::string& Value) {
  CheckInactive();
  FSessionName = Value;
}

void TQVNDataSet::SetInMemory(bool Value) {
  if (Value) {
    SetDatabaseName(kMemoryDatabase);
  } else {
    FInMemory = false;
  }
}

void TQVNDataSet::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

bool TQVNDataSet::GetFieldData(platform::TField*, void*) { return false; }

void TQVNDataSet::SetFieldData(platform::TField*, const void*) {
  platform::DatabaseError("Dataset not in edit or insert mode", this);
}

void TQVNDataSet::FreeRecordBuffer(platform::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

void TQVNDataSet::NoCursor() const { throw EQVNException(QVNErrNoCursor, SNilPointer); }

void TQVNDataSet::AttachDatabase() {
  if (FDatabase != nullptr) return;
  TQVNDatabase* database = QVNFindDatabase(FDatabaseName);
  // The in-memory database needs no component and no file.
  if (database == nullptr && FInMemory) return;
  if (database == nullptr) {
    platform::DatabaseError("Database '" + FDatabaseName + "' not found", this);
  }
  database->Open();
  FDatabase = database;
}

void TQVNDataSet::DetachDatabase() { FDatabase = nullptr; }

void TQVNDataSet::OpenCursor(bool InfoQuery) {
  if (FDatabaseName.empty()) platform::DatabaseError("DatabaseName property is blank", this);
  AttachDatabase();
  try {
    if (!CreateCursorHandle()) throw EQVNException(QVNErrCreateCursorHandle, "Error creating table handle");
    platform::TDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    DetachDatabase();
    throw;
  }
}

void TQVNDataSet::CloseCursor() {
  platform::TDataSet::CloseCursor();
  DetachDatabase();
}

}  // namespace qvn
