#pragma once
// Column definitions of a table and the record layout they imply.
//
// Column record in the metadata stream (after the meta object header):
//   1 byte   base field type
//   1 byte   advanced field type
//   4 bytes  Int32 field size
//   BLOB base types only:
//     1 byte   BLOB compression algorithm
//     1 byte   BLOB compression mode
//     4 bytes  Int32 BLOB block size
//   8 bytes  Int64 auto-increment step
//   8 bytes  Int64 auto-increment initial value
//   8 bytes  Int64 auto-increment minimum
//   8 bytes  Int64 auto-increment maximum (0 = none)
//   1 byte   auto-increment cycled
//   var      default value in the value stream form:
//            1 byte type, 1 byte null flag, and when not null an Int32 size and the data
//
// Record layout: ceil(n / 8) bytes of NULL flags for n columns, then every
// column in list order at its offset, with no padding. Memory and stored
// records differ only where BLOB columns take 10 and 6 bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/codec/compression.h"
#include "engine/core/meta/default_value_expression.h"
#include "engine/core/meta/meta_object_defs.h"
#include "engine/types/field_types.h"

namespace qvn {

class TQVNVariant;

inline constexpr int32_t DefaultBLOBBlockSize = 102400;

class TQVNFieldDef : public TQVNMetaObjectDef {
 public:
  TQVNFieldDef();
  ~TQVNFieldDef() override;

  TQVNBaseFieldType BaseFieldType() const { return FBaseFieldType; }
  TQVNAdvancedFieldType AdvancedFieldType() const { return FAdvancedFieldType; }
  int32_t FieldSize() const { return FFieldSize; }
  // Derives the base type (30007 "Unsupported data type '%s'" when there is none)
  // and recomputes the sizes.
  void SetFieldDefDataType(TQVNAdvancedFieldType AdvancedFieldType, int32_t FieldSize);
  // Derives the advanced type (30008 when there is none) and recomputes the sizes.
  void SetFieldDefDataType(TQVNBaseFieldType BaseFieldType, int32_t FieldSize);
  void SetFieldSize(int32_t Value);

  int32_t DiskDataSize() const { return FDiskDataSize; }
  int32_t MemoryDataSize() const { return FMemoryDataSize; }
  int32_t DiskOffset() const { return FDiskOffset; }
  int32_t MemoryOffset() const { return FMemoryOffset; }
  int32_t FieldNoReference() const { return FFieldNoReference; }
  void SetFieldNoReference(int32_t Value) { FFieldNoReference = Value; }

  // Never null; a NULL value means no default.
  const TQVNVariant& DefaultValue() const { return *FDefaultValue; }
  // Copies the value and rebuilds the default expression.
  void SetDefaultValue(const TQVNVariant& Value);
  // Set when the default is an expression evaluated anew for every inserted record.
  TQVNDefaultValueExpression* DefaultValueExpr() const { return FDefaultValueExpr.get(); }

  TQVNCompressionAlgorithm BLOBCompressionAlgorithm() const { return FBLOBCompressionAlgorithm; }
  void SetBLOBCompressionAlgorithm(TQVNCompressionAlgorithm Value) { FBLOBCompressionAlgorithm = Value; }
  uint8_t BLOBCompressionMode() const { return FBLOBCompressionMode; }
  void SetBLOBCompressionMode(uint8_t Value) { FBLOBCompressionMode = Value; }
  int32_t BLOBBlockSize() const { return FBLOBBlockSize; }
  void SetBLOBBlockSize(int32_t Value) { FBLOBBlockSize = Value; }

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

  // Copies everything but FFieldNoReference.
  void Assign(const TQVNMetaObjectDef& Source) override;
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;

 private:
  friend class TQVNFieldDefs;  // sets the offsets
  void RecalcDataSizes();
  void RebuildDefaultValueExpr();

  TQVNBaseFieldType FBaseFieldType = bftUnknown;
  TQVNAdvancedFieldType FAdvancedFieldType = aftUnknown;
  int32_t FFieldSize = 0;
  int32_t FDiskDataSize = 0;
  int32_t FMemoryDataSize = 0;
  int32_t FDiskOffset = 0;
  int32_t FMemoryOffset = 0;
  int32_t FFieldNoReference = 0;  // in a cursor's visible columns: the table column shown
  std::unique_ptr<TQVNVariant> FDefaultValue;
  std::unique_ptr<TQVNDefaultValueExpression> FDefaultValueExpr;
  TQVNCompressionAlgorithm FBLOBCompressionAlgorithm = acaNone;
  uint8_t FBLOBCompressionMode = 0;
  int32_t FBLOBBlockSize = DefaultBLOBBlockSize;
  int64_t FAutoincIncrement = 1;
  int64_t FAutoincInitialValue = 0;
  int64_t FAutoincMinValue = 0;
  int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
};

class TQVNFieldDefs : public TQVNMetaObjectDefs {
 public:
  TQVNMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;
  // Lays the columns out behind the NULL flags, in list order.
  virtual void RecalcFieldOffsets();

  TQVNFieldDef* AddCreated();
  TQVNFieldDef* GetFieldDef(int32_t Index) const { return static_cast<TQVNFieldDef*>(GetDef(Index)); }
  TQVNFieldDef* GetFieldDefByName(std::string_view Name) const;
  int32_t NullFlagsSize() const { return (GetCount() + 7) / 8; }
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;

 protected:
  std::string_view ClassName() const override { return "TQVNFieldDefs"; }
  bool IsOwnKind(const TQVNMetaObjectDef& Def) const override {
    return dynamic_cast<const TQVNFieldDef*>(&Def) != nullptr;
  }
};

// The value stream form shared by defaults and check bounds.
void SaveVariantToStream(const TQVNVariant& Value, TQVNMetadataWriter& Stream);
void LoadVariantFromStream(TQVNVariant& Value, TQVNMetadataReader& Stream);

}  // namespace qvn
