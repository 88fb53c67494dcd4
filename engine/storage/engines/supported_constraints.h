#pragma once
// The constraint kinds the table engines enforce; any other kind (a foreign
// key) is refused before a table is built with it.

#include "engine/core/meta/constraint_defs.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

inline void QVNCheckSupportedConstraints(const TQVNConstraintDefs& ConstraintDefs) {
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    switch (ConstraintDefs.GetConstraintDef(i)->ConstraintType()) {
      case ctPK:
      case ctUnique:
      case ctNotNull:
      case ctCheck:
        break;
      default:
        throw EQVNException(QVNErrMemoryConstraintNotImplemented, "Not implemented yet");
    }
  }
}

}  // namespace qvn
