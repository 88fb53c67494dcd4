#pragma once
// A stream over one operating-system file (through the platform file layer).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codec/stream.h"
#include "platform/os/os_file.h"

namespace qvn {

// File modes: one access value combined with one share value, or fmCreate.
inline constexpr uint16_t fmCreate = 0xFF00;  // read-write, no sharing, always a new empty file
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

class TQVNFileStream : public TQVNStream {
 public:
  // Creates (fmCreate) or opens FileName. A temporary file is deleted when the
  // stream is destroyed. Raises 10104 when the file cannot be created and 10105
  // when it cannot be opened.
  TQVNFileStream(const std::string& FileName, uint16_t Mode, bool IsTemporary);
  // Takes over an open read-write handle, such as a temporary file that has
  // no name; there is nothing to delete when the stream is destroyed.
  explicit TQVNFileStream(std::unique_ptr<platform::TOSFile> Handle);
  ~TQVNFileStream() override;

  // A failed read or write moves nothing and answers 0.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override;
  // Sets the end of the file; the position stays when it is still inside,
  // else it moves to the new end.
  void SetSize(int64_t NewSize) override;

  const std::string& FileName() const { return FFileName; }
  bool IsTemporary() const { return FIsTemporary; }

 private:
  std::unique_ptr<platform::TOSFile> FHandle;
  std::string FFileName;
  uint16_t FMode;
  bool FIsTemporary;
  int64_t FPosition = 0;
};

}  // namespace qvn
