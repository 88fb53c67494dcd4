/*
 * Reads, writes and copies the constraint definitions of a table. TQVNConstraintDefs owns a list
 * of them and creates each entry through CreateOfType from its one-byte type, which it writes
 * before the entry and reads back first. Not-null and check definitions share the column record
 * code in TQVNColumnConstraintDef, which takes error codes as parameters. Unique and primary share
 * TQVNConstraintDefUnique's record, which uses 32-bit string counts. Names go through two local
 * helpers that store a count, a length byte and the characters. Every Assign calls its base first
 * and copies its own fields only when the source is of its class.
 */
#include "engine/core/meta/constraint_defs.h"

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

constexpr std::string_view SCannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr std::string_view SCannotWriteToStream =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// A string stored as N = length + 1 followed by the length byte and the characters.
void WriteCountedString(TQVNMetadataWriter& Stream, std::string_view Text, bool Int32Count, int32_t CountCode,
                        int32_t TextCode) {
  // The length byte inside the N bytes holds at most 255; a longer text would
  // write an unreadable item, so it is refused before anything is written.
  if (Text.size() > MaxMetaObjectNameLength)
    throw EQVNException(CountCode, SCannotWriteToStream,
                        {Stream.Size(), Stream.Size(), static_cast<int64_t>(Text.size()) + 1, int64_t{0}});
  // N counts the length byte too: "ABC" is written as N = 4, then the bytes 3, 'A', 'B', 'C'.
  const auto count = static_cast<int32_t>(Text.size() + 1);
  if (Int32Count)
    Stream.WriteInt32(count, CountCode);
  else
    Stream.WriteByte(static_cast<uint8_t>(count), CountCode);
  // The length byte is built into the same buffer, so all N bytes go out in one write.
  std::string bytes(1, static_cast<char>(Text.size()));
  bytes.append(Text);
  Stream.WriteBytes(bytes.data(), count, TextCode);
}

std::string ReadCountedString(TQVNMetadataReader& Stream, bool Int32Count, int32_t CountCode,
                              int32_t TextCode) {
  const int64_t position = Stream.Position();
  // A one-byte N runs from 0 to 255 and a four-byte N can be any Int32; both must lie between 1
  // and 256 before anything is read.
  const int32_t count = Int32Count ? Stream.ReadInt32(CountCode) : Stream.ReadByte(CountCode);
  // N covers the length byte, so it is at least 1 and holds at most 256 bytes.
  if (count < 1 || count > 256)
    throw EQVNException(CountCode, SCannotReadFromStream,
                        {position, Stream.Size(), int64_t{count}, int64_t{0}});
  const std::string bytes = Stream.ReadString(count, TextCode);
  const auto length = static_cast<uint8_t>(bytes[0]);
  // The length byte may be below N - 1: with N = 5 and length 3, the fourth character read is
  // dropped. A length above N - 1 is damage.
  if (length > count - 1)
    throw EQVNException(TextCode, SCannotReadFromStream,
                        {position, Stream.Size(), int64_t{length} + 1, int64_t{count}});
  return bytes.substr(1, length);
}

}  // namespace

// ---- TQVNConstraintDef --------------------------------------------------------

void TQVNConstraintDef::SetTableSchemaName(std::string_view Value) {
  // The name is stored only after CheckMetaObjectName returns.
  CheckMetaObjectName(Value);
  FTableSchemaName = Value;
}

void TQVNConstraintDef::SetTableName(std::string_view Value) {
  CheckMetaObjectName(Value);
  FTableName = Value;
}

void TQVNConstraintDef::Assign(const TQVNMetaObjectDef& Source) {
  // The base part is copied first. A source of another class gives only the parts both classes
  // share, and the fields here keep their values.
  TQVNMetaObjectDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNConstraintDef*>(&Source);
  if (source == nullptr) return;
  FTableSchemaName = source->FTableSchemaName;
  FTableSchemaObjectID = source->FTableSchemaObjectID;
  FTableName = source->FTableName;
  FTableObjectID = source->FTableObjectID;
}

// ---- not-null and check -------------------------------------------------------

void TQVNColumnConstraintDef::SetColumnName(std::string_view Value) {
  CheckMetaObjectName(Value);
  FColumnName = Value;
}

