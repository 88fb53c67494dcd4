/*
 * Derives the free-space layout from the page data size and the extent size: how many pages one
 * PFS page covers (one bit each), and how many extents and pages one EAM page covers (two bits per
 * extent). The lookups then divide page numbers by these counts.
 */
#include "engine/storage/file/free_space_geometry.h"

#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {

TQVNFreeSpaceGeometry::TQVNFreeSpaceGeometry(int64_t PageDataSize, int64_t PageCountInExtent)
    : FPageDataSize(PageDataSize), FPageCountInExtent(PageCountInExtent) {
  // The header checks at open guarantee these; a zero here would divide by zero.
  if (PageDataSize <= 0 || PageCountInExtent <= 0)
    throw EQVNException(QVNErrInvalidFreeSpaceGeometry, "Invalid database format");
  FPFSPagesAddressed = 8 * PageDataSize;
  FEAMExtentsAddressed = 4 * PageDataSize;
  FEAMPagesAddressed = FEAMExtentsAddressed * PageCountInExtent;
}

bool TQVNFreeSpaceGeometry::IsFreeSpacePage(int64_t PageNo) const {
  if (PageNo < 0) return false;
  if (PageNo % FPFSPagesAddressed == 0 || PageNo % FEAMPagesAddressed == 0) return true;
  // Catches an EAM page pushed one place past a PFS page: with D=8192 and E=8, P=65536 and
  // M=262144, so page 262145 passes here.
  return PageNo >= 1 && (PageNo - 1) % FPFSPagesAddressed == 0 && (PageNo - 1) % FEAMPagesAddressed == 0;
}

int64_t TQVNFreeSpaceGeometry::EAMPageOfGroup(int64_t Group) const {
  int64_t first = Group * FEAMPagesAddressed;
  return IsPFSPage(first) ? first + 1 : first;
}

}  // namespace qvn
