/*
 * Builds new column, index and constraint definitions from a table's present ones, then swaps a
 * table of that shape in under the same name. The constructor copies the definitions, and the
 * editing methods change only those copies, so storage is untouched until Apply. Apply renames the
 * old table aside, creates the new table, copies the rows by matching column names and then drops
 * the aside table. When the create or copy step fails, what was done is undone and the restructure
 * error is raised with the first error's text.
 */
#include "engine/sql/query/table_restructure.h"

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/query_errors.h"
#include "platform/os/guid.h"

namespace qvn {

namespace {

// True as soon as any column of the index matches the name by QVNSameName.
bool IndexUsesColumn(const TQVNIndexDef& Index, std::string_view Column) {
  for (int32_t c = 0; c < Index.ColumnCount(); ++c)
    if (QVNSameName(Index.GetIndexColumn(c).FieldName(), Column)) return true;
  return false;
}

// NOT NULL and CHECK definitions name one column, while primary-key and unique ones carry a column
// list; any other constraint type never counts as using the column.
bool ConstraintUsesColumn(const TQVNConstraintDef& Def, std::string_view Column) {
  if (Def.ConstraintType() == ctNotNull || Def.ConstraintType() == ctCheck)
    return QVNSameName(static_cast<const TQVNColumnConstraintDef&>(Def).ColumnName(), Column);
  if (Def.ConstraintType() == ctPK || Def.ConstraintType() == ctUnique)
    for (const TQVNConstraintColumn& column : static_cast<const TQVNConstraintDefUnique&>(Def).Columns())
      if (QVNSameName(column.ColumnName, Column)) return true;
  return false;
}

// A table name nobody uses: the old name with a fresh GUID's hex digits.
std::string AsideName(const std::string& TableName) {
  std::string name = "OLD_" + TableName + "_";
  // Only the hex digits of the GUID text are kept, so the braces and dashes never enter the table
  // name.
  for (char c : platform::GUIDToString(platform::CreateGUID()))
    if (std::isxdigit(static_cast<unsigned char>(c))) name += c;
  return name;
}

// Each call makes a fresh, unopened cursor bound to one table name; the callers use it for a
// single table-level operation and let it go.
std::unique_ptr<TQVNLocalCursor> CursorOn(TQVNLocalSession& Session, const std::string& TableName) {
  auto cursor = std::make_unique<TQVNLocalCursor>(Session);
  cursor->FTableName = TableName;
  return cursor;
}

// Engine exceptions give their own message text; any other exception gives what().
std::string ErrorTextOf(const std::exception& E) {
  if (const auto* engine = dynamic_cast<const EQVNException*>(&E)) return engine->Text();
  return E.what();
}

}  // namespace

TQVNTableRestructure::TQVNTableRestructure(const TQVNFieldDefs& Fields, const TQVNIndexDefs& Indexes,
                                           const TQVNConstraintDefs& Constraints) {
  FFields.Assign(Fields);
  FIndexes.Assign(Indexes);
  FConstraints.Assign(Constraints);
}

void TQVNTableRestructure::AddField(const TQVNFieldDef& Field) { FFields.AddCreated()->Assign(Field); }

void TQVNTableRestructure::ReplaceField(const TQVNFieldDef& Field) {
  // An unknown name leaves the definitions as they are.
  const int32_t no = FFields.GetDefNumberByName(Field.Name());
  if (no < 0) return;
  // The list is rebuilt rather than edited in place so the column keeps its position: replacing
  // column 2 of columns 0 to 4 copies 0, 1, Field, 3 and 4.
  TQVNFieldDefs rebuilt;
  for (int32_t i = 0; i < FFields.Count(); ++i)
    rebuilt.AddCreated()->Assign(i == no ? Field : *FFields.GetFieldDef(i));
  FFields.Assign(rebuilt);
}

void TQVNTableRestructure::DropField(std::string_view Name) {
  const int32_t no = FFields.GetDefNumberByName(Name);
  if (no < 0) throw EQVNException(QVNErrStatementFieldNotFound, "Field '%s' not found", {std::string(Name)});
  FFields.Delete(no);
  // Indexes and constraints are walked from last to first, so each Delete shifts only entries
  // already visited.
  for (int32_t i = FIndexes.Count() - 1; i >= 0; --i)
    if (IndexUsesColumn(*FIndexes.GetIndexDef(i), Name)) FIndexes.Delete(i);
  for (int32_t i = FConstraints.Count() - 1; i >= 0; --i)
    if (ConstraintUsesColumn(*FConstraints.GetConstraintDef(i), Name)) FConstraints.Delete(i);
}

void TQVNTableRestructure::DropColumnConstraints(std::string_view ColumnName, TQVNConstraintType Type) {
  for (int32_t i = FConstraints.Count() - 1; i >= 0; --i) {
    const TQVNConstraintDef& def = *FConstraints.GetConstraintDef(i);
    // Only constraints of the given Type on that column go; others on the same column stay.
    if (def.ConstraintType() == Type && ConstraintUsesColumn(def, ColumnName)) FConstraints.Delete(i);
  }
}

void TQVNTableRestructure::AddConstraints(const TQVNConstraintDefs& Constraints) {
  // The merge starts from a copy of the present constraints. Each new definition is appended
  // through the Add call for its type and then filled by Assign.
  TQVNConstraintDefs merged;
  merged.Assign(FConstraints);
  for (int32_t i = 0; i < Constraints.Count(); ++i) {
    const TQVNConstraintDef& def = *Constraints.GetConstraintDef(i);
    TQVNConstraintDef* copy = nullptr;
    switch (def.ConstraintType()) {
      case ctNotNull:
        copy = merged.AddNotNull();
        break;
      case ctCheck:
        copy = merged.AddCheck();
        break;
      case ctPK:
        copy = merged.AddPK();
        break;
      case ctUnique:
        copy = merged.AddUnique();
        break;
      default:
        // Constraint types other than the four handled are not carried over.
        continue;
    }
    copy->Assign(def);
  }
  FConstraints.Assign(merged);
}

void TQVNTableRestructure::AddIndexes(const TQVNIndexDefs& Indexes,
                                      const TQVNConstraintDefs& KeyConstraints) {
  for (int32_t i = 0; i < Indexes.Count(); ++i) FIndexes.AddCreated()->Assign(*Indexes.GetIndexDef(i));
  // The indexes are appended first, then their key constraints are merged like any others.
  AddConstraints(KeyConstraints);
}

void TQVNTableRestructure::Apply(TQVNLocalSession& Session, const std::string& TableName) const {
  // The aside name is drawn before anything in storage changes, so every undo step below can use
  // it.
  const std::string aside = AsideName(TableName);
  CursorOn(Session, TableName)->RenameTable(aside);
  try {
    // Object ids and names of the old table's constraints are made anew.
    TQVNConstraintDefs constraints;
    constraints.Assign(FConstraints);
    for (int32_t i = 0; i < constraints.Count(); ++i) {
      TQVNConstraintDef& def = *constraints.GetConstraintDef(i);
      def.SetObjectID(-1);
      // Only NOT NULL and CHECK names are cleared; primary-key and unique constraints keep their
      // names.
      if (def.ConstraintType() == ctNotNull || def.ConstraintType() == ctCheck) def.SetName("");
    }
    CursorOn(Session, TableName)->CreateTable(FFields, FIndexes, constraints);
  } catch (const std::exception& e) {
    // The new table was not made, so renaming the old one back is all the undo needed.
    CursorOn(Session, aside)->RenameTable(TableName);
    throw EQVNException(QVNErrRestructureFailed, "Restructure table error: '%s'", {ErrorTextOf(e)});
  }
  try {
    CopyRows(Session, aside, TableName);
  } catch (const std::exception& e) {
    // The half-filled new table is dropped first, which frees its name for the old table to take
    // back.
    CursorOn(Session, TableName)->DeleteTable();
    CursorOn(Session, aside)->RenameTable(TableName);
    throw EQVNException(QVNErrRestructureFailed, "Restructure table error: '%s'", {ErrorTextOf(e)});
  }
  // The old table is deleted only after every row has been copied.
  CursorOn(Session, aside)->DeleteTable();
}

void TQVNTableRestructure::CopyRows(TQVNLocalSession& Session, const std::string& From,
                                    const std::string& To) const {
  std::unique_ptr<TQVNLocalCursor> source = CursorOn(Session, From);
  std::unique_ptr<TQVNLocalCursor> dest = CursorOn(Session, To);
  // Both tables are opened before the column pairs are read from their field definitions.
  source->OpenTable();
  dest->OpenTable();
  // Each new column takes the old column of its name, if any.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // A column that exists only in the new table keeps whatever InternalInitRecord gives it, and a
  // column that exists only in the old table is not copied.
  for (int32_t d = 0; d < dest->FFieldDefs.Count(); ++d) {
    const int32_t s = source->FFieldDefs.GetDefNumberByName(dest->FFieldDefs.GetFieldDef(d)->Name());
    if (s >= 0) pairs.emplace_back(s, d);
  }
  source->InternalFirst();
  // Reads until GetRecordBuffer stops answering grrOK.
  while (source->GetRecordBuffer(grmNext) == grrOK) {
    dest->InternalInitRecord(dest->FCurrentRecordBuffer, true);
    for (const auto& [s, d] : pairs) source->CopyFieldValue(s, true, d, *dest);
    dest->InternalInsert();
    dest->InternalPost(true);
    // The error code and text are taken before InternalCancel. They are raised as an engine error,
    // which Apply wraps in the restructure error.
    if (dest->FErrorCode != QVNCursorOK) {
      const int32_t code = dest->FErrorCode;
      const std::string text = dest->ErrorText();
      dest->InternalCancel(true);
      throw EQVNEngineError(code, text);
    }
  }
}

}  // namespace qvn
