#include "engine/sql/query/field_value_assignment.h"

#include "engine/codec/stream.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/query_errors.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

// The bytes a BLOB column keeps for a value: text as text, anything else as
// its raw bytes.
std::string BlobBytesOf(const TQVNVariant& Value) {
  if (Value.IsStringDataType() && !Value.IsWideStringDataType()) return Value.AsAnsiString();
  if (Value.IsWideStringDataType()) {
    TQVNVariant text;
    text.Assign(Value, true);
    text.Cast(bftVarchar);
    return text.AsAnsiString();
  }
  // A BLOB or byte value ends in a zero byte of its own form, not of the value
  // (MIMETOBIN('AQID') is three bytes).
  int32_t size = Value.DataSize();
  const TQVNBaseFieldType type = Value.DataType();
  if (size > 0 && (IsBlobBaseType(type) || type == bftBytes || type == bftVarBytes)) --size;
  return std::string(reinterpret_cast<const char*>(Value.pData()), static_cast<size_t>(size));
}

// The visible column number of table column FieldNo (BLOB streams are
// opened by visible number).
int32_t VisibleFieldNo(const TQVNLocalCursor& Cursor, int32_t FieldNo) {
  for (int32_t i = 0; i < Cursor.FVisibleFieldDefs.Count(); ++i)
    if (Cursor.FVisibleFieldDefs.GetFieldDef(i)->FieldNoReference() == FieldNo) return i;
  throw EQVNException(QVNErrBlobColumnNotVisible, "Column %d is not visible", {FieldNo});
}

// Reread: the record is read again first, since the cursor's buffer may be
// older than the stored value; a filter testing a record it is scanning
// reads the buffer as it is (the cursor stands on no record yet).
std::string BlobBytes(TQVNLocalCursor& Cursor, int32_t FieldNo, bool Reread) {
  TQVNStream* stream = Cursor.InternalCreateBlobStream(false, false, FieldNo, bomRead, Reread);
  if (stream == nullptr) return {};
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  stream->Seek(0, platform::soBeginning);
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  Cursor.InternalCloseBLOB(FieldNo);
  return bytes;
}

}  // namespace

void AssignSQLFieldValue(TQVNLocalCursor& Cursor, int32_t FieldNo, const TQVNVariant& Value, bool ToInsert) {
  const TQVNFieldDef& def = *Cursor.FFieldDefs.GetFieldDef(FieldNo);
  if (!IsBlobBaseType(def.BaseFieldType()) || Value.IsNull()) {
    Cursor.SetFieldValue(Value, FieldNo, true);
    return;
  }
  const std::string bytes = BlobBytesOf(Value);
  const int32_t visible = VisibleFieldNo(Cursor, FieldNo);
  TQVNStream* stream = Cursor.InternalCreateBlobStream(ToInsert, !ToInsert, visible, bomWrite, false);
  if (stream == nullptr)
    throw EQVNException(QVNErrBlobStreamUnavailable, "Cannot write BLOB field '%s'", {def.Name()});
  stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  Cursor.InternalCloseBLOB(visible);
}

std::string ReadBlobFieldBytes(TQVNLocalCursor& Cursor, int32_t FieldNo) {
  return BlobBytes(Cursor, FieldNo, true);
}

void ReadSQLFieldValue(TQVNLocalCursor& Cursor, int32_t FieldNo, TQVNVariant& Value, bool DirectAccess) {
  Cursor.GetFieldValue(Value, FieldNo, DirectAccess);
  if (Value.IsNull()) return;
  const TQVNFieldDefs& defs = DirectAccess ? Cursor.FFieldDefs : Cursor.FVisibleFieldDefs;
  const TQVNBaseFieldType type = defs.GetFieldDef(FieldNo)->BaseFieldType();
  if (!IsBlobBaseType(type)) return;
  const std::string bytes =
      BlobBytes(Cursor, DirectAccess ? VisibleFieldNo(Cursor, FieldNo) : FieldNo, false);
  if (type == bftClob) {
    // Memo text is text to the expressions that read it; typed anew, so the
    // column's BLOB type does not take the text terminator for a byte.
    Value.Clear(bftVarchar);
    Value.SetAsAnsiString(bytes);
    return;
  }
  if (type == bftBlob) {
    // A binary value carries the closing zero byte of the value form, as
    // every other BLOB value does (a copy takes it off again).
    Value.Clear(type);
    Value.SetAsBlob(bytes);
    return;
  }
  // Wide contents are kept byte for byte.
  Value.Clear(type);
  Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), type, true);
}

}  // namespace qvn
