#pragma once
// The stream a cursor reads or writes a BLOB column of a disk table through:
// a compressed BLOB stream over a temporary stream that holds the value's
// stored bytes. Reads answer the plain value; writes compress onto the end.
// The stream owns both layers. A write of at least one byte, or a size
// change that takes effect, marks it modified (TQVNStream::Modified), so
// that only a changed value goes back into the record buffer.

#include <cstdint>
#include <memory>

#include "engine/codec/compressed_blob_stream.h"
#include "engine/codec/temporary_stream.h"

namespace qvn {

class TQVNDiskBlobStream : public TQVNStream {
 public:
  // Descriptor gives the block size, compression algorithm and mode (its
  // other fields are ignored). A new, empty value is opened for writing.
  TQVNDiskBlobStream(const TQVNBLOBDescriptor& Descriptor, bool DisableTempFiles);
  // Opens the value whose StoredSize stored bytes are at StoredData, with
  // the block count and uncompressed size it was stored with. The bytes are
  // copied, so the caller's copy may go while the stream lives.
  TQVNDiskBlobStream(const TQVNBLOBDescriptor& Descriptor, bool DisableTempFiles, const uint8_t* StoredData,
                     int64_t StoredSize, int32_t NumBlocks, int64_t UncompressedSize);
  ~TQVNDiskBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  int32_t NumBlocks() const;
  int64_t UncompressedSize() const;
  // The stored bytes (the compressed block stream).
  platform::TStream& StoredStream() { return *FStored; }
  int64_t StoredSize();

 private:
  std::unique_ptr<TQVNTemporaryStream> FStored;
  std::unique_ptr<TQVNCompressedBLOBStream> FBlob;
};

}  // namespace qvn
