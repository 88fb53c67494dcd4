#pragma once
// One column of CREATE TABLE or ALTER TABLE as the text gave it: every
// property with a flag that says whether it was given, so that MODIFY
// changes only what it names. And the index clauses of those statements.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/compression.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

class TSQLFieldDef {
 public:
  std::string FieldName;
  bool CreateIfNotExists = false;
  TQVNAdvancedFieldType FieldType = aftUnknown;
  int32_t Length = 0;
  bool Required = false;
  TQVNVariant DefaultValue;
  TQVNVariant MinValue;
  TQVNVariant MaxValue;
  int32_t BlobBlockSize = 0;
  TQVNCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
  uint8_t BlobCompressionMode = 0;
  int64_t AutoincIncrement = 1;
  int64_t AutoincLastValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = 0;
  bool AutoincCycled = false;

  bool newFieldType = false;
  bool newLength = false;
  bool newRequired = false;
  bool newDefaultValue = false;
  bool newMinValue = false;
  bool newMaxValue = false;
  bool newBlobBlockSize = false;
  bool newBlobCompressionAlgorithm = false;
  bool newBlobCompressionMode = false;
  bool newAutoincIncrement = false;
  bool newAutoincLastValue = false;
  bool newAutoincMinValue = false;
  bool newAutoincMaxValue = false;
  bool newAutoincCycled = false;
  bool newPrimaryKey = false;
  bool newUnique = false;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef* AddCreated() {
    FDefs.push_back(std::make_unique<TSQLFieldDef>());
    return FDefs.back().get();
  }
  int32_t Count() const { return static_cast<int32_t>(FDefs.size()); }
  TSQLFieldDef* Def(int32_t Index) const { return FDefs[static_cast<size_t>(Index)].get(); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FDefs;
};

struct TSQLIndexField {
  std::string FieldName;
  bool desc = false;
  bool nocase = false;
};

struct TSQLIndexClause {
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  std::vector<TSQLIndexField> IndexFields;
};

}  // namespace qvn
