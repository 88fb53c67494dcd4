// TQVNTable: creating, deleting, emptying and renaming its table, its
// indexes and fields, through a cursor of its own on the database's engine
// session.

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/query_errors.h"
#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Performs the table's structural work (create, delete, empty, rename, index and field changes,
// and reading the structure back) through a cursor from MaintenanceCursor over the session
// MaintenanceSession picks. That session is the active table's engine session, a named database
// component, or an owned session for the in-memory or temporary database. BuildEngineDefs turns
// the component's advanced field and index definitions, or the platform ones when none are set,
// into engine field, index and constraint definitions, and ReadStructure does the reverse. The
// create, delete, rename and index operations refuse to run inside a transaction, and index
// changes run under an exclusive table lock.
constexpr const char* kTemporaryDatabase = "TEMP";
// The %s receives the operation's name, e.g. 'CreateTable'.
constexpr std::string_view SCannotInTransaction =
    "Cannot perform '%s' operation on a database in a transaction";
// The size of an index column's key part when the field's own size does not give it.
constexpr int32_t kDefaultMaxIndexedSize = 20;

// Case-insensitive membership test that decides whether an index column is descending or
// case-insensitive; an empty list never matches.
bool InList(const std::vector<std::string>& Names, const std::string& Name) {
  for (const std::string& n : Names)
    if (platform::SameText(n, Name)) return true;
  return false;
}

// Joins with ';' and no leading separator, e.g. {"A","B"} gives "A;B" and an empty vector gives an
// empty string.
std::string JoinNames(const std::vector<std::string>& Names) {
  std::string text;
  for (const std::string& n : Names) text += (text.empty() ? "" : ";") + n;
  return text;
}

// True for the character types from aftChar to aftWideString, which relies on those enumerators
// lying in one range, and for byte types; only such columns keep a caller-given indexed size.
bool IsCharacterOrBytesType(TQVNAdvancedFieldType Type) {
  return (Type >= aftChar && Type <= aftWideString) || IsBytesAdvancedType(Type);
}

// A default or bound in the field's base type; an empty text means none.
TQVNVariant CastToField(const TQVNVariant& Value, TQVNBaseFieldType Type) {
  // A null input skips the type conversion and yields a value built from the type alone.
  TQVNVariant result(Value);
  if (result.IsNull()) return TQVNVariant(Type);
  result.SetDataType(Type);
  return result;
}

}  // namespace

// Allowed only while inactive; turning it on also points the table at the TEMP database, while
// turning it off leaves the database name as it is.
void TQVNTable::SetTemporary(bool Value) {
  CheckInactive();
  FTemporary = Value;
  if (Value) SetDatabaseName(kTemporaryDatabase);
}

// An empty name and a name of only spaces and tabs both count as missing, since find_first_not_of
// then finds nothing.
void TQVNTable::CheckTableName() {
  if (FTableName.find_first_not_of(" \t") == std::string::npos)
    platform::DatabaseError("Missing TableName property", this);
}

// Picks the session in this order: the active table's engine session; a database component found
// by DatabaseName and SessionName, which is opened first; otherwise an owned session, allowed only
// for the in-memory or TEMP database. The owned session is created and connected on the first
// call, named MEMORY or TEMP after the database in use, and kept in FOwnSession for later calls.
TQVNLocalSession& TQVNTable::MaintenanceSession() {
  if (Active()) return EngineSession();
  if (DatabaseName().empty()) platform::DatabaseError("DatabaseName property is blank", this);
  if (TQVNDatabase* database = QVNFindDatabase(DatabaseName(), SessionName())) {
    database->Open();
    return *database->Handle();
  }
  // The in-memory and temporary databases need no database component.
  const bool memory = InMemory();
  if (!memory && !platform::SameText(DatabaseName(), kTemporaryDatabase))
    platform::DatabaseError("Database '" + DatabaseName() + "' not found", this);
  if (!FOwnSession) {
    auto session = std::make_shared<TQVNLocalSession>(memory ? "MEMORY" : kTemporaryDatabase, "");
    session->SetConnected(true);
    FOwnSession = std::move(session);
  }
  return *FOwnSession;
}

