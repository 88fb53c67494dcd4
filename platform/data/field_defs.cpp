/*
 * Builds fields from type codes and keeps the ordered, name-addressed lists of field and index
 * definitions a dataset exposes. CreateFieldOfType maps a type code to a new field object.
 * TFieldDef::CreateField uses it, copies the definition's name, size and flags onto the field, and
 * hands it to the dataset's field list. TFieldDefs and TIndexDefs own their entries through unique
 * pointers, look names up case-insensitively by linear scan, and report bad indexes and missing
 * names through DatabaseError with the owning dataset. SplitFieldNames turns ";"-separated name
 * lists into vectors, which GetIndexForFields uses to compare a requested key against each index's
 * leading fields.
 */
#include "platform/data/field_defs.h"

#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/bytes_field.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/date_time_field.h"
#include "platform/data/numeric_field.h"
#include "platform/data/string_field.h"
#include "platform/os/locale.h"

namespace qvn::platform {

// Several codes share one class: ftFixedChar is a string field with the fixed-char flag set. The
// blob and memo families pass their exact code to SetBlobType, so the field still records which of
// them it is. Codes with no case, ftUnknown included, give nullptr.
std::unique_ptr<TField> CreateFieldOfType(TFieldType DataType, TComponent* AOwner) {
  switch (DataType) {
    case ftString:
      return std::make_unique<TStringField>(AOwner);
    case ftFixedChar: {
      auto field = std::make_unique<TStringField>(AOwner);
      field->SetFixedChar(true);
      return field;
    }
    case ftWideString:
      return std::make_unique<TWideStringField>(AOwner);
    case ftGuid:
      return std::make_unique<TGuidField>(AOwner);
    case ftSmallint:
      return std::make_unique<TSmallintField>(AOwner);
    case ftInteger:
      return std::make_unique<TIntegerField>(AOwner);
    case ftWord:
      return std::make_unique<TWordField>(AOwner);
    case ftAutoInc:
      return std::make_unique<TAutoIncField>(AOwner);
    case ftLargeint:
      return std::make_unique<TLargeintField>(AOwner);
    case ftFloat:
      return std::make_unique<TFloatField>(AOwner);
    case ftCurrency:
      return std::make_unique<TCurrencyField>(AOwner);
    case ftBCD:
      return std::make_unique<TBCDField>(AOwner);
    case ftBoolean:
      return std::make_unique<TBooleanField>(AOwner);
    case ftDate:
      return std::make_unique<TDateField>(AOwner);
    case ftTime:
      return std::make_unique<TTimeField>(AOwner);
    case ftDateTime:
      return std::make_unique<TDateTimeField>(AOwner);
    case ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>(AOwner);
    case ftBytes:
      return std::make_unique<TBytesField>(AOwner);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(AOwner);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
      auto field = std::make_unique<TBlobField>(AOwner);
      field->SetBlobType(DataType);
      return field;
    }
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: {
      auto field = std::make_unique<TMemoField>(AOwner);
      field->SetBlobType(DataType);
      return field;
    }
    case ftWideMemo:
      return std::make_unique<TWideMemoField>(AOwner);
    case ftGraphic:
      return std::make_unique<TGraphicField>(AOwner);
    default:
      return nullptr;
  }
}

// Empty pieces, and pieces of only spaces or tabs, are dropped. So "A; ;B;" gives {"A","B"}, and
// an empty string gives an empty vector.
std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> result;
  size_t start = 0;
  // The <= lets the text after the last ";" be read once, or the whole string when there is no
  // ";". After that, start passes size and the loop ends.
  while (start <= Names.size()) {
    size_t end = Names.find(';', start);
    if (end == std::string::npos) end = Names.size();
    std::string name = Names.substr(start, end - start);
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    // When first is found, last is found too, so last - first + 1 is at least 1. For example, " ab
    // \t" gives first 1 and last 2, which yields "ab".
    if (first != std::string::npos) result.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return result;
}

// ---- field definitions ----

TField* TFieldDef::CreateField(TDataSet& DataSet, TComponent* AOwner) const {
  std::unique_ptr<TField> field = CreateFieldOfType(FDataType, AOwner);
  if (field == nullptr) DatabaseError("Field '" + FName + "' is of an unknown type", &DataSet);
  field->SetFieldName(FName);
  // Only these variable-width types take the definition's FSize. Every other class keeps the size
  // its constructor set.
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      field->SetSize(FSize);
      break;
    default:
      break;  // the type fixes the size (a GUID is always 38)
  }
  field->SetRequired(FRequired);
  field->SetReadOnly(FReadOnly);
  // The dataset's field list takes ownership of the field. The raw pointer returned is what that
  // list's Add gives back.
  return DataSet.Fields().Add(std::move(field));
}

