#pragma once
// Where the field references of an expression take their values: the current
// record of a cursor (filters, locate, constraints) or the current row of a
// query operator. An expression is bound to one source and then evaluated once
// per record; the source decides what "the current record" is.

#include <cstdint>
#include <string_view>

#include "engine/types/field_types.h"

namespace qvn {

class TQVNVariant;

class TQVNRecordSource {
 public:
  virtual ~TQVNRecordSource() = default;

  // The number of the field called FieldName (names compare ignoring case),
  // or -1 when there is none. TableName is the reference's qualifier (table
  // name or alias), empty when it has none; a source of one table may ignore it.
  virtual int32_t FindField(std::string_view TableName, std::string_view FieldName) const = 0;
  virtual TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const = 0;
  // The declared size (characters or bytes) of a sized type, else 0.
  virtual int32_t GetFieldSize(int32_t FieldNo) const = 0;
  // Sets Value to the field's value in the current record: NULL when the
  // record's null flag for it is set, else of the field's base type.
  virtual void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const = 0;
  // The field belongs to an enclosing query's current row (a correlated
  // reference), not to the records this source steps through: it holds still
  // while they are searched and is never a column of their table.
  virtual bool IsOuterField(int32_t /*FieldNo*/) const { return false; }
};

}  // namespace qvn
