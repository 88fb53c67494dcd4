/*
 * Keeps the BLOB values of one disk table. A record buffer's BLOB field holds the stored value's
 * location and a handle to an in-memory entry in FBlobCacheList, and the methods here move values
 * between those entries, streams and the file. A value whose stored bytes fit one page with room
 * to spare goes onto a shared small-BLOB page, which FBlobPageIndex tracks by space. A larger
 * value gets its own chain of data pages, with a header on its first page and a list of its page
 * numbers after its last byte. Reads load an entry on first use, cursor changes mark it Modified,
 * and WriteBlob stores it, removing the old stored value first and then dropping the entry.
 */
#include "engine/storage/engines/disk_blob_manager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/base/little_endian.h"
#include "engine/codec/memory_stream.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/blob_value_coding.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_blob_page.h"

namespace qvn {

namespace {

// The location of a field that holds no stored value.
const TQVNPageItemID kNoBlobLocation{-1, QVNLargeBlobItemNo};

// Where the parts of a large value's first page lie in its data.
constexpr int32_t kNumBlocksOffset = 2;
// Each offset is the previous one plus its field's width: 4 bytes of block count from 2, 8 of
// stored size from 6, 8 of uncompressed size from 14, 4 of list page number from 22, 2 of list
// offset from 26, then the 4-byte list count at 28. StoreLargeBlob writes the two bytes at 0 as
// zero.
constexpr int32_t kStoredSizeOffset = 6;
constexpr int32_t kUncompressedSizeOffset = 14;
constexpr int32_t kListPageNoOffset = 22;
constexpr int32_t kListOffsetOffset = 26;
constexpr int32_t kListCountOffset = 28;
// The width of one entry of the page list. ReadLargeBlobChain gathers this many bytes, possibly
// across two list pages, before decoding one.
constexpr int32_t kPageNoSize = 4;

// Page numbers 0 and below, including kNoBlobLocation's -1, mean the field names no stored value.
bool HoldsLocation(const TQVNPageItemID& Location) { return Location.PageNo > 0; }

// Every failed consistency check of a large value's chain ends here, naming the chain's first
// page.
[[noreturn]] void RaiseChainDamaged(int32_t PageNo) {
  throw EQVNException(QVNErrBlobChainDamaged, "BLOB chain of page %d is damaged", {PageNo});
}

// The data pages a large value of StoredSize bytes takes: the first page
// holds its data size less the header, the others their whole data size.
int64_t LargeBlobPageCount(int64_t StoredSize, int32_t PageDataSize) {
  // Example: if the first page holds 68 bytes after the header and pages hold 100, then 300 stored
  // bytes leave 232 for the rest. Those take 2 full pages and one of 32 bytes, so 4 pages in all.
  // A value that fits the first page takes 1.
  const int64_t first = PageDataSize - TQVNDiskBlobManager::LargeBlobHeaderSize;
  if (StoredSize <= first) return 1;
  const int64_t rest = StoredSize - first;
  return 1 + rest / PageDataSize + (rest % PageDataSize != 0 ? 1 : 0);
}

// The stored bytes on the last data page (the header included when it is the first).
int64_t LastDataPageUsed(int64_t StoredSize, int32_t PageDataSize) {
  // With the same figures, 300 bytes leave 232 % 100 = 32 bytes on the fourth page. 268 bytes
  // leave exactly 200, so the last page is a full 100. A 50-byte value uses the header plus 50 on
  // its only page. ReadLargeBlobChain uses this figure to check where the page list may start.
  const int64_t first = PageDataSize - TQVNDiskBlobManager::LargeBlobHeaderSize;
  if (StoredSize <= first) return TQVNDiskBlobManager::LargeBlobHeaderSize + StoredSize;
  const int64_t rest = (StoredSize - first) % PageDataSize;
  return rest == 0 ? PageDataSize : rest;
}

// Only the block size and compression settings are taken from the field; they configure each
// stream CreateBlobStream makes.
TQVNBLOBDescriptor DescriptorOf(const TQVNFieldDef& Field) {
  TQVNBLOBDescriptor d;
  d.BlockSize = Field.BLOBBlockSize();
  d.CompressionAlgorithm = Field.BLOBCompressionAlgorithm();
  d.CompressionMode = Field.BLOBCompressionMode();
  return d;
}

// A block holding Size bytes of Stream from its start (none for 0 bytes).
TQVNMemoryBuffer ReadStoredBytes(platform::TStream& Stream, int64_t Size) {
  // The size is checked before anything is allocated. The stream is read from its start whatever
  // its position, and a size of 0 or less gives an empty buffer, whose StoredSize is 0.
  if (Size > TQVNMemoryManager::MaxBlockSize)
    throw EQVNException(QVNErrBlobTooLarge, "BLOB of %d bytes is too large", {Size});
  TQVNMemoryBuffer data;
  if (Size <= 0) return data;
  data = TQVNMemoryBuffer(Size, false);
  Stream.Seek(0, platform::soBeginning);
  QVNStreamRead(Stream, data.Data(), Size, QVNErrDiskBlobStreamRead);
  return data;
}

}  // namespace

// The BLOB page index works through the same page manager as the values it tracks. LoadMetadata or
// CreateBlobPageIndex gives it its root page.
TQVNDiskBlobManager::TQVNDiskBlobManager(TQVNPageManager& PageManager, TQVNBaseFieldManager& FieldManager,
                                         TQVNBaseRecordManager& RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(PageManager) {}

TQVNDiskBlobManager::~TQVNDiskBlobManager() = default;

// Throws while any entry is still live, for example a Modified one that no WriteBlob stored or
// that ClearBlobsInRecordBuffer kept without ForceClear.
void TQVNDiskBlobManager::CheckBlobCacheReleased() const {
  if (FBlobCacheList.LiveCount() != 0)
    throw EQVNException(QVNErrBlobCacheNotReleased, "Blob cache not released");
}

// ---- metadata and the whole table ----------------------------------------------------

void TQVNDiskBlobManager::LoadMetadata(TQVNMetadataReader& Stream) {
  // The table's metadata holds one int32 here: the BLOB page index's root page. SaveMetadata
  // writes it at the same place, so the two must stay in step.
  FBlobPageIndex.OpenIndex(Stream.ReadInt32(QVNErrBlobIndexRootRead));
}

void TQVNDiskBlobManager::SaveMetadata(TQVNMetadataWriter& Stream) const {
  Stream.WriteInt32(FBlobPageIndex.RootPageNo(), QVNErrBlobIndexRootWrite);
}

// Made under the system session, not a caller's.
void TQVNDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex.CreateIndex(QVNSystemSessionID); }

void TQVNDiskBlobManager::Empty(int32_t SessionID) {
  const TQVNFieldDefs& fields = LFieldManager.FieldDefs();
  // The buffer must hold both the memory form of a record and the record manager's buffer. The 1
  // keeps it from being empty.
  TQVNMemoryBuffer record(std::max({LFieldManager.MemoryRecordSize(), LRecordManager.RecordBufferSize(), 1}));
  TQVNNavigationInfo nav;
  nav.RecordBuffer = record.Data();
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  // Walks every record. The first call starts at the first position and later ones ask for the
  // next. A read error aborts before the index is emptied; any other non-OK result ends the table.
  for (;;) {
    LRecordManager.GetRecordBuffer(SessionID, nav);
    if (nav.GetRecordResult == grrError)
      throw EQVNException(QVNErrBlobRecordRead, "Cannot read record to delete its BLOBs");
    if (nav.GetRecordResult != grrOK) break;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TQVNFieldDef* def = fields.GetFieldDef(i);
      if (!IsBlobBaseType(def->BaseFieldType())) continue;
      const TQVNPageItemID location = ReadBlobLocation(record.Data() + def->MemoryOffset());
      // Each stored value is freed through RemoveBlob; the records themselves stay in place.
      if (HoldsLocation(location)) RemoveBlob(SessionID, location);
    }
    nav.FirstPosition = false;
  }
  // The index is emptied only after every value is freed. A negative root means no index exists.
  if (FBlobPageIndex.RootPageNo() >= 0) FBlobPageIndex.EmptyIndex(SessionID);
}

