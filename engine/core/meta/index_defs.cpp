/*
 * Defines a table's index definitions: each index's columns, its building from parallel name,
 * direction and case lists, its binary record in the metadata stream, and the search for an index
 * that can serve a wanted column order. TQVNIndexDef owns its TQVNIndexColumn objects and rebuilds
 * that list through SetColumnCount whenever it is loaded, assigned or built from names.
 * TQVNIndexDefs holds only TQVNIndexDef entries, creating them through AddCreated when loading.
 * LoadFromStream must read fields in exactly the order SaveToStream writes them. FindIndex checks
 * its lists once and then asks Serves about each index in list order.
 */
#include "engine/core/meta/index_defs.h"

#include "engine/base/base_errors.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

// Message for two parallel lists whose sizes differ; the two %d receive the first list's size,
// then the other's.
constexpr std::string_view SDifferentListLengths = "Error - different list lengths. L1 = %d, L2 = %d";
// Maximum indexed size that AssignByNames gives every column it builds.
constexpr int32_t NameListIndexedSize = 20;

// Turns a list's size_t size into an int, the form the exception arguments take.
int ListSize(const TQVNStringList& List) { return static_cast<int>(List.size()); }

}  // namespace

// ---- TQVNIndexColumn ----------------------------------------------------------

void TQVNIndexColumn::SetFieldName(std::string_view Value) {
  // Rejects an over-long name before storing it, so a failed call leaves the old name in place.
  CheckMetaObjectName(Value);
  FFieldName = Value;
}

// Copies all four column properties, so the target becomes an exact duplicate of Source.
void TQVNIndexColumn::Assign(const TQVNIndexColumn& Source) {
  FFieldName = Source.FFieldName;
  FDescending = Source.FDescending;
  FCaseInsensitive = Source.FCaseInsensitive;
  FMaxIndexedSize = Source.FMaxIndexedSize;
}

// ---- TQVNIndexDef -------------------------------------------------------------

void TQVNIndexDef::SetColumnCount(int32_t Value) {
  // Shrinking pops columns from the end and growing appends default columns: empty name,
  // ascending, case-sensitive, maximum size 0. Existing leading columns are kept.
  if (Value < 0) throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Value});
  while (ColumnCount() > Value) FIndexColumns.pop_back();
  while (ColumnCount() < Value) FIndexColumns.push_back(std::make_unique<TQVNIndexColumn>());
}

// Returns a mutable reference even from a const def, which lets loading and assigning fill in
// columns. Throws for any Index outside 0..ColumnCount()-1.
TQVNIndexColumn& TQVNIndexDef::GetIndexColumn(int32_t Index) const {
  if (Index < 0 || Index >= ColumnCount())
    throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
  return *FIndexColumns[static_cast<size_t>(Index)];
}

// The base part is always copied. Index-specific fields are copied only when Source is a
// TQVNIndexDef other than this object, so a plain meta object def changes only the name, id and
// schema fields.
void TQVNIndexDef::Assign(const TQVNMetaObjectDef& Source) {
  TQVNMetaObjectDef::Assign(Source);
  const auto* source = dynamic_cast<const TQVNIndexDef*>(&Source);
  if (source == nullptr || source == this) return;
  FIndexType = source->FIndexType;
  SetColumnCount(source->ColumnCount());
  // Resizes first and then assigns into the existing column objects, so the result holds its own
  // columns and shares none with source.
  for (int32_t i = 0; i < ColumnCount(); ++i) GetIndexColumn(i).Assign(source->GetIndexColumn(i));
  FUnique = source->FUnique;
  FPrimary = source->FPrimary;
  FRootPageNo = source->FRootPageNo;
  FTemporary = source->FTemporary;
  FSessionID = source->FSessionID;
  FTableState = source->FTableState;
  FNeedRebuild = source->FNeedRebuild;
}

// Every name is checked before the column list is resized, so a too-long name throws before any
// column changes.
void TQVNIndexDef::AssignByNames(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                                 const TQVNStringList& CaseSensitivityList) {
  if (FieldNames.size() != AscDescList.size())
    throw EQVNException(QVNErrIndexDirectionsLength, SDifferentListLengths,
                        {ListSize(FieldNames), ListSize(AscDescList)});
  if (FieldNames.size() != CaseSensitivityList.size())
    throw EQVNException(QVNErrIndexCaseRulesLength, SDifferentListLengths,
                        {ListSize(FieldNames), ListSize(CaseSensitivityList)});
  for (const std::string& name : FieldNames) CheckMetaObjectName(name);
  SetColumnCount(ListSize(FieldNames));
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    TQVNIndexColumn& column = GetIndexColumn(i);
    column.SetFieldName(FieldNames[static_cast<size_t>(i)]);
    // Only the exact text "DESC" gives a descending column. "desc", "ASC" or an empty string all
    // give ascending.
    column.SetDescending(AscDescList[static_cast<size_t>(i)] == "DESC");
    column.SetCaseInsensitive(CaseSensitivityList[static_cast<size_t>(i)] == "NO_CASE");
    column.SetMaxIndexedSize(NameListIndexedSize);
  }
}