// Returns a new cursor owned by the caller, carrying this table's name and its memory and
// temporary flags, with temp files disabled for in-memory tables, and set writable and exclusive.
// Callers that only read, or that must detect another user's open table, clear FExclusive before
// opening it.
std::unique_ptr<TQVNLocalCursor> TQVNTable::MaintenanceCursor() {
  CheckTableName();
  TQVNLocalSession& session = MaintenanceSession();
  auto cursor = std::make_unique<TQVNLocalCursor>(session);
  cursor->FTableName = FTableName;
  cursor->FInMemory = InMemory();
  cursor->FTemporary = FTemporary;
  cursor->FDisableTempFiles = InMemory();
  cursor->FReadOnly = false;
  cursor->FExclusive = true;
  return cursor;
}

// Each call resolves the session again, so for an inactive table with no database component it may
// create the owned session.
bool TQVNTable::DatabaseInTransaction() { return MaintenanceSession().InTransaction(); }

// Asks LockTable for an exclusive lock with the arguments 50 and 100 and turns a refusal into an
// error naming the table as open by another user.
void TQVNTable::LockExclusively(TQVNLocalCursor& Cursor) {
  if (!Cursor.LockTable(ltX, 50, 100, false))
    throw EQVNException(QVNErrTableNotExclusive,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {FTableName});
}

