#pragma once
// The BLOB values of one disk table, in pages of type 11 of the table's page
// manager.
//
// A value is kept in its stored form (the compressed block stream of its
// column, with block count and uncompressed size). A value of S stored bytes
// with S + 24 < D (D the page data size) is small: it shares a page with
// others (small_blob_page.h), found through the table's BLOB page index,
// which counts S + 22 bytes per entry. A larger one gets a chain of its own:
//
//   first page, data offset
//     0   2  not used (0)
//     2   4  NumBlocks          Integer
//     6   8  StoredSize         Int64
//     14  8  UncompressedSize   Int64
//     22  4  ListPageNo         Integer; page where the page list starts
//     26  2  ListOffset         Word; offset of the list in that page's data
//     28  4  ListCount          Integer; data pages listed (the first included)
//     32     stored bytes
//   further data pages: stored bytes from data offset 0; not linked.
//   page list: ListCount page numbers (Integer each), in order, as one run of
//     bytes: it starts in the last data page right after its last stored
//     byte (in a new page when no byte is left there) and continues from
//     offset 0 of new pages linked by NextPageNo from the page where it
//     starts, so a number may straddle two pages.
//
// The record holds the location (TQVNPageItemID): PageNo 0 or -1 for none;
// (first page, -1) for a large value; (page, item) for a small one. Item 255
// in old files may name either kind: the kind is guessed from the first
// page's header and confirmed before a delete frees anything (the small entry
// must exist with that number, or the chain's page list must start with that
// page), falling back to the other kind; when neither is confirmed the delete
// fails and frees nothing.
//
// Per record buffer, the values a cursor reads or sets are cache entries held
// in the manager's handle table; the handle sits after the location in the
// memory form of the column (record_buffer.h). The manager holds no lock: its
// table data's lock is held around every call.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/btree/page_index.h"
#include "engine/codec/compressed_blob_stream.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/meta/record_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/engines/disk_blob_cache.h"
#include "engine/storage/engines/disk_blob_stream.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

class TQVNDiskBlobManager {
 public:
  // The stored bytes before the data of a large value's first page.
  static constexpr int32_t LargeBlobHeaderSize = 32;

  // The managers must outlive this one.
  TQVNDiskBlobManager(TQVNPageManager& PageManager, TQVNBaseFieldManager& FieldManager,
                      TQVNBaseRecordManager& RecordManager);
  // Drops any cache entries left; call CheckBlobCacheReleased first to have
  // them reported.
  ~TQVNDiskBlobManager();
  TQVNDiskBlobManager(const TQVNDiskBlobManager&) = delete;
  TQVNDiskBlobManager& operator=(const TQVNDiskBlobManager&) = delete;

  // 20150 "Blob cache not released" while cache entries live.
  void CheckBlobCacheReleased() const;

  // The BLOB page index's root page number (Integer).
  void LoadMetadata(TQVNMetadataReader& Stream);
  void SaveMetadata(TQVNMetadataWriter& Stream) const;
  // A new, empty BLOB page index (system session).
  void CreateBlobPageIndex();

  // Deletes the BLOBs of every record (read through the record manager),
  // then empties the BLOB page index.
  void Empty(int32_t SessionID);
  // With BLOB columns: empties, then drops the BLOB page index.
  void Delete(int32_t SessionID);

