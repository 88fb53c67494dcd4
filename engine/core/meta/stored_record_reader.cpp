/*
 * Builds one plan that turns a stored record into its memory form, then replays it for each
 * record. The constructor checks each chosen column against both record sizes and adds the NULL
 * flags and that column as byte runs. AddRun joins neighbouring runs, so Read makes as few memcpy
 * and memset calls as it can.
 */
#include "engine/core/meta/stored_record_reader.h"

#include <cstring>

#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

namespace {

// Offset plus size arrives as Int64, so the sum cannot wrap before it is compared with the buffer
// size.
void CheckFits(int64_t End, int32_t Size) {
  if (End > Size)
    throw EQVNException(QVNErrRecordBufferTooSmall,
                        "Record buffer size %d is smaller than the record size %d",
                        {static_cast<int64_t>(Size), End});
}

}  // namespace

TQVNStoredRecordReader::TQVNStoredRecordReader(const TQVNFieldDefs& FieldDefs, int32_t StoredSize,
                                               int32_t MemorySize, const std::vector<int32_t>* Columns) {
  const int32_t flags = FieldDefs.NullFlagsSize();
  CheckFits(flags, StoredSize);
  CheckFits(flags, MemorySize);
  // The NULL flags sit at offset 0 in both forms and form the first run when there are any.
  AddRun(0, 0, flags);
  auto addColumn = [&](int32_t FieldNo) {
    const TQVNFieldDef& def = *FieldDefs.GetFieldDef(FieldNo);
    const int32_t stored = def.DiskDataSize();
    const int32_t extra = def.MemoryDataSize() - stored;
    CheckFits(static_cast<int64_t>(def.DiskOffset()) + stored, StoredSize);
    CheckFits(static_cast<int64_t>(def.MemoryOffset()) + def.MemoryDataSize(), MemorySize);
    AddRun(def.MemoryOffset(), def.DiskOffset(), stored);
    // Memory bytes beyond the stored ones get a clearing run. For example, a column stored in 8
    // bytes but held in 12 in memory copies 8 and clears the next 4.
    if (extra > 0) AddRun(def.MemoryOffset() + stored, -1, extra);
  };
  if (Columns == nullptr) {
    for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) addColumn(i);
  } else {
    // Column numbers outside the field list are skipped without an error.
    for (int32_t no : *Columns)
      if (no >= 0 && no < FieldDefs.GetCount()) addColumn(no);
  }
}

// A run that continues the last one in both forms joins it.
void TQVNStoredRecordReader::AddRun(int32_t MemoryOffset, int32_t StoredOffset, int32_t Size) {
  if (Size <= 0) return;
  if (!FRuns.empty()) {
    TRun& last = FRuns.back();
    const bool clears = StoredOffset < 0;
    // Example: a run at memory 0, stored 0, size 2, then one at memory 2, stored 2, size 4, become
    // a single 6-byte copy. A clearing run joins only another clearing run.
    if (last.MemoryOffset + last.Size == MemoryOffset &&
        (clears ? last.StoredOffset < 0
                : last.StoredOffset >= 0 && last.StoredOffset + last.Size == StoredOffset)) {
      last.Size += Size;
      return;
    }
  }
  FRuns.push_back({MemoryOffset, StoredOffset, Size});
}

void TQVNStoredRecordReader::Read(const uint8_t* StoredRecord, uint8_t* MemoryRecord) const {
  for (const TRun& run : FRuns) {
    if (run.StoredOffset < 0)
      std::memset(MemoryRecord + run.MemoryOffset, 0, static_cast<size_t>(run.Size));
    else
      std::memcpy(MemoryRecord + run.MemoryOffset, StoredRecord + run.StoredOffset,
                  static_cast<size_t>(run.Size));
  }
}

}  // namespace qvn
