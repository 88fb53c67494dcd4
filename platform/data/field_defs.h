#pragma once
// Field and index definitions: the structure a dataset reports for its
// records (field definitions) and its orders (index definitions), from which
// default fields are made.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/field_type.h"

namespace qvn::platform {

class TComponent;
class TDataSet;
class TField;

// The field class the platform uses for a type: nullptr for a type that no
// dataset of this system produces (ftCursor, ftADT, ...).
std::unique_ptr<TField> CreateFieldOfType(TFieldType DataType, TComponent* AOwner = nullptr);

class TFieldDef {
 public:
  TFieldDef(std::string Name, TFieldType DataType, int32_t Size, bool Required, int32_t FieldNo)
      : FName(std::move(Name)), FDataType(DataType), FSize(Size), FRequired(Required), FFieldNo(FieldNo) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  // 1-based position in the record.
  int32_t FieldNo() const { return FFieldNo; }

  // A field of the definition's class, name, size and rules, added to
  // `DataSet`'s fields. "Field '%s' is of an unknown type" when the type has
  // no field class.
  TField* CreateField(TDataSet& DataSet, TComponent* AOwner = nullptr) const;

 private:
  friend class TFieldDefs;
  std::string FName;
  TFieldType FDataType;
  int32_t FSize;
  bool FRequired;
  bool FReadOnly = false;
  int32_t FPrecision = 0;
  int32_t FFieldNo;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TFieldDef& Items(int32_t Index) const;
  TFieldDef& operator[](int32_t Index) const { return Items(Index); }
  // The next field number is the definition's position + 1.
  TFieldDef& Add(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  void Delete(int32_t Index);
  void Clear();
  void Assign(const TFieldDefs& Source);
  // Case-insensitive; -1 / nullptr when absent.
  int32_t IndexOf(const std::string& Name) const;
  TFieldDef* Find(const std::string& Name) const;
  // Like Find, but "Field '%s' not found" (naming the dataset) when absent.
  TFieldDef& FieldDefByName(const std::string& Name) const;

  // Set when the list reflects the dataset's current structure; Update asks
  // the dataset for its definitions when it is not.
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  void Update();

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
};

// Index options, combined as bit flags.
enum TIndexOption : uint8_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};
using TIndexOptions = uint8_t;

class TIndexDef {
 public:
  TIndexDef(std::string Name, std::string Fields, TIndexOptions Options)
      : FName(std::move(Name)), FFields(std::move(Fields)), FOptions(Options) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  // Field names separated by ";".
  const std::string& Fields() const { return FFields; }
  void SetFields(const std::string& Value) { FFields = Value; }
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::string& Value) { FDescFields = Value; }
  const std::string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const std::string& Value) { FCaseInsFields = Value; }
  TIndexOptions Options() const { return FOptions; }
  void SetOptions(TIndexOptions Value) { FOptions = Value; }

 private:
  std::string FName;
  std::string FFields;
  std::string FDescFields;
  std::string FCaseInsFields;
  TIndexOptions FOptions;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* ADataSet = nullptr) : FDataSet(ADataSet) {}
  TIndexDefs(const TIndexDefs&) = delete;
  TIndexDefs& operator=(const TIndexDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TIndexDef& Items(int32_t Index) const;
  TIndexDef& operator[](int32_t Index) const { return Items(Index); }
  TIndexDef& Add(const std::string& Name, const std::string& Fields, TIndexOptions Options = 0);
  void Delete(int32_t Index);
  void Clear();
  void Assign(const TIndexDefs& Source);
  // Case-insensitive; -1 / nullptr when absent.
  int32_t IndexOf(const std::string& Name) const;
  TIndexDef* FindByName(const std::string& Name) const;
  // Like FindByName, but "Index '%s' not found" when absent.
  TIndexDef& Find(const std::string& Name) const;
  // The first index whose leading fields are `Fields` (";"-separated,
  // case-insensitive), or nullptr.
  TIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }

 private:
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
};

// Splits a ";"-separated list of names, dropping blanks around each.
std::vector<std::string> SplitFieldNames(const std::string& Names);

}  // namespace qvn::platform