void TQVNColumnConstraintDef::SetNames(std::string_view ColumnName, std::string_view TableName,
                                       std::string_view SchemaName) {
  SetColumnName(ColumnName);
  SetTableName(TableName);
  SetSchemaName(SchemaName);
}

void TQVNColumnConstraintDef::Assign(const TQVNMetaObjectDef& Source) {
  TQVNConstraintDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNColumnConstraintDef*>(&Source);
  if (source == nullptr) return;
  FColumnName = source->FColumnName;
  FColumnObjectID = source->FColumnObjectID;
}

void TQVNColumnConstraintDef::LoadColumnRecord(TQVNMetadataReader& Stream, const TRecordCodes& Codes) {
  // Reading follows SaveColumnRecord's order exactly: the header, the three ids, then the three
  // counted strings with one-byte counts.
  TQVNMetaObjectDef::LoadFromStream(Stream);
  FTableSchemaObjectID = Stream.ReadInt32(Codes.SchemaID);
  FTableObjectID = Stream.ReadInt32(Codes.TableID);
  FColumnObjectID = Stream.ReadInt32(Codes.ColumnID);
  std::string* strings[3] = {&FTableSchemaName, &FTableName, &FColumnName};
  // String i uses FirstStringCode + 2i for its count and that code + 1 for its characters, so for
  // a first code C the column name reports C + 4 and C + 5.
  for (int i = 0; i < 3; ++i)
    *strings[i] =
        ReadCountedString(Stream, false, Codes.FirstStringCode + 2 * i, Codes.FirstStringCode + 2 * i + 1);
}

void TQVNColumnConstraintDef::SaveColumnRecord(TQVNMetadataWriter& Stream, const TRecordCodes& Codes) const {
  TQVNMetaObjectDef::SaveToStream(Stream);
  Stream.WriteInt32(FTableSchemaObjectID, Codes.SchemaID);
  Stream.WriteInt32(FTableObjectID, Codes.TableID);
  Stream.WriteInt32(FColumnObjectID, Codes.ColumnID);
  const std::string* strings[3] = {&FTableSchemaName, &FTableName, &FColumnName};
  for (int i = 0; i < 3; ++i)
    WriteCountedString(Stream, *strings[i], false, Codes.FirstStringCode + 2 * i,
                       Codes.FirstStringCode + 2 * i + 1);
}

void TQVNConstraintDefNotNull::LoadFromStream(TQVNMetadataReader& Stream) {
  // A not-null definition stores nothing past the column record.
  LoadColumnRecord(Stream, {QVNErrReadNotNullSchemaID, QVNErrReadNotNullTableID, QVNErrReadNotNullColumnID,
                            QVNErrReadNotNullStrings});
}

void TQVNConstraintDefNotNull::SaveToStream(TQVNMetadataWriter& Stream) const {
  SaveColumnRecord(Stream, {QVNErrWriteNotNullSchemaID, QVNErrWriteNotNullTableID, QVNErrWriteNotNullColumnID,
                            QVNErrWriteNotNullStrings});
}

TQVNConstraintDefCheck::TQVNConstraintDefCheck()
    : TQVNColumnConstraintDef(ctCheck),
      FMinValue(std::make_unique<TQVNVariant>(bftUnknown)),
      FMaxValue(std::make_unique<TQVNVariant>(bftUnknown)) {}

TQVNConstraintDefCheck::~TQVNConstraintDefCheck() = default;

void TQVNConstraintDefCheck::Assign(const TQVNMetaObjectDef& Source) {
  TQVNColumnConstraintDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNConstraintDefCheck*>(&Source);
  // A self-assignment still runs the base parts, but the bounds are not assigned onto themselves.
  if (source == nullptr || source == this) return;
  FMinValue->Assign(*source->FMinValue, true);
  FMaxValue->Assign(*source->FMaxValue, true);
}

void TQVNConstraintDefCheck::LoadFromStream(TQVNMetadataReader& Stream) {
  LoadColumnRecord(Stream, {QVNErrReadCheckSchemaID, QVNErrReadCheckTableID, QVNErrReadCheckColumnID,
                            QVNErrReadCheckStrings});
  // The bounds follow the column record, minimum first, in the same order SaveToStream writes
  // them.
  LoadVariantFromStream(*FMinValue, Stream);
  LoadVariantFromStream(*FMaxValue, Stream);
}

