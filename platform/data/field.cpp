/*
 * Implements the behavior shared by all dataset fields, plus the list that owns them. Values move
 * as raw buffers in the native form: GetData and SetData forward to the dataset, except while
 * Validate runs, when GetData and IsNull read the pending buffer instead. Every typed accessor
 * here raises an access error, so each field kind overrides the ones it supports. Presentation
 * setters notify an active dataset, while name, kind and size setters require an inactive one.
 * TFields sets or clears each field's dataset link as it joins or leaves the list.
 */
#include "platform/data/field.h"

#include <cstring>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/os/locale.h"

namespace qvn::platform {

const char* FieldTypeName(TFieldType Type) {
  static constexpr const char* kNames[] = {
      "Unknown",     "String",    "SmallInt",  "Integer",       "Word",     "Boolean",      "Float",
      "Currency",    "BCD",       "Date",      "Time",          "DateTime", "Bytes",        "VarBytes",
      "AutoInc",     "Blob",      "Memo",      "Graphic",       "FmtMemo",  "ParadoxOle",   "DBaseOle",
      "TypedBinary", "Cursor",    "FixedChar", "WideString",    "Largeint", "ADT",          "Array",
      "Reference",   "DataSet",   "OraBlob",   "OraClob",       "Variant",  "Interface",    "IDispatch",
      "Guid",        "TimeStamp", "FMTBcd",    "FixedWideChar", "WideMemo", "OraTimeStamp", "OraInterval"};
  // The static_assert ties the table to FieldTypeCount. Any type at or past that count gets
  // "Unknown" rather than reading past the table.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == FieldTypeCount);
  return Type < FieldTypeCount ? kNames[Type] : "Unknown";
}

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

TField::~TField() = default;

void TField::CheckInactive() const {
  // A field without a dataset has nothing to check, so it can be renamed or resized freely.
  if (FDataSet != nullptr) FDataSet->CheckInactive();
}

void TField::SetFieldName(const std::string& Value) {
  CheckInactive();
  FFieldName = Value;
}

void TField::SetFieldKind(TFieldKind Value) {
  CheckInactive();
  FFieldKind = Value;
}

void TField::SetSize(int32_t Value) {
  CheckInactive();
  FSize = Value;
}

int32_t TField::Index() const { return FDataSet != nullptr ? FDataSet->Fields().IndexOf(this) : -1; }

bool TField::IsBlob() const {
  switch (FDataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

void TField::PropertyChanged(bool LayoutAffected) {
  // Only an active dataset is told. Layout changes send deLayoutChange, and other changes send
  // deDataSetChange.
  if (FDataSet != nullptr && FDataSet->Active())
    FDataSet->DataEvent(LayoutAffected ? deLayoutChange : deDataSetChange);
}

void TField::SetReadOnly(bool Value) {
  // Returning on an unchanged value avoids sending a layout event for nothing.
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  PropertyChanged(true);
}

void TField::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  PropertyChanged(true);
}

void TField::SetDisplayLabel(const std::string& Value) {
  if (FDisplayLabel == Value) return;
  FDisplayLabel = Value;
  PropertyChanged(true);
}

// A stored width of 0 or less falls back to the kind's default, for example 10 for a date field.
int32_t TField::DisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : DefaultDisplayWidth(); }

void TField::SetDisplayWidth(int32_t Value) {
  if (FDisplayWidth == Value) return;
  FDisplayWidth = Value;
  PropertyChanged(true);
}

void TField::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  PropertyChanged(false);
}

bool TField::CanModify() const {
  // Read-only, detached or inactive fields, and fields that are not data fields, are refused
  // before the dataset itself is asked.
  if (FReadOnly || FDataSet == nullptr || !FDataSet->Active()) return false;
  if (FFieldKind != fkData) return false;
  return FDataSet->CanModify();
}

// ---- raw data ----

bool TField::GetData(void* Buffer) const {
  // During OnValidate the new value has not been stored yet. Reads therefore copy DataSize() bytes
  // from the pending buffer, and a nullptr buffer means the pending value is null.
  if (FValidating) {
    if (FValidateBuffer == nullptr) return false;
    if (Buffer != nullptr && DataSize() > 0)
      std::memcpy(Buffer, FValidateBuffer, static_cast<size_t>(DataSize()));
    return true;
  }
  if (FDataSet == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  return FDataSet->GetFieldData(const_cast<TField*>(this), Buffer);
}

void TField::SetData(const void* Buffer) {
  if (FDataSet == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  const TDataSetState state = FDataSet->State();
  // These states fill internal buffers such as keys, calculated values and filters. In them a
  // read-only field may still be written, and the check below skips it.
  const bool internalState = state == dsSetKey || state == dsCalcFields || state == dsFilter ||
                             state == dsNewValue || state == dsInternalCalc;
  if (FReadOnly && !internalState)
    DatabaseError("Field '" + DisplayName() + "' cannot be modified", FDataSet);
  FDataSet->SetFieldData(this, Buffer);
}

void TField::Validate(const void* Buffer) {
  if (!OnValidate) return;
  struct TValidating {
    TField& Field;
    // The guard clears the validating state when the handler returns or throws, so later reads go
    // back to the dataset.
    ~TValidating() {
      Field.FValidating = false;
      Field.FValidateBuffer = nullptr;
    }
  } guard{*this};
  FValidating = true;
  FValidateBuffer = Buffer;
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (FDataSet == nullptr || !FDataSet->Active()) return;
  TField* field = this;
  // The event gets the address of a local pointer to this field, packed into an intptr_t. That
  // address is only valid during the DataEvent call.
  FDataSet->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&field));
}

