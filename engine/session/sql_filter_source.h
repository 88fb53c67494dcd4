#pragma once
// Where the field references of a query plan's filter on a cursor take their
// values: the cursor's current record, and for the references the cursor's
// table cannot answer (a correlated sub-query naming its enclosing query's
// columns) the current row of the enclosing query's operator, then its
// cursor. A qualifier that names neither the cursor's table nor its alias
// is looked for only in the enclosing query.
//
// Every reference resolved gets a number of its own, so the references of
// several sources never clash.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/record_source.h"

namespace qvn {

class TQVNSQLFilterSource final : public TQVNRecordSource {
 public:
  // Table and TableAlias qualify the fields of Table; the outer sources may
  // be null.
  TQVNSQLFilterSource(TQVNRecordSource& Table, std::string TableName, std::string TableAlias,
                      TQVNRecordSource* ParentQuery, TQVNRecordSource* ParentCursor);

  int32_t FindField(std::string_view TableName, std::string_view FieldName) const override;
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override;
  int32_t GetFieldSize(int32_t FieldNo) const override;
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override;
  bool IsOuterField(int32_t FieldNo) const override;

 private:
  struct TReference {
    TQVNRecordSource* Source;
    int32_t FieldNo;
  };
  bool NamesTable(std::string_view Qualifier) const;
  int32_t Remember(TQVNRecordSource* Source, int32_t FieldNo) const;
  const TReference& Reference(int32_t FieldNo) const;

  TQVNRecordSource& FTable;
  std::string FTableName;
  std::string FTableAlias;
  TQVNRecordSource* FParentQuery;
  TQVNRecordSource* FParentCursor;
  // Binding asks FindField, a const operation, to number what it finds.
  mutable std::vector<TReference> FReferences;
};

}  // namespace qvn
