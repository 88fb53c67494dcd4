/*
 * Gives the shared base for named metadata objects and for the typed lists that hold them.
 * TQVNMetaObjectDef carries the name, object id and schema, and writes or reads its name and id as
 * the start of every record. TQVNMetaObjectDefs owns its entries and sends each incoming one
 * through Adopt, which rejects null and any definition the subclass's IsOwnKind refuses. Loading
 * and Assign create entries through the virtual InternalAddCreated, so a subclass must override it
 * for either to work. Lookup by name or object id is a linear scan that returns the first match.
 */
#include "engine/core/meta/meta_object_defs.h"

#include "engine/base/base_errors.h"
#include "engine/base/name_compare.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

// The message shows at most the first 32 characters of the name, followed by "...".
void CheckMetaObjectName(std::string_view Name) {
  if (Name.size() > MaxMetaObjectNameLength)
    throw EQVNException(QVNErrNameTooLong, "Name '%s' is too long. A name may have at most %d characters",
                        {std::string(Name.substr(0, 32)) + "...", static_cast<int>(MaxMetaObjectNameLength)});
}

// Name comparison for meta objects is delegated to QVNSameName, the same rule the lists use for
// lookup by name.
bool SameMetaObjectName(std::string_view Left, std::string_view Right) { return QVNSameName(Left, Right); }

// ---- TQVNMetaObjectDef --------------------------------------------------------

void TQVNMetaObjectDef::SetName(std::string_view Value) {
  CheckMetaObjectName(Value);
  FName = Value;
}

// Copies the schema fields too, although the stream record holds only the name and object id.
void TQVNMetaObjectDef::Assign(const TQVNMetaObjectDef& Source) {
  FName = Source.FName;
  FObjectID = Source.FObjectID;
  FSchemaName = Source.FSchemaName;
  FSchemaID = Source.FSchemaID;
}

// The name length is one byte, then the name, then an Int32 object id. The name is not checked
// against the length limit.
void TQVNMetaObjectDef::LoadFromStream(TQVNMetadataReader& Stream) {
  const uint8_t length = Stream.ReadByte(QVNErrReadDefNameLength);
  FName = Stream.ReadString(length, QVNErrReadDefName);
  FObjectID = Stream.ReadInt32(QVNErrReadDefObjectID);
}

void TQVNMetaObjectDef::SaveToStream(TQVNMetadataWriter& Stream) const {
  // Writes the name length as a single byte, matching what LoadFromStream reads.
  Stream.WriteByte(static_cast<uint8_t>(FName.size()), QVNErrWriteDefNameLength);
  Stream.WriteBytes(FName.data(), static_cast<int64_t>(FName.size()), QVNErrWriteDefName);
  Stream.WriteInt32(FObjectID, QVNErrWriteDefObjectID);
}

// ---- TQVNMetaObjectDefs -------------------------------------------------------

std::unique_ptr<TQVNMetaObjectDef> TQVNMetaObjectDefs::Adopt(std::unique_ptr<TQVNMetaObjectDef> Def) {
  // Returns Def to the caller only once it is non-null and of this list's kind, so the caller
  // decides where it is stored.
  if (!Def) throw EQVNException(QVNErrNilObject, SNilPointer);
  if (!IsOwnKind(*Def))
    throw EQVNException(QVNErrDefOfAnotherKind, "%s cannot hold a definition of another kind",
                        {std::string(ClassName())});
  return Def;
}

void TQVNMetaObjectDefs::AddDef(std::unique_ptr<TQVNMetaObjectDef> Def) {
  FDefsList.Add(Adopt(std::move(Def)));
}

// Fails on purpose in the base class. LoadFromStream and Assign call this method, so a list type
// that does not override it cannot load or copy.
TQVNMetaObjectDef* TQVNMetaObjectDefs::InternalAddCreated() {
  throw EQVNException(QVNErrMethodNotOverridden, "The method '%s' is not overrided in class '%s'",
                      {"InternalAddCreated", ClassName()});
}