void TQVNConstraintDefCheck::SaveToStream(TQVNMetadataWriter& Stream) const {
  SaveColumnRecord(Stream, {QVNErrWriteCheckSchemaID, QVNErrWriteCheckTableID, QVNErrWriteCheckColumnID,
                            QVNErrWriteCheckStrings});
  SaveVariantToStream(*FMinValue, Stream);
  SaveVariantToStream(*FMaxValue, Stream);
}

// ---- unique and primary -------------------------------------------------------

void TQVNConstraintDefUnique::SetIndexName(std::string_view Value) {
  CheckMetaObjectName(Value);
  FIndexName = Value;
}

void TQVNConstraintDefUnique::SetColumns(std::vector<TQVNConstraintColumn> Value) {
  // FColumns is replaced only after every name has passed CheckMetaObjectName.
  for (const TQVNConstraintColumn& column : Value) CheckMetaObjectName(column.ColumnName);
  FColumns = std::move(Value);
}

void TQVNConstraintDefUnique::Assign(const TQVNMetaObjectDef& Source) {
  TQVNConstraintDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNConstraintDefUnique*>(&Source);
  if (source == nullptr) return;
  FIndexName = source->FIndexName;
  FIndexObjectID = source->FIndexObjectID;
  FColumns = source->FColumns;
}

void TQVNConstraintDefUnique::LoadFromStream(TQVNMetadataReader& Stream) {
  // Unique and primary records use Int32 string counts, unlike the one-byte counts of the column
  // record.
  TQVNMetaObjectDef::LoadFromStream(Stream);
  FTableSchemaObjectID = Stream.ReadInt32(QVNErrReadUniqueSchemaID);
  FTableObjectID = Stream.ReadInt32(QVNErrReadUniqueTableID);
  FIndexObjectID = Stream.ReadInt32(QVNErrReadUniqueIndexID);
  FTableSchemaName =
      ReadCountedString(Stream, true, QVNErrReadUniqueSchemaNameCount, QVNErrReadUniqueSchemaName);
  FTableName = ReadCountedString(Stream, true, QVNErrReadUniqueTableNameCount, QVNErrReadUniqueTableName);
  FIndexName =
      ReadCountedString(Stream, true, QVNErrUniqueIndexOrColumnNameCount, QVNErrUniqueIndexOrColumnName);
  const int64_t position = Stream.Position();
  const int32_t count = Stream.ReadInt32(QVNErrReadUniqueColumnCount);
  // Each stored column takes at least 9 bytes.
  if (count < 0 || static_cast<int64_t>(count) * 9 > Stream.Remaining())
    throw EQVNException(QVNErrReadUniqueColumnCount, SCannotReadFromStream,
                        {position, Stream.Size(), static_cast<int64_t>(count) * 9, Stream.Remaining()});
  // The vector is sized once and filled in place, in stream order.
  FColumns.assign(static_cast<size_t>(count), {});
  for (TQVNConstraintColumn& column : FColumns) {
    column.ColumnObjectID = Stream.ReadInt32(QVNErrReadUniqueColumnID);
    column.ColumnName =
        ReadCountedString(Stream, true, QVNErrReadUniqueColumnNameCount, QVNErrReadUniqueColumnName);
  }
}

void TQVNConstraintDefUnique::SaveToStream(TQVNMetadataWriter& Stream) const {
  TQVNMetaObjectDef::SaveToStream(Stream);
  Stream.WriteInt32(FTableSchemaObjectID, QVNErrWriteUniqueSchemaID);
  Stream.WriteInt32(FTableObjectID, QVNErrWriteUniqueTableID);
  Stream.WriteInt32(FIndexObjectID, QVNErrWriteUniqueIndexID);
  WriteCountedString(Stream, FTableSchemaName, true, QVNErrWriteUniqueSchemaNameCount,
                     QVNErrWriteUniqueSchemaName);
  WriteCountedString(Stream, FTableName, true, QVNErrWriteUniqueTableNameCount, QVNErrWriteUniqueTableName);
  WriteCountedString(Stream, FIndexName, true, QVNErrWriteUniqueIndexNameCount, QVNErrWriteUniqueIndexName);
  // The column count is written after the three names, where LoadFromStream expects it.
  Stream.WriteInt32(static_cast<int32_t>(FColumns.size()), QVNErrWriteUniqueColumnCount);
  for (const TQVNConstraintColumn& column : FColumns) {
    // Each column is written as its id, then its counted name; this is the 9-byte minimum the
    // loader checks against.
    Stream.WriteInt32(column.ColumnObjectID, QVNErrWriteUniqueColumnID);
    WriteCountedString(Stream, column.ColumnName, true, QVNErrUniqueIndexOrColumnNameCount,
                       QVNErrUniqueIndexOrColumnName);
  }
}

