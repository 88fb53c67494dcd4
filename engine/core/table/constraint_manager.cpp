/*
 * Keeps a table's constraint list and carries out the work done on it. LinkObjectId resolves the
 * column and index names stored in a definition into object ids through the table data's field and
 * index managers. CheckConstraints later looks up columns only by those ids, so a constraint must
 * be linked before records are checked against it. Generated names are cut to the shorter of the
 * two name limits without splitting a UTF-8 character, and a suffix wins over the base when space
 * runs out. Unique and primary key checks are handed to the table data together with the session
 * and the old and new records.
 */
#include "engine/core/table/constraint_manager.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/key_ref.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/database_data.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/core/table/table_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

// Random suffixes tried for a taken name before the suffixes are tried in order.
constexpr int kRandomNameTries = 1000;
// Suffixes run from 0 to this value, both for the random tries and for the ordered ones.
constexpr int kMaxNameSuffix = 65534;

// The longest stored name that fits both limits.
constexpr size_t NameLimit() {
  return std::min(TQVNBaseConstraintManager::MaxConstraintNameLength, MaxMetaObjectNameLength);
}

// Text cut to Limit bytes without splitting a UTF-8 character.
std::string CutName(std::string_view Text, size_t Limit) {
  // Example: with Limit 5 and text "abcdé…", where é takes bytes 4 and 5, Text[5] is a
  // continuation byte. The cut steps back to 4 and gives "abcd".
  if (Text.size() <= Limit) return std::string(Text);
  size_t end = Limit;
  while (end > 0 && (static_cast<uint8_t>(Text[end]) & 0xC0) == 0x80) --end;
  return std::string(Text.substr(0, end));
}

// Base plus Suffix within the name limit: the base gives way to the suffix.
std::string NameWithSuffix(std::string_view Base, std::string_view Suffix) {
  // Example: suffix "42" takes 2 bytes, so the base is cut to the limit minus 2 and the whole
  // still fits the limit.
  return CutName(Base, NameLimit() - Suffix.size()) + std::string(Suffix);
}

bool IsUniqueKind(const TQVNConstraintDef& Def) {
  return Def.ConstraintType() == ctPK || Def.ConstraintType() == ctUnique;
}

// The bound in the column's stored form, compared with the column's value as
// B-tree keys compare them (whole values, case-sensitive).
int CompareWithBound(const TQVNFieldDef& Field, const uint8_t* FieldData, const TQVNVariant& Bound) {
  // A bound of another type is converted first, so both sides have the column's type and width.
  TQVNVariant value(Bound);
  if (value.DataType() != Field.BaseFieldType()) value.Cast(Field.BaseFieldType());
  // Both as key parts: a marker byte (0: a value follows), then the bytes.
  const size_t size = static_cast<size_t>(Field.MemoryDataSize());
  // Both buffers are zero-filled, so a bound shorter than the column compares with trailing zeros.
  std::vector<uint8_t> column(size + 1, 0), bound(size + 1, 0);
  std::copy(FieldData, FieldData + size, column.begin() + 1);
  value.CopyDataToAddress(bound.data() + 1, Field.MemoryDataSize());
  TQVNKeyPart part;
  part.DataType = Field.BaseFieldType();
  part.FullSize = Field.MemoryDataSize();
  part.ShortSize = Field.MemoryDataSize();
  // Negative when the column value lies below the bound, positive when it lies above.
  return CompareKeyPartValues(part, column.data(), bound.data(), Field.MemoryDataSize(), -1);
}

}  // namespace

// The manager starts with an empty list and does not own the table data.
TQVNBaseConstraintManager::TQVNBaseConstraintManager(TQVNTableData* TableData)
    : FConstraintDefs(std::make_unique<TQVNConstraintDefs>()), FTableData(TableData) {}

TQVNBaseConstraintManager::~TQVNBaseConstraintManager() = default;

void TQVNBaseConstraintManager::LoadMetadata(TQVNMetadataReader& Stream) {
  FConstraintDefs->LoadFromStream(Stream);
}

void TQVNBaseConstraintManager::SaveMetadata(TQVNMetadataWriter& Stream) const {
  FConstraintDefs->SaveToStream(Stream);
}

