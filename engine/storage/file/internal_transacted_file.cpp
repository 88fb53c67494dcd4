/*
 * Stores an internal file as a chain of pages fetched and changed through the session-aware page
 * manager, with a 10-byte header on the first page that records the stored size, the logical size
 * and the compression algorithm. WriteFile compresses when asked, grows the chain through
 * SetFileSize and copies the stored bytes page by page. ReadFile, ReadAll and ReadDecompressed
 * read them back, decompressing when the header names an algorithm. Every chain walk keeps a list
 * of visited pages and steps through NextChainPage, which raises on a loop or a negative link. No
 * chain is cached: each call starts again from FStartPageNo, which CreateFile or OpenFile sets and
 * DeleteFile resets to -1.
 */
#include "engine/storage/file/internal_transacted_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/base/memory_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {
namespace {

constexpr uint8_t kHeaderMark = 10;

// Restores the page manager's check flag on every path.
class TIgnoreCRCErrors {
 public:
  // The current flag is saved before it is switched, so a nested use restores the outer setting
  // rather than forcing it off.
  explicit TIgnoreCRCErrors(TQVNPageManager& PM) : FPM(PM), FSaved(PM.IgnoreCRCErrors()) {
    PM.SetIgnoreCRCErrors(true);
  }
  ~TIgnoreCRCErrors() { FPM.SetIgnoreCRCErrors(FSaved); }
  TIgnoreCRCErrors(const TIgnoreCRCErrors&) = delete;
  TIgnoreCRCErrors& operator=(const TIgnoreCRCErrors&) = delete;

 private:
  TQVNPageManager& FPM;
  bool FSaved;
};

}  // namespace

// Negative sizes count as empty; with D=100, size 0 needs (0+10+99)/100 = 1 page, size 90 also
// needs 1, and size 95 needs 2.
int64_t QVNInternalFilePageCount(int64_t Size, int64_t PageDataSize) {
  if (Size < 0) Size = 0;
  return std::max<int64_t>(1, (Size + QVNInternalFileHeaderSize + PageDataSize - 1) / PageDataSize);
}

TQVNInternalDBTransactedAccessFile::TQVNInternalDBTransactedAccessFile(TQVNPageManager& PageManager,
                                                                       uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TQVNInternalDBTransactedAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo < 0)
    throw EQVNException(QVNErrTransactedFileClosed,
                        "Cannot perform this operation (%s) on closed internal file", {Operation});
}

TQVNInternalDBTransactedAccessFile::TQVNFileHeader TQVNInternalDBTransactedAccessFile::ReadHeader(
    const TQVNPage& FirstPage) const {
  std::span<const uint8_t> data = FirstPage.Data();
  TQVNFileHeader h;
  // Fields are read at data offsets 1, 5 and 9; the mark byte at 0 is not checked.
  h.StoredSize = GetLEInt32(data, 1);
  h.LogicalSize = GetLEInt32(data, 5);
  h.Algorithm = data[9];
  return h;
}

void TQVNInternalDBTransactedAccessFile::WriteHeader(TQVNPage& FirstPage,
                                                     const TQVNFileHeader& Header) const {
  std::span<uint8_t> data = FirstPage.Data();
  data[0] = kHeaderMark;
  PutLEInt32(data, 1, Header.StoredSize);
  PutLEInt32(data, 5, Header.LogicalSize);
  data[9] = Header.Algorithm;
  // The page is marked changed so the page manager keeps the new header.
  FirstPage.SetIsDirty(true);
}

// Visited must already hold every page walked, including the start, and receives the returned
// page; errors report Index+1, the position the bad link would have filled.
int32_t TQVNInternalDBTransactedAccessFile::NextChainPage(const TQVNPage& Page, int64_t Index,
                                                          std::vector<int32_t>& Visited) const {
  int32_t next = Page.NextPageNo();
  if (next == -1) return -1;
  bool seen = std::find(Visited.begin(), Visited.end(), next) != Visited.end();
  if (next < 0 || seen)
    throw EQVNException(
        QVNErrInternalFilePage,
        "Error getting %d-th table file page. Probably database is corrupted and needs repair.", {Index + 1});
  Visited.push_back(next);
  return next;
}

void TQVNInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (FStartPageNo >= 0)
    throw EQVNException(QVNErrTransactedFileExists,
                        "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  TQVNPageHolder page(LPageManager, LPageManager.AddPage(SessionID, FPageTypeID));
  // A fresh header: mark 10, stored and logical size 0, algorithm acaNone.
  WriteHeader(*page, TQVNFileHeader{});
  FStartPageNo = page->PageNo();
}

void TQVNInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
  // No page is read here; a wrong start page shows up on first access.
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

void TQVNInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
  int32_t pageNo = StartPageNo != -1 ? StartPageNo : FStartPageNo;
  // The start page is in the visited list, so a link back to it is caught; when both start values
  // are -1, the loop does not run and nothing is removed.
  std::vector<int32_t> visited{pageNo};
  for (int64_t index = 0; pageNo != -1; ++index) {
    int32_t next;
    {
      // The holder is scoped so that the page is released before RemovePage, and the link is read
      // first because the page is gone afterwards.
      TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, pageNo, FPageTypeID, true));
      next = NextChainPage(*page, index, visited);
    }
    LPageManager.RemovePage(SessionID, pageNo);
    pageNo = next;
  }
  FStartPageNo = -1;
}

void TQVNInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& Size,
                                                     int32_t& DecompressedSize,
                                                     TQVNCompressionAlgorithm& CompressionAlgorithm,
                                                     bool& FileWasChanged, bool SyncronizeAllowed) {
  CheckOpened("GetSize");
  TQVNPageHolder first(LPageManager,
                       LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, SyncronizeAllowed));
  TQVNFileHeader h = ReadHeader(*first);
  Size = h.StoredSize;
  DecompressedSize = h.LogicalSize;
  CompressionAlgorithm = static_cast<TQVNCompressionAlgorithm>(h.Algorithm);
  // FileWasChanged takes the first page's Reloaded flag from this fetch.
  FileWasChanged = first->Reloaded();
}

int32_t TQVNInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
  int32_t size = 0, logical = 0;
  TQVNCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  GetFileSize(SessionID, size, logical, algorithm, changed, true);
  // Only the logical size is returned; the stored size and the algorithm are dropped.
  return logical;
}

void TQVNInternalDBTransactedAccessFile::SetFileSize(int32_t SessionID, int32_t NewSize,
                                                     int32_t DecompressedSize,
                                                     TQVNCompressionAlgorithm CompressionAlgorithm) {
  CheckOpened("SetSize");
  TQVNPageHolder first(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, false));
  int32_t oldSize = ReadHeader(*first).StoredSize;
  // A negative stored size makes had equal needed, so the chain is not walked.
  if (oldSize < 0) oldSize = NewSize;
  int64_t had = QVNInternalFilePageCount(oldSize, LPageManager.PageDataSize());
  // With D=100, going from 50 bytes (1 page) to 250 bytes needs (250+10+99)/100 = 3 pages, so the
  // loop below follows or adds two links; a shrink only rewrites the header.
  int64_t needed = QVNInternalFilePageCount(NewSize, LPageManager.PageDataSize());
  if (needed > had) {
    // Pages a shrink left behind are still linked: they are used again
    // before new ones are added.
    std::vector<int32_t> visited{FStartPageNo};
    TQVNPageHolder current(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, false));
    for (int64_t index = 0; index + 1 < needed; ++index) {
      int32_t next = NextChainPage(*current, index, visited);
      if (next == -1) {
        // A new page is linked from current and marked dirty; moving added into current releases
        // the old page.
        TQVNPageHolder added(LPageManager, LPageManager.AddPage(SessionID, FPageTypeID));
        current->SetNextPageNo(added->PageNo());
        current->SetIsDirty(true);
        visited.push_back(added->PageNo());
        current = std::move(added);
      } else {
        current = TQVNPageHolder(LPageManager, LPageManager.GetPage(SessionID, next, FPageTypeID, false));
      }
    }
  }
  // The header is written last, once the chain is long enough for NewSize.
  WriteHeader(*first, TQVNFileHeader{NewSize, DecompressedSize, static_cast<uint8_t>(CompressionAlgorithm)});
}

int64_t TQVNInternalDBTransactedAccessFile::ReadStored(int32_t SessionID, TQVNPage& FirstPage,
                                                       std::span<uint8_t> Out) {
  int64_t dataSize = LPageManager.PageDataSize();
  int64_t copied = 0;
  // Data starts after the header on the first page and at offset 0 on later pages.
  int64_t offset = QVNInternalFileHeaderSize;
  std::vector<int32_t> visited{FStartPageNo};
  TQVNPageHolder current;
  TQVNPage* page = &FirstPage;
  for (int64_t index = 0; copied < static_cast<int64_t>(Out.size());) {
    int64_t piece = std::min<int64_t>(dataSize - offset, static_cast<int64_t>(Out.size()) - copied);
    std::memcpy(Out.data() + copied, page->PageData() + offset, static_cast<size_t>(piece));
    copied += piece;
    // Stops before following a link once Out is full, so a chain with exactly enough pages is not
    // walked further.
    if (copied >= static_cast<int64_t>(Out.size())) break;
    int32_t next = NextChainPage(*page, index++, visited);
    // A chain that ends early returns fewer bytes than asked, and callers compare the count.
    if (next == -1) break;
    current = TQVNPageHolder(LPageManager, LPageManager.GetPage(SessionID, next, FPageTypeID, false));
    page = current.Get();
    offset = 0;
  }
  return copied;
}

void TQVNInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, std::span<uint8_t> Buffer,
                                                  bool SynchronizeAllowed) {
  CheckOpened("ReadFile");
  TQVNPageHolder first(LPageManager,
                       LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, SynchronizeAllowed));
  TQVNFileHeader h = ReadHeader(*first);
  int64_t count = static_cast<int64_t>(Buffer.size());
  // The check uses the logical size, so reading only a prefix of a compressed stream is allowed.
  if (h.LogicalSize < count)
    throw EQVNException(QVNErrTransactedFileReadPastEnd,
                        "Cannot read internal file. FileSize=%d. ReadSize=%d", {h.LogicalSize, count});
  // An empty read still has to pass the size check above.
  if (count == 0) return;
  auto algorithm = static_cast<TQVNCompressionAlgorithm>(h.Algorithm);
  if (algorithm == acaNone) {
    int64_t found = ReadStored(SessionID, *first, Buffer);
    if (found < count)
      throw EQVNException(
          QVNErrTransactedFileChainEnds,
          "Cannot read internal file: its page chain ends early. StoredSize=%d. BytesFound=%d. "
          "ReadSize=%d",
          {h.StoredSize, found, count});
    return;
  }
  // A compressed stream is decompressed whole, then its first Buffer.size() bytes are copied.
  std::vector<uint8_t> plain = ReadDecompressed(SessionID, *first, h);
  std::memcpy(Buffer.data(), plain.data(), Buffer.size());
}

std::vector<uint8_t> TQVNInternalDBTransactedAccessFile::ReadDecompressed(int32_t SessionID,
                                                                          TQVNPage& FirstPage,
                                                                          const TQVNFileHeader& Header) {
  auto algorithm = static_cast<TQVNCompressionAlgorithm>(Header.Algorithm);
  // Non-positive sizes and algorithm values above acaPPM are refused before any memory is claimed.
  if (Header.StoredSize <= 0 || Header.LogicalSize <= 0 || Header.Algorithm > acaPPM)
    throw EQVNException(QVNErrInternalFileDecompress,
                        "Table file decompression error. Possible table corruption (%s)",
                        {"invalid file header"});
  // The stored size is bounded by what the chain holds: the buffer grows
  // only as far as pages are found, so a damaged size cannot claim memory.
  std::vector<uint8_t> stored;
  int64_t wanted = Header.StoredSize;
  int64_t found = 0;
  // For StoredSize 3000000, the passes read 1048576 bytes, then 2097152, then 3000000, each from
  // the chain start; a pass that finds fewer bytes than its chunk ends the loop.
  for (int64_t chunk = std::min<int64_t>(wanted, 1 << 20); found < wanted;
       chunk = std::min<int64_t>(wanted, chunk * 2)) {
    stored.resize(static_cast<size_t>(chunk));
    found = ReadStored(SessionID, FirstPage, stored);
    if (found < chunk) break;
  }
  if (found < wanted)
    throw EQVNException(QVNErrTransactedFileChainEnds,
                        "Cannot read internal file: its page chain ends early. StoredSize=%d. BytesFound=%d. "
                        "ReadSize=%d",
                        {Header.StoredSize, found, Header.LogicalSize});
  // The logical size is not trusted either: the decompressors grow their
  // output as it arrives and stop at this size, so a damaged one claims only
  // what the stored bytes really decode to.
  std::vector<uint8_t> plain;
  if (!QVNDecompressBuffer(algorithm, stored, Header.LogicalSize, plain))
    throw EQVNException(QVNErrInternalFileDecompress,
                        "Table file decompression error. Possible table corruption (%s)",
                        {QVNLastCompressionError()});
  // The decoded length must equal the logical size exactly.
  if (static_cast<int64_t>(plain.size()) != Header.LogicalSize)
    throw EQVNException(
        QVNErrInternalFileDecompress, "Table file decompression error. Possible table corruption (%s)",
        {FormatText("decompressed %d bytes, expected %d", {plain.size(), Header.LogicalSize})});
  return plain;
}