void TQVNDiskBlobManager::Delete(int32_t SessionID) {
  const TQVNFieldDefs& fields = LFieldManager.FieldDefs();
  bool hasBlobs = false;
  for (int32_t i = 0; i < fields.Count() && !hasBlobs; ++i)
    hasBlobs = IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType());
  // A table with no BLOB field is left untouched, its BLOB page index included.
  if (!hasBlobs) return;
  Empty(SessionID);
  FBlobPageIndex.DropIndex(SessionID);
}

// ---- cache entries -------------------------------------------------------------------

const TQVNFieldDef& TQVNDiskBlobManager::BlobFieldDef(int32_t FieldNo) const {
  // Fails with QVNErrNotABlobField both for a field number with no definition and for a field of
  // another type. Every record-buffer method below goes through this check.
  const TQVNFieldDef* def = LFieldManager.FieldDefs().GetFieldDef(FieldNo);
  if (def == nullptr || !IsBlobBaseType(def->BaseFieldType()))
    throw EQVNException(QVNErrNotABlobField, "Field %d is not a BLOB field", {FieldNo});
  return *def;
}

uint8_t* TQVNDiskBlobManager::FieldData(uint8_t* RecordBuffer, int32_t FieldNo) const {
  return RecordBuffer + BlobFieldDef(FieldNo).MemoryOffset();
}

