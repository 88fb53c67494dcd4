/*
 * Resolves the field names of a filter and reads their values. FindField tries the cursor's table
 * first, then the enclosing query's operator row, then its cursor, and returns an index into
 * FReferences. The type, size and value getters take that index and forward to the source and
 * field number stored there. Binding must therefore call FindField before any getter receives the
 * number. FReferences only grows, so a number stays valid for the life of the object.
 */
#include "engine/session/sql_filter_source.h"

#include <utility>

#include "engine/base/name_compare.h"

namespace qvn {

TQVNSQLFilterSource::TQVNSQLFilterSource(TQVNRecordSource& Table, std::string TableName,
                                         std::string TableAlias, TQVNRecordSource* ParentQuery,
                                         TQVNRecordSource* ParentCursor)
    : FTable(Table),
      FTableName(std::move(TableName)),
      FTableAlias(std::move(TableAlias)),
      FParentQuery(ParentQuery),
      FParentCursor(ParentCursor) {}

bool TQVNSQLFilterSource::NamesTable(std::string_view Qualifier) const {
  // An empty qualifier matches the cursor's table, so an unqualified field is tried there before
  // the outer sources. The alias is compared only when one was given.
  return Qualifier.empty() || QVNSameName(Qualifier, FTableName) ||
         (!FTableAlias.empty() && QVNSameName(Qualifier, FTableAlias));
}

int32_t TQVNSQLFilterSource::FindField(std::string_view TableName, std::string_view FieldName) const {
  if (NamesTable(TableName)) {
    // NamesTable has already checked the qualifier, so the table is asked for the bare field name.
    const int32_t no = FTable.FindField({}, FieldName);
    if (no >= 0) return Remember(&FTable, no);
  }
  // Outer sources get the qualifier as written. The parent query is asked before the parent
  // cursor, and the first one that knows the field wins.
  for (TQVNRecordSource* outer : {FParentQuery, FParentCursor}) {
    if (outer == nullptr) continue;
    const int32_t no = outer->FindField(TableName, FieldName);
    if (no >= 0) return Remember(outer, no);
  }
  // Nothing is added to FReferences when no source knows the field.
  return -1;
}

// A linear search gives an existing pair its old number. For example, table field 3 gets 0, then
// outer field 3 gets 1, then table field 3 again gets 0.
int32_t TQVNSQLFilterSource::Remember(TQVNRecordSource* Source, int32_t FieldNo) const {
  for (size_t i = 0; i < FReferences.size(); ++i)
    if (FReferences[i].Source == Source && FReferences[i].FieldNo == FieldNo) return static_cast<int32_t>(i);
  FReferences.push_back({Source, FieldNo});
  return static_cast<int32_t>(FReferences.size() - 1);
}

const TQVNSQLFilterSource::TReference& TQVNSQLFilterSource::Reference(int32_t FieldNo) const {
  // at throws std::out_of_range for a number FindField never returned. A negative number converts
  // to a huge size_t and throws the same way.
  return FReferences.at(static_cast<size_t>(FieldNo));
}

TQVNAdvancedFieldType TQVNSQLFilterSource::GetFieldType(int32_t FieldNo) const {
  const TReference& r = Reference(FieldNo);
  return r.Source->GetFieldType(r.FieldNo);
}

int32_t TQVNSQLFilterSource::GetFieldSize(int32_t FieldNo) const {
  const TReference& r = Reference(FieldNo);
  return r.Source->GetFieldSize(r.FieldNo);
}

void TQVNSQLFilterSource::GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const {
  const TReference& r = Reference(FieldNo);
  r.Source->GetFieldValue(r.FieldNo, Value);
}

bool TQVNSQLFilterSource::IsOuterField(int32_t FieldNo) const { return Reference(FieldNo).Source != &FTable; }

}  // namespace qvn