  // Loads the field's stored value into a cache entry when it has none.
  void ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  // Stores a modified entry: the old stored value goes, the new one (when
  // not empty) is stored and its location put into the buffer; the entry is
  // dropped.
  void WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  void WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer);
  // Deletes the field's stored value; the location becomes (-1, -1).
  void DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo);
  void DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer);

  // Writes the field's stored bytes to Stream; BLOBDescriptor answers block
  // count, uncompressed size and stored size (all 0 for NULL). 20162 when no
  // value can be read.
  void CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                        TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                        platform::TStream& Stream);
  // Takes a changed value from a cursor's stream as the field's new
  // (modified) entry; an unchanged disk BLOB stream is left alone. Another
  // stream is taken as the plain value and compressed with the column's
  // settings. The null bit follows the value's size.
  void CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, platform::TStream& Stream);
  // Drops the field's entry; without ForceClear a modified entry stays.
  void ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo, bool ForceClear);
  // Every BLOB field through ClearBlobInRecordBuffer.
  void ClearBlobsInRecordBuffer(uint8_t* RecordBuffer, bool ForceClear);

  // The entry's stored bytes (read first when needed), lent until the entry
  // goes; NULL gives an empty descriptor and no data. 20291 when no value
  // can be read.
  void GetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                         TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                         const uint8_t*& pBlobData);
  // Replaces the field's entry by a modified copy of the given stored bytes;
  // the null bit follows the stored size.
  void SetDirectBlobInfoFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo,
                                         const TQVNPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                         const uint8_t* pBlobData);

  // The stream a cursor reads or writes the field through (what a disk
  // table's InternalCreateBlobStream answers): 20149 for block size 0; a new
  // empty value when opened for writing only, without a record buffer or for
  // NULL; otherwise the stored value (read first when needed), 20248 for a
  // negative uncompressed size. On a failure the field's entry is dropped.
  std::unique_ptr<TQVNDiskBlobStream> CreateBlobStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                       int32_t FieldNo, TQVNBlobOpenMode OpenMode,
                                                       bool DisableTempFiles);

  // The field's entry, or nullptr.
  TQVNDiskBLOBCache* BlobCache(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  size_t BlobCacheCount() const { return FBlobCacheList.LiveCount(); }
  TQVNBTreeBlobPageIndex& BlobPageIndex() { return FBlobPageIndex; }

 private:
  const TQVNFieldDef& BlobFieldDef(int32_t FieldNo) const;
  uint8_t* FieldData(uint8_t* RecordBuffer, int32_t FieldNo) const;
  // A new entry replacing the field's old one, linked from the buffer.
  TQVNDiskBLOBCache& NewBlobCache(uint8_t* RecordBuffer, int32_t FieldNo);
  void DropBlobCache(uint8_t* RecordBuffer, int32_t FieldNo);

  // A large value's chain as its first page describes it, checked.
  struct TLargeBlobChain {
    int32_t NumBlocks = 0;
    int64_t StoredSize = 0;
    int64_t UncompressedSize = 0;
    std::vector<int32_t> DataPages;  // the page list
    std::vector<int32_t> ListPages;  // pages the list runs through
  };
  void ReadLargeBlobChain(int32_t SessionID, int32_t FirstPageNo, TLargeBlobChain& Chain);
  // Whether item 255 at PageNo looks like a large value's first page.
  bool GuessLargeBlob(int32_t SessionID, int32_t PageNo);
  // The kinds to try for a location, in order (true: large).
  std::vector<bool> KindsToTry(int32_t SessionID, const TQVNPageItemID& Location);

  // Stored values by location: load answers false when the location names no value.
  bool LoadBlob(int32_t SessionID, const TQVNPageItemID& Location, TQVNDiskBLOBCache& Cache);
  bool LoadSmallBlob(int32_t SessionID, const TQVNPageItemID& Location, TQVNDiskBLOBCache& Cache);
  void LoadLargeBlob(int32_t SessionID, int32_t FirstPageNo, TQVNDiskBLOBCache& Cache);
  TQVNPageItemID StoreBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache);
  TQVNPageItemID StoreSmallBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache);
  TQVNPageItemID StoreLargeBlob(int32_t SessionID, const TQVNDiskBLOBCache& Cache);
  void RemoveBlob(int32_t SessionID, const TQVNPageItemID& Location);
  bool HasSmallBlob(int32_t SessionID, const TQVNPageItemID& Location);
  void RemoveSmallBlob(int32_t SessionID, const TQVNPageItemID& Location);
  // Frees the pages of a chain ReadLargeBlobChain has checked.
  void RemoveLargeBlob(int32_t SessionID, const TLargeBlobChain& Chain);

  TQVNPageManager& LPageManager;
  TQVNBaseFieldManager& LFieldManager;
  TQVNBaseRecordManager& LRecordManager;
  TQVNBlobHandleTable<TQVNDiskBLOBCache> FBlobCacheList;  // the live cache entries
  TQVNBTreeBlobPageIndex FBlobPageIndex;
};

}  // namespace qvn