// Builds from the advanced field definitions, or, when there are none, from the platform FieldDefs
// converted to advanced types; indexes are chosen the same way, independently of the fields.
// Fields are checked in order, so the first bad one aborts the build with its number or name.
void TQVNTable::BuildEngineDefs(TQVNFieldDefs& Fields, TQVNIndexDefs& Indexes,
                                TQVNConstraintDefs& Constraints) {
  TQVNAdvFieldDefs platformFields;
  if (FAdvFieldDefs.Count() == 0) {
    for (int32_t i = 0; i < FieldDefs().Count(); ++i) {
      const platform::TFieldDef& def = FieldDefs()[i];
      platformFields.Add(def.Name(), FieldTypeToAdvancedType(def.DataType()), def.Size(), def.Required());
    }
  }
  const TQVNAdvFieldDefs& fields = FAdvFieldDefs.Count() > 0 ? FAdvFieldDefs : platformFields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQVNAdvFieldDef& adv = fields.Items(i);
    const TQVNAdvancedFieldType type = adv.DataType();
    int32_t size = adv.Size();
    // A GUID column gets size 38 whatever was set, and any type IsSizedAdvancedType rejects gets
    // 0, so a string type given size 0, for example, fails the check below.
    if (type == aftGuid)
      size = 38;
    else if (!IsSizedAdvancedType(type))
      size = 0;
    // Field numbers in the message start at 1, e.g. the third definition reports FieldNo=3.
    if (adv.Name().empty())
      throw EQVNException(QVNErrMissingFieldName, "Missing field name. FieldNo=%d, table '%s'",
                          {i + 1, FTableName});
    if ((IsStringAdvancedType(type) || IsBytesAdvancedType(type)) && size <= 0)
      throw EQVNException(QVNErrInvalidFieldSize, "Cannot create table '%s' with field: %s %s(%d)",
                          {FTableName, adv.Name(), AdvancedTypeToSqlName(type), size});
    // The mode must be 1 to 9 only for a blob field with a compression algorithm chosen; with
    // acaNone any mode passes.
    if (IsBlobAdvancedType(type) && adv.BLOBCompressionAlgorithm() != acaNone &&
        (adv.BLOBCompressionMode() == 0 || adv.BLOBCompressionMode() > 9))
      throw EQVNException(QVNErrBlobCompressionMode,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot "
                          "create table '%s'",
                          {adv.Name(), FTableName});
    TQVNFieldDef* def = Fields.AddCreated();
    def->SetName(adv.Name());
    // The base type is read after the data type is set, because the default and both range bounds
    // are converted to it.
    def->SetFieldDefDataType(type, size);
    const TQVNBaseFieldType base = def->BaseFieldType();
    def->SetDefaultValue(CastToField(adv.DefaultValue(), base));
    def->SetAutoincIncrement(adv.AutoincIncrement());
    def->SetAutoincInitialValue(adv.AutoincInitialValue());
    def->SetAutoincMinValue(adv.AutoincMinValue());
    def->SetAutoincMaxValue(adv.AutoincMaxValue());
    def->SetAutoincCycled(adv.AutoincCycled());
    def->SetBLOBCompressionAlgorithm(adv.BLOBCompressionAlgorithm());
    def->SetBLOBCompressionMode(adv.BLOBCompressionMode());
    def->SetBLOBBlockSize(adv.BLOBBlockSize());
    // Required becomes a separate NOT NULL constraint rather than a field flag; ReadStructure maps
    // it back to Required.
    if (adv.Required()) Constraints.AddNotNull()->SetNames(adv.Name(), FTableName, "");
    const TQVNVariant minValue = CastToField(adv.MinValue(), base);
    const TQVNVariant maxValue = CastToField(adv.MaxValue(), base);
    // A check constraint is added only when at least one bound is non-null, and it holds both
    // bounds, one of which may be null.
    if (!minValue.IsNull() || !maxValue.IsNull()) {
      TQVNConstraintDefCheck* check = Constraints.AddCheck();
      check->SetNames(adv.Name(), FTableName, "");
      check->MinValue() = minValue;
      check->MaxValue() = maxValue;
    }
  }

  TQVNAdvIndexDefs platformIndexes;
  if (FAdvIndexDefs.Count() == 0) {
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
      const platform::TIndexDef& def = IndexDefs()[i];
      // Platform indexes are never temporary and carry no per-column indexed sizes.
      platformIndexes.Add(def.Name(), def.Fields(), def.Options(), false, def.DescFields(),
                          def.CaseInsFields());
    }
  }
  const TQVNAdvIndexDefs& indexes = FAdvIndexDefs.Count() > 0 ? FAdvIndexDefs : platformIndexes;
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVNAdvIndexDef& adv = indexes.Items(i);
    const std::vector<std::string> names = platform::SplitFieldNames(adv.Fields());
    const std::vector<std::string> desc = platform::SplitFieldNames(adv.DescFields());
    const std::vector<std::string> caseIns = platform::SplitFieldNames(adv.CaseInsFields());
    const std::vector<std::string> sizes = platform::SplitFieldNames(adv.MaxIndexedSizes());
    TQVNIndexDef* def = Indexes.AddCreated();
    def->SetName(adv.Name());
    // A primary index is always unique as well; ixDescending or ixCaseInsensitive in the options
    // applies to every column, otherwise only columns named in the matching list get that flag.
    def->SetPrimary((adv.Options() & platform::ixPrimary) != 0);
    def->SetUnique((adv.Options() & (platform::ixPrimary | platform::ixUnique)) != 0);
    def->SetTemporary(adv.Temporary());
    def->SetColumnCount(static_cast<int32_t>(names.size()));
    for (size_t c = 0; c < names.size(); ++c) {
      TQVNIndexColumn& column = def->GetIndexColumn(static_cast<int32_t>(c));
      column.SetFieldName(names[c]);
      column.SetDescending((adv.Options() & platform::ixDescending) != 0 || InList(desc, names[c]));
      column.SetCaseInsensitive((adv.Options() & platform::ixCaseInsensitive) != 0 ||
                                InList(caseIns, names[c]));
      // Sizes match columns by position; a missing, non-numeric or non-positive entry gives 20, as
      // does any column whose field is not a character or byte type or is not among the new
      // fields. E.g. sizes "10" over fields "Name;Age" give Name 10 if it is a string and Age 20.
      int32_t size = 0;
      if (c < sizes.size()) size = std::atoi(sizes[c].c_str());
      const TQVNFieldDef* field = Fields.GetFieldDefByName(names[c]);
      const bool sized = field != nullptr && IsCharacterOrBytesType(field->AdvancedFieldType());
      column.SetMaxIndexedSize(sized && size > 0 ? size : kDefaultMaxIndexedSize);
    }
  }
}

// The cursor is built and the definitions are validated before the transaction check, so a missing
// name or a bad field is reported ahead of an open transaction.
void TQVNTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  std::unique_ptr<TQVNLocalCursor> cursor = MaintenanceCursor();
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  TQVNConstraintDefs constraints;
  BuildEngineDefs(fields, indexes, constraints);
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrCreateTableInTransaction, SCannotInTransaction, {"CreateTable"});
  cursor->CreateTable(fields, indexes, constraints);
}

// Closes an active table first instead of requiring it to be inactive.
void TQVNTable::DeleteTable() {
  Close();
  std::unique_ptr<TQVNLocalCursor> cursor = MaintenanceCursor();
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrDropTableInTransaction, SCannotInTransaction, {"DeleteTable"});
  cursor->DeleteTable();
}

