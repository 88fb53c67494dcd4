/*
 * Writes and reads a table's column, index and constraint sections in one fixed order, so loading
 * mirrors saving step for step.
 */
#include "engine/core/meta/table_metadata.h"

namespace qvn {

void SaveTableMetadata(const TQVNFieldDefs& FieldDefs, const TQVNIndexDefs& IndexDefs,
                       const TQVNConstraintDefs& ConstraintDefs, TQVNMetadataWriter& Stream) {
  FieldDefs.SaveToStream(Stream);
  IndexDefs.SaveToStream(Stream);
  ConstraintDefs.SaveToStream(Stream);
}

void LoadTableMetadata(TQVNFieldDefs& FieldDefs, TQVNIndexDefs& IndexDefs, TQVNConstraintDefs& ConstraintDefs,
                       TQVNMetadataReader& Stream) {
  FieldDefs.LoadFromStream(Stream);
  // Offsets are laid out from the loaded columns before the index section is read.
  FieldDefs.RecalcFieldOffsets();
  IndexDefs.LoadFromStream(Stream);
  ConstraintDefs.LoadFromStream(Stream);
}

}  // namespace qvn