std::vector<uint8_t> TQVNInternalDBTransactedAccessFile::ReadAll(int32_t SessionID, bool SynchronizeAllowed) {
  int32_t size = 0, logical = 0;
  TQVNCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  // Only this first fetch may synchronize; every later fetch in this read passes false.
  GetFileSize(SessionID, size, logical, algorithm, changed, SynchronizeAllowed);
  if (logical < 0)
    throw EQVNException(QVNErrTransactedFileReadPastEnd,
                        "Cannot read internal file. FileSize=%d. ReadSize=%d", {logical, 0});
  // An uncompressed stream cannot be longer than what is stored for it.
  if (algorithm == acaNone && logical > size)
    throw EQVNException(QVNErrTransactedFileChainEnds,
                        "Cannot read internal file: its page chain ends early. StoredSize=%d. BytesFound=%d. "
                        "ReadSize=%d",
                        {size, size, logical});
  // A compressed stream is read in one piece through ReadDecompressed, whose own checks bound the
  // memory.
  if (algorithm != acaNone && logical > 0) {
    TQVNPageHolder first(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, false));
    return ReadDecompressed(SessionID, *first, ReadHeader(*first));
  }
  // Grown in steps as far as the chain holds data, so a damaged size claims no memory.
  std::vector<uint8_t> data(static_cast<size_t>(std::min<int64_t>(logical, 1 << 20)));
  while (true) {
    // ReadFile raises when the chain holds fewer bytes than data.size(), so each doubling follows
    // a successful smaller read; 3000000 bytes are read as 1048576, 2097152, then 3000000.
    ReadFile(SessionID, data, false);
    if (static_cast<int64_t>(data.size()) == logical) break;
    data.resize(static_cast<size_t>(std::min<int64_t>(logical, static_cast<int64_t>(data.size()) * 2)));
  }
  return data;
}

void TQVNInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, std::span<const uint8_t> Data,
                                                   TQVNCompressionAlgorithm Algorithm,
                                                   uint8_t CompressionMode) {
  CheckOpened("WriteFile");
  // Streams above the memory manager's largest block are refused before anything changes.
  if (Data.size() > static_cast<size_t>(TQVNMemoryManager::MaxBlockSize))
    throw EQVNException(QVNErrInternalFileCompress, "Table file compression error");
  std::vector<uint8_t> compressed;
  std::span<const uint8_t> stored = Data;
  // An empty stream has nothing to compress and is stored as it is.
  if (Algorithm != acaNone && !Data.empty()) {
    if (!QVNCompressBuffer(Algorithm, CompressionMode, Data, compressed))
      throw EQVNException(QVNErrInternalFileCompress, "Table file compression error");
    stored = compressed;
  } else {
    // The header records acaNone whenever the bytes are stored uncompressed.
    Algorithm = acaNone;
  }
  // SetFileSize grows the chain first, so the copy below finds a page for every piece, and a
  // missing page means a damaged chain; bytes past the new stored size keep their old contents.
  SetFileSize(SessionID, static_cast<int32_t>(stored.size()), static_cast<int32_t>(Data.size()), Algorithm);

  int64_t dataSize = LPageManager.PageDataSize();
  int64_t written = 0;
  int64_t offset = QVNInternalFileHeaderSize;
  std::vector<int32_t> visited{FStartPageNo};
  TQVNPageHolder page(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, false));
  for (int64_t index = 0; written < static_cast<int64_t>(stored.size());) {
    int64_t piece = std::min<int64_t>(dataSize - offset, static_cast<int64_t>(stored.size()) - written);
    std::memcpy(page->PageData() + offset, stored.data() + written, static_cast<size_t>(piece));
    page->SetIsDirty(true);
    written += piece;
    if (written >= static_cast<int64_t>(stored.size())) break;
    int32_t next = NextChainPage(*page, index, visited);
    if (next == -1)
      throw EQVNException(
          QVNErrInternalFilePage,
          "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
          {index + 1});
    ++index;
    page = TQVNPageHolder(LPageManager, LPageManager.GetPage(SessionID, next, FPageTypeID, false));
    offset = 0;
  }
}

void TQVNInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
  if (FStartPageNo < 0) throw EQVNException(QVNErrInternalFileStartPage, "Invalid page number");
  // CRC errors are ignored only until this function returns.
  TIgnoreCRCErrors unchecked(LPageManager);
  TQVNPageHolder first(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, false));
  // The State is kept: other processes compare it with their cached copies.
  int32_t state = first->State();
  // The logical size is kept, while the stored size becomes 0 and the algorithm acaNone.
  int32_t logical = ReadHeader(*first).LogicalSize;
  // InitHeader resets the page header, so the type and the saved State are put back after it.
  first->InitHeader();
  first->SetPageType(FPageTypeID);
  first->SetState(state);
  WriteHeader(*first, TQVNFileHeader{0, logical, acaNone});
}

bool TQVNInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  auto* disk = dynamic_cast<TQVNDiskPageManager*>(&LPageManager);
  // The lock target is page byte 0 of the first page, the same byte the direct file locks.
  return disk == nullptr || disk->LockPageByte(FStartPageNo, 0);
}

bool TQVNInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  auto* disk = dynamic_cast<TQVNDiskPageManager*>(&LPageManager);
  return disk == nullptr || disk->UnlockPageByte(FStartPageNo, 0);
}

}  // namespace qvn
