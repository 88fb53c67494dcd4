#pragma once
// Changes the structure of a stored table: the new column, index and
// constraint definitions are gathered from the old ones, then a table of the
// new shape takes the old one's place and its rows, column by column name.
//
// The old table is first renamed aside, so that a failure at any step puts
// it back as it was and drops the half-made new one.

#include <string>
#include <string_view>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"

namespace qvn {

class TQVNLocalSession;

class TQVNTableRestructure {
 public:
  // Starts from the table's present definitions.
  TQVNTableRestructure(const TQVNFieldDefs& Fields, const TQVNIndexDefs& Indexes,
                       const TQVNConstraintDefs& Constraints);

  void AddField(const TQVNFieldDef& Field);
  // Replaces the column of Field's name (its type, size and options).
  void ReplaceField(const TQVNFieldDef& Field);
  // The column goes with the indexes and constraints that use it.
  void DropField(std::string_view Name);
  void DropColumnConstraints(std::string_view ColumnName, TQVNConstraintType Type);
  void AddConstraints(const TQVNConstraintDefs& Constraints);
  void AddIndexes(const TQVNIndexDefs& Indexes, const TQVNConstraintDefs& KeyConstraints);

  // Rebuilds TableName in Session; "Restructure table error: '%s'" (30347)
  // when the new table cannot be made or filled.
  void Apply(TQVNLocalSession& Session, const std::string& TableName) const;

 private:
  void CopyRows(TQVNLocalSession& Session, const std::string& From, const std::string& To) const;

  TQVNFieldDefs FFields;
  TQVNIndexDefs FIndexes;
  TQVNConstraintDefs FConstraints;
};

}  // namespace qvn
