/*
 * Defines a table column (its types, size, default value and auto-increment settings) and the
 * ordered column list that lays records out from those columns. Setting a column's type or size
 * recomputes its memory and disk sizes. The list must then run RecalcFieldOffsets to place every
 * column behind the NULL flags. A column is written to and read from the metadata stream in one
 * fixed order, and loading rebuilds the default expression and the sizes from what was read. The
 * default value variant is created in the constructor and is never replaced, and its expression is
 * rebuilt whenever the default changes.
 */
#include "engine/core/meta/field_defs.h"

#include <limits>

#include "engine/base/checked_arith.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "engine/types/variant.h"

namespace qvn {
// ---- value stream form --------------------------------------------------------

void SaveVariantToStream(const TQVNVariant& Value, TQVNMetadataWriter& Stream) { Value.SaveToStream(Stream); }

void LoadVariantFromStream(TQVNVariant& Value, TQVNMetadataReader& Stream) { Value.LoadFromStream(Stream); }

// ---- TQVNFieldDef -------------------------------------------------------------

TQVNFieldDef::TQVNFieldDef() : FDefaultValue(std::make_unique<TQVNVariant>(bftUnknown)) {}

TQVNFieldDef::~TQVNFieldDef() = default;

// Both setters derive one type from the other and throw before any field is written, so an unknown
// type leaves the column unchanged. A negative size is only rejected later, in RecalcDataSizes,
// after the fields are set.
void TQVNFieldDef::SetFieldDefDataType(TQVNAdvancedFieldType AdvancedFieldType, int32_t FieldSize) {
  const TQVNBaseFieldType baseType = AdvancedTypeToBaseType(AdvancedFieldType);
  if (baseType == bftUnknown)
    throw EQVNException(QVNErrNoBaseTypeForField, "Unsupported data type '%s'",
                        {AdvancedTypeToSqlName(AdvancedFieldType)});
  FAdvancedFieldType = AdvancedFieldType;
  FBaseFieldType = baseType;
  FFieldSize = FieldSize;
  RecalcDataSizes();
}

void TQVNFieldDef::SetFieldDefDataType(TQVNBaseFieldType BaseFieldType, int32_t FieldSize) {
  const TQVNAdvancedFieldType advancedType = BaseTypeToAdvancedType(BaseFieldType);
  if (advancedType == aftUnknown)
    throw EQVNException(QVNErrNoAdvancedTypeForField, "Unsupported data type '%s'",
                        {BaseTypeToSqlName(BaseFieldType)});
  FBaseFieldType = BaseFieldType;
  FAdvancedFieldType = advancedType;
  FFieldSize = FieldSize;
  RecalcDataSizes();
}

// Only this column's sizes change. Offsets in the owning list stay stale until the list's
// RecalcFieldOffsets runs.
void TQVNFieldDef::SetFieldSize(int32_t Value) {
  FFieldSize = Value;
  RecalcDataSizes();
}

// A column with no base type yet gets zero sizes instead of an error, so SetFieldSize on a fresh
// column succeeds. BLOB columns use BlobDiskSize on disk whatever their memory size is; every
// other type takes the same size in both forms.
void TQVNFieldDef::RecalcDataSizes() {
  if (FBaseFieldType == bftUnknown) {
    FMemoryDataSize = 0;
    FDiskDataSize = 0;
    return;
  }
  if (FFieldSize < 0)
    throw EQVNException(QVNErrUnknownDataTypeSize, "Unknown DataType: '%s'",
                        {BaseTypeToSqlName(FBaseFieldType)});
  FMemoryDataSize = GetBaseFieldDataSize(FBaseFieldType, FFieldSize);
  FDiskDataSize = IsBlobBaseType(FBaseFieldType) ? BlobDiskSize : FMemoryDataSize;
}

void TQVNFieldDef::SetDefaultValue(const TQVNVariant& Value) {
  // The address check skips assigning a variant to itself, as when DefaultValue() is passed back
  // in. The expression is rebuilt either way.
  if (&Value != FDefaultValue.get()) FDefaultValue->Assign(Value, true);
  RebuildDefaultValueExpr();
}

void TQVNFieldDef::RebuildDefaultValueExpr() {
  // The old expression is destroyed before the new one is built. A null result means the default
  // is treated as a plain constant.
  FDefaultValueExpr.reset();
  FDefaultValueExpr = BuildDefaultValueExpression(*FDefaultValue);
}

// The base Assign runs for any source, but column fields are copied only from a TQVNFieldDef other
// than this one. Sizes and offsets are copied as stored, not recomputed. The default goes through
// SetDefaultValue, so this column builds its own expression instead of sharing the source's.
void TQVNFieldDef::Assign(const TQVNMetaObjectDef& Source) {
  TQVNMetaObjectDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNFieldDef*>(&Source);
  if (source == nullptr || source == this) return;
  FBaseFieldType = source->FBaseFieldType;
  FAdvancedFieldType = source->FAdvancedFieldType;
  FFieldSize = source->FFieldSize;
  FDiskDataSize = source->FDiskDataSize;
  FMemoryDataSize = source->FMemoryDataSize;
  FDiskOffset = source->FDiskOffset;
  FMemoryOffset = source->FMemoryOffset;
  SetDefaultValue(*source->FDefaultValue);
  FBLOBCompressionAlgorithm = source->FBLOBCompressionAlgorithm;
  FBLOBCompressionMode = source->FBLOBCompressionMode;
  FBLOBBlockSize = source->FBLOBBlockSize;
  FAutoincIncrement = source->FAutoincIncrement;
  FAutoincInitialValue = source->FAutoincInitialValue;
  FAutoincMinValue = source->FAutoincMinValue;
  FAutoincMaxValue = source->FAutoincMaxValue;
  FAutoincCycled = source->FAutoincCycled;
}

// Fields are read in the same order SaveToStream writes them. The three BLOB fields are present
// only when the base type just read is a BLOB type, so both type bytes must come first.
void TQVNFieldDef::LoadFromStream(TQVNMetadataReader& Stream) {
  TQVNMetaObjectDef::LoadFromStream(Stream);
  FBaseFieldType = static_cast<TQVNBaseFieldType>(Stream.ReadByte(QVNErrReadFieldBaseType));
  FAdvancedFieldType = static_cast<TQVNAdvancedFieldType>(Stream.ReadByte(QVNErrReadFieldAdvancedType));
  const int64_t sizePosition = Stream.Position();
  FFieldSize = Stream.ReadInt32(QVNErrReadFieldSize);
  // The error reports the position where the 4-byte size began, as for a failed read.
  if (FFieldSize < 0)
    throw EQVNException(
        QVNErrReadFieldSize,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {sizePosition, Stream.Size(), int64_t{4}, int64_t{4}});
  if (IsBlobBaseType(FBaseFieldType)) {
    FBLOBCompressionAlgorithm =
        static_cast<TQVNCompressionAlgorithm>(Stream.ReadByte(QVNErrReadFieldBlobCompression));
    FBLOBCompressionMode = Stream.ReadByte(QVNErrReadFieldBlobCompressionMode);
    FBLOBBlockSize = Stream.ReadInt32(QVNErrReadFieldBlobBlockSize);
  }
  FAutoincIncrement = Stream.ReadInt64(QVNErrReadFieldAutoincIncrement);
  FAutoincInitialValue = Stream.ReadInt64(QVNErrReadFieldAutoincInitialValue);
  FAutoincMinValue = Stream.ReadInt64(QVNErrReadFieldAutoincMinValue);
  FAutoincMaxValue = Stream.ReadInt64(QVNErrReadFieldAutoincMaxValue);
  FAutoincCycled = Stream.ReadBool(QVNErrReadFieldAutoincCycled);
  // Clearing the default to the column's base type before loading gives the variant that type to
  // start from.
  FDefaultValue->Clear(FBaseFieldType);
  LoadVariantFromStream(*FDefaultValue, Stream);
  RebuildDefaultValueExpr();
  // Sizes are recomputed from the loaded type and size. Offsets are not set here; the list sets
  // them afterwards.
  RecalcDataSizes();
}

// The BLOB fields are written only for BLOB base types, so a reader stays aligned only if it reads
// the same base type first.
void TQVNFieldDef::SaveToStream(TQVNMetadataWriter& Stream) const {
  TQVNMetaObjectDef::SaveToStream(Stream);
  Stream.WriteByte(FBaseFieldType, QVNErrWriteFieldBaseType);
  Stream.WriteByte(FAdvancedFieldType, QVNErrWriteFieldAdvancedType);
  Stream.WriteInt32(FFieldSize, QVNErrWriteFieldSize);
  if (IsBlobBaseType(FBaseFieldType)) {
    Stream.WriteByte(FBLOBCompressionAlgorithm, QVNErrWriteFieldBlobCompression);
    Stream.WriteByte(FBLOBCompressionMode, QVNErrWriteFieldBlobCompressionMode);
    Stream.WriteInt32(FBLOBBlockSize, QVNErrWriteFieldBlobBlockSize);
  }
  Stream.WriteInt64(FAutoincIncrement, QVNErrWriteFieldAutoincIncrement);
  Stream.WriteInt64(FAutoincInitialValue, QVNErrWriteFieldAutoincInitialValue);
  Stream.WriteInt64(FAutoincMinValue, QVNErrWriteFieldAutoincMinValue);
  Stream.WriteInt64(FAutoincMaxValue, QVNErrWriteFieldAutoincMaxValue);
  Stream.WriteBool(FAutoincCycled, QVNErrWriteFieldAutoincCycled);
  SaveVariantToStream(*FDefaultValue, Stream);
}

// ---- TQVNFieldDefs ------------------------------------------------------------

TQVNMetaObjectDef* TQVNFieldDefs::InternalAddCreated() { return AddCreated(); }

// The raw pointer is taken before the move, because def is empty afterwards while the object
// itself stays where it is.
TQVNFieldDef* TQVNFieldDefs::AddCreated() {
  auto def = std::make_unique<TQVNFieldDef>();
  TQVNFieldDef* result = def.get();
  AddDef(std::move(def));
  return result;
}

// Replaces the whole list: it clears it, reads the count through ReadCount with 46 as the smallest
// column record, then loads that many columns in order. Offsets are left for the caller to set, as
// LoadMetadata does.
void TQVNFieldDefs::LoadFromStream(TQVNMetadataReader& Stream) {
  Clear();
  // A column record takes at least 5 + 6 + 33 + 2 bytes.
  const int32_t count = ReadCount(Stream, 46);
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
  FLoadedItemCount = count;
}

void TQVNFieldDefs::SaveToStream(TQVNMetadataWriter& Stream) const {
  TQVNMetaObjectDefs::SaveToStream(Stream);
}

// Two running offsets start after the NULL flags and grow by each column's size in list order,
// with the sums going through QVNCheckedAdd. Example: 10 columns give 2 flag bytes. A 4-byte
// column and then a BLOB column sit at offsets 2 and 6 in both forms, and the next column lands at
// memory offset 16 but disk offset 12 (BLOB 10 vs 6).
void TQVNFieldDefs::RecalcFieldOffsets() {
  int32_t memoryOffset = NullFlagsSize();
  int32_t diskOffset = NullFlagsSize();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQVNFieldDef* def = GetFieldDef(i);
    def->FMemoryOffset = memoryOffset;
    def->FDiskOffset = diskOffset;
    memoryOffset = QVNCheckedAdd<int32_t>(memoryOffset, def->FMemoryDataSize);
    diskOffset = QVNCheckedAdd<int32_t>(diskOffset, def->FDiskDataSize);
  }
}

TQVNFieldDef* TQVNFieldDefs::GetFieldDefByName(std::string_view Name) const {
  // The cast relies on the list holding only TQVNFieldDef entries, such as those AddCreated makes.
  return static_cast<TQVNFieldDef*>(GetDefByName(Name));
}

// The result is the NULL flag bytes plus every column's memory size, which is where the last
// column ends after RecalcFieldOffsets. Example: 3 columns of 4, 8 and 10 bytes give 1 + 22 = 23.
int32_t TQVNFieldDefs::GetMemoryRecordBufferSize() const {
  int32_t size = NullFlagsSize();
  for (int32_t i = 0; i < GetCount(); ++i)
    size = QVNCheckedAdd<int32_t>(size, GetFieldDef(i)->MemoryDataSize());
  return size;
}

// This is the same sum using disk sizes, so it differs from the memory size only through BLOB
// columns.
int32_t TQVNFieldDefs::GetDiskRecordBufferSize() const {
  int32_t size = NullFlagsSize();
  for (int32_t i = 0; i < GetCount(); ++i)
    size = QVNCheckedAdd<int32_t>(size, GetFieldDef(i)->DiskDataSize());
  return size;
}

}  // namespace qvn
