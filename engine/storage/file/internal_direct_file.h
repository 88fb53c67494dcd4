#pragma once
// A direct internal file: a fixed-size byte stream in a chain of pages, read
// and written in place with raw page-region I/O that bypasses the page cache,
// never compressed or encrypted. Every byte of it can be locked: the
// active-sessions file and the table-locks files serve mainly as lock targets
// shared by every process.
//
// The first page's data begins with the file header: byte 10, then the file
// size (Integer); the remaining 5 bytes are 0. Stream byte p lies on chain
// page (p + 10) div D at page offset 40 + (p + 10) mod D (D = page data size),
// and a file of s bytes has ceil((s + 10) / D) pages.

#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

class TQVNDiskPageManager;

class TQVNInternalDBDirectAccessFile {
 public:
  TQVNInternalDBDirectAccessFile(TQVNDiskPageManager& PageManager, uint16_t PageTypeID);

  int32_t StartPageNo() const { return FStartPageNo; }
  bool IsOpened() const { return FStartPageNo >= 0; }
  // The chain's page numbers in order.
  const std::vector<int32_t>& FilePages() const { return FFilePages; }

  // Builds the whole chain for Size bytes in the system session, pages not
  // encrypted; the caller applies the system session's changes.
  void CreateFile(int32_t Size);
  // Reads the size from the file header and the chain's page numbers.
  void OpenFile(int32_t StartPageNo);
  // Removes every page of the chain in the system session; the file is closed.
  void DeleteFile(int32_t StartPageNo);
  int32_t GetSize() const;

  // Reading stops early at the end of the chain; the number of bytes read.
  int64_t ReadBuffer(std::span<uint8_t> Buffer, int64_t Position);
  void WriteBuffer(std::span<const uint8_t> Buffer, int64_t Position);

  // Byte 0 of the first page: the lock of the whole file.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int64_t ByteNo);
  bool UnlockByte(int64_t ByteNo);
  bool IsByteLocked(int64_t ByteNo);
  bool IsRegionLocked(int64_t ByteNo, int64_t ByteCount);

 private:
  struct TQVNBytePlace {
    size_t ChainIndex;
    int32_t PageNo;
    int32_t PageOffset;  // from the page start, header included
  };

  void CheckOpened(const char* Operation) const;
  TQVNBytePlace Place(int64_t Position) const;
  // Cuts Count bytes from Position into page regions along the chain and hands
  // each (buffer offset, size, page, page offset) to IO; stops at the chain's
  // end. Answers the bytes covered.
  template <class TRegionIO>
  int64_t ForEachRegion(int64_t Position, int64_t Count, TRegionIO&& IO) const;
  // The chain from StartPageNo by raw header reads, PageCount pages long (all
  // of it when PageCount is -1), checking each page's type and link.
  std::vector<int32_t> WalkChain(int32_t StartPageNo, int64_t PageCount);

  TQVNDiskPageManager& LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  std::vector<int32_t> FFilePages;
};

}  // namespace qvn