TFieldDef& TFieldDefs::Items(int32_t Index) const {
  // The bounds check runs before indexing, so a bad index is reported through DatabaseError,
  // naming the dataset, instead of reading past the vector.
  if (Index < 0 || Index >= Count())
    DatabaseError("List index out of bounds (" + std::to_string(Index) + ")", FDataSet);
  return *FItems[static_cast<size_t>(Index)];
}

TFieldDef& TFieldDefs::Add(const std::string& Name, TFieldType DataType, int32_t Size, bool Required) {
  // Nameless definitions skip the duplicate check, so any number of them can be added. A name that
  // matches an existing one case-insensitively, such as "ID" against "id", is rejected.
  if (!Name.empty() && IndexOf(Name) >= 0) DatabaseError("Duplicate field name '" + Name + "'", FDataSet);
  // Count() is read before push_back, so the first definition gets FieldNo 1 and the third gets 3.
  FItems.push_back(std::make_unique<TFieldDef>(Name, DataType, Size, Required, Count() + 1));
  return *FItems.back();
}

void TFieldDefs::Delete(int32_t Index) {
  // Called only for its bounds check, so a bad index is reported before erase runs.
  Items(Index);
  FItems.erase(FItems.begin() + Index);
  // Renumbers the definitions that moved up: deleting index 1 of five turns the old FieldNo 3, 4,
  // 5 into 2, 3, 4.
  for (int32_t i = Index; i < Count(); ++i) FItems[static_cast<size_t>(i)]->FFieldNo = i + 1;
}

void TFieldDefs::Clear() { FItems.clear(); }

// Returns early on self-assignment, because clearing first would destroy the source entries. Each
// definition is copied, field number included, so the two lists share no objects.
void TFieldDefs::Assign(const TFieldDefs& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& def : Source.FItems) FItems.push_back(std::make_unique<TFieldDef>(*def));
}

// Scans in list order and returns the first SameText match.
int32_t TFieldDefs::IndexOf(const std::string& Name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->Name(), Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  const int32_t index = IndexOf(Name);
  return index >= 0 ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

TFieldDef& TFieldDefs::FieldDefByName(const std::string& Name) const {
  TFieldDef* def = Find(Name);
  if (def == nullptr) DatabaseError("Field '" + Name + "' not found", FDataSet);
  return *def;
}

// Does nothing when the list is marked current or has no dataset. Otherwise the dataset's
// InitFieldDefs is asked to supply the definitions.
void TFieldDefs::Update() {
  if (FUpdated || FDataSet == nullptr) return;
  FDataSet->InitFieldDefs();
}

// ---- index definitions ----

TIndexDef& TIndexDefs::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    DatabaseError("List index out of bounds (" + std::to_string(Index) + ")", FDataSet);
  return *FItems[static_cast<size_t>(Index)];
}

// Unlike TFieldDefs::Add, no name check is made here, so FindByName returns the first of several
// equally named indexes.
TIndexDef& TIndexDefs::Add(const std::string& Name, const std::string& Fields, TIndexOptions Options) {
  FItems.push_back(std::make_unique<TIndexDef>(Name, Fields, Options));
  return *FItems.back();
}

void TIndexDefs::Delete(int32_t Index) {
  // Called only for its bounds check, before erase.
  Items(Index);
  FItems.erase(FItems.begin() + Index);
}

void TIndexDefs::Clear() { FItems.clear(); }

// Returns early on self-assignment, for the same reason as TFieldDefs::Assign, then copies each
// index definition.
void TIndexDefs::Assign(const TIndexDefs& Source) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& def : Source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*def));
}

int32_t TIndexDefs::IndexOf(const std::string& Name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->Name(), Name)) return static_cast<int32_t>(i);
  }
  return -1;
}

TIndexDef* TIndexDefs::FindByName(const std::string& Name) const {
  const int32_t index = IndexOf(Name);
  return index >= 0 ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

TIndexDef& TIndexDefs::Find(const std::string& Name) const {
  TIndexDef* def = FindByName(Name);
  if (def == nullptr) DatabaseError("Index '" + Name + "' not found", FDataSet);
  return *def;
}

// For example, "Name;City" with CaseInsensitive false matches an index on "name; city ;Zip"
// without ixCaseInsensitive. Names compare with SameText, blanks are trimmed, and extra trailing
// fields are allowed. It does not match "City;Name" or an expression index.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(Fields);
  // An empty or blank-only request never matches any index.
  if (wanted.empty()) return nullptr;
  for (const auto& def : FItems) {
    if ((def->Options() & ixExpression) != 0) continue;
    // The index's case-insensitivity flag must equal the request exactly, so a case-sensitive
    // request skips ixCaseInsensitive indexes and the reverse.
    if (CaseInsensitive != ((def->Options() & ixCaseInsensitive) != 0)) continue;
    const std::vector<std::string> fields = SplitFieldNames(def->Fields());
    if (fields.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(fields[i], wanted[i]);
    if (match) return def.get();
  }
  return nullptr;
}

}  // namespace qvn::platform
