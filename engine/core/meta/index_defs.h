#pragma once
// Index definitions of a table.
//
// Index record in the metadata stream (after the meta object header):
//   1 byte   index type (itBTree = 0)
//   1 byte   unique
//   1 byte   primary
//   4 bytes  Int32 column count C
//   4 bytes  Int32 root page number
//   C times: 1 byte name length L, L bytes column name, 1 byte descending,
//            1 byte case-insensitive, 4 bytes Int32 maximum indexed size
// Booleans are written 0 or 255 and read as "not 0". Temporary indexes belong to
// one session and are never stored.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/meta/meta_object_defs.h"

namespace qvn {

class TQVNFieldDefs;

enum TQVNIndexType : uint8_t { itBTree = 0, itAnotherOne = 1 };

using TQVNStringList = std::vector<std::string>;

class TQVNIndexColumn {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string_view Value);
  bool Descending() const { return FDescending; }
  void SetDescending(bool Value) { FDescending = Value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  // For string columns, how many characters of the value enter the key.
  int32_t MaxIndexedSize() const { return FMaxIndexedSize; }
  void SetMaxIndexedSize(int32_t Value) { FMaxIndexedSize = Value; }

  void Assign(const TQVNIndexColumn& Source);

 private:
  friend class TQVNIndexDef;  // loading keeps stored names as they stand

  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  int32_t FMaxIndexedSize = 0;
};

class TQVNIndexDef : public TQVNMetaObjectDef {
 public:
  TQVNIndexType IndexType() const { return FIndexType; }
  void SetIndexType(TQVNIndexType Value) { FIndexType = Value; }
  // Growing creates empty columns, shrinking frees the trailing ones.
  int32_t ColumnCount() const { return static_cast<int32_t>(FIndexColumns.size()); }
  void SetColumnCount(int32_t Value);
  TQVNIndexColumn& GetIndexColumn(int32_t Index) const;
  bool Unique() const { return FUnique; }
  void SetUnique(bool Value) { FUnique = Value; }
  bool Primary() const { return FPrimary; }
  void SetPrimary(bool Value) { FPrimary = Value; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t Value) { FRootPageNo = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  bool NeedRebuild() const { return FNeedRebuild; }
  void SetNeedRebuild(bool Value) { FNeedRebuild = Value; }

  void Assign(const TQVNMetaObjectDef& Source) override;
  // One column per name: descending exactly for "DESC", case-insensitive exactly
  // for "NO_CASE", 20 characters indexed. Lists of unequal lengths raise 10278
  // (directions) or 10279 (case rules).
  void AssignByNames(const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
                     const TQVNStringList& CaseSensitivityList);
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;

 private:
  TQVNIndexType FIndexType = itBTree;
  std::vector<std::unique_ptr<TQVNIndexColumn>> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;  // the B-tree root
  bool FTemporary = false;
  int32_t FSessionID = -1;  // owner of a temporary index
  int32_t FTableState = 0;  // table state the index content matches
  bool FNeedRebuild = false;
};

class TQVNIndexDefs : public TQVNMetaObjectDefs {
 public:
  TQVNMetaObjectDef* InternalAddCreated() override;
  // Stores only the non-temporary indexes.
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;
  virtual TQVNIndexDef* GetIndexDef(int32_t Index) const;
  virtual void SetIndexDef(int32_t Index, std::unique_ptr<TQVNIndexDef> Def);

  TQVNIndexDef* AddCreated();
  TQVNIndexDef* GetIndexDefByName(std::string_view Name) const;
  // The object id of the first index (in list order) whose leading columns serve
  // the wanted column order, or -1. Direction entries "ASC"/"DESC" demand that
  // direction (anything else accepts both); case entry "CASE" demands a
  // case-sensitive column for string columns, "NO_CASE" a case-insensitive one.
  // Temporary indexes of other sessions are never offered.
  int32_t FindIndex(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                    const TQVNFieldDefs& FieldDefs, int32_t SessionID,
                    const TQVNStringList* CaseSensitivityList) const;
  bool IsIndexExists(const TQVNStringList* FieldNames, const TQVNStringList* AscDescList,
                     const TQVNFieldDefs& FieldDefs, int32_t SessionID,
                     const TQVNStringList* CaseSensitivityList) const {
    return FindIndex(FieldNames, AscDescList, FieldDefs, SessionID, CaseSensitivityList) != -1;
  }

 protected:
  std::string_view ClassName() const override { return "TQVNIndexDefs"; }
  bool IsOwnKind(const TQVNMetaObjectDef& Def) const override {
    return dynamic_cast<const TQVNIndexDef*>(&Def) != nullptr;
  }

 private:
  bool Serves(const TQVNIndexDef& Index, const TQVNStringList& FieldNames, const TQVNStringList& AscDescList,
              const TQVNFieldDefs& FieldDefs, const TQVNStringList& CaseSensitivityList) const;
};

}  // namespace qvn