// Example: buffer A loads page 12's value, and A is copied into B, so B's handle finds the same
// entry. If A then deletes its stored value while keeping a Modified entry, that entry's Location
// becomes kNoBlobLocation, and B, still naming page 12, gets null.
TQVNDiskBLOBCache* TQVNDiskBlobManager::BlobCache(const uint8_t* RecordBuffer, int32_t FieldNo) const {
  const uint8_t* data = RecordBuffer + BlobFieldDef(FieldNo).MemoryOffset();
  TQVNDiskBLOBCache* cache = FBlobCacheList.Get(ReadBlobHandle(data));
  // A handle that another buffer's entry has since taken over is not this one's.
  if (cache == nullptr || cache->Location != ReadBlobLocation(data)) return nullptr;
  return cache;
}

// Any entry this buffer already has for the field is freed first, so a field holds at most one.
// The new entry records the location the buffer names now, which is what BlobCache compares later.
TQVNDiskBLOBCache& TQVNDiskBlobManager::NewBlobCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  DropBlobCache(RecordBuffer, FieldNo);
  uint8_t* data = FieldData(RecordBuffer, FieldNo);
  auto cache = std::make_unique<TQVNDiskBLOBCache>();
  cache->Location = ReadBlobLocation(data);
  TQVNDiskBLOBCache& result = *cache;
  WriteBlobHandle(data, FBlobCacheList.Add(std::move(cache)));
  return result;
}

// Frees the entry only when it belongs to this buffer, so a handle copied from another buffer
// never frees that buffer's entry. The handle is zeroed either way.
void TQVNDiskBlobManager::DropBlobCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* data = FieldData(RecordBuffer, FieldNo);
  if (BlobCache(RecordBuffer, FieldNo) != nullptr) FBlobCacheList.Free(ReadBlobHandle(data));
  WriteBlobHandle(data, 0);
}

void TQVNDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear) {
  const TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
  // A Modified entry holds a value not yet in the file, so it survives unless ForceClear is set.
  // An unmodified one is only a copy and can be loaded again.
  if (cache != nullptr && cache->Modified && !ForceClear) return;
  DropBlobCache(RecordBuffer, FieldNo);
}

void TQVNDiskBlobManager::ClearBlobsInRecordBuffer(uint8_t* RecordBuffer, bool ForceClear) {
  const TQVNFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType()))
      ClearBlobInRecordBuffer(RecordBuffer, i, ForceClear);
}

// ---- record buffer operations ----------------------------------------------------------

void TQVNDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  // Loads on first use only. An entry already matching the buffer is kept, a Modified one
  // included, so a pending value is never replaced by the stored one.
  if (BlobCache(RecordBuffer, FieldNo) != nullptr) return;
  uint8_t* data = FieldData(RecordBuffer, FieldNo);
  const TQVNPageItemID location = ReadBlobLocation(data);
  if (!HoldsLocation(location)) return;
  auto cache = std::make_unique<TQVNDiskBLOBCache>();
  // When LoadBlob finds no small entry it returns false, and the field stays without an entry;
  // callers that need a value raise their own error.
  if (!LoadBlob(SessionID, location, *cache)) return;
  // The entry joins the list only after a successful load; on false or an exception it is
  // discarded with the unique_ptr.
  cache->Location = location;
  WriteBlobHandle(data, FBlobCacheList.Add(std::move(cache)));
}

void TQVNDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
  // Nothing is stored unless the value changed; an unchanged field keeps its stored location.
  if (cache == nullptr || !cache->Modified) return;
  uint8_t* data = FieldData(RecordBuffer, FieldNo);
  const TQVNPageItemID old = ReadBlobLocation(data);
  // The old value is removed before the new one is stored. Because the location is cleared at
  // once, a failing StoreBlob leaves a buffer that names no freed pages. The entry, moved to the
  // same location, is still found with Modified set.
  if (HoldsLocation(old)) {
    RemoveBlob(SessionID, old);
    // The buffer never names a value that is gone.
    WriteBlobLocation(data, kNoBlobLocation);
    cache->Location = kNoBlobLocation;
  }
  const TQVNPageItemID location =
      cache->UncompressedSize > 0 ? StoreBlob(SessionID, *cache) : kNoBlobLocation;
  WriteBlobLocation(data, location);
  cache->Location = location;
  cache->Modified = false;
  // Location now matches the buffer, so DropBlobCache finds and frees the entry. The next read
  // loads the value back from the file.
  DropBlobCache(RecordBuffer, FieldNo);
}

void TQVNDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  const TQVNFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) WriteBlob(SessionID, RecordBuffer, i);
}

void TQVNDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  uint8_t* data = FieldData(RecordBuffer, FieldNo);
  const TQVNPageItemID location = ReadBlobLocation(data);
  if (!HoldsLocation(location)) return;
  // Looked up before the location changes, since BlobCache only finds the entry while the buffer
  // still names the old location.
  TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
  RemoveBlob(SessionID, location);
  WriteBlobLocation(data, kNoBlobLocation);
  // A copy of the deleted value goes with it; a value the cursor set stays.
  if (cache != nullptr && cache->Modified) {
    // The kept entry follows the buffer to kNoBlobLocation, so it is still found and can be
    // written later.
    cache->Location = kNoBlobLocation;
    return;
  }
  if (cache != nullptr) FBlobCacheList.Free(ReadBlobHandle(data));
  WriteBlobHandle(data, 0);
}

void TQVNDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  const TQVNFieldDefs& fields = LFieldManager.FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobBaseType(fields.GetFieldDef(i)->BaseFieldType())) DeleteBlob(SessionID, RecordBuffer, i);
}

void TQVNDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                           int32_t FieldNo,
                                                           TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                           platform::TStream& Stream) {
  // Cleared first, so a null field gives zero counts and writes nothing.
  BLOBDescriptor = {};
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  // The stored, still compressed bytes are written as they are. The descriptor tells how many
  // blocks and bytes they decode to.
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
  if (cache == nullptr) throw EQVNException(QVNErrCannotReadBlobToStream, "Cannot read BLOB field value");
  if (cache->StoredSize() > 0)
    QVNStreamWrite(Stream, cache->BlobData.Data(), cache->StoredSize(), QVNErrDiskBlobStreamWrite);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  BLOBDescriptor.CompressedSize = cache->StoredSize();
}

void TQVNDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           platform::TStream& Stream) {
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  TQVNMemoryBuffer stored;
  int32_t numBlocks = 0;
  int64_t uncompressedSize = 0;
  // A disk BLOB stream already holds the column's stored form, so its bytes are taken without
  // recompressing. An unmodified one leaves the buffer, its entry and its null flag as they were.
  if (auto* blobStream = dynamic_cast<TQVNDiskBlobStream*>(&Stream)) {
    if (!blobStream->Modified()) return;
    stored = ReadStoredBytes(blobStream->StoredStream(), blobStream->StoredSize());
    numBlocks = blobStream->NumBlocks();
    uncompressedSize = blobStream->UncompressedSize();
  } else {
    // A plain value: compressed here as the column's stream would have.
    TQVNMemoryStream compressed;
    // QVNEncodeBlobValue reads Stream and writes the column's block stream into the memory stream,
    // returning the block count and uncompressed size.
    const TQVNBlobValueHeader header =
        QVNEncodeBlobValue(Stream, def, compressed, QVNErrDiskBlobBlockSizeNotAllowed,
                           QVNErrDiskBlobStreamRead, QVNErrDiskBlobStreamWrite);
    stored = ReadStoredBytes(compressed, compressed.Size());
    numBlocks = header.NumBlocks;
    uncompressedSize = header.UncompressedSize;
  }
  // The old entry is replaced only after all reading and encoding succeeded, so a failure leaves
  // the field as it was.
  TQVNDiskBLOBCache& cache = NewBlobCache(RecordBuffer, FieldNo);
  cache.BlobData = std::move(stored);
  cache.NumBlocks = numBlocks;
  cache.UncompressedSize = uncompressedSize;
  cache.Modified = true;
  // An empty value marks the field null, and WriteBlob then stores nothing for it.
  SetFieldNull(RecordBuffer, FieldNo, uncompressedSize == 0);
}

void TQVNDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
    TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t*& pBlobData) {
  BLOBDescriptor = {};
  pBlobData = nullptr;
  if (IsFieldNull(RecordBuffer, FieldNo)) return;
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
  if (cache == nullptr) throw EQVNException(QVNErrCannotReadBlobDirect, "Cannot read BLOB field value");
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  BLOBDescriptor.CompressedSize = cache->StoredSize();
  // Points into the entry's own buffer, so it only holds until the entry is dropped, for example
  // by WriteBlob, ClearBlobInRecordBuffer or a new entry for this field.
  pBlobData = cache->BlobData.Data();
}

void TQVNDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    int32_t, uint8_t* RecordBuffer, int32_t FieldNo, const TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
    const uint8_t* pBlobData) {
  // The bytes are copied unchecked as the stored form. Here the null flag follows the compressed
  // size, not the uncompressed one.
  const int64_t size = BLOBDescriptor.CompressedSize;
  if (size < 0 || (size > 0 && pBlobData == nullptr))
    throw EQVNException(QVNErrInvalidBlobFieldSize, "Invalid blob field size");
  if (size > TQVNMemoryManager::MaxBlockSize)
    throw EQVNException(QVNErrBlobTooLarge, "BLOB of %d bytes is too large", {size});
  TQVNMemoryBuffer stored;
  if (size > 0) {
    stored = TQVNMemoryBuffer(size, false);
    std::memcpy(stored.Data(), pBlobData, static_cast<size_t>(size));
  }
  TQVNDiskBLOBCache& cache = NewBlobCache(RecordBuffer, FieldNo);
  cache.BlobData = std::move(stored);
  cache.NumBlocks = BLOBDescriptor.NumBlocks;
  cache.UncompressedSize = BLOBDescriptor.UncompressedSize;
  cache.Modified = true;
  SetFieldNull(RecordBuffer, FieldNo, size == 0);
}

