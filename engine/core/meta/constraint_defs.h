#pragma once
// Constraint definitions of a table: not-null, check (a closed value range on
// one column), unique and primary key. Foreign keys have no definition.
//
// Constraint section entry in the metadata stream: 1 byte constraint type, then
// the meta object header and the record of that kind.
//
// Not-null and check record:
//   4 bytes  Int32 table schema object id
//   4 bytes  Int32 table object id
//   4 bytes  Int32 column object id
//   3 times (table schema name, table name, column name):
//            1 byte N = length + 1, then N bytes: the length byte and the characters
//   check only: minimum and maximum in the value stream form (a NULL bound is no bound)
//
// Unique and primary record:
//   4 bytes  Int32 table schema object id
//   4 bytes  Int32 table object id
//   4 bytes  Int32 index object id
//   3 times (table schema name, table name, index name):
//            Int32 N = length + 1, then N bytes: the length byte and the characters
//   4 bytes  Int32 column count C
//   C times: Int32 column object id, Int32 N, N bytes (length byte and column name)

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/meta/meta_object_defs.h"

namespace qvn {

class TQVNVariant;

enum TQVNConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

class TQVNConstraintDef : public TQVNMetaObjectDef {
 public:
  explicit TQVNConstraintDef(TQVNConstraintType ConstraintType) : FConstraintType(ConstraintType) {}

  TQVNConstraintType ConstraintType() const { return FConstraintType; }
  const std::string& TableSchemaName() const { return FTableSchemaName; }
  void SetTableSchemaName(std::string_view Value);
  int32_t TableSchemaObjectID() const { return FTableSchemaObjectID; }
  void SetTableSchemaObjectID(int32_t Value) { FTableSchemaObjectID = Value; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view Value);
  int32_t TableObjectID() const { return FTableObjectID; }
  void SetTableObjectID(int32_t Value) { FTableObjectID = Value; }

  void Assign(const TQVNMetaObjectDef& Source) override;

 protected:
  TQVNConstraintType FConstraintType;
  std::string FTableSchemaName;
  int32_t FTableSchemaObjectID = -1;
  std::string FTableName;
  int32_t FTableObjectID = -1;
};

// The not-null and check kinds: a rule on one column.
class TQVNColumnConstraintDef : public TQVNConstraintDef {
 public:
  using TQVNConstraintDef::TQVNConstraintDef;

  const std::string& ColumnName() const { return FColumnName; }
  void SetColumnName(std::string_view Value);
  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t Value) { FColumnObjectID = Value; }
  // Sets the column and table names and the schema name.
  void SetNames(std::string_view ColumnName, std::string_view TableName, std::string_view SchemaName);

  void Assign(const TQVNMetaObjectDef& Source) override;

 protected:
  // Native codes of the ids and of the strings (length, characters for string i
  // at FirstStringCode + 2i and + 2i + 1).
  struct TRecordCodes {
    int32_t SchemaID, TableID, ColumnID, FirstStringCode;
  };
  void LoadColumnRecord(TQVNMetadataReader& Stream, const TRecordCodes& Codes);
  void SaveColumnRecord(TQVNMetadataWriter& Stream, const TRecordCodes& Codes) const;

  std::string FColumnName;
  int32_t FColumnObjectID = -1;
};

class TQVNConstraintDefNotNull : public TQVNColumnConstraintDef {
 public:
  TQVNConstraintDefNotNull() : TQVNColumnConstraintDef(ctNotNull) {}
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;
};

class TQVNConstraintDefCheck : public TQVNColumnConstraintDef {
 public:
  TQVNConstraintDefCheck();
  ~TQVNConstraintDefCheck() override;

  const TQVNVariant& MinValue() const { return *FMinValue; }
  TQVNVariant& MinValue() { return *FMinValue; }
  const TQVNVariant& MaxValue() const { return *FMaxValue; }
  TQVNVariant& MaxValue() { return *FMaxValue; }

  void Assign(const TQVNMetaObjectDef& Source) override;
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;

 private:
  std::unique_ptr<TQVNVariant> FMinValue;  // NULL = no lower bound
  std::unique_ptr<TQVNVariant> FMaxValue;  // NULL = no upper bound
};

struct TQVNConstraintColumn {
  std::string ColumnName;
  int32_t ColumnObjectID = -1;

  friend bool operator==(const TQVNConstraintColumn&, const TQVNConstraintColumn&) = default;
};

class TQVNConstraintDefUnique : public TQVNConstraintDef {
 public:
  TQVNConstraintDefUnique() : TQVNConstraintDef(ctUnique) {}

  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(std::string_view Value);
  int32_t IndexObjectID() const { return FIndexObjectID; }
  void SetIndexObjectID(int32_t Value) { FIndexObjectID = Value; }
  const std::vector<TQVNConstraintColumn>& Columns() const { return FColumns; }
  // Column names are checked like every stored name.
  void SetColumns(std::vector<TQVNConstraintColumn> Value);

  void Assign(const TQVNMetaObjectDef& Source) override;
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;

 protected:
  explicit TQVNConstraintDefUnique(TQVNConstraintType ConstraintType) : TQVNConstraintDef(ConstraintType) {}

 private:
  std::string FIndexName;
  int32_t FIndexObjectID = -1;
  std::vector<TQVNConstraintColumn> FColumns;
};

class TQVNConstraintDefPrimary : public TQVNConstraintDefUnique {
 public:
  TQVNConstraintDefPrimary() : TQVNConstraintDefUnique(ctPK) {}
};

class TQVNConstraintDefs : public TQVNMetaObjectDefs {
 public:
  // Reads the type byte of each entry first; 30316 "Unknown Constraint Type: '%d'"
  // for a type without a definition.
  void LoadFromStream(TQVNMetadataReader& Stream) override;
  void SaveToStream(TQVNMetadataWriter& Stream) const override;
  // Re-creates each source definition with the class of its type; names are not
  // checked for duplicates here.
  void Assign(const TQVNMetaObjectDefs& Source) override;

  TQVNConstraintDef* GetConstraintDef(int32_t Index) const {
    return static_cast<TQVNConstraintDef*>(GetDef(Index));
  }
  TQVNConstraintDefNotNull* AddNotNull();
  TQVNConstraintDefCheck* AddCheck();
  TQVNConstraintDefPrimary* AddPK();
  TQVNConstraintDefUnique* AddUnique();

 protected:
  std::string_view ClassName() const override { return "TQVNConstraintDefs"; }
  bool IsOwnKind(const TQVNMetaObjectDef& Def) const override {
    return dynamic_cast<const TQVNConstraintDef*>(&Def) != nullptr;
  }

 private:
  // A new empty definition of the given type, or none for a type without a class.
  static std::unique_ptr<TQVNConstraintDef> CreateOfType(TQVNConstraintType Type);
};

}  // namespace qvn
