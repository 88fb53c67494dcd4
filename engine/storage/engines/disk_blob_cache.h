#pragma once
// The in-memory copy of one BLOB value of a disk table, as a cursor's record
// buffer holds it: the value in its stored form (the compressed block stream,
// never looked into here) with the block count and uncompressed size that go
// with it. A record buffer refers to its entry through the handle after the
// BLOB column's location (record_buffer.h).

#include <cstdint>

#include "engine/base/memory_manager.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

struct TQVNDiskBLOBCache {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  // Set by the cursor and not yet written to the file.
  bool Modified = false;
  // The stored bytes; their length is the block's size (none for an empty value).
  TQVNMemoryBuffer BlobData;
  // The location of the record buffer that the entry was made for: a handle
  // copied into another buffer only finds the entry while that buffer still
  // names the same stored value.
  TQVNPageItemID Location;

  int64_t StoredSize() const { return BlobData.Empty() ? 0 : BlobData.Size(); }
};

}  // namespace qvn
