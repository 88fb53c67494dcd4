#pragma once
// A transacted internal file: a byte stream kept in a chain of pages of one
// type, read and written whole through the page manager, so that its changes
// belong to a session and become visible when the session applies them.
//
// The first page's data begins with the file header:
//   0  Byte     10
//   1  Integer  stored size (bytes in the chain, after compression)
//   5  Integer  logical (uncompressed) size
//   9  Byte     TQVNCompressionAlgorithm of the stored bytes
// Stream byte p lies in chain page (p + 10) div D at data offset
// (p + 10) mod D (D = page data size); the chain is linked by NextPageNo.
//
// Sizes and links read from pages are checked before use: a chain that ends
// early, loops or points outside the file is reported as damaged.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/codec/compression.h"

namespace qvn {

class TQVNPageManager;
class TQVNPage;

inline constexpr int32_t QVNInternalFileHeaderSize = 10;

// Pages a stream of Size bytes needs: ceil((Size + 10) / DataSize), at least one.
int64_t QVNInternalFilePageCount(int64_t Size, int64_t PageDataSize);

class TQVNInternalDBTransactedAccessFile {
 public:
  TQVNInternalDBTransactedAccessFile(TQVNPageManager& PageManager, uint16_t PageTypeID);

  int32_t StartPageNo() const { return FStartPageNo; }
  uint16_t PageTypeID() const { return FPageTypeID; }
  bool IsOpened() const { return FStartPageNo >= 0; }

  // Adds the first page with an empty header.
  void CreateFile(int32_t SessionID);
  // Only records the start page; -1 keeps the current one.
  void OpenFile(int32_t StartPageNo);
  // Removes every page of the chain (when the session applies); the file is closed.
  void DeleteFile(int32_t SessionID, int32_t StartPageNo);

  void GetFileSize(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                   TQVNCompressionAlgorithm& CompressionAlgorithm, bool& FileWasChanged,
                   bool SyncronizeAllowed);
  // The logical size.
  int32_t GetSize(int32_t SessionID);
  void SetFileSize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                   TQVNCompressionAlgorithm CompressionAlgorithm);

  // Reads the first Buffer.size() bytes of the logical stream.
  void ReadFile(int32_t SessionID, std::span<uint8_t> Buffer, bool SynchronizeAllowed);
  // The whole logical stream.
  std::vector<uint8_t> ReadAll(int32_t SessionID, bool SynchronizeAllowed);
  // Replaces the stream by Data, stored compressed when Algorithm is not acaNone.
  void WriteFile(int32_t SessionID, std::span<const uint8_t> Data, TQVNCompressionAlgorithm Algorithm,
                 uint8_t CompressionMode);
  // Resets the first page's header and the file header's stored size and
  // algorithm, with the page checks off (for repairing a damaged file).
  void InitFileHeader(int32_t SessionID);

  // Byte 0 of the first page: the lock of the whole file. Pages that never
  // reach a shared file (memory and temporary storage) need no lock: true.
  bool LockFile();
  bool UnlockFile();

 private:
  struct TQVNFileHeader {
    int32_t StoredSize = 0;
    int32_t LogicalSize = 0;
    uint8_t Algorithm = acaNone;
  };

  void CheckOpened(const char* Operation) const;
  TQVNFileHeader ReadHeader(const TQVNPage& FirstPage) const;
  void WriteHeader(TQVNPage& FirstPage, const TQVNFileHeader& Header) const;
  // The next page of the chain after Page (the Index-th); -1 at the end.
  // Raises when the link points outside the file or back into the chain.
  int32_t NextChainPage(const TQVNPage& Page, int64_t Index, std::vector<int32_t>& Visited) const;
  // Copies up to Out.size() stored bytes from the chain (the first page
  // already held); the number found.
  int64_t ReadStored(int32_t SessionID, TQVNPage& FirstPage, std::span<uint8_t> Out);
  // The whole logical stream of a compressed file, its sizes checked against
  // what the chain holds and what the stored bytes decode to.
  std::vector<uint8_t> ReadDecompressed(int32_t SessionID, TQVNPage& FirstPage, const TQVNFileHeader& Header);

  TQVNPageManager& LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
};

}  // namespace qvn
