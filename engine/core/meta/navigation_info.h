#pragma once
// One navigation step of a record read: what to read and what was found.

#include <cstdint>

#include "engine/storage/file/database_format.h"

namespace qvn {

enum TQVNGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TQVNGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

struct TQVNNavigationInfo {
  TQVNGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;             // the index to navigate; -1 for physical order
  TQVNPageItemID RecordID;          // the current record on entry, the found one on exit
  uint8_t* RecordBuffer = nullptr;  // receives the memory record; not owned
  bool FirstPosition = false;       // go to the first record instead of moving
  bool LastPosition = false;        // go to the last record instead of moving
  TQVNGetRecordResult GetRecordResult = grrOK;
};

}  // namespace qvn
