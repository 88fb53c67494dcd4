/*
 * Packs small BLOB values into one page: a little-endian uint16 count at the start of the page
 * data, then entries back to back. Each entry is a header (ItemNo uint16 at 0, NumBlocks int32 at
 * 2, StoredSize int64 at 6, UncompressedSize int64 at 14) followed by StoredSize value bytes.
 * WalkEntries reads the entries in order with bounds checks and serves UsedSize, FindBlob and
 * NextFreeItemNo. AddBlob appends after the last entry and DeleteBlob shifts later entries down,
 * so entries never leave gaps and a value is found by its item number, not its place.
 */
#include "engine/storage/engines/small_blob_page.h"

#include <cstring>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

namespace {

[[noreturn]] void RaiseDamaged(int32_t PageNo) {
  throw EQVNException(QVNErrBlobPageDamaged, "BLOB page %d is damaged", {PageNo});
}

// The item number after ItemNo: 255 and -1 are stepped over, -2 wraps to 0.
uint16_t NextItemNo(uint16_t ItemNo) {
  uint16_t next = static_cast<uint16_t>(ItemNo + 1);
  if (next == QVNAmbiguousBlobItemNo) ++next;
  if (next == QVNLargeBlobItemNo) next = 0;
  return next;
}

}  // namespace

// Holds a reference to the page, which must outlive this object.
TQVNSmallBlobPage::TQVNSmallBlobPage(TQVNPage& Page) : LPage(Page) {}

void TQVNSmallBlobPage::Init() {
  // Zeroing the whole data area sets the count to 0, so the page reads as empty.
  std::memset(LPage.PageData(), 0, static_cast<size_t>(LPage.PageDataSize()));
  LPage.SetIsDirty(true);
}

uint16_t TQVNSmallBlobPage::BlobCount() const { return GetLE<uint16_t>(LPage.PageData()); }

template <typename TVisit>
bool TQVNSmallBlobPage::WalkEntries(TVisit&& Visit) const {
  const uint8_t* data = LPage.PageData();
  const int64_t dataSize = LPage.PageDataSize();
  // Entries start right after the count.
  int64_t offset = QVNBlobPageCountSize;
  const uint16_t count = BlobCount();
  for (uint16_t i = 0; i < count; ++i) {
    // The whole header must fit before any of it is read.
    if (offset + QVNBlobEntryHeaderSize > dataSize) RaiseDamaged(LPage.PageNo());
    TQVNSmallBlobEntry entry;
    entry.ItemNo = GetLE<uint16_t>(data + offset);
    entry.NumBlocks = GetLE<int32_t>(data + offset + 2);
    entry.StoredSize = GetLE<int64_t>(data + offset + 6);
    entry.UncompressedSize = GetLE<int64_t>(data + offset + 14);
    entry.Offset = static_cast<int32_t>(offset);
    // The stored size places the next entry: it is compared with what is
    // left, so no sum can overflow. Block count and uncompressed size are
    // the stream's to check when the value is opened.
    if (entry.StoredSize < 0 || entry.StoredSize > dataSize - offset - QVNBlobEntryHeaderSize)
      RaiseDamaged(LPage.PageNo());
    // Visit returns true to stop the walk, and WalkEntries then returns true.
    if (Visit(entry)) return true;
    offset += QVNBlobEntryHeaderSize + entry.StoredSize;
  }
  return false;
}

int32_t TQVNSmallBlobPage::UsedSize() const {
  int32_t used = QVNBlobPageCountSize;
  WalkEntries([&](const TQVNSmallBlobEntry& Entry) {
    // The end of the last entry wins; with no entries the count size stays, and one entry of 100
    // stored bytes ends at count size plus header size plus 100.
    used = Entry.Offset + QVNBlobEntryHeaderSize + static_cast<int32_t>(Entry.StoredSize);
    return false;
  });
  return used;
}

bool TQVNSmallBlobPage::FindBlob(uint16_t ItemNo, TQVNSmallBlobEntry& Entry) const {
  return WalkEntries([&](const TQVNSmallBlobEntry& Found) {
    if (Found.ItemNo != ItemNo) return false;
    Entry = Found;
    return true;
  });
}