std::unique_ptr<TQVNDiskBlobStream> TQVNDiskBlobManager::CreateBlobStream(int32_t SessionID,
                                                                          uint8_t* RecordBuffer,
                                                                          int32_t FieldNo,
                                                                          TQVNBlobOpenMode OpenMode,
                                                                          bool DisableTempFiles) {
  const TQVNFieldDef& def = BlobFieldDef(FieldNo);
  // Block size 0 is refused in every mode, before any entry is touched.
  if (def.BLOBBlockSize() == 0)
    throw EQVNException(QVNErrDiskBlobBlockSizeNotAllowed, "Stream block size = 0 is not allowed");
  const TQVNBLOBDescriptor descriptor = DescriptorOf(def);
  // Writing, a missing buffer or a null field all start from an empty stream and touch no entry.
  if (OpenMode == bomWrite || RecordBuffer == nullptr || IsFieldNull(RecordBuffer, FieldNo))
    return std::make_unique<TQVNDiskBlobStream>(descriptor, DisableTempFiles);
  try {
    ReadBlob(SessionID, RecordBuffer, FieldNo);
    const TQVNDiskBLOBCache* cache = BlobCache(RecordBuffer, FieldNo);
    if (cache == nullptr) throw EQVNException(QVNErrBlobStreamPointerNil, "Pointer is nil");
    if (cache->UncompressedSize < 0)
      throw EQVNException(QVNErrInvalidBlobFieldSize, "Invalid blob field size");
    return std::make_unique<TQVNDiskBlobStream>(descriptor, DisableTempFiles, cache->BlobData.Data(),
                                                cache->StoredSize(), cache->NumBlocks,
                                                cache->UncompressedSize);
  } catch (...) {
    // Any failure after ReadBlob drops the field's entry, a Modified one included, before the
    // error goes on.
    DropBlobCache(RecordBuffer, FieldNo);
    throw;
  }
}

// ---- stored values: which kind a location names ----------------------------------------

bool TQVNDiskBlobManager::GuessLargeBlob(int32_t SessionID, int32_t PageNo) {
  // A plausibility test only: it reads the large-value header fields at their offsets, whatever
  // kind of page this is.
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, PageNo, ptTableBlob, true));
  const int64_t dataSize = page->PageDataSize();
  if (dataSize < LargeBlobHeaderSize) return false;
  const int64_t listed = GetLE<int32_t>(page->PageData() + kListCountOffset);
  const int64_t storedSize = GetLE<int64_t>(page->PageData() + kStoredSizeOffset);
  // The list count must fit the stored size. With 100-byte pages and 4 listed pages, the stored
  // size must lie strictly between 200 and 400. A page too small for the header counts as small.
  return listed >= 0 && (listed - 2) * dataSize < storedSize && storedSize < listed * dataSize;
}

std::vector<bool> TQVNDiskBlobManager::KindsToTry(int32_t SessionID, const TQVNPageItemID& Location) {
  // A location that states its kind is tried as that kind alone. Only QVNAmbiguousBlobItemNo leads
  // to both, the guessed kind first.
  if (Location.PageItemNo == QVNLargeBlobItemNo) return {true};
  if (Location.PageItemNo != QVNAmbiguousBlobItemNo) return {false};
  bool large = false;
  try {
    large = GuessLargeBlob(SessionID, Location.PageNo);
  } catch (const EQVNException&) {
    // The page cannot be read at all: both kinds fail below with their own error.
  }
  return {large, !large};
}

bool TQVNDiskBlobManager::LoadBlob(int32_t SessionID, const TQVNPageItemID& Location,
                                   TQVNDiskBLOBCache& Cache) {
  const std::vector<bool> kinds = KindsToTry(SessionID, Location);
  for (size_t i = 0; i < kinds.size(); ++i) {
    // An error from an earlier kind is swallowed so the other kind can be tried; only the last
    // kind's error reaches the caller.
    const bool last = i + 1 == kinds.size();
    try {
      if (kinds[i]) {
        LoadLargeBlob(SessionID, Location.PageNo, Cache);
        return true;
      }
      // A missing small entry gives false, not an error. LoadBlob returns false only when the last
      // kind tried is small and absent.
      if (LoadSmallBlob(SessionID, Location, Cache)) return true;
    } catch (const EQVNException&) {
      if (last) throw;
    }
  }
  return false;
}

