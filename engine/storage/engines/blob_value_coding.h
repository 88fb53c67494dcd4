#pragma once
// The compressed block stream of a BLOB column value, as the memory and
// temporary tables keep it: a cursor's plain stream goes in, the column's
// block size, compression algorithm and mode shape the blocks, and a plain
// copy comes back out.

#include <cstdint>
#include <memory>

#include "engine/codec/compressed_blob_stream.h"
#include "engine/codec/memory_stream.h"
#include "engine/core/meta/field_defs.h"

namespace qvn {

// What a stored value needs besides its compressed bytes.
struct TQVNBlobValueHeader {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
};

// Compresses the whole of Source (read from its start) onto the end of
// Target as the column's block stream. A block size of 0 fails with
// BlockSizeErrorCode, a short read of Source with ReadErrorCode, a short
// write with WriteErrorCode.
TQVNBlobValueHeader QVNEncodeBlobValue(platform::TStream& Source, const TQVNFieldDef& Field,
                                       platform::TStream& Target, int32_t BlockSizeErrorCode,
                                       int32_t ReadErrorCode, int32_t WriteErrorCode);

// A plain copy of the value whose block stream starts at StartPosition of
// Compressed, positioned at 0. A short read fails with ReadErrorCode, a
// copy too large for memory with WriteErrorCode.
std::unique_ptr<TQVNMemoryStream> QVNDecodeBlobValue(platform::TStream& Compressed, int64_t StartPosition,
                                                     const TQVNBlobValueHeader& Header,
                                                     const TQVNFieldDef& Field, int32_t ReadErrorCode,
                                                     int32_t WriteErrorCode);

}  // namespace qvn
