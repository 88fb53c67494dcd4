#include "engine/components/table.h"

#include "platform/data/database_error.h"

namespace qvn {

TQVNTable::TQVNTable(platform::TComponent* AOwner) : TQVNDataSet(AOwner) {}

TQVNTable::~TQVNTable() { SetActive(false); }

void TQVNTable::SetTableName(const std::string& Value) {
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
}

void TQVNTable::SetIndexName(const std::string& Value) { SetIndex(Value, false); }

void TQVNTable::SetIndexFieldNames(const std::string& Value) { SetIndex(Value, true); }

void TQVNTable::SetIndex(const std::string& Value, bool FieldsIndex) {
  // An open table changes its cursor's index; pending edits are settled first.
  if (Active()) CheckBrowseMode();
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  if (Active()) Resync(0);
}

void TQVNTable::SetExclusive(bool Value) {
  CheckInactive();
  FExclusive = Value;
}

bool TQVNTable::CreateCursorHandle() {
  if (FTableName.find_first_not_of(" \t") == std::string::npos) {
    platform::DatabaseError("Missing TableName property", this);
  }
  return TQVNDataSet::CreateCursorHandle();
}

}  // namespace qvn
