#pragma once
// Converts stored records into memory form again and again with one plan
// made up front: the byte runs both forms share are copied whole (a table
// without BLOB columns is one run), and the bytes a memory record has beyond
// the stored ones (the BLOB handles) are cleared. A reader may be asked for
// a few columns only; the others are then left as they were in the memory
// record, and only the NULL flags and those columns are up to date.
//
// The plan belongs to the column layout it was made for: a reader lives for
// one walk over the records, never across a change of the table's columns.

#include <cstdint>
#include <vector>

#include "engine/core/meta/field_defs.h"

namespace qvn {

class TQVNStoredRecordReader {
 public:
  // Columns: the numbers of the columns to convert; null for all of them.
  // Raises "Record buffer size %d is smaller than the record size %d" when a
  // column lies outside the stored record of StoredSize bytes or the memory
  // record of MemorySize bytes.
  TQVNStoredRecordReader(const TQVNFieldDefs& FieldDefs, int32_t StoredSize, int32_t MemorySize,
                         const std::vector<int32_t>* Columns);

  void Read(const uint8_t* StoredRecord, uint8_t* MemoryRecord) const;

 private:
  // StoredOffset < 0: Size bytes at MemoryOffset are cleared.
  struct TRun {
    int32_t MemoryOffset;
    int32_t StoredOffset;
    int32_t Size;
  };
  void AddRun(int32_t MemoryOffset, int32_t StoredOffset, int32_t Size);

  std::vector<TRun> FRuns;
};

}  // namespace qvn