void TQVNBaseConstraintManager::LinkObjectId(TQVNConstraintDef& ConstraintDef) {
  const TQVNFieldDefs& fields = FTableData->FieldManager().FieldDefs();
  switch (ConstraintDef.ConstraintType()) {
    case ctPK:
    case ctUnique: {
      auto& unique = static_cast<TQVNConstraintDefUnique&>(ConstraintDef);
      const bool primary = ConstraintDef.ConstraintType() == ctPK;
      // The index must already be in the index manager's list under the stored name.
      const TQVNIndexDef* index =
          FTableData->IndexManager().IndexDefs().GetIndexDefByName(unique.IndexName());
      if (index == nullptr) {
        if (primary) throw EQVNException(QVNErrPKIndexNotFound, "Index '%s' not found", {unique.IndexName()});
        throw EQVNException(QVNErrUniqueIndexNotFound, "Index '%s' not found", {unique.IndexName()});
      }
      unique.SetIndexObjectID(index->ObjectID());
      // The columns are resolved on a copy and written back only when every name is found. A
      // missing field leaves them unchanged, although the index id is already set.
      std::vector<TQVNConstraintColumn> columns = unique.Columns();
      for (TQVNConstraintColumn& column : columns) {
        const TQVNFieldDef* field = fields.GetFieldDefByName(column.ColumnName);
        if (field == nullptr) {
          if (primary)
            throw EQVNException(QVNErrPKFieldNotFound, "Field '%s' not found", {column.ColumnName});
          throw EQVNException(QVNErrUniqueFieldNotFound, "Field '%s' not found", {column.ColumnName});
        }
        column.ColumnObjectID = field->ObjectID();
      }
      unique.SetColumns(std::move(columns));
      return;
    }
    case ctNotNull:
    case ctCheck: {
      auto& column = static_cast<TQVNColumnConstraintDef&>(ConstraintDef);
      const TQVNFieldDef* field = fields.GetFieldDefByName(column.ColumnName());
      if (field == nullptr)
        throw EQVNException(QVNErrColumnConstraintFieldNotFound, "Field '%s' not found",
                            {column.ColumnName()});
      column.SetColumnObjectID(field->ObjectID());
      return;
    }
    default:
      throw EQVNException(QVNErrLinkConstraintNotImplemented, "Not implemented yet");
  }
}

void TQVNBaseConstraintManager::LinkObjectIds() {
  // Stops at the first constraint that cannot be linked, with that constraint's error.
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) LinkObjectId(*FConstraintDefs->GetConstraintDef(i));
}

void TQVNBaseConstraintManager::FillConstraintAutoNames() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> suffixes(0, kMaxNameSuffix);
  const auto taken = [this](const std::string& Name) {
    return FConstraintDefs->GetDefByName(Name) != nullptr;
  };
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    TQVNConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    // Only unnamed not-null and check constraints get a name here. Unnamed primary and unique
    // constraints keep an empty name.
    if (!def.Name().empty()) continue;
    if (def.ConstraintType() != ctNotNull && def.ConstraintType() != ctCheck) continue;
    const auto& column = static_cast<const TQVNColumnConstraintDef&>(def);
    // For a table T and a column A the base is "$C_NotNull$T$A" or "$C_Check$T$A".
    const std::string base = std::string(def.ConstraintType() == ctNotNull ? "$C_NotNull$" : "$C_Check$") +
                             FTableData->TableName() + "$" + column.ColumnName();
    std::string name = CutName(base, NameLimit());
    // A few random tries find a free name at once; should they not, every
    // suffix is tried in order, so the search always ends.
    for (int attempt = 0; taken(name) && attempt < kRandomNameTries; ++attempt)
      name = NameWithSuffix(base, std::to_string(suffixes(random)));
    for (int suffix = 0; taken(name) && suffix <= kMaxNameSuffix; ++suffix)
      name = NameWithSuffix(base, std::to_string(suffix));
    if (taken(name))
      throw EQVNException(QVNErrConstraintAutoName, "Cannot name a constraint on field '%s'",
                          {column.ColumnName()});
    // Reached only with a free name, because the ordered pass is followed by a final test that
    // raises.
    def.SetName(name);
  }
}

void TQVNBaseConstraintManager::AddConstraintFromIndex(const TQVNIndexDef& IndexDef) {
  if (!IndexDef.Primary() && !IndexDef.Unique()) return;
  // A primary index gives a primary key constraint even when it is also unique.
  TQVNConstraintDefUnique* def = IndexDef.Primary()
                                     ? static_cast<TQVNConstraintDefUnique*>(FConstraintDefs->AddPK())
                                     : FConstraintDefs->AddUnique();
  // Columns A and B of a unique index give the name "C_Unique$A$B", cut to the name limit.
  std::string name = IndexDef.Primary() ? "C_PK" : "C_Unique";
  std::vector<TQVNConstraintColumn> columns;
  for (int32_t c = 0; c < IndexDef.ColumnCount(); ++c) {
    const std::string& field = IndexDef.GetIndexColumn(c).FieldName();
    name += "$" + field;
    // The column object ids start at -1 and are filled in by the LinkObjectId call at the end.
    columns.push_back({field, -1});
  }
  def->SetName(CutName(name, NameLimit()));
  def->SetTableName(FTableData->TableName());
  def->SetIndexName(IndexDef.Name());
  def->SetIndexObjectID(IndexDef.ObjectID());
  def->SetColumns(std::move(columns));
  // The constraint gets a fresh object id from the database.
  def->SetObjectID(FTableData->DatabaseData()->GetNewObjectId());
  LinkObjectId(*def);
}

void TQVNBaseConstraintManager::DeleteConstraintForIndexID(int32_t IndexObjectID) {
  for (int32_t i = 0; i < FConstraintDefs->Count(); ++i) {
    const TQVNConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    // Only primary and unique constraints carry an index id.
    if (IsUniqueKind(def) &&
        static_cast<const TQVNConstraintDefUnique&>(def).IndexObjectID() == IndexObjectID) {
      // Deletes only the first match and returns at once.
      FConstraintDefs->Delete(i);
      return;
    }
  }
}

