/*
 * Each stream owns two layers: a temporary stream holding the value's stored (compressed) bytes
 * and a compressed BLOB stream over it, through which every read, write, seek and size change
 * passes. Block count and uncompressed size come from the compressed layer; the stored size comes
 * from the temporary stream. The stream counts as modified after a write that stored at least one
 * byte, or after a size change that really changed the uncompressed size.
 */
#include "engine/storage/engines/disk_blob_stream.h"

#include "engine/storage/engines/engines_errors.h"

namespace qvn {

namespace {

// Only the block size, algorithm and mode are copied, so a block count or size left in the
// caller's descriptor never reaches the compressed stream; the other fields stay as a
// default-constructed descriptor has them.
TQVNBLOBDescriptor ShapeOf(const TQVNBLOBDescriptor& Descriptor) {
  TQVNBLOBDescriptor d;
  d.BlockSize = Descriptor.BlockSize;
  d.CompressionAlgorithm = Descriptor.CompressionAlgorithm;
  d.CompressionMode = Descriptor.CompressionMode;
  return d;
}

}  // namespace

TQVNDiskBlobStream::TQVNDiskBlobStream(const TQVNBLOBDescriptor& Descriptor, bool DisableTempFiles)
    : FStored(std::make_unique<TQVNTemporaryStream>(DisableTempFiles)) {
  // Built over an empty temporary stream, so the value starts with no bytes.
  FBlob = std::make_unique<TQVNCompressedBLOBStream>(*FStored, ShapeOf(Descriptor), true, false);
}

TQVNDiskBlobStream::TQVNDiskBlobStream(const TQVNBLOBDescriptor& Descriptor, bool DisableTempFiles,
                                       const uint8_t* StoredData, int64_t StoredSize, int32_t NumBlocks,
                                       int64_t UncompressedSize)
    : FStored(std::make_unique<TQVNTemporaryStream>(DisableTempFiles)) {
  // Nothing is written for a stored size of zero, so an empty value gives an empty temporary
  // stream; the rewind lets the compressed stream read from the first stored byte.
  if (StoredSize > 0) QVNStreamWrite(*FStored, StoredData, StoredSize, QVNErrDiskBlobStreamWrite);
  FStored->Seek(0, platform::soBeginning);
  TQVNBLOBDescriptor d = ShapeOf(Descriptor);
  d.NumBlocks = NumBlocks;
  d.UncompressedSize = UncompressedSize;
  // The compressed stream checks block count and sizes against the bytes.
  FBlob = std::make_unique<TQVNCompressedBLOBStream>(*FStored, d, false, false);
}

// The compressed stream refers to the stored bytes, so it goes first.
TQVNDiskBlobStream::~TQVNDiskBlobStream() { FBlob.reset(); }

int64_t TQVNDiskBlobStream::Read(void* Buffer, int64_t Count) { return FBlob->Read(Buffer, Count); }

int64_t TQVNDiskBlobStream::Write(const void* Buffer, int64_t Count) {
  const int64_t written = FBlob->Write(Buffer, Count);
  // A write that stores nothing, for example a count of 0, leaves the stream unmodified.
  if (written > 0) FModified = true;
  return written;
}

int64_t TQVNDiskBlobStream::Seek(int64_t Offset, platform::TSeekOrigin Origin) {
  return FBlob->Seek(Offset, Origin);
}

void TQVNDiskBlobStream::SetSize(int64_t NewSize) {
  // The uncompressed size is compared before and after, so SetSize(100) on a value of 100 bytes
  // does not mark the stream modified.
  const int64_t before = FBlob->UncompressedSize();
  FBlob->SetSize(NewSize);
  if (FBlob->UncompressedSize() != before) FModified = true;
}

int32_t TQVNDiskBlobStream::NumBlocks() const {
  return static_cast<int32_t>(FBlob->BLOBDescriptor().NumBlocks);
}

int64_t TQVNDiskBlobStream::UncompressedSize() const { return FBlob->UncompressedSize(); }

// This is the size of the compressed bytes, not the plain length that UncompressedSize answers.
int64_t TQVNDiskBlobStream::StoredSize() { return FStored->Size(); }

}  // namespace qvn