// Reads the record in the same order SaveToStream writes it, after the base name and object id.
void TQVNIndexDef::LoadFromStream(TQVNMetadataReader& Stream) {
  TQVNMetaObjectDef::LoadFromStream(Stream);
  FIndexType = static_cast<TQVNIndexType>(Stream.ReadByte(QVNErrReadIndexType));
  FUnique = Stream.ReadBool(QVNErrReadIndexUnique);
  FPrimary = Stream.ReadBool(QVNErrReadIndexPrimary);
  // Kept only for the error message, which reports where the bad count was found.
  const int64_t countPosition = Stream.Position();
  const int32_t columnCount = Stream.ReadInt32(QVNErrReadIndexColumnCount);
  // Each stored column takes at least 7 bytes; a larger count is damage.
  if (columnCount < 0 || static_cast<int64_t>(columnCount) * 7 > Stream.Remaining())
    throw EQVNException(
        QVNErrReadIndexColumnCount,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {countPosition, Stream.Size(), static_cast<int64_t>(columnCount) * 7, Stream.Remaining()});
  // The root page number follows the count in the record and precedes the columns.
  FRootPageNo = Stream.ReadInt32(QVNErrReadIndexRootPageNo);
  SetColumnCount(columnCount);
  for (int32_t i = 0; i < columnCount; ++i) {
    TQVNIndexColumn& column = GetIndexColumn(i);
    const uint8_t length = Stream.ReadByte(QVNErrReadIndexColumnNameLength);
    // Assigns the field directly and skips the length check in SetFieldName, so a stored name
    // loads exactly as it was written.
    column.FFieldName = Stream.ReadString(length, QVNErrReadIndexColumnName);
    column.SetDescending(Stream.ReadBool(QVNErrReadIndexColumnDescending));
    column.SetCaseInsensitive(Stream.ReadBool(QVNErrReadIndexColumnCaseInsensitive));
    column.SetMaxIndexedSize(Stream.ReadInt32(QVNErrReadIndexColumnMaxSize));
  }
  // Temporary indexes are never written, so a loaded index is always permanent. Session id, table
  // state and rebuild flag are not in the record and keep their current values.
  FTemporary = false;
}

void TQVNIndexDef::SaveToStream(TQVNMetadataWriter& Stream) const {
  TQVNMetaObjectDef::SaveToStream(Stream);
  Stream.WriteByte(FIndexType, QVNErrWriteIndexType);
  Stream.WriteBool(FUnique, QVNErrWriteIndexUnique);
  Stream.WriteBool(FPrimary, QVNErrWriteIndexPrimary);
  // The column count is written before the root page number; LoadFromStream depends on that order.
  Stream.WriteInt32(ColumnCount(), QVNErrWriteIndexColumnCount);
  Stream.WriteInt32(FRootPageNo, QVNErrWriteIndexRootPageNo);
  for (const auto& column : FIndexColumns) {
    const std::string& name = column->FieldName();
    // The name length goes out as one byte, the same width LoadFromStream reads back.
    Stream.WriteByte(static_cast<uint8_t>(name.size()), QVNErrWriteIndexColumnNameLength);
    Stream.WriteBytes(name.data(), static_cast<int64_t>(name.size()), QVNErrWriteIndexColumnName);
    Stream.WriteBool(column->Descending(), QVNErrWriteIndexColumnDescending);
    Stream.WriteBool(column->CaseInsensitive(), QVNErrWriteIndexColumnCaseInsensitive);
    Stream.WriteInt32(column->MaxIndexedSize(), QVNErrWriteIndexColumnMaxSize);
  }
}

// ---- TQVNIndexDefs ------------------------------------------------------------

TQVNMetaObjectDef* TQVNIndexDefs::InternalAddCreated() { return AddCreated(); }

// Adds the new def through AddDef, whose kind check it passes. The returned pointer stays usable
// while the list keeps the entry.
TQVNIndexDef* TQVNIndexDefs::AddCreated() {
  auto def = std::make_unique<TQVNIndexDef>();
  TQVNIndexDef* result = def.get();
  AddDef(std::move(def));
  return result;
}

