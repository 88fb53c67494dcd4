/*
 * Compares index keys column by column and builds them from memory records. CompareKeyPartValues
 * orders two values of one column by its data type. TQVNRecordKeyRef lays out the parts in Assign,
 * which must run before any key is built or compared; it then makes short and full keys and
 * compares them, reading whole records through the record reader when cut parts tie.
 * SetPartialCompare fills the per-part lengths used by both compare methods, and
 * MakeShortKeyFromRecordBuffer leaves the record that a null Reference1 later stands for.
 * TQVNPageKeyRef compares single page-number keys.
 */
#include "engine/btree/key_ref.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/little_endian.h"
#include "engine/btree/btree_errors.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

template <typename T>
T Load(const uint8_t* p) {
  T v;
  // Copying through memcpy reads a value at any byte offset in a key, whatever its alignment.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int Normalise(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// The bytes of the first Chars characters of UTF-8 text n bytes long.
size_t Utf8PrefixBytes(const uint8_t* p, size_t n, int32_t Chars) {
  int32_t seen = 0;
  for (size_t i = 0; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80 && seen++ == Chars) return i;
  return n;
}

int32_t Utf8CharCount(std::string_view Text) {
  int32_t count = 0;
  for (char c : Text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

// The characters of an 8-bit string value: up to the NUL and MaxSize bytes,
// and at most Length characters. A prefix is cut by characters, never by
// bytes: cut at the key's byte length, "Ärger" would keep only "Ä" and sort
// below "an", against the order of the whole values in the index.
std::string_view Text8(const uint8_t* p, int32_t MaxSize, int32_t Length) {
  const auto* c = reinterpret_cast<const char*>(p);
  size_t n = strnlen(c, static_cast<size_t>(std::max(MaxSize, 0)));
  if (Length >= 0) n = Utf8PrefixBytes(p, n, Length);
  return {c, n};
}

// Whether the first Length characters of a value lie within its cut short
// key (or the whole value does).
bool PrefixWithinCut(const TQVNKeyPart& Part, const uint8_t* Value, int32_t Length) {
  // cut is X, the value bytes stored in a cut part. A wide prefix fits when its characters take no
  // more than X/2 units. An 8-bit prefix fits when the stored text ended before the cut, so the
  // whole value is there, or when the text already holds Length characters.
  const int32_t cut = Part.ShortSize - Part.AddedSize - 1;
  if (IsWideStringBaseType(Part.DataType)) return Length <= cut / 2;
  const std::string_view text = Text8(Value, cut, -1);
  return static_cast<int32_t>(text.size()) < cut || Utf8CharCount(text) >= Length;
}

std::u16string Text16(const uint8_t* p, int32_t MaxSize, int32_t Length) {
  // Reads little-endian 16-bit units and stops at a zero unit, at MaxSize/2 units or at Length
  // units, whichever comes first.
  int32_t limit = MaxSize / 2;
  if (Length >= 0) limit = std::min(limit, Length);
  std::u16string s;
  for (int32_t i = 0; i < limit; ++i) {
    const auto u = static_cast<char16_t>(GetLE<uint16_t>(p + 2 * i));
    if (u == 0) break;
    s.push_back(u);
  }
  return s;
}

bool IsByteArray(TQVNBaseFieldType t) { return t == bftBytes || t == bftVarBytes; }

// Whether a cut value reaches the end of its cut, so that the record may hold more.
bool FillsCut(const TQVNKeyPart& Part, const uint8_t* Value) {
  const int32_t cut = Part.ShortSize - Part.AddedSize - 1;
  // A zero byte is data in a byte array, so its true length cannot be seen and it always counts as
  // possibly longer.
  if (IsByteArray(Part.DataType)) return true;
  if (IsWideStringBaseType(Part.DataType))
    return static_cast<int32_t>(Text16(Value, cut, -1).size()) == cut / 2;
  return static_cast<int32_t>(Text8(Value, cut, -1).size()) == cut;
}

// A part holding a 32-bit integer whole (never cut).
bool IsInt32Part(const TQVNKeyPart& Part) {
  return (Part.DataType == bftSignedInt32 || Part.DataType == bftDate || Part.DataType == bftTime) &&
         Part.AddedSize == 0;
}

}  // namespace

int CompareKeyPartValues(const TQVNKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2,
                         int32_t MaxSize, int32_t Length) {
  // Marker byte 1 means NULL. Two NULLs tie, and NULL sorts before any value; callers negate the
  // result for descending parts, so there NULL comes last.
  const bool null1 = Value1[0] != 0;
  const bool null2 = Value2[0] != 0;
  if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
  const uint8_t* a = Value1 + 1;
  const uint8_t* b = Value2 + 1;
  switch (Part.DataType) {
    case bftChar:
    case bftVarchar:
      // Results are normalised to -1, 0 or 1 so that callers can simply negate them.
      return Normalise(
          platform::CompareUtf8(Text8(a, MaxSize, Length), Text8(b, MaxSize, Length), Part.CaseInsensitive));
    case bftWideChar:
    case bftWideVarchar:
      return Normalise(platform::CompareUtf16(Text16(a, MaxSize, Length), Text16(b, MaxSize, Length),
                                              Part.CaseInsensitive));
    case bftBytes:
    case bftVarBytes: {
      // For byte arrays Length counts bytes, not characters.
      const int32_t n = Length >= 0 ? std::min(MaxSize, Length) : MaxSize;
      return Normalise(std::memcmp(a, b, static_cast<size_t>(std::max(n, 0))));
    }
    case bftSignedInt8:
      return Sign(Load<int8_t>(a), Load<int8_t>(b));
    case bftSignedInt16:
      return Sign(Load<int16_t>(a), Load<int16_t>(b));
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return Sign(Load<int32_t>(a), Load<int32_t>(b));
    case bftSignedInt64:
      return Sign(Load<int64_t>(a), Load<int64_t>(b));
    case bftUnsignedInt8:
      return Sign(Load<uint8_t>(a), Load<uint8_t>(b));
    case bftUnsignedInt16:
      return Sign(Load<uint16_t>(a), Load<uint16_t>(b));
    case bftUnsignedInt32:
      return Sign(Load<uint32_t>(a), Load<uint32_t>(b));
    case bftSingle:
      return Sign(Load<float>(a), Load<float>(b));
    case bftDouble:
    case bftCurrency:
      return Sign(Load<double>(a), Load<double>(b));
    case bftExtended: {
      long double x = 0, y = 0;
      std::memcpy(&x, a, std::min<size_t>(10, sizeof(long double)));
      std::memcpy(&y, b, std::min<size_t>(10, sizeof(long double)));
      return Sign(x, y);
    }
    case bftDateTime: {
      // The first 32-bit half decides, and the second breaks ties.
      const int r = Sign(Load<int32_t>(a), Load<int32_t>(b));
      return r != 0 ? r : Sign(Load<int32_t>(a + 4), Load<int32_t>(b + 4));
    }
    case bftLogical:
      // Any non-zero value is true, and false sorts before true.
      return Sign(Load<uint16_t>(a) != 0, Load<uint16_t>(b) != 0);
    default:
      throw EQVNException(QVNErrUnknownDataTypeToCompare, "Unknown DataType: '%s'",
                          {std::string(BaseTypeToSqlName(Part.DataType))});
  }
}

// ---- TQVNBTreeKeyRef --------------------------------------------------------------

void TQVNBTreeKeyRef::SetPartCount(int32_t Value) { Parts.resize(static_cast<size_t>(std::max(Value, 0))); }

bool TQVNBTreeKeyRef::HasCutParts() const {
  // AddedSize is 2 only for cut parts, so any non-zero value marks one.
  return std::any_of(Parts.begin(), Parts.end(), [](const TQVNKeyPart& p) { return p.AddedSize != 0; });
}

int TQVNBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size) {
  // A 6-byte reference is a record id. The signed page number decides and the 16-bit item number
  // breaks ties, so record ids sort by page and then by item, not by raw bytes.
  if (Size == static_cast<int32_t>(QVNPageItemIDSize)) {
    const int r = Sign(Load<int32_t>(Reference1), Load<int32_t>(Reference2));
    return r != 0 ? r : Sign(Load<uint16_t>(Reference1 + 4), Load<uint16_t>(Reference2 + 4));
  }
  for (int32_t i = 0; i < Size; ++i)
    if (Reference1[i] != Reference2[i]) return Reference1[i] < Reference2[i] ? -1 : 1;
  return 0;
}

// ---- TQVNRecordKeyRef -------------------------------------------------------------

void TQVNRecordKeyRef::SetPartCount(int32_t Value) {
  TQVNBTreeKeyRef::SetPartCount(Value);
  // A new part count resets every part to whole-value comparison (-1).
  FCompareLengths.assign(Parts.size(), -1);
}

void TQVNRecordKeyRef::Assign(const TQVNIndexDef& IndexDef, const TQVNFieldDefs* FieldDefs,
                              TQVNIndexRecordReader* RecordReader) {
  if (FieldDefs == nullptr) throw EQVNException(QVNErrIndexFieldsNil, "Pointer is nil");
  LRecordReader = RecordReader;
  SetPartCount(IndexDef.ColumnCount());
  FShortKeySize = 0;
  FFullKeySize = 0;
  for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TQVNIndexColumn& column = IndexDef.GetIndexColumn(i);
    const int32_t fieldNo = FieldDefs->GetDefNumberByName(column.FieldName());
    if (fieldNo < 0)
      throw EQVNException(QVNErrCannotFindIndexField, "Cannot find index field '%s'", {column.FieldName()});
    const TQVNFieldDef& field = *FieldDefs->GetFieldDef(fieldNo);
    if (IsBlobBaseType(field.BaseFieldType()))
      throw EQVNException(
          QVNErrCannotIndexBlob,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
          "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
          "indexing.",
          {column.FieldName()});
    TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
    const int32_t m = field.MemoryDataSize();
    const int32_t x = column.MaxIndexedSize();
    // Parts are packed back to back in column order, and each offset is the sum of the sizes
    // before it. Example: an int32 column (M 4) followed by a varchar with M 101 and X 20 gives
    // short sizes 5 and 23 at offsets 0 and 5, and full sizes 5 and 102 at offsets 0 and 5.
    part.OffsetInShortKeyBuffer = FShortKeySize;
    part.OffsetInFullKeyBuffer = FFullKeySize;
    part.OffsetInRecordBuffer = field.MemoryOffset();
    part.FieldNo = fieldNo;
    // Only variable texts and byte arrays are cut; a size below 1 keeps the whole value.
    const bool cut =
        x > 0 && x < m && (IsStringBaseType(field.BaseFieldType()) || IsByteArray(field.BaseFieldType()));
    part.AddedSize = cut ? 2 : 0;
    part.ShortSize = cut ? x + 3 : m + 1;
    part.FullSize = m + 1;
    part.DataType = field.BaseFieldType();
    part.Descending = column.Descending();
    part.CaseInsensitive = column.CaseInsensitive();
    FShortKeySize += part.ShortSize;
    FFullKeySize += part.FullSize;
  }
  // By default every part takes part in comparisons; SetCompareFieldCount can narrow this to the
  // leading parts.
  FCompareFieldCount = PartCount();
  // Two full key buffers are kept for CompareByFullKeys, so a tie-break needs no allocation.
  FFullKey1 = AllocFullKeyBuffer();
  FFullKey2 = AllocFullKeyBuffer();
}

void TQVNRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
  // Remembered so that CompareByFullKeys can rebuild this record's full key when the record has no
  // id yet.
  LRecordBuffer = RecordBuffer;
  // Zeroing first leaves the data bytes of NULL parts and the two added bytes of cut parts at
  // zero, as the key layout requires.
  std::memset(KeyBuffer, 0, static_cast<size_t>(FShortKeySize));
  for (const TQVNKeyPart& part : Parts) {
    uint8_t* out = KeyBuffer + part.OffsetInShortKeyBuffer;
    if (IsFieldNull(RecordBuffer, part.FieldNo)) {
      out[0] = 1;
      continue;
    }
    // For a cut part, ShortSize - AddedSize - 1 is X, so only the first X bytes of the value are
    // copied.
    std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer,
                static_cast<size_t>(part.ShortSize - part.AddedSize - 1));
  }
}

void TQVNRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
  // Unlike the short key, building a full key leaves the remembered record unchanged.
  std::memset(KeyBuffer, 0, static_cast<size_t>(FFullKeySize));
  for (const TQVNKeyPart& part : Parts) {
    uint8_t* out = KeyBuffer + part.OffsetInFullKeyBuffer;
    if (IsFieldNull(RecordBuffer, part.FieldNo)) {
      out[0] = 1;
      continue;
    }
    std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.FullSize - 1));
  }
}

void TQVNRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TQVNKeyPart& part = Parts[i];
    int32_t length = -1;
    // Example: a value "ab" gives length 2, so keys that start with those two characters compare
    // equal and a search finds all keys with that prefix. NULL and non-string parts compare whole
    // (-1).
    if (PartialCompare && !IsFieldNull(RecordBuffer, part.FieldNo) && IsStringBaseType(part.DataType)) {
      const uint8_t* value = RecordBuffer + part.OffsetInRecordBuffer;
      length = IsWideStringBaseType(part.DataType)
                   ? static_cast<int32_t>(Text16(value, part.FullSize - 1, -1).size())
                   : Utf8CharCount(Text8(value, part.FullSize - 1, -1));
    }
    FCompareLengths[i] = length;
  }
}

void TQVNRecordKeyRef::MakeFullKeyFromReference(int32_t SessionID, const uint8_t* Reference,
                                                uint8_t* KeyBuffer) {
  // FRecordScratch is reused, so each read replaces the last record; the key is copied out before
  // the next read.
  const TQVNPageItemID id =
      DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(Reference, QVNPageItemIDSize));
  if (LRecordReader == nullptr || !LRecordReader->ReadIndexedRecord(SessionID, id, FRecordScratch))
    throw EQVNException(QVNErrCannotRetrieveRecordForIndex, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(FRecordScratch.data(), KeyBuffer);
}

