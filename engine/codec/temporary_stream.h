#pragma once
// A stream that starts in memory and moves to a temporary file once it would
// grow beyond FMemoryLimit, unless temporary files are disabled.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/file_stream.h"
#include "engine/codec/memory_stream.h"

namespace qvn {

class TQVNTemporaryStream : public TQVNStream {
 public:
  static constexpr int64_t KDefaultMemoryLimit = 1048576;

  explicit TQVNTemporaryStream(bool DisableTempFiles);
  ~TQVNTemporaryStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

  bool InMemory() const { return FInMemory; }

 private:
  platform::TStream& Current();
  // Moves the contents to a new temporary file (prefix "QVN", in the system's
  // temporary folder, without a name once open, so it never outlives the
  // stream) when a size of NewSize would pass the memory limit.
  void SpillIfNeeded(int64_t NewSize);

  int64_t FMemoryLimit = KDefaultMemoryLimit;
  std::unique_ptr<TQVNMemoryStream> FMemoryStream;
  std::unique_ptr<TQVNFileStream> FFileStream;
  bool FInMemory = true;
  bool FDisableTempFiles;
};

}  // namespace qvn
