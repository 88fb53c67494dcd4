#pragma once
// The records of a table that a WHERE condition selects, gathered before
// any of them changes: a change that moves a record within the order being
// walked (a new key value) can then neither skip it nor reach it twice.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNLocalCursor;
class TQVNExpression;

// The record ids, in physical order, of the records of Cursor's table that
// Where (bound to Cursor) accepts; every record without a condition.
std::vector<TQVNPageItemID> CollectMatchingRecords(TQVNLocalCursor& Cursor, TQVNExpression* Where);
// Runs Change standing on each record that Where (bound to Cursor) selects,
// the records gathered first as above; a record gone meanwhile is passed
// over. Returns the number of records changed.
int32_t ChangeMatchingRecords(TQVNLocalCursor& Cursor, TQVNExpression* Where,
                              const std::function<void()>& Change);
// Reads the record RecordID into the cursor's current buffer; false when it
// is gone.
bool StandOnRecord(TQVNLocalCursor& Cursor, const TQVNPageItemID& RecordID);

}  // namespace qvn