bool TQVNBaseConstraintManager::CheckConstraints(int32_t SessionID, const uint8_t* NewRecordBuffer,
                                                 bool CheckUniqueIndexes, bool RaiseException,
                                                 const TQVNPageItemID& CurrentRecordID, bool ToInsert,
                                                 const uint8_t* OldRecordBuffer) {
  const TQVNFieldDefs& fields = FTableData->FieldManager().FieldDefs();
  // A violation raises when asked to, else makes the answer false.
  bool violated = false;
  const auto fail = [&](int32_t Code, std::string_view Message, const std::vector<TQVNFormatArg>& Args) {
    // Raises at once with the message and arguments, so the later constraints are never checked.
    if (RaiseException) throw EQVNException(Code, Message, Args);
    violated = true;
  };
  for (int32_t i = 0; i < FConstraintDefs->Count() && !violated; ++i) {
    const TQVNConstraintDef& def = *FConstraintDefs->GetConstraintDef(i);
    switch (def.ConstraintType()) {
      case ctPK:
      case ctUnique: {
        // With CheckUniqueIndexes off, primary and unique constraints are skipped entirely,
        // including the primary key NULL test.
        if (!CheckUniqueIndexes) break;
        const auto& unique = static_cast<const TQVNConstraintDefUnique&>(def);
        if (def.ConstraintType() == ctPK) {
          bool allNull = true;
          std::string names;
          for (const TQVNConstraintColumn& column : unique.Columns()) {
            const int32_t fieldNo = fields.GetDefNumberByObjectId(column.ColumnObjectID);
            // A column id that cannot be resolved always raises, whatever RaiseException says.
            if (fieldNo < 0)
              throw EQVNException(QVNErrPKFieldNoNotFound, "Field #%d not found", {column.ColumnObjectID});
            if (!IsFieldNull(NewRecordBuffer, fieldNo)) allNull = false;
            // Column names are joined by commas, for example "A,B", for the message.
            names += (names.empty() ? "" : ",") + fields.GetFieldDef(fieldNo)->Name();
          }
          // Only a key whose every column is NULL fails here. A partly NULL key goes on to the
          // duplicate test.
          if (allNull) {
            fail(QVNErrPKNull, "Constraint '%s' violated. Value in field '%s' cannot be null",
                 {def.Name(), names});
            break;
          }
        }
        // The duplicate search itself is left to the table data, which gets the old record and the
        // record id so it can tell an update of the same record from a true duplicate.
        if (FTableData->IsUniqueConstraintFailed(SessionID, unique.IndexObjectID(), NewRecordBuffer,
                                                 OldRecordBuffer, ToInsert, CurrentRecordID)) {
          if (def.ConstraintType() == ctPK)
            fail(QVNErrPKDuplicate, "Primary Key constraint '%s' violated. Duplicate found.", {def.Name()});
          else
            fail(QVNErrUniqueDuplicate, "Constraint unique '%s' violated. Duplicate found.", {def.Name()});
        }
        break;
      }
      case ctNotNull: {
        const auto& column = static_cast<const TQVNColumnConstraintDef&>(def);
        const int32_t fieldNo = fields.GetDefNumberByObjectId(column.ColumnObjectID());
        if (fieldNo < 0)
          throw EQVNException(QVNErrNotNullFieldNoNotFound, "Field #%d not found", {column.ColumnObjectID()});
        if (IsFieldNull(NewRecordBuffer, fieldNo))
          fail(QVNErrNotNullViolated, "Constraint '%s' violated. Value in field '%s' cannot be null",
               {def.Name(), fields.GetFieldDef(fieldNo)->Name()});
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TQVNConstraintDefCheck&>(def);
        const int32_t fieldNo = fields.GetDefNumberByObjectId(check.ColumnObjectID());
        if (fieldNo < 0)
          throw EQVNException(QVNErrCheckFieldNoNotFound, "Field #%d not found", {check.ColumnObjectID()});
        // A NULL value passes a check constraint, since no bound is compared.
        if (IsFieldNull(NewRecordBuffer, fieldNo)) break;
        const TQVNFieldDef& field = *fields.GetFieldDef(fieldNo);
        const uint8_t* data = NewRecordBuffer + field.MemoryOffset();
        // A bound that is NULL is not tested. The minimum is tested first, so a value that fails
        // both bounds reports only the minimum.
        if (!check.MinValue().IsNull() && CompareWithBound(field, data, check.MinValue()) < 0)
          fail(QVNErrCheckBelowMin, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
               {def.Name(), field.Name(), check.MinValue().AsAnsiString()});
        else if (!check.MaxValue().IsNull() && CompareWithBound(field, data, check.MaxValue()) > 0)
          fail(QVNErrCheckAboveMax,
               "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
               {def.Name(), field.Name(), check.MaxValue().AsAnsiString()});
        break;
      }
      default:
        // An unknown constraint type counts as a violation, or raises when asked to.
        fail(QVNErrCheckConstraintNotImplemented, "Not implemented yet", {});
    }
  }
  // True only when no constraint was violated.
  return !violated;
}

}  // namespace qvn
