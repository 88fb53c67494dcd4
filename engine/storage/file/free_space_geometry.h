#pragma once
// Where the free-space pages of a database lie.
//
// With page data size D and E pages per extent:
//   one PFS page describes P = 8 x D consecutive pages, one bit each, and is
//   the first page of its own group: the PFS page of page n is (n div P) x P;
//   one EAM page describes X = 4 x D extents (two bits each), that is
//   M = X x E pages: the EAM page of group g is g x M, or g x M + 1 when
//   g x M is itself a PFS page.
// A free-space page is never allocated, freed or read as an ordinary page.
// Everything is computed in 64 bits: M exceeds 32 bits for large pages and
// extents.

#include <cstdint>

namespace qvn {

class TQVNFreeSpaceGeometry {
 public:
  TQVNFreeSpaceGeometry(int64_t PageDataSize, int64_t PageCountInExtent);

  int64_t PageDataSize() const { return FPageDataSize; }
  int64_t PageCountInExtent() const { return FPageCountInExtent; }
  int64_t PFSPagesAddressed() const { return FPFSPagesAddressed; }      // P
  int64_t EAMExtentsAddressed() const { return FEAMExtentsAddressed; }  // X
  int64_t EAMPagesAddressed() const { return FEAMPagesAddressed; }      // M

  bool IsPFSPage(int64_t PageNo) const { return PageNo % FPFSPagesAddressed == 0; }
  bool IsFreeSpacePage(int64_t PageNo) const;

  int64_t PFSIndexOf(int64_t PageNo) const { return PageNo / FPFSPagesAddressed; }
  int64_t PFSPageOfIndex(int64_t Index) const { return Index * FPFSPagesAddressed; }
  // The bit of a page in its PFS page's data: byte and mask.
  int64_t PFSByteOf(int64_t PageNo) const { return (PageNo % FPFSPagesAddressed) / 8; }
  uint8_t PFSMaskOf(int64_t PageNo) const {
    return static_cast<uint8_t>(1u << ((PageNo % FPFSPagesAddressed) % 8));
  }

  int64_t EAMGroupOf(int64_t PageNo) const { return PageNo / FEAMPagesAddressed; }
  int64_t EAMPageOfGroup(int64_t Group) const;
  int64_t ExtentOf(int64_t PageNo) const { return PageNo / FPageCountInExtent; }
  // The two bits of an extent in its EAM page's data: byte and shift.
  int64_t EAMByteOfExtent(int64_t Extent) const { return (Extent % FEAMExtentsAddressed) / 4; }
  int EAMShiftOfExtent(int64_t Extent) const {
    return static_cast<int>(2 * ((Extent % FEAMExtentsAddressed) % 4));
  }

 private:
  int64_t FPageDataSize;
  int64_t FPageCountInExtent;
  int64_t FPFSPagesAddressed;
  int64_t FEAMExtentsAddressed;
  int64_t FEAMPagesAddressed;
};

}  // namespace qvn
