#pragma once
// A cheap first test of the records a search reads, made on each record in
// its stored form before it is converted: the conjuncts of a condition that
// compare an integer, date or time column with a constant are checked on the
// column's stored bytes. A record that fails one of them fails the whole
// condition, so it is passed over unread; a record that passes them all
// still goes through the whole condition. A NULL column decides nothing here.

#include <cstdint>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/sql/expr/data_operator.h"
#include "engine/types/field_types.h"

namespace qvn {

class TQVNExpression;

class TQVNStoredRecordFilter {
 public:
  // Adds the tests Expression offers on columns of FieldDefs that lie
  // within a stored record of StoredSize bytes.
  void AddExpression(const TQVNExpression& Expression, const TQVNFieldDefs& FieldDefs, int32_t StoredSize);
  bool Empty() const { return FTests.empty(); }
  // False when the stored record fails a test.
  bool MayAccept(const uint8_t* StoredRecord) const;

 private:
  struct TTest {
    int32_t FieldNo;
    int32_t StoredOffset;
    TQVNBaseFieldType Type;
    TQVNDataOperator Operator;
    int64_t Value;
  };

  std::vector<TTest> FTests;
};

}  // namespace qvn
