#pragma once
// The stored structure of a table: the column section, the index section (only
// non-temporary indexes) and the constraint section, in this order. Storage
// engines append their own sections behind these.
//
//   Int32 column count, column records
//   Int32 stored index count, index records
//   Int32 constraint count, per constraint: 1 byte type, its record

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/metadata_stream.h"

namespace qvn {

void SaveTableMetadata(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                       const TQVNConstraintDefs& ConstraintDefs, TQVNMetadataWriter& Stream);
// Replaces the three lists; the column offsets are laid out afresh.
void LoadTableMetadata(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs, TQVNConstraintDefs& ConstraintDefs,
                       TQVNMetadataReader& Stream);

}  // namespace qvn
