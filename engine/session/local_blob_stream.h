#pragma once
// The stream handed out for a BLOB column while it is open: reads, writes
// and seeks go to a temporary stream that the storage filled with the BLOB.
// Closing the BLOB (the cursor's job) copies a written stream back into the
// record; this stream only keeps the contents and refuses writes when it
// was opened to read.

#include <cstdint>
#include <memory>

#include "engine/codec/stream.h"
#include "engine/core/table/table_data.h"

namespace qvn {

class TQVNCursorState;

class TQVNLocalBLOBStream : public TQVNStream {
 public:
  TQVNLocalBLOBStream(std::unique_ptr<TQVNStream> TemporaryStream, TQVNBlobOpenMode OpenMode, int32_t FieldNo,
                      TQVNCursorState* Cursor);
  // Frees the temporary stream.
  ~TQVNLocalBLOBStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // 10115 on a stream opened to read.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  // 10116 on a stream opened to read.
  void SetSize(int64_t NewSize) override;

  TQVNBlobOpenMode OpenMode() const { return FOpenMode; }
  TQVNStream& TemporaryStream() const { return *FTemporaryStream; }
  int32_t FieldNo() const { return FFieldNo; }
  TQVNCursorState* Cursor() const { return FCursor; }
  // The stream object the user was given for this BLOB, if any (not owned).
  platform::TStream* UserBLOBStream() const { return FUserBLOBStream; }
  void SetUserBLOBStream(platform::TStream* Value) { FUserBLOBStream = Value; }
  int64_t Position() const { return FPosition; }

 private:
  void CheckWritable(int32_t ErrorCode) const;

  TQVNBlobOpenMode FOpenMode;
  std::unique_ptr<TQVNStream> FTemporaryStream;
  platform::TStream* FUserBLOBStream = nullptr;
  int32_t FFieldNo;
  TQVNCursorState* FCursor;
  int64_t FPosition = 0;
};

}  // namespace qvn
