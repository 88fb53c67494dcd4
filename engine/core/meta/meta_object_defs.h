#pragma once
// Definitions of table structure (columns, indexes, constraints) and their lists.
//
// Every definition is a meta object: a name and an object id unique within the
// database (-1 until the object is created inside a table). Names compare
// without regard to case; lookups scan in list order and take the first match.
//
// Stored names are written with a one-byte length, and some items store the
// length plus one in that byte, so a name holds at most 254 bytes; a longer
// one is refused when it is set (30520), never cut or wrapped.
//
// Meta object header in the metadata stream:
//   1 byte   name length L
//   L bytes  name (8-bit text)
//   4 bytes  Int32 object id

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/meta/metadata_stream.h"
#include "engine/core/meta/sorted_string_ptr_array.h"

namespace qvn {

inline constexpr size_t MaxMetaObjectNameLength = 254;

// Raises 30520 for a name that does not fit the stored forms.
void CheckMetaObjectName(std::string_view Name);
// Names equal after locale-aware upper-casing.
bool SameMetaObjectName(std::string_view Left, std::string_view Right);

class TQVNMetaObjectDef {
 public:
  TQVNMetaObjectDef() = default;
  virtual ~TQVNMetaObjectDef() = default;
  TQVNMetaObjectDef(const TQVNMetaObjectDef&) = delete;
  TQVNMetaObjectDef& operator=(const TQVNMetaObjectDef&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string_view Value);
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t Value) { FObjectID = Value; }
  const std::string& SchemaName() const { return FSchemaName; }
  void SetSchemaName(std::string_view Value) { FSchemaName = Value; }
  int32_t SchemaID() const { return FSchemaID; }
  void SetSchemaID(int32_t Value) { FSchemaID = Value; }

  // Copies the name, the object id and the schema.
  virtual void Assign(const TQVNMetaObjectDef& Source);
  virtual void LoadFromStream(TQVNMetadataReader& Stream);
  virtual void SaveToStream(TQVNMetadataWriter& Stream) const;

 protected:
  std::string FName;
  int32_t FObjectID = -1;
  std::string FSchemaName;  // not stored
  int32_t FSchemaID = -1;   // not stored
};

// An ordered list that owns its definitions; its order is the column, index or
// constraint order of the table.
class TQVNMetaObjectDefs {
 public:
  TQVNMetaObjectDefs() = default;
  virtual ~TQVNMetaObjectDefs() = default;
  TQVNMetaObjectDefs(const TQVNMetaObjectDefs&) = delete;
  TQVNMetaObjectDefs& operator=(const TQVNMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return FDefsList.Count(); }
  int32_t Count() const { return GetCount(); }
  // Appends and takes ownership.
  virtual void AddDef(std::unique_ptr<TQVNMetaObjectDef> Def);
  // Creates an empty definition of the list's own kind, appends and returns it.
  virtual TQVNMetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(TQVNMetadataReader& Stream);
  virtual void SaveToStream(TQVNMetadataWriter& Stream) const;
  // Clears, then copies every source definition; a name met twice (ignoring
  // case) raises 10424 "Duplicate field name %s".
  virtual void Assign(const TQVNMetaObjectDefs& Source);
  virtual void Delete(int32_t Index);
  virtual void Insert(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def);
  virtual void Move(int32_t CurIndex, int32_t NewIndex);
  virtual void Clear();

  TQVNMetaObjectDef* GetDef(int32_t Index) const { return FDefsList.Items(Index); }
  // Replaces a definition, freeing the previous one.
  void SetDef(int32_t Index, std::unique_ptr<TQVNMetaObjectDef> Def);
  // -1 when none.
  int32_t GetDefNumberByName(std::string_view Name) const;
  TQVNMetaObjectDef* GetDefByName(std::string_view Name) const;
  int32_t GetDefNumberByObjectId(int32_t ObjectID) const;
  TQVNMetaObjectDef* GetDefByObjectId(int32_t ObjectID) const;
  int32_t LoadedItemCount() const { return FLoadedItemCount; }

 protected:
  virtual std::string_view ClassName() const { return "TQVNMetaObjectDefs"; }
  // A list takes only definitions of its own kind.
  virtual bool IsOwnKind(const TQVNMetaObjectDef&) const { return true; }
  std::unique_ptr<TQVNMetaObjectDef> Adopt(std::unique_ptr<TQVNMetaObjectDef> Def);
  // Reads the Int32 count of a section, checked against what the stream can hold.
  int32_t ReadCount(TQVNMetadataReader& Stream, int32_t MinItemSize);

  TQVNSortedStringPtrArray<TQVNMetaObjectDef> FDefsList;
  int32_t FLoadedItemCount = 0;
};

}  // namespace qvn