// ---- TQVNConstraintDefs -------------------------------------------------------

std::unique_ptr<TQVNConstraintDef> TQVNConstraintDefs::CreateOfType(TQVNConstraintType Type) {
  // ctFK and any value outside the enum give null, which both callers turn into an error.
  switch (Type) {
    case ctPK:
      return std::make_unique<TQVNConstraintDefPrimary>();
    case ctUnique:
      return std::make_unique<TQVNConstraintDefUnique>();
    case ctNotNull:
      return std::make_unique<TQVNConstraintDefNotNull>();
    case ctCheck:
      return std::make_unique<TQVNConstraintDefCheck>();
    default:
      return nullptr;
  }
}

void TQVNConstraintDefs::LoadFromStream(TQVNMetadataReader& Stream) {
  Clear();
  const int32_t count = ReadCount(Stream, 6);
  for (int32_t i = 0; i < count; ++i) {
    // The type byte comes before each entry's own record, so the class is known before its data is
    // read.
    const uint8_t type = Stream.ReadByte(QVNErrReadConstraintType);
    std::unique_ptr<TQVNConstraintDef> def = CreateOfType(static_cast<TQVNConstraintType>(type));
    // Loading stops at the first unknown type; the entries already read stay in the list.
    if (!def) throw EQVNException(QVNErrUnknownConstraintType, "Unknown Constraint Type: '%d'", {int{type}});
    def->LoadFromStream(Stream);
    AddDef(std::move(def));
  }
  // FLoadedItemCount keeps the number of entries read from the stream.
  FLoadedItemCount = count;
}

void TQVNConstraintDefs::SaveToStream(TQVNMetadataWriter& Stream) const {
  Stream.WriteInt32(GetCount(), QVNErrWriteDefCount);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TQVNConstraintDef* def = GetConstraintDef(i);
    // Each entry is its type byte followed by the definition's own record, the layout
    // LoadFromStream reads back.
    Stream.WriteByte(def->ConstraintType(), QVNErrWriteConstraintType);
    def->SaveToStream(Stream);
  }
}

void TQVNConstraintDefs::Assign(const TQVNMetaObjectDefs& Source) {
  // Without this check, Clear would empty the source before it was copied.
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.GetCount(); ++i) {
    const auto* source = dynamic_cast<const TQVNConstraintDef*>(Source.GetDef(i));
    // A foreign-key entry or a definition of another kind has no class here and throws; entries
    // added before it stay in the list.
    std::unique_ptr<TQVNConstraintDef> def = source ? CreateOfType(source->ConstraintType()) : nullptr;
    if (!def) throw EQVNException(QVNErrConstraintAssignNotImplemented, "Not implemented yet");
    def->Assign(*source);
    AddDef(std::move(def));
  }
}

TQVNConstraintDefNotNull* TQVNConstraintDefs::AddNotNull() {
  auto def = std::make_unique<TQVNConstraintDefNotNull>();
  // The raw pointer is taken before the move, since def is empty afterward; AddDef hands ownership
  // to the list.
  TQVNConstraintDefNotNull* result = def.get();
  AddDef(std::move(def));
  return result;
}

TQVNConstraintDefCheck* TQVNConstraintDefs::AddCheck() {
  auto def = std::make_unique<TQVNConstraintDefCheck>();
  TQVNConstraintDefCheck* result = def.get();
  AddDef(std::move(def));
  return result;
}

TQVNConstraintDefPrimary* TQVNConstraintDefs::AddPK() {
  auto def = std::make_unique<TQVNConstraintDefPrimary>();
  TQVNConstraintDefPrimary* result = def.get();
  AddDef(std::move(def));
  return result;
}

TQVNConstraintDefUnique* TQVNConstraintDefs::AddUnique() {
  auto def = std::make_unique<TQVNConstraintDefUnique>();
  TQVNConstraintDefUnique* result = def.get();
  AddDef(std::move(def));
  return result;
}

}  // namespace qvn
