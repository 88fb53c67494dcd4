/*
 * Builds a list of whole-number tests from the column-to-constant conjuncts that
 * ColumnConstantTests finds. Each test keeps its column's stored offset, and its constant is
 * already decoded to int64. The list then runs against raw stored records. AddExpression can be
 * called once per expression, and MayAccept stops at the first test that fails.
 */
#include "engine/core/table/stored_record_filter.h"

#include "engine/base/little_endian.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/index_scan_conditions.h"

namespace qvn {

namespace {

// The column types whose stored bytes are a little-endian whole number in the
// column's order (dates as day numbers, times as milliseconds).
bool IsWholeNumberType(TQVNBaseFieldType Type) {
  return IsIntegerBaseType(Type) || Type == bftDate || Type == bftTime;
}

// Decodes the stored bytes with the type's width and sign. Every type not named here, signed
// 32-bit, date and time included, is read as four signed bytes.
int64_t ReadWholeNumber(const uint8_t* Data, TQVNBaseFieldType Type) {
  switch (Type) {
    case bftSignedInt8:
      return static_cast<int8_t>(Data[0]);
    case bftUnsignedInt8:
      return Data[0];
    case bftSignedInt16:
      return GetLE<int16_t>(Data);
    case bftUnsignedInt16:
      return GetLE<uint16_t>(Data);
    case bftUnsignedInt32:
      return GetLE<uint32_t>(Data);
    case bftSignedInt64:
      return GetLE<int64_t>(Data);
    default:
      return GetLE<int32_t>(Data);
  }
}

// An operator other than the five comparisons rejects nothing, so the record is left to the whole
// condition.
bool Holds(int64_t Column, TQVNDataOperator Operator, int64_t Value) {
  switch (Operator) {
    case doEQ:
      return Column == Value;
    case doLT:
      return Column < Value;
    case doLE:
      return Column <= Value;
    case doGT:
      return Column > Value;
    case doGE:
      return Column >= Value;
    default:
      return true;
  }
}

}  // namespace

void TQVNStoredRecordFilter::AddExpression(const TQVNExpression& Expression, const TQVNFieldDefs& FieldDefs,
                                           int32_t StoredSize) {
  // NULL flags are read from the stored record itself, so a record too short to hold them gets no
  // tests at all.
  if (FieldDefs.NullFlagsSize() > StoredSize) return;
  for (const TQVNColumnConstantTest& test : ColumnConstantTests(Expression, FieldDefs)) {
    const TQVNFieldDef& def = *FieldDefs.GetFieldDef(test.FieldNo);
    const TQVNBaseFieldType type = def.BaseFieldType();
    const int32_t size = GetBaseFieldDataSize(type, def.FieldSize());
    // A conjunct is kept only when the stored width, the natural width and the constant's length
    // agree and the column ends inside the record. A four-byte column at offset 12 of a 14-byte
    // record ends at 16 and is skipped.
    if (!IsWholeNumberType(type) || def.DiskDataSize() != size ||
        static_cast<int64_t>(test.Value.size()) != size ||
        static_cast<int64_t>(def.DiskOffset()) + size > StoredSize)
      continue;
    FTests.push_back(
        {test.FieldNo, def.DiskOffset(), type, test.Operator, ReadWholeNumber(test.Value.data(), type)});
  }
}

bool TQVNStoredRecordFilter::MayAccept(const uint8_t* StoredRecord) const {
  for (const TTest& test : FTests) {
    if (IsFieldNull(StoredRecord, test.FieldNo)) continue;
    if (!Holds(ReadWholeNumber(StoredRecord + test.StoredOffset, test.Type), test.Operator, test.Value))
      return false;
  }
  return true;
}

}  // namespace qvn