void TQVNDiskBlobManager::RemoveBlob(int32_t SessionID, const TQVNPageItemID& Location) {
  const std::vector<bool> kinds = KindsToTry(SessionID, Location);
  const bool ambiguous = kinds.size() > 1;
  // Each kind is confirmed before anything is freed, so a guess never frees
  // the pages of another value, and a failure while freeing is not taken for
  // a wrong guess.
  for (const bool large : kinds) {
    TLargeBlobChain chain;
    bool confirmed = false;
    try {
      if (large) {
        ReadLargeBlobChain(SessionID, Location.PageNo, chain);
        confirmed = true;
      } else {
        confirmed = HasSmallBlob(SessionID, Location);
      }
    } catch (const EQVNException&) {
      // For an ambiguous location a read error only rules that kind out. For a known kind it goes
      // to the caller.
      if (!ambiguous) throw;
    }
    if (!confirmed) continue;
    // Freeing runs outside the try, so its failures always reach the caller.
    if (large)
      RemoveLargeBlob(SessionID, chain);
    else
      RemoveSmallBlob(SessionID, Location);
    return;
  }
  // A known kind that was not found, and an ambiguous location where neither guess was confirmed,
  // raise different errors.
  if (!ambiguous) throw EQVNException(QVNErrCannotFindBlobField, "Cannot find blob field");
  throw EQVNException(QVNErrBlobNotFound, "Cannot find BLOB at page %d, item %d",
                      {Location.PageNo, static_cast<int32_t>(Location.PageItemNo)});
}

TQVNPageItemID TQVNDiskBlobManager::StoreBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache) {
  // A value is small only when its stored bytes, plus the entry header and the page-count field,
  // fit strictly inside one page's data; otherwise it goes to a large chain.
  if (Cache.StoredSize() + QVNBlobEntryHeaderSize + QVNBlobPageCountSize < LPageManager.PageDataSize())
    return StoreSmallBlob(SessionID, Cache);
  return StoreLargeBlob(SessionID, Cache);
}

// ---- small values ------------------------------------------------------------------------

bool TQVNDiskBlobManager::LoadSmallBlob(int32_t SessionID, const TQVNPageItemID& Location,
                                        TQVNDiskBLOBCache& Cache) {
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, Location.PageNo, ptTableBlob, true));
  return TQVNSmallBlobPage(*page).ReadBlob(Cache, Location);
}

TQVNPageItemID TQVNDiskBlobManager::StoreSmallBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache) {
  // The space an entry takes: its stored bytes plus the entry header. RemoveSmallBlob gives back
  // the same figure to the index.
  const int32_t size = static_cast<int32_t>(Cache.StoredSize()) + QVNBlobEntryHeaderSize;
  int32_t pageNo = -1;
  TQVNPageHolder page;
  // The index is asked for a page that can take an entry of this size. When it has none, a fresh
  // page is added and laid out as an empty small-BLOB page.
  if (FBlobPageIndex.FindPageForNewBlob(SessionID, size, pageNo)) {
    page = TQVNPageHolder(LPageManager, LPageManager.GetPage(SessionID, pageNo, ptTableBlob, true));
  } else {
    page = TQVNPageHolder(LPageManager, LPageManager.AddPage(SessionID, ptTableBlob));
    TQVNSmallBlobPage(*page).Init();
  }
  TQVNSmallBlobPage view(*page);
  // The index's figure only matters for the message when the page disagrees with it.
  const int32_t sizeInIndex = view.UsedSize() + size > page->PageDataSize()
                                  ? FBlobPageIndex.GetBlobPageAllocatedSpace(SessionID, page->PageNo())
                                  : -1;
  TQVNPageItemID location;
  view.AddBlob(Cache, location, sizeInIndex);
  // The page is put back before the index records the space the entry takes on it.
  page.Put();
  FBlobPageIndex.AddBlob(SessionID, size, location.PageNo);
  return location;
}

bool TQVNDiskBlobManager::HasSmallBlob(int32_t SessionID, const TQVNPageItemID& Location) {
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, Location.PageNo, ptTableBlob, true));
  TQVNSmallBlobEntry entry;
  return TQVNSmallBlobPage(*page).FindBlob(Location.PageItemNo, entry);
}

void TQVNDiskBlobManager::RemoveSmallBlob(int32_t SessionID, const TQVNPageItemID& Location) {
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, Location.PageNo, ptTableBlob, true));
  TQVNSmallBlobPage view(*page);
  int64_t storedSize = 0;
  view.DeleteBlob(Location, storedSize);
  // Read before the page is released, because a page goes back to the page manager only after its
  // holder lets go. The index is told of the freed space either way.
  const bool emptied = view.BlobCount() == 0;
  page.Put();
  if (emptied) LPageManager.RemovePage(SessionID, Location.PageNo);
  FBlobPageIndex.DeleteBlob(SessionID, static_cast<int32_t>(storedSize) + QVNBlobEntryHeaderSize,
                            Location.PageNo);
}

// ---- large values ------------------------------------------------------------------------

