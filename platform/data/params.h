#pragma once
// Parameters of an SQL text: a list of named, typed values.
//
// ParseSQL finds the parameters of a text: a colon followed by a name
// (letters, digits, "_" and any non-ASCII character) or by a quoted name
// (:"my name"). Quoted text ('...' and "...") is left alone, and a doubled
// colon ("::") is no parameter.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/field_type.h"
#include "platform/data/variant.h"

namespace qvn::platform {

class TComponent;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  explicit TParam(std::string Name = std::string(), TFieldType DataType = ftUnknown,
                  TParamType ParamType = ptUnknown)
      : FName(std::move(Name)), FDataType(DataType), FParamType(ParamType) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType Value) { FDataType = Value; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  // A value was given explicitly (a master link leaves bound parameters alone).
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }

  bool IsNull() const { return FValue.IsNull(); }
  // Null value; type and binding stay.
  void Clear() { FValue = TVariant::Null(); }
  const TVariant& Value() const { return FValue; }
  // Binds the parameter; an unknown data type is taken from the value's kind.
  void SetValue(const TVariant& Value);

  // Each setter binds the parameter and gives it the setter's data type.
  std::string AsString() const { return FValue.AsString(); }
  void SetAsString(const std::string& Value) { Assign(TVariant(Value), ftString); }
  int32_t AsInteger() const { return FValue.AsInteger(); }
  void SetAsInteger(int32_t Value) { Assign(TVariant(Value), ftInteger); }
  int64_t AsLargeInt() const { return FValue.AsInt64(); }
  void SetAsLargeInt(int64_t Value) { Assign(TVariant(Value), ftLargeint); }
  double AsFloat() const { return FValue.AsDouble(); }
  void SetAsFloat(double Value) { Assign(TVariant(Value), ftFloat); }
  int64_t AsCurrency() const { return FValue.AsCurrency(); }
  void SetAsCurrency(int64_t Value) { Assign(TVariant::FromCurrency(Value), ftCurrency); }
  bool AsBoolean() const { return FValue.AsBoolean(); }
  void SetAsBoolean(bool Value) { Assign(TVariant(Value), ftBoolean); }
  double AsDateTime() const { return FValue.AsDateTime(); }
  void SetAsDateTime(double Value) { Assign(TVariant::FromDateTime(Value), ftDateTime); }
  void SetAsDate(double Value) { Assign(TVariant::FromDateTime(Value), ftDate); }
  void SetAsTime(double Value) { Assign(TVariant::FromDateTime(Value), ftTime); }
  void SetAsMemo(const std::string& Value) { Assign(TVariant(Value), ftMemo); }
  void SetAsWideString(const std::string& Value) { Assign(TVariant(Value), ftWideString); }
  void SetAsBlob(const std::string& Value) { Assign(TVariant::FromBytes(Value), ftBlob); }

  // Copies name, types, value and binding.
  void Assign(const TParam& Source);

 private:
  void Assign(const TVariant& Value, TFieldType DataType);

  std::string FName;
  TFieldType FDataType;
  TParamType FParamType;
  TVariant FValue = TVariant::Null();
  bool FBound = false;
};

// The data type that a variant kind gives an untyped parameter.
TFieldType VarTypeToDataType(TVarType Type);

class TParams {
 public:
  // Errors name `Owner` (the query).
  explicit TParams(const TComponent* Owner = nullptr) : FOwner(Owner) {}
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParam& Items(int32_t Index) const;
  TParam& operator[](int32_t Index) const { return Items(Index); }
  TParam& CreateParam(TFieldType DataType, const std::string& Name, TParamType ParamType);
  void Clear() { FItems.clear(); }
  // Case-insensitive; nullptr when absent.
  TParam* FindParam(const std::string& Name) const;
  // "Parameter '%s' not found" (naming the owner) when absent.
  TParam& ParamByName(const std::string& Name) const;
  // Same parameters as Source (copies of them).
  void Assign(const TParams& Source);
  // For each parameter of Source, the same-named parameter here (if any)
  // takes its value, types and binding.
  void AssignValues(const TParams& Source);
  // Adds the parameters of SQL (each name once, in order of first use) when
  // DoCreate is set, and answers the text unchanged: the engine binds the
  // ":name" occurrences itself.
  std::string ParseSQL(const std::string& SQL, bool DoCreate);

 private:
  const TComponent* FOwner;
  std::vector<std::unique_ptr<TParam>> FItems;
};

// The parameter names of an SQL text, in order of first appearance, each once
// (case-insensitive).
std::vector<std::string> FindSQLParamNames(const std::string& SQL);

}  // namespace qvn::platform