// MinItemSize is the smallest number of bytes one record can take. For example, with a count of
// 1000 and a minimum of 5, fewer than 5000 remaining bytes make the count invalid.
int32_t TQVNMetaObjectDefs::ReadCount(TQVNMetadataReader& Stream, int32_t MinItemSize) {
  const int64_t position = Stream.Position();
  const int32_t count = Stream.ReadInt32(QVNErrReadDefCount);
  // A count that the remaining bytes cannot hold is damage, not a reason to allocate.
  if (count < 0 || static_cast<int64_t>(count) * MinItemSize > Stream.Remaining())
    throw EQVNException(
        QVNErrReadDefCount,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, Stream.Size(), static_cast<int64_t>(count) * MinItemSize, Stream.Remaining()});
  return count;
}

void TQVNMetaObjectDefs::LoadFromStream(TQVNMetadataReader& Stream) {
  Clear();
  // Five bytes is the smallest base record: a 1-byte name length with an empty name, plus a 4-byte
  // object id.
  const int32_t count = ReadCount(Stream, 5);
  for (int32_t i = 0; i < count; ++i) InternalAddCreated()->LoadFromStream(Stream);
  // Holds the number of entries read by the last load.
  FLoadedItemCount = count;
}

void TQVNMetaObjectDefs::SaveToStream(TQVNMetadataWriter& Stream) const {
  Stream.WriteInt32(GetCount(), QVNErrWriteDefCount);
  for (const auto& def : FDefsList) def->SaveToStream(Stream);
}

// Each name is checked against the entries already copied. A duplicate in Source throws partway
// through, leaving the entries copied before it.
void TQVNMetaObjectDefs::Assign(const TQVNMetaObjectDefs& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FDefsList) {
    if (GetDefNumberByName(def->Name()) >= 0)
      throw EQVNException(QVNErrDuplicateFieldName, "Duplicate field name %s", {def->Name()});
    InternalAddCreated()->Assign(*def);
  }
}

void TQVNMetaObjectDefs::Delete(int32_t Index) { FDefsList.Delete(Index); }

void TQVNMetaObjectDefs::Insert(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def) {
  // Checked before adoption so that a bad index does not leak the definition.
  if (Index < 0 || Index > GetCount())
    throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
  FDefsList.Insert(Index, Adopt(std::move(Def)));
}

void TQVNMetaObjectDefs::Move(int32_t CurIndex, int32_t NewIndex) { FDefsList.Move(CurIndex, NewIndex); }

void TQVNMetaObjectDefs::Clear() { FDefsList.Clear(); }

// Only replaces an existing position; Insert is the way to add at the end.
void TQVNMetaObjectDefs::SetDef(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def) {
  if (Index < 0 || Index >= GetCount())
    throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
  FDefsList.SetItem(Index, Adopt(std::move(Def)));
}

int32_t TQVNMetaObjectDefs::GetDefNumberByName(std::string_view Name) const {
  for (int32_t i = 0; i < FDefsList.Count(); ++i)
    if (QVNSameName(FDefsList[i]->Name(), Name)) return i;
  return -1;
}

// Returns nullptr, not an exception, when no entry has the name.
TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByName(std::string_view Name) const {
  const int32_t i = GetDefNumberByName(Name);
  return i < 0 ? nullptr : FDefsList[i];
}

int32_t TQVNMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectID) const {
  for (int32_t i = 0; i < FDefsList.Count(); ++i)
    if (FDefsList[i]->ObjectID() == ObjectID) return i;
  return -1;
}

TQVNMetaObjectDef* TQVNMetaObjectDefs::GetDefByObjectId(int32_t ObjectID) const {
  const int32_t i = GetDefNumberByObjectId(ObjectID);
  return i < 0 ? nullptr : FDefsList[i];
}

}  // namespace qvn
