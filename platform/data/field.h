#pragma once
// A field: one column of a dataset's active record, seen through typed
// accessors (AsString, AsInteger, ...).
//
// A field reads and writes its value through its dataset (GetFieldData,
// SetFieldData) in the field's native data form, DataSize() bytes:
//
//   string, fixed char, GUID   Size + 1 bytes, UTF-8, NUL-terminated
//   wide string                (Size + 1) * 2 bytes, UTF-16 units, 0-terminated
//   smallint / word            int16_t / uint16_t
//   integer, auto-increment    int32_t
//   largeint                   int64_t
//   float, currency, BCD       double (a currency field's amount as a double)
//   boolean                    uint16_t, 0 false, anything else true
//   date, time, date-time,     double days since 1899-12-30 (a date has no
//   timestamp                  fraction, a time no whole days)
//   bytes                      Size bytes
//   var bytes                  uint16_t length (little-endian), then Size bytes
//   BLOB kinds                 no buffer: the contents go through a BLOB stream
//
// Numbers are in the machine's byte order. Null is "GetFieldData answers
// false"; SetFieldData with nullptr stores null.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/field_type.h"
#include "platform/data/variant.h"

namespace qvn::platform {

class TDataSet;
class TStream;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The name of a field type in messages ("String", "Integer", ...).
const char* FieldTypeName(TFieldType Type);

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField& Sender)>;
  using TFieldGetTextEvent = std::function<void(TField& Sender, std::string& Text, bool DisplayText)>;
  using TFieldSetTextEvent = std::function<void(TField& Sender, const std::string& Text)>;

  explicit TField(TComponent* AOwner = nullptr);
  ~TField() override;

  // Identity and layout.
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value);
  TFieldType DataType() const { return FDataType; }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind Value);
  bool Calculated() const { return FFieldKind == fkCalculated; }
  bool Lookup() const { return FFieldKind == fkLookup; }
  // 1-based number of the data field in the record; 0 for calculated fields.
  int32_t FieldNo() const { return FFieldNo; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value);
  // Bytes of the native data form (see above).
  virtual int32_t DataSize() const { return 0; }
  // Offset of a calculated or lookup field in the dataset's calculated-fields
  // area: a presence byte at Offset, the value from Offset + 1.
  int32_t Offset() const { return FOffset; }
  TDataSet* DataSet() const { return FDataSet; }
  // Position in the dataset's field list, -1 without a dataset.
  int32_t Index() const;
  bool IsBlob() const;

  // Presentation and rules.
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // The label, or the field name when no label is set.
  std::string DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& Value);
  // What messages call the field: its label.
  std::string DisplayName() const { return DisplayLabel(); }
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  // May a control write to the field now? (not read-only, dataset can modify)
  bool CanModify() const;

  // Lookup fields: KeyFields of this dataset are matched against
  // LookupKeyFields of LookupDataSet; the value is LookupResultField's.
  TDataSet* LookupDataSet() const { return FLookupDataSet; }
  void SetLookupDataSet(TDataSet* Value) { FLookupDataSet = Value; }
  const std::string& KeyFields() const { return FKeyFields; }
  void SetKeyFields(const std::string& Value) { FKeyFields = Value; }
  const std::string& LookupKeyFields() const { return FLookupKeyFields; }
  void SetLookupKeyFields(const std::string& Value) { FLookupKeyFields = Value; }
  const std::string& LookupResultField() const { return FLookupResultField; }
  void SetLookupResultField(const std::string& Value) { FLookupResultField = Value; }

  // Values. Reading a field of a type that has no such view raises
  // "Cannot access field '%s' as type %s"; a text that is not a value of the
  // field's type raises "'%s' is not a valid ... value for field '%s'".
  bool IsNull() const;
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& Value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t Value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t Value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double Value);
  // Scaled by 10 000.
  virtual int64_t AsCurrency() const;
  virtual void SetAsCurrency(int64_t Value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool Value);
  virtual double AsDateTime() const;
  virtual void SetAsDateTime(double Value);
  // Null when the field is null.
  virtual TVariant Value() const;
  // A null or empty variant clears the field.
  virtual void SetValue(const TVariant& Value);
  virtual void Clear();
  // The editing text (OnGetText with DisplayText false) and its setter
  // (OnSetText, else AsString).
  std::string Text() const;
  void SetText(const std::string& Value);
  std::string DisplayText() const;

  // Raw access in the native data form; answers false for null.
  bool GetData(void* Buffer) const;
  void SetData(const void* Buffer);
  // Runs OnValidate for a new value about to be stored (the dataset calls it
  // from SetFieldData); during the handler the field reads the new value.
  void Validate(const void* Buffer);
  // Runs OnChange (the dataset calls it after a stored change).
  void Change();
  // Asks the controls bound to the field to take the focus.
  void FocusControl();

  TFieldNotifyEvent OnChange;
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  void SetDataType(TFieldType Value) { FDataType = Value; }
  // The text shown (DisplayText true) or edited; fields override.
  virtual void GetText(std::string& Text, bool DisplayText) const;
  virtual void SetTextValue(const std::string& Value) { SetAsString(Value); }
  [[noreturn]] void AccessError(const char* TypeName) const;
  [[noreturn]] void InvalidValue(const std::string& Text, const char* Kind) const;
  void CheckInactive() const;
  // The native data of the current value, or an empty vector for null.
  std::vector<uint8_t> ReadData() const;
  void PropertyChanged(bool LayoutAffected);
  virtual int32_t DefaultDisplayWidth() const { return 10; }

 private:
  friend class TDataSet;
  friend class TFields;

  std::string FFieldName;
  TFieldType FDataType = ftUnknown;
  TFieldKind FFieldKind = fkData;
  int32_t FFieldNo = 0;
  int32_t FSize = 0;
  int32_t FOffset = 0;
  TDataSet* FDataSet = nullptr;
  bool FRequired = false;
  bool FReadOnly = false;
  bool FVisible = true;
  std::string FDisplayLabel;
  int32_t FDisplayWidth = 0;  // 0: the type's default
  TAlignment FAlignment = taLeftJustify;
  TDataSet* FLookupDataSet = nullptr;
  std::string FKeyFields;
  std::string FLookupKeyFields;
  std::string FLookupResultField;
  // While OnValidate runs: the value being validated (nullptr for null).
  bool FValidating = false;
  const void* FValidateBuffer = nullptr;
};

// The dataset's fields, in order. Owns them.
class TFields {
 public:
  explicit TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  // "Field index out of range" outside 0..Count-1.
  TField* Fields(int32_t Index) const;
  TField* operator[](int32_t Index) const { return Fields(Index); }
  // Case-insensitive; nullptr when absent.
  TField* FindField(const std::string& FieldName) const;
  // The field numbered FieldNo (1-based data field number), or nullptr.
  TField* FieldByNumber(int32_t FieldNo) const;
  int32_t IndexOf(const TField* Field) const;

  // Takes the field; "Duplicate field name '%s'" when the name is taken.
  TField* Add(std::unique_ptr<TField> Field);
  // Gives the field back to the caller.
  std::unique_ptr<TField> Remove(TField* Field);
  void Clear();

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TField>> FList;
};

}  // namespace qvn::platform