void TQVNDiskBlobManager::ReadLargeBlobChain(int32_t SessionID, int32_t FirstPageNo, TLargeBlobChain& Chain) {
  const int32_t dataSize = LPageManager.PageDataSize();
  int32_t listPageNo = -1;
  int64_t listOffset = 0;
  int64_t listed = 0;
  {
    TQVNPageHolder first(LPageManager, LPageManager.GetPage(SessionID, FirstPageNo, ptTableBlob, true));
    if (dataSize <= LargeBlobHeaderSize) RaiseChainDamaged(FirstPageNo);
    const uint8_t* data = first->PageData();
    Chain.NumBlocks = GetLE<int32_t>(data + kNumBlocksOffset);
    Chain.StoredSize = GetLE<int64_t>(data + kStoredSizeOffset);
    Chain.UncompressedSize = GetLE<int64_t>(data + kUncompressedSizeOffset);
    listPageNo = GetLE<int32_t>(data + kListPageNoOffset);
    listOffset = GetLE<uint16_t>(data + kListOffsetOffset);
    listed = GetLE<int32_t>(data + kListCountOffset);
  }
  // The header must describe exactly the chain its stored size needs.
  if (Chain.StoredSize < 0 || listed != LargeBlobPageCount(Chain.StoredSize, dataSize) || listPageNo <= 0 ||
      listOffset >= dataSize)
    RaiseChainDamaged(FirstPageNo);

  // The list is a run of bytes through the pages it names by NextPageNo.
  std::set<int32_t> listPages;
  // Bytes of a page number that straddles two list pages wait here until four are gathered.
  std::vector<uint8_t> pending;
  Chain.DataPages.clear();
  Chain.ListPages.clear();
  int32_t pageNo = listPageNo;
  int64_t offset = listOffset;
  while (static_cast<int64_t>(Chain.DataPages.size()) < listed) {
    // A list page seen twice means the NextPageNo links loop; a non-positive number means the list
    // ended early.
    if (pageNo <= 0 || !listPages.insert(pageNo).second) RaiseChainDamaged(FirstPageNo);
    Chain.ListPages.push_back(pageNo);
    TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, pageNo, ptTableBlob, true));
    for (; offset < dataSize && static_cast<int64_t>(Chain.DataPages.size()) < listed; ++offset) {
      pending.push_back(page->PageData()[offset]);
      if (pending.size() < kPageNoSize) continue;
      Chain.DataPages.push_back(GetLE<int32_t>(pending.data()));
      pending.clear();
    }
    // Each list page after the first is read from its start.
    pageNo = page->NextPageNo();
    offset = 0;
  }

  // The list names this chain: it starts with the first page, its pages are
  // distinct, and a list page is a data page only where the list starts.
  if (Chain.DataPages.empty() || Chain.DataPages.front() != FirstPageNo) RaiseChainDamaged(FirstPageNo);
  std::set<int32_t> dataPages;
  for (const int32_t p : Chain.DataPages)
    if (p <= 0 || !dataPages.insert(p).second) RaiseChainDamaged(FirstPageNo);
  // Only the first list page may also be a data page, and then only the last data page, where the
  // list follows the stored bytes.
  for (size_t i = 0; i < Chain.ListPages.size(); ++i)
    if (dataPages.count(Chain.ListPages[i]) != 0 && (i != 0 || Chain.ListPages[i] != Chain.DataPages.back()))
      RaiseChainDamaged(FirstPageNo);
  // There the list must start at or after the end of the stored bytes. With 32 bytes used on the
  // last page, an offset below 32 would overlap the value.
  if (listPageNo == Chain.DataPages.back() && listOffset < LastDataPageUsed(Chain.StoredSize, dataSize))
    RaiseChainDamaged(FirstPageNo);
}

void TQVNDiskBlobManager::LoadLargeBlob(int32_t SessionID, int32_t FirstPageNo, TQVNDiskBLOBCache& Cache) {
  TLargeBlobChain chain;
  ReadLargeBlobChain(SessionID, FirstPageNo, chain);
  // Checked before allocating, as ReadStoredBytes does.
  if (chain.StoredSize > TQVNMemoryManager::MaxBlockSize)
    throw EQVNException(QVNErrBlobTooLarge, "BLOB of %d bytes is too large", {chain.StoredSize});
  TQVNMemoryBuffer data(chain.StoredSize, false);
  const int32_t dataSize = LPageManager.PageDataSize();
  int64_t done = 0;
  // The chain was checked to have exactly the pages its stored size needs, so the copy ends at
  // StoredSize with the last page partly read.
  for (size_t i = 0; i < chain.DataPages.size(); ++i) {
    const int32_t from = i == 0 ? LargeBlobHeaderSize : 0;
    const int64_t count = std::min<int64_t>(dataSize - from, chain.StoredSize - done);
    TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, chain.DataPages[i], ptTableBlob, true));
    std::memcpy(data.Data() + done, page->PageData() + from, static_cast<size_t>(count));
    done += count;
  }
  Cache.BlobData = std::move(data);
  Cache.NumBlocks = chain.NumBlocks;
  Cache.UncompressedSize = chain.UncompressedSize;
  Cache.Modified = false;
}