std::vector<uint8_t> TField::ReadData() const {
  // The buffer is at least one byte, so a kind whose DataSize is 0 still gets a valid pointer.
  // Such a field that is not null yields a single zero byte.
  std::vector<uint8_t> data(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  if (!GetData(data.data())) return {};
  return data;
}

bool TField::IsNull() const {
  if (FValidating) return FValidateBuffer == nullptr;
  // Passing nullptr asks the dataset only whether a value is present, without copying it.
  return !GetData(nullptr);
}

// Storing nullptr makes the field null. It goes through SetData, so a read-only field still raises
// outside the internal states.
void TField::Clear() { SetData(nullptr); }

// ---- typed views: the base has none ----

void TField::AccessError(const char* TypeName) const {
  DatabaseError("Cannot access field '" + DisplayName() + "' as type " + TypeName);
}

void TField::InvalidValue(const std::string& Text, const char* Kind) const {
  DatabaseError("'" + Text + "' is not a valid " + Kind + " value for field '" + DisplayName() + "'");
}

// AccessError never returns, so these defaults need no return value.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
int64_t TField::AsCurrency() const { AccessError("Currency"); }
void TField::SetAsCurrency(int64_t) { AccessError("Currency"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
double TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(double) { AccessError("DateTime"); }
TVariant TField::Value() const { AccessError("Variant"); }
void TField::SetValue(const TVariant&) { AccessError("Variant"); }

// A null field shows as empty text, whether it is being displayed or edited.
void TField::GetText(std::string& Text, bool) const { Text = IsNull() ? std::string() : AsString(); }

std::string TField::Text() const {
  std::string text;
  // A set OnGetText replaces GetText entirely. It starts from an empty string and gets false here
  // because this is the editing text.
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, false);
  } else {
    GetText(text, false);
  }
  return text;
}

std::string TField::DisplayText() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, true);
  } else {
    GetText(text, true);
  }
  return text;
}

void TField::SetText(const std::string& Value) {
  // A set OnSetText replaces SetTextValue, so any parsing and storing is then up to the handler.
  if (OnSetText) {
    OnSetText(*this, Value);
  } else {
    SetTextValue(Value);
  }
}

// ---- field list ----

TField* TFields::Fields(int32_t Index) const {
  if (Index < 0 || Index >= Count()) DatabaseError("Field index out of range", FDataSet);
  return FList[static_cast<size_t>(Index)].get();
}

TField* TFields::FindField(const std::string& FieldName) const {
  for (const auto& field : FList) {
    if (SameText(field->FieldName(), FieldName)) return field.get();
  }
  return nullptr;
}

TField* TFields::FieldByNumber(int32_t FieldNo) const {
  for (const auto& field : FList) {
    // Only data fields count, because calculated and lookup fields carry FieldNo 0. The first
    // match wins.
    if (field->FieldNo() == FieldNo && field->FieldKind() == fkData) return field.get();
  }
  return nullptr;
}

int32_t TFields::IndexOf(const TField* Field) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i].get() == Field) return static_cast<int32_t>(i);
  }
  return -1;
}

TField* TFields::Add(std::unique_ptr<TField> Field) {
  // Unnamed fields skip the check and may repeat. Named ones are compared case-insensitively
  // through FindField. On a duplicate, the passed field is destroyed with the parameter.
  if (!Field->FieldName().empty() && FindField(Field->FieldName()) != nullptr) {
    DatabaseError("Duplicate field name '" + Field->FieldName() + "'", FDataSet);
  }
  // The field is bound to this list's dataset before it is stored, so it can read data right away.
  Field->FDataSet = FDataSet;
  FList.push_back(std::move(Field));
  return FList.back().get();
}

std::unique_ptr<TField> TFields::Remove(TField* Field) {
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    if (it->get() != Field) continue;
    std::unique_ptr<TField> field = std::move(*it);
    FList.erase(it);
    // The returned field is detached, so GetData or SetData on it raises until it is added
    // somewhere again.
    field->FDataSet = nullptr;
    return field;
  }
  return nullptr;
}

void TFields::Clear() {
  // Each field's dataset link is cleared before the list destroys the fields.
  for (auto& field : FList) field->FDataSet = nullptr;
  FList.clear();
}

}  // namespace qvn::platform