// Has no transaction check; the temporary cursor is destroyed at the end of the statement.
void TQVNTable::EmptyTable() {
  CheckInactive();
  MaintenanceCursor()->EmptyTable();
}

// The component takes the new name only after the engine rename returns, so a failed rename leaves
// FTableName unchanged.
void TQVNTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  std::unique_ptr<TQVNLocalCursor> cursor = MaintenanceCursor();
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrRenameTableInTransaction, SCannotInTransaction, {"RenameTable"});
  cursor->RenameTable(NewTableName);
  FTableName = NewTableName;
}

void TQVNTable::AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options,
                         const std::string& DescFields, const std::string& CaseInsFields) {
  // Only an empty name or field list is rejected here.
  if (Name.empty()) throw EQVNException(QVNErrInvalidIndexName, "Invalid index name '%s'", {Name});
  if (Fields.empty()) throw EQVNException(QVNErrMissingIndexField, "Cannot find index field '%s'", {Fields});
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrAddIndexInTransaction, SCannotInTransaction, {"AddIndex"});
  // The definition is built as a table's would be, over the table's fields.
  TQVNIndexDefs indexes;
  TQVNIndexDef* def = indexes.AddCreated();
  def->SetName(Name);
  def->SetPrimary((Options & platform::ixPrimary) != 0);
  def->SetUnique((Options & (platform::ixPrimary | platform::ixUnique)) != 0);
  const std::vector<std::string> names = platform::SplitFieldNames(Fields);
  const std::vector<std::string> desc = platform::SplitFieldNames(DescFields);
  const std::vector<std::string> caseIns = platform::SplitFieldNames(CaseInsFields);
  def->SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t c = 0; c < names.size(); ++c) {
    TQVNIndexColumn& column = def->GetIndexColumn(static_cast<int32_t>(c));
    column.SetFieldName(names[c]);
    column.SetDescending((Options & platform::ixDescending) != 0 || InList(desc, names[c]));
    column.SetCaseInsensitive((Options & platform::ixCaseInsensitive) != 0 || InList(caseIns, names[c]));
    // New indexes always get the default size of 20, whereas BuildEngineDefs uses given sizes for
    // character and byte columns.
    column.SetMaxIndexedSize(kDefaultMaxIndexedSize);
  }
  // The captured pointer stays valid because indexes lives until ChangeIndexes has returned.
  ChangeIndexes([def](TQVNLocalCursor& Cursor) { Cursor.AddIndex(*def); });
}

// Runs Change on the active table's own cursor after CheckBrowseMode, or else on a newly opened
// maintenance cursor that is destroyed on return. In both cases it runs under an exclusive lock
// that is released whether Change returns or throws.
void TQVNTable::ChangeIndexes(const std::function<void(TQVNLocalCursor&)>& Change) {
  // An open table changes through its own cursor once its edits are settled.
  std::unique_ptr<TQVNLocalCursor> maintenance;
  TQVNLocalCursor* cursor = Handle();
  if (Active() && cursor != nullptr) {
    CheckBrowseMode();
  } else {
    maintenance = MaintenanceCursor();
    // Opened shared, so that another user's open table is met by the
    // exclusive lock below and reported as such.
    maintenance->FExclusive = false;
    maintenance->OpenTable();
    cursor = maintenance.get();
  }
  LockExclusively(*cursor);
  try {
    Change(*cursor);
  } catch (...) {
    cursor->UnlockTable(ltX, true);
    throw;
  }
  cursor->UnlockTable(ltX, true);
}

void TQVNTable::DeleteIndex(const std::string& Name) {
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrDeleteIndexInTransaction, SCannotInTransaction, {"DeleteIndex"});
  ChangeIndexes([&](TQVNLocalCursor& Cursor) { Cursor.DeleteIndex(Name); });
}

void TQVNTable::DeleteAllIndexes() {
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrDeleteAllIndexesInTransaction, SCannotInTransaction, {"DeleteAllIndexes"});
  ChangeIndexes([&](TQVNLocalCursor& Cursor) { Cursor.DeleteAllIndexes(); });
}

