#pragma once
// A view over one page of small BLOB values (page type 11), owned by its page
// manager and taken by the caller; the view only reads and writes its data.
//
// Page data:
//   0   2  BlobCount   Word; the number of entries
//   2      entries, back to back, each a 22-byte header and its stored bytes:
//     0   2  ItemNo            SmallInt; the PageItemNo of the BLOB's location
//     2   4  NumBlocks         Integer
//     6   8  StoredSize        Int64; bytes after the header
//     14  8  UncompressedSize  Int64
//     22     StoredSize bytes
//
// Item numbers are unique within a page. -1 (0xFFFF) marks a large BLOB's
// location and 255 is ambiguous in old files (it may name either kind), so
// neither is ever given to a new entry. Every count, size and offset read from
// the page is checked against the page's end before it is used: a damaged page
// raises an engine error and never leads a read or a move past the page.

#include <cstdint>

#include "engine/storage/engines/disk_blob_cache.h"
#include "engine/storage/file/page.h"

namespace qvn {

inline constexpr int32_t QVNBlobEntryHeaderSize = 22;
inline constexpr int32_t QVNBlobPageCountSize = 2;
// The item number that marks a large BLOB's location.
inline constexpr uint16_t QVNLargeBlobItemNo = 0xFFFF;
// The item number that old files gave to either kind.
inline constexpr uint16_t QVNAmbiguousBlobItemNo = 255;

// One entry's header as found on the page.
struct TQVNSmallBlobEntry {
  uint16_t ItemNo = 0;
  int32_t NumBlocks = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;
  int32_t Offset = 0;  // of the header in the page data
};

class TQVNSmallBlobPage {
 public:
  // Page must stay taken while the view is used.
  explicit TQVNSmallBlobPage(TQVNPage& Page);

  // A page of no entries (a page just added).
  void Init();
  // Appends the value as a new entry and answers its location in PageItemID.
  // 20290 when it does not fit (SizeInBlobPageIndex is what the page index
  // said the page holds, for the message); 20172 when no item number is free.
  void AddBlob(const TQVNDiskBLOBCache& BlobCache, TQVNPageItemID& PageItemID,
               int32_t SizeInBlobPageIndex = -1);
  // Removes the entry, moving the following ones down; BlobSize answers its
  // stored size. 20171 when the page has no entry of that number.
  void DeleteBlob(const TQVNPageItemID& PageItemID, int64_t& BlobSize);
  // Fills BlobCache (not modified) from the entry; false when the page has no
  // entry of that number.
  bool ReadBlob(TQVNDiskBLOBCache& BlobCache, const TQVNPageItemID& PageItemID);
  // The entry's header; false when the page has none of that number.
  bool FindBlob(uint16_t ItemNo, TQVNSmallBlobEntry& Entry) const;

  uint16_t BlobCount() const;
  // Bytes in use: the count and every entry (checked).
  int32_t UsedSize() const;
  // The number a new entry gets: the lowest free one from BlobCount on,
  // stepping over 255 and -1 and wrapping to 0.
  uint16_t NextFreeItemNo() const;

 private:
  // Walks the entries, checking each against the page; Visit answers true to stop.
  template <typename TVisit>
  bool WalkEntries(TVisit&& Visit) const;

  TQVNPage& LPage;
};

}  // namespace qvn