int TQVNRecordKeyRef::CompareByFullKeys(const uint8_t* Reference1, const uint8_t* Reference2,
                                        int32_t SessionID) {
  // A null Reference1 stands for the record last given to MakeShortKeyFromRecordBuffer. With
  // neither, there is nothing to build key 1 from.
  if (Reference1 != nullptr)
    MakeFullKeyFromReference(SessionID, Reference1, FFullKey1.data());
  else if (LRecordBuffer != nullptr)
    MakeFullKeyFromRecordBuffer(LRecordBuffer, FFullKey1.data());
  else
    throw EQVNException(QVNErrCannotRetrieveRecordForIndex, "Cannot retrieve record for index");
  MakeFullKeyFromReference(SessionID, Reference2, FFullKey2.data());
  // The full keys cover all compared parts, not only the tied one, so this result settles the
  // whole comparison.
  return CompareFullKeys(FFullKey1.data(), FFullKey2.data());
}

int TQVNRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                       const uint8_t* Reference2, const uint8_t* Reference1,
                                       int32_t SessionID, bool MayUseFullKeys) {
  // Limiting to FCompareFieldCount lets a search compare only the leading columns.
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* v1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* v2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    int r;
    // A 32-bit integer part (the usual key) is compared in place: this runs at
    // every step of every search. NULL keeps the general rule.
    if (IsInt32Part(part) && v1[0] == 0 && v2[0] == 0) {
      r = Sign(Load<int32_t>(v1 + 1), Load<int32_t>(v2 + 1));
      if (part.Descending) r = -r;
      if (r != 0) return r;
      continue;
    }
    // stored is X for a cut part and M for a whole one.
    const int32_t stored = part.ShortSize - part.AddedSize - 1;
    const int32_t length = FCompareLengths[static_cast<size_t>(i)];
    r = CompareKeyPartValues(part, v1, v2, stored, length);
    // Here r is 0 and key 1 is not NULL, so key 2 is not NULL either.
    if (r == 0 && part.AddedSize != 0 && v1[0] == 0) {
      // When the prefix being compared fits inside both stored cuts, the stored bytes already
      // decide and the tie stands.
      const bool prefixWithinCut =
          length >= 0 && PrefixWithinCut(part, v1 + 1, length) && PrefixWithinCut(part, v2 + 1, length);
      if (!prefixWithinCut) {
        // Without leave to read records, a tie on a cut part ends the comparison as equal, and
        // later parts go unchecked.
        if (!MayUseFullKeys) return 0;
        // If neither value reaches its cut, both were stored whole and the tie is real, so
        // comparison moves on to the next part. Full-key results already account for Descending,
        // so they are returned without negation.
        if (Reference2 != nullptr && (FillsCut(part, v1 + 1) || FillsCut(part, v2 + 1)))
          return CompareByFullKeys(Reference1, Reference2, SessionID);
      }
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TQVNRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  // Full parts hold every value byte, so no record reads are needed here.
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TQVNKeyPart& part = Parts[static_cast<size_t>(i)];
    int r = CompareKeyPartValues(part, KeyBuffer1 + part.OffsetInFullKeyBuffer,
                                 KeyBuffer2 + part.OffsetInFullKeyBuffer, part.FullSize - 1,
                                 FCompareLengths[static_cast<size_t>(i)]);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// ---- TQVNPageKeyRef ---------------------------------------------------------------

TQVNPageKeyRef::TQVNPageKeyRef() {
  // Page keys have no marker byte: the part is just the four bytes of the page number.
  TQVNKeyPart part;
  part.ShortSize = 4;
  part.FullSize = 4;
  part.DataType = bftSignedInt32;
  Parts.push_back(part);
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = 2;
  FCompareFieldCount = 1;
}

int TQVNPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, const uint8_t*,
                                     const uint8_t*, int32_t, bool) {
  // References, session and MayUseFullKeys are ignored; the page number alone decides.
  return Sign(Load<int32_t>(KeyBuffer1), Load<int32_t>(KeyBuffer2));
}

int TQVNPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  return Sign(Load<int32_t>(KeyBuffer1), Load<int32_t>(KeyBuffer2));
}

}  // namespace qvn
