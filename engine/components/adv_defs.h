/*
 * TQVNAdvFieldDef and TQVNAdvIndexDef are plain value holders whose getter and setter pairs map
 * one-to-one onto private members with defaults. TQVNAdvFieldDefs and TQVNAdvIndexDefs own their
 * entries through unique_ptr, hand out references to them and refuse to be copied. One list
 * therefore passes its contents to another only through Assign, which deep-copies. Lookup and
 * deletion by name go through the lists, not the entries.
 */
#pragma once
// The extended field and index definitions of an engine dataset: what the
// platform's definitions cannot say (the engine's declared type, defaults,
// bounds, counters, BLOB compression, descending and case-insensitive index
// columns, indexed sizes). A table is created from them when they are
// present, and a copy or restructure passes them on.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"
#include "platform/data/field_defs.h"

namespace qvn {

class TQVNAdvFieldDef {
 public:
  // Copies every member, name and object ID included, so the target becomes an exact duplicate.
  void Assign(const TQVNAdvFieldDef& Source) { *this = Source; }

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t Value) { FObjectID = Value; }
  TQVNAdvancedFieldType DataType() const { return FDataType; }
  void SetDataType(TQVNAdvancedFieldType Value) { FDataType = Value; }
  bool Required() const { return FRequired; }
  void SetRequired(bool Value) { FRequired = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  const TQVNVariant& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const TQVNVariant& Value) { FDefaultValue = Value; }
  const TQVNVariant& MinValue() const { return FMinValue; }
  void SetMinValue(const TQVNVariant& Value) { FMinValue = Value; }
  const TQVNVariant& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const TQVNVariant& Value) { FMaxValue = Value; }
  int64_t AutoincIncrement() const { return FAutoincIncrement; }
  void SetAutoincIncrement(int64_t Value) { FAutoincIncrement = Value; }
  int64_t AutoincInitialValue() const { return FAutoincInitialValue; }
  void SetAutoincInitialValue(int64_t Value) { FAutoincInitialValue = Value; }
  int64_t AutoincMinValue() const { return FAutoincMinValue; }
  void SetAutoincMinValue(int64_t Value) { FAutoincMinValue = Value; }
  int64_t AutoincMaxValue() const { return FAutoincMaxValue; }
  void SetAutoincMaxValue(int64_t Value) { FAutoincMaxValue = Value; }
  bool AutoincCycled() const { return FAutoincCycled; }
  void SetAutoincCycled(bool Value) { FAutoincCycled = Value; }
  TQVNCompressionAlgorithm BLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TQVNCompressionAlgorithm Value) { FBLOBCompressionAlgorithm = Value; }
  uint8_t BLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t Value) { FBLOBCompressionMode = Value; }
  int32_t BLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t Value) { FBLOBBlockSize = Value; }

 private:
  std::string FName;
  // -1 until an object ID is set.
  int32_t FObjectID = -1;
  // aftUnknown until a type is set; Add always sets one.
  TQVNAdvancedFieldType FDataType = aftUnknown;
  bool FRequired = false;
  int32_t FSize = 0;
  TQVNVariant FDefaultValue;  // NULL: no default
  TQVNVariant FMinValue;      // NULL: no lower bound
  TQVNVariant FMaxValue;      // NULL: no upper bound
  // Counter defaults: increment 1, initial value 0, range 0 to INT64_MAX, not cycled.
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
  TQVNCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  uint8_t FBLOBCompressionMode = 0;
  // Default of 102400 until SetBLOBBlockSize or a copy changes it.
  int32_t FBLOBBlockSize = 102400;
};