TQVNPageItemID TQVNDiskBlobManager::StoreLargeBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache) {
  const int32_t dataSize = LPageManager.PageDataSize();
  const int64_t storedSize = Cache.StoredSize();
  // Pages too small for the chain's header hold no large value at all.
  const int64_t pageCount = dataSize > LargeBlobHeaderSize ? LargeBlobPageCount(storedSize, dataSize) : -1;
  // The list count is stored as an int32, so a larger page count cannot be described.
  if (pageCount < 0 || pageCount > INT32_MAX)
    throw EQVNException(QVNErrBlobTooLarge, "BLOB of %d bytes is too large", {storedSize});
  std::vector<int32_t> dataPages;
  dataPages.reserve(static_cast<size_t>(pageCount));

  // The stored bytes, page by page; the last data page stays taken for the list.
  TQVNPageHolder page;
  int64_t done = 0;
  int64_t used = 0;
  for (int64_t i = 0; i < pageCount; ++i) {
    // Each page is zeroed first, so the space after the value and the first page's header stay
    // zero until the header is written. Reassigning the holder releases the previous page, leaving
    // the last data page held.
    page = TQVNPageHolder(LPageManager, LPageManager.AddPage(SessionID, ptTableBlob));
    std::memset(page->PageData(), 0, static_cast<size_t>(dataSize));
    const int32_t from = i == 0 ? LargeBlobHeaderSize : 0;
    const int64_t count = std::min<int64_t>(dataSize - from, storedSize - done);
    if (count > 0)
      std::memcpy(page->PageData() + from, Cache.BlobData.Data() + done, static_cast<size_t>(count));
    done += count;
    used = from + count;
    page->SetIsDirty(true);
    dataPages.push_back(page->PageNo());
  }

  // The page list, right after the last stored byte.
  std::vector<uint8_t> list(dataPages.size() * kPageNoSize);
  for (size_t i = 0; i < dataPages.size(); ++i) PutLE<int32_t>(list.data() + i * kPageNoSize, dataPages[i]);
  auto newListPage = [&]() {
    TQVNPageHolder next(LPageManager, LPageManager.AddPage(SessionID, ptTableBlob));
    std::memset(next->PageData(), 0, static_cast<size_t>(dataSize));
    next->SetIsDirty(true);
    return next;
  };
  // When the last data page is full, the list starts on a fresh page at offset 0. Example: 4 data
  // pages give a 16-byte list, and 32 bytes used on a 100-byte last page put it at offsets 32 to
  // 47.
  if (used == dataSize) {
    page = newListPage();
    used = 0;
  }
  const int32_t listPageNo = page->PageNo();
  const int32_t listOffset = static_cast<int32_t>(used);
  // A list longer than the room left continues on new pages linked through NextPageNo, which
  // ReadLargeBlobChain follows.
  for (size_t written = 0; written < list.size();) {
    if (used == dataSize) {
      TQVNPageHolder next = newListPage();
      page->SetNextPageNo(next->PageNo());
      page->SetIsDirty(true);
      page = std::move(next);
      used = 0;
    }
    const size_t count = std::min<size_t>(static_cast<size_t>(dataSize - used), list.size() - written);
    std::memcpy(page->PageData() + used, list.data() + written, count);
    written += count;
    used += static_cast<int64_t>(count);
  }
  // Released before the first data page is fetched, because for a one-page value they are the same
  // page.
  page.Put();

  // The header is written last, once the list's first page and offset are known.
  TQVNPageHolder first(LPageManager, LPageManager.GetPage(SessionID, dataPages.front(), ptTableBlob, true));
  uint8_t* data = first->PageData();
  PutLE<int16_t>(data, 0);
  PutLE<int32_t>(data + kNumBlocksOffset, Cache.NumBlocks);
  PutLE<int64_t>(data + kStoredSizeOffset, storedSize);
  PutLE<int64_t>(data + kUncompressedSizeOffset, Cache.UncompressedSize);
  PutLE<int32_t>(data + kListPageNoOffset, listPageNo);
  PutLE<uint16_t>(data + kListOffsetOffset, static_cast<uint16_t>(listOffset));
  PutLE<int32_t>(data + kListCountOffset, static_cast<int32_t>(pageCount));
  first->SetIsDirty(true);
  first.Put();
  // The location states its kind, so loading and removing never guess for a value stored here.
  return TQVNPageItemID{dataPages.front(), QVNLargeBlobItemNo};
}

void TQVNDiskBlobManager::RemoveLargeBlob(int32_t SessionID, const TLargeBlobChain& Chain) {
  // Data pages go first. A list page that was also the last data page is already gone and is
  // skipped.
  for (const int32_t p : Chain.DataPages) LPageManager.RemovePage(SessionID, p);
  for (const int32_t p : Chain.ListPages)
    if (p != Chain.DataPages.back()) LPageManager.RemovePage(SessionID, p);
}

}  // namespace qvn