// Each index record needs at least 16 bytes: 5 for the base part (a 1-byte name length and a
// 4-byte object id) and 11 for its own fields (1+1+1 flag bytes and two Int32s). A count that the
// remaining bytes cannot hold is refused.
void TQVNIndexDefs::LoadFromStream(TQVNMetadataReader& Stream) {
  Clear();
  const int32_t count = ReadCount(Stream, 5 + 11);
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(Stream);
  FLoadedItemCount = count;
}

// Counts first because the number of stored records comes before them in the stream, and only
// non-temporary indexes are stored.
void TQVNIndexDefs::SaveToStream(TQVNMetadataWriter& Stream) const {
  int32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary()) ++stored;
  Stream.WriteInt32(stored, QVNErrWriteIndexCount);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary()) GetIndexDef(i)->SaveToStream(Stream);
}

// The static_cast holds because every entry passed through Adopt, whose IsOwnKind check admits
// only TQVNIndexDef objects.
TQVNIndexDef* TQVNIndexDefs::GetIndexDef(int32_t Index) const {
  return static_cast<TQVNIndexDef*>(GetDef(Index));
}

void TQVNIndexDefs::SetIndexDef(int32_t Index, std::unique_ptr<TQVNIndexDef> Def) {
  SetDef(Index, std::move(Def));
}

TQVNIndexDef* TQVNIndexDefs::GetIndexDefByName(std::string_view Name) const {
  return static_cast<TQVNIndexDef*>(GetDefByName(Name));
}

// Compares only the first FieldNames.size() columns, so an index on (A, B) serves a request for
// (A). The caller must make sure Index has at least that many columns, or GetIndexColumn throws.
bool TQVNIndexDefs::Serves(const TQVNIndexDef& Index, const TQVNStringList& FieldNames,
                           const TQVNStringList& AscDescList, const TQVNFieldDefs& FieldDefs,
                           const TQVNStringList& CaseSensitivityList) const {
  for (size_t i = 0; i < FieldNames.size(); ++i) {
    const TQVNIndexColumn& column = Index.GetIndexColumn(static_cast<int32_t>(i));
    if (!SameMetaObjectName(column.FieldName(), FieldNames[i])) return false;
    // Only "ASC" and "DESC" constrain direction. An entry such as "" accepts either, so index A
    // DESC serves {"A"} with "" but not with "ASC".
    if (AscDescList[i] == "ASC" && column.Descending()) return false;
    if (AscDescList[i] == "DESC" && !column.Descending()) return false;
    // "CASE" rejects a case-insensitive column only when the field is found in FieldDefs and has a
    // string base type. Unknown or non-string fields pass.
    if (CaseSensitivityList[i] == "CASE") {
      const TQVNFieldDef* field = FieldDefs.GetFieldDefByName(column.FieldName());
      if (field != nullptr && IsStringBaseType(field->BaseFieldType()) && column.CaseInsensitive())
        return false;
    }
    if (CaseSensitivityList[i] == "NO_CASE" && !column.CaseInsensitive()) return false;
  }
  return true;
}

// Returns the matching index's ObjectID, not its position in the list. The three lists must be
// non-null and of equal length, or the call throws before any index is examined.
int32_t TQVNIndexDefs::FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                                 const TQVNFieldDefs& FieldDefs, int32_t SessionID,
                                 const TQVNStringList* CaseSensitivityList) const {
  if (FieldNames == nullptr) throw EQVNException(QVNErrFindIndexFieldNamesNil, SNilPointer);
  if (AscDescList == nullptr) throw EQVNException(QVNErrFindIndexDirectionsNil, SNilPointer);
  if (CaseSensitivityList == nullptr) throw EQVNException(QVNErrFindIndexCaseRulesNil, SNilPointer);
  if (FieldNames->size() != AscDescList->size())
    throw EQVNException(QVNErrFindIndexDirectionsLength, SDifferentListLengths,
                        {ListSize(*FieldNames), ListSize(*AscDescList)});
  if (FieldNames->size() != CaseSensitivityList->size())
    throw EQVNException(QVNErrFindIndexCaseRulesLength, SDifferentListLengths,
                        {ListSize(*FieldNames), ListSize(*CaseSensitivityList)});
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TQVNIndexDef& index = *GetIndexDef(i);
    // Skipping indexes with too few columns is what keeps Serves from reading past an index's last
    // column.
    if (index.ColumnCount() < ListSize(*FieldNames)) continue;
    // A permanent index is offered to every session. A temporary one is offered only to the
    // session that owns it.
    if (index.Temporary() && index.SessionID() != SessionID) continue;
    if (Serves(index, *FieldNames, *AscDescList, FieldDefs, *CaseSensitivityList)) return index.ObjectID();
  }
  return -1;
}

}  // namespace qvn