uint16_t TQVNSmallBlobPage::NextFreeItemNo() const {
  std::vector<bool> used(0x10000, false);
  WalkEntries([&](const TQVNSmallBlobEntry& Entry) {
    used[Entry.ItemNo] = true;
    return false;
  });
  // Starting at the count gives 0, 1, 2 on a page that only ever grew; after deletes the loop
  // steps past used numbers, e.g. items 0 and 2 with count 2 try 2, then take 3.
  uint16_t candidate = BlobCount();
  if (candidate == QVNAmbiguousBlobItemNo || candidate == QVNLargeBlobItemNo)
    candidate = NextItemNo(candidate);
  // Every number but 255 and -1 is tried once.
  for (int32_t tries = 0; tries < 0x10000 - 2; ++tries, candidate = NextItemNo(candidate))
    if (!used[candidate]) return candidate;
  // Reached only when every allowed number is in use.
  throw EQVNException(QVNErrInvalidBlobFieldID, "Invalid blob field ID");
}

void TQVNSmallBlobPage::AddBlob(const TQVNDiskBLOBCache& BlobCache, TQVNPageItemID& PageItemID,
                                int32_t SizeInBlobPageIndex) {
  const int32_t used = UsedSize();
  const int64_t size = BlobCache.StoredSize();
  // Comparing with what is left avoids an overflowing used + size; SizeInBlobPageIndex only goes
  // into the message.
  if (size > LPage.PageDataSize() - used - QVNBlobEntryHeaderSize)
    throw EQVNException(QVNErrBlobPageFull,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                        "PageDataSize=%d, SizeInBlobPageIndex=%d",
                        {static_cast<int32_t>(BlobCount()), used, static_cast<int32_t>(size),
                         LPage.PageDataSize(), SizeInBlobPageIndex});
  const uint16_t itemNo = NextFreeItemNo();
  // The new entry starts at the end of the last one.
  uint8_t* entry = LPage.PageData() + used;
  PutLE<uint16_t>(entry, itemNo);
  PutLE<int32_t>(entry + 2, BlobCache.NumBlocks);
  PutLE<int64_t>(entry + 6, size);
  PutLE<int64_t>(entry + 14, BlobCache.UncompressedSize);
  if (size > 0)
    std::memcpy(entry + QVNBlobEntryHeaderSize, BlobCache.BlobData.Data(), static_cast<size_t>(size));
  // The count goes up only after the entry is fully written.
  PutLE<uint16_t>(LPage.PageData(), static_cast<uint16_t>(BlobCount() + 1));
  LPage.SetIsDirty(true);
  PageItemID = TQVNPageItemID{LPage.PageNo(), itemNo};
}

void TQVNSmallBlobPage::DeleteBlob(const TQVNPageItemID& PageItemID, int64_t& BlobSize) {
  TQVNSmallBlobEntry entry;
  if (!FindBlob(PageItemID.PageItemNo, entry))
    throw EQVNException(QVNErrCannotFindBlobField, "Cannot find blob field");
  const int32_t used = UsedSize();
  const int32_t entryEnd = entry.Offset + QVNBlobEntryHeaderSize + static_cast<int32_t>(entry.StoredSize);
  uint8_t* data = LPage.PageData();
  // memmove because source and target overlap; e.g. used 300 and an entry at 100..160 move 140
  // bytes from 160 to 100, then 240..300 is cleared.
  std::memmove(data + entry.Offset, data + entryEnd, static_cast<size_t>(used - entryEnd));
  // The freed tail is cleared so no old value stays behind in the page.
  std::memset(data + used - (entryEnd - entry.Offset), 0, static_cast<size_t>(entryEnd - entry.Offset));
  PutLE<uint16_t>(data, static_cast<uint16_t>(BlobCount() - 1));
  LPage.SetIsDirty(true);
  BlobSize = entry.StoredSize;
}

bool TQVNSmallBlobPage::ReadBlob(TQVNDiskBLOBCache& BlobCache, const TQVNPageItemID& PageItemID) {
  TQVNSmallBlobEntry entry;
  // A missing item leaves the cache as it was.
  if (!FindBlob(PageItemID.PageItemNo, entry)) return false;
  TQVNMemoryBuffer data;
  // A zero-size value gives an empty buffer.
  if (entry.StoredSize > 0) {
    data = TQVNMemoryBuffer(entry.StoredSize, false);
    std::memcpy(data.Data(), LPage.PageData() + entry.Offset + QVNBlobEntryHeaderSize,
                static_cast<size_t>(entry.StoredSize));
  }
  BlobCache.BlobData = std::move(data);
  BlobCache.NumBlocks = entry.NumBlocks;
  BlobCache.UncompressedSize = entry.UncompressedSize;
  // The cache now matches the page, so it is marked unmodified.
  BlobCache.Modified = false;
  return true;
}

}  // namespace qvn