// The maintenance cursor opens the table, exclusive by default, before the field is renamed.
void TQVNTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  CheckInactive();
  std::unique_ptr<TQVNLocalCursor> cursor = MaintenanceCursor();
  if (DatabaseInTransaction())
    throw EQVNException(QVNErrRenameFieldInTransaction, SCannotInTransaction, {"RenameField"});
  cursor->OpenTable();
  cursor->RenameField(FieldName, NewFieldName);
}

// A blank database or table name gives false at once, and any error while finding the session or
// asking for the table, such as an unknown database, also gives false rather than being thrown.
bool TQVNTable::Exists() {
  if (DatabaseName().empty() || FTableName.empty()) return false;
  try {
    return MaintenanceSession().TableExists(FTableName);
  } catch (...) {
    return false;
  }
}

// Opens the table shared and rebuilds both lists from the engine's definitions, clearing them
// first so their previous contents are lost; it is the reverse of BuildEngineDefs.
void TQVNTable::ReadStructure(TQVNAdvFieldDefs& Fields, TQVNAdvIndexDefs& Indexes) {
  std::unique_ptr<TQVNLocalCursor> cursor = MaintenanceCursor();
  cursor->FExclusive = false;
  cursor->OpenTable();
  Fields.Clear();
  Indexes.Clear();
  const TQVNFieldDefs& engineFields = cursor->FFieldDefs;
  for (int32_t i = 0; i < engineFields.Count(); ++i) {
    const TQVNFieldDef& def = *engineFields.GetFieldDef(i);
    TQVNAdvFieldDef& adv = Fields.Add(def.Name(), def.AdvancedFieldType(),
                                      def.AdvancedFieldType() == aftGuid ? 0 : def.FieldSize());
    adv.SetObjectID(def.ObjectID());
    adv.SetDefaultValue(def.DefaultValue());
    adv.SetAutoincIncrement(def.AutoincIncrement());
    adv.SetAutoincInitialValue(def.AutoincInitialValue());
    adv.SetAutoincMinValue(def.AutoincMinValue());
    adv.SetAutoincMaxValue(def.AutoincMaxValue());
    adv.SetAutoincCycled(def.AutoincCycled());
    adv.SetBLOBCompressionAlgorithm(def.BLOBCompressionAlgorithm());
    adv.SetBLOBCompressionMode(def.BLOBCompressionMode());
    adv.SetBLOBBlockSize(def.BLOBBlockSize());
  }
  const TQVNConstraintDefs& constraints = cursor->FConstraintDefs;
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TQVNConstraintDef* def = constraints.GetConstraintDef(i);
    // NOT NULL constraints set Required and check constraints set both bounds on the matching
    // field; a constraint whose column is not in the list is ignored.
    if (def->ConstraintType() == ctNotNull) {
      const auto* notNull = static_cast<const TQVNConstraintDefNotNull*>(def);
      if (TQVNAdvFieldDef* field = Fields.Find(notNull->ColumnName())) field->SetRequired(true);
    } else if (def->ConstraintType() == ctCheck) {
      const auto* check = static_cast<const TQVNConstraintDefCheck*>(def);
      if (TQVNAdvFieldDef* field = Fields.Find(check->ColumnName())) {
        field->SetMinValue(check->MinValue());
        field->SetMaxValue(check->MaxValue());
      }
    }
  }
  const TQVNIndexDefs& engineIndexes = cursor->FIndexDefs;
  for (int32_t i = 0; i < engineIndexes.Count(); ++i) {
    const TQVNIndexDef& def = *engineIndexes.GetIndexDef(i);
    std::vector<std::string> names, desc, caseIns, sizes;
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      const TQVNIndexColumn& column = def.GetIndexColumn(c);
      names.push_back(column.FieldName());
      if (column.Descending()) desc.push_back(column.FieldName());
      if (column.CaseInsensitive()) caseIns.push_back(column.FieldName());
      // Every column's size is recorded, so the sizes list has one entry per field and lines up by
      // position, as BuildEngineDefs reads it.
      sizes.push_back(std::to_string(column.MaxIndexedSize()));
    }
    // Options come from Primary and Unique only; descending and case-insensitive columns travel in
    // their own lists.
    platform::TIndexOptions options = 0;
    if (def.Primary()) options |= platform::ixPrimary;
    if (def.Unique()) options |= platform::ixUnique;
    Indexes.Add(def.Name(), JoinNames(names), options, def.Temporary(), JoinNames(desc), JoinNames(caseIns),
                JoinNames(sizes));
  }
}

}  // namespace qvn
