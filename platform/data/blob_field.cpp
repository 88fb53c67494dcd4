/*
 * Implements dataset fields whose content is held as a BLOB: plain, memo, wide memo and graphic.
 * Every read and write goes through ReadBytes and WriteBytes, which open a read or write blob
 * stream on the owning dataset. The subclasses only change how those bytes map to text and
 * variants. The wide memo keeps its text as UTF-16 code units, stored low byte first.
 */
#include "platform/data/blob_field.h"

#include <cctype>

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/stream.h"
#include "platform/os/locale.h"

namespace qvn::platform {

TBlobField::TBlobField(TComponent* AOwner) : TBlobField(AOwner, ftBlob) {}

TBlobField::TBlobField(TComponent* AOwner, TFieldType DataType) : TField(AOwner) { SetDataType(DataType); }

std::string TBlobField::ReadBytes() const {
  // A field without a dataset is reported through DatabaseError. A NULL field gives empty bytes
  // without opening a stream, and a dataset that returns no stream also gives empty bytes.
  if (DataSet() == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  if (IsNull()) return std::string();
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return stream != nullptr ? stream->ReadAll() : std::string();
}

void TBlobField::WriteBytes(const std::string& Bytes) {
  if (DataSet() == nullptr) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  if (ReadOnly()) DatabaseError("Field '" + DisplayName() + "' cannot be modified", DataSet());
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  // If the dataset returns no write stream, the write is skipped without an error.
  if (stream == nullptr) return;
  stream->WriteAll(Bytes);
}

// The size is measured by reading the whole content, so its cost grows with the BLOB.
int64_t TBlobField::BlobSize() const { return static_cast<int64_t>(ReadBytes().size()); }

// The stream's entire content replaces the field's content through the same read-only and dataset
// checks as any other write.
void TBlobField::LoadFromStream(TStream& Stream) { WriteBytes(Stream.ReadAll()); }

void TBlobField::SaveToStream(TStream& Stream) const { Stream.WriteAll(ReadBytes()); }

std::string TBlobField::AsString() const { return ReadBytes(); }

void TBlobField::SetAsString(const std::string& Value) { WriteBytes(Value); }

TVariant TBlobField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromBytes(ReadBytes());
}

void TBlobField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  const std::vector<uint8_t> bytes = Value.AsBytes();
  WriteBytes(std::string(bytes.begin(), bytes.end()));
}

void TBlobField::GetText(std::string& Text, bool DisplayText) const {
  if (!DisplayText) {
    Text = AsString();
    return;
  }
  // Display text is the class description in parentheses, lower-cased when the field is NULL, so
  // an empty field reads differently from a filled one.
  Text = ClassDesc();
  if (IsNull()) {
    for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  Text = "(" + Text + ")";
}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner, ftMemo) {}

TVariant TMemoField::Value() const {
  if (IsNull()) return TVariant::Null();
  // A memo yields a text variant, whereas the base BLOB field yields bytes.
  return TVariant(AsString());
}

TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner, ftWideMemo) {}

std::string TWideMemoField::AsString() const {
  const std::string bytes = ReadBytes();
  std::u16string text;
  // Each pair of bytes forms one unit, low byte first: 0x41 0x00 gives 'A'. A trailing odd byte is
  // ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return Utf16ToUtf8(text);
}

void TWideMemoField::SetAsString(const std::string& Value) {
  std::string bytes;
  for (char16_t unit : Utf8ToUtf16(Value)) {
    // Units are written low byte first, matching what AsString reads, so text survives a write
    // followed by a read.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  WriteBytes(bytes);
}

TVariant TWideMemoField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

void TWideMemoField::SetValue(const TVariant& Value) {
  if (Value.IsNull()) {
    Clear();
    return;
  }
  SetAsString(Value.AsString());
}

TGraphicField::TGraphicField(TComponent* AOwner) : TBlobField(AOwner, ftGraphic) {}

}  // namespace qvn::platform