class TQVNAdvFieldDefs {
 public:
  TQVNAdvFieldDefs() = default;
  // Copying is deleted because the list owns its entries; Assign is the way to copy one list into
  // another.
  TQVNAdvFieldDefs(const TQVNAdvFieldDefs&) = delete;
  TQVNAdvFieldDefs& operator=(const TQVNAdvFieldDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Const, yet it hands back a modifiable definition, so a const list still lets its entries be
  // changed; an index outside 0 to Count() - 1 raises through the database error.
  TQVNAdvFieldDef& Items(int32_t Index) const;
  // The defaulted parameters leave BLOB compression off: acaNone and mode 0.
  TQVNAdvFieldDef& Add(const std::string& Name, TQVNAdvancedFieldType DataType, int32_t Size = 0,
                       bool Required = false, TQVNCompressionAlgorithm BLOBCompressionAlgorithm = acaNone,
                       uint8_t BLOBCompressionMode = 0);
  // Appends a definition with every class default and returns it for the caller to fill.
  TQVNAdvFieldDef& AddFieldDef();
  // "Field '%s' not found" when no definition has that name.
  void DeleteFieldDef(const std::string& FieldName);
  // Case-insensitive; nullptr when absent.
  TQVNAdvFieldDef* Find(const std::string& Name) const;
  // Destroys every entry, so any reference or pointer obtained from Items, Add or Find dangles
  // afterwards.
  void Clear() { FItems.clear(); }
  // Replaces this list's entries with copies of Source's; assigning a list to itself does nothing.
  void Assign(const TQVNAdvFieldDefs& Source);

 private:
  std::vector<std::unique_ptr<TQVNAdvFieldDef>> FItems;
};

class TQVNAdvIndexDef {
 public:
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  // Field lists separated by ";".
  const std::string& Fields() const { return FFields; }
  void SetFields(const std::string& Value) { FFields = Value; }
  const std::string& DescFields() const { return FDescFields; }
  void SetDescFields(const std::string& Value) { FDescFields = Value; }
  const std::string& CaseInsFields() const { return FCaseInsFields; }
  void SetCaseInsFields(const std::string& Value) { FCaseInsFields = Value; }
  platform::TIndexOptions Options() const { return FOptions; }
  void SetOptions(platform::TIndexOptions Value) { FOptions = Value; }
  // ";"-separated sizes, one per indexed field (empty or 0: the default).
  const std::string& MaxIndexedSizes() const { return FMaxIndexedSizes; }
  void SetMaxIndexedSizes(const std::string& Value) { FMaxIndexedSizes = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }

 private:
  std::string FName;
  std::string FFields;
  std::string FDescFields;
  std::string FCaseInsFields;
  // 0 means no index options set; BatchMove tests the ixPrimary bit here to find a primary key.
  platform::TIndexOptions FOptions = 0;
  std::string FMaxIndexedSizes;
  // TQVNAdvIndexDefs::Assign leaves such entries out when asked to skip temporary indexes.
  bool FTemporary = false;
};

class TQVNAdvIndexDefs {
 public:
  TQVNAdvIndexDefs() = default;
  TQVNAdvIndexDefs(const TQVNAdvIndexDefs&) = delete;
  TQVNAdvIndexDefs& operator=(const TQVNAdvIndexDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // As in the field list: bounds checked, and a const list still hands out modifiable definitions.
  TQVNAdvIndexDef& Items(int32_t Index) const;
  TQVNAdvIndexDef& Add(const std::string& Name, const std::string& Fields,
                       platform::TIndexOptions Options = 0, bool Temporary = false,
                       const std::string& DescFields = "", const std::string& CaseInsFields = "",
                       const std::string& MaxIndexedSizes = "");
  // Appends an index definition with empty strings, no options and not temporary.
  TQVNAdvIndexDef& AddIndexDef();
  // "Index '%s' not found" when no definition has that name.
  void DeleteIndexDef(const std::string& IndexName);
  // Case-insensitive; nullptr when absent.
  TQVNAdvIndexDef* Find(const std::string& Name) const;
  void Clear() { FItems.clear(); }
  void Assign(const TQVNAdvIndexDefs& Source, bool SkipTemporaryIndexes = false);

 private:
  // Owns each definition; pointers from Find stay valid until that entry is deleted or the list is
  // cleared or reassigned.
  std::vector<std::unique_ptr<TQVNAdvIndexDef>> FItems;
};

}  // namespace qvn
