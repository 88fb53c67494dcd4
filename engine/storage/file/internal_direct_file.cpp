/*
 * Keeps a fixed-size internal file in a chain of pages of one type, using raw page-region reads,
 * writes and byte locks through the disk page manager. CreateFile or OpenFile fills the cached
 * chain (FFilePages), the start page and the size. Later operations work from this cache without
 * re-reading links, and DeleteFile clears it. Place maps a stream position to a chain index, a
 * page and a page offset, and ForEachRegion splits a byte range into per-page pieces for
 * ReadBuffer and WriteBuffer. FStartPageNo of -1 marks the file closed, and CheckOpened guards the
 * operations that need an open file.
 */
#include "engine/storage/file/internal_direct_file.h"

#include <algorithm>
#include <array>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/internal_transacted_file.h"

namespace qvn {
namespace {

// Written as the first data byte of the first page, ahead of the stored size.
constexpr uint8_t kHeaderMark = 10;

// Index is the 0-based chain position where the walk broke.
[[noreturn]] void RaiseBrokenChain(int64_t Index) {
  throw EQVNException(QVNErrInternalFilePage,
                      "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                      {Index});
}

}  // namespace

TQVNInternalDBDirectAccessFile::TQVNInternalDBDirectAccessFile(TQVNDiskPageManager& PageManager,
                                                               uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TQVNInternalDBDirectAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo < 0)
    throw EQVNException(QVNErrDirectFileClosed, "Cannot perform this operation (%s) on closed internal file",
                        {Operation});
}

int32_t TQVNInternalDBDirectAccessFile::GetSize() const {
  CheckOpened("GetSize");
  return FFileSize;
}

void TQVNInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo >= 0)
    throw EQVNException(QVNErrDirectFileExists,
                        "Cannot create internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  if (Size < 0) throw EQVNException(QVNErrInternalFileSize, "Invalid internal file size: %d", {Size});
  // The size is fixed for the file's life; with D=100, a size of 95 needs (95+10+99)/100 = 2
  // pages, and a size of 0 still needs 1.
  int64_t pageCount = QVNInternalFilePageCount(Size, LPageManager.PageDataSize());
  std::vector<int32_t> pages;
  TQVNPageHolder previous;
  for (int64_t i = 0; i < pageCount; ++i) {
    TQVNPageHolder page(LPageManager, LPageManager.AddPage(QVNSystemSessionID, FPageTypeID));
    // Direct files are read and written raw, so their pages must stay unencrypted.
    page->SetEncryptionEnabled(false);
    if (i == 0) {
      std::span<uint8_t> data = page->Data();
      data[0] = kHeaderMark;
      PutLEInt32(data, 1, Size);
    } else {
      // Each page after the first is linked from its predecessor, which is still held in previous.
      previous->SetNextPageNo(page->PageNo());
    }
    pages.push_back(page->PageNo());
    previous = std::move(page);
  }
  // pages is never empty here, because the page count is at least one.
  FStartPageNo = pages.front();
  FFilePages = std::move(pages);
  FFileSize = Size;
}

std::vector<int32_t> TQVNInternalDBDirectAccessFile::WalkChain(int32_t StartPageNo, int64_t PageCount) {
  std::vector<int32_t> pages;
  int32_t pageNo = StartPageNo;
  // Byte 0 of the first page may be locked by another process: headers are
  // read from byte 1 on.
  std::array<uint8_t, QVNPageHeaderSize - 1> header{};
  // A negative PageCount walks until the -1 link.
  for (int64_t index = 0; PageCount < 0 || index < PageCount; ++index) {
    // A page beyond the end of the file fails to read; a link back into the
    // chain would never end.
    if (pageNo < 0 || std::find(pages.begin(), pages.end(), pageNo) != pages.end()) RaiseBrokenChain(index);
    // header[i] holds page byte i+1, hence the -1 on each offset below.
    LPageManager.ReadPageRegion(header, pageNo, 1);
    uint16_t type = GetLE16(header, QVNPageTypeOffset - 1);
    if (type != FPageTypeID)
      throw EQVNException(QVNErrInternalFilePageType, "Invalid PageType found: %d but expecting: %d",
                          {type, FPageTypeID});
    pages.push_back(pageNo);
    pageNo = GetLEInt32(header, QVNPageNextPageNoOffset - 1);
    if (pageNo == -1) {
      // A chain shorter than the expected count fails at the first missing index: PageCount 3 with
      // a chain ending after page 2 reports index 2.
      if (PageCount >= 0 && index + 1 < PageCount) RaiseBrokenChain(index + 1);
      break;
    }
  }
  return pages;
}

void TQVNInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  std::array<uint8_t, QVNInternalFileHeaderSize> fileHeader{};
  // Reads the file header from the start of the data (page offset QVNPageHeaderSize); the size
  // follows the mark, at data byte 1.
  LPageManager.ReadPageRegion(fileHeader, StartPageNo, QVNPageHeaderSize);
  int32_t size = GetLEInt32(fileHeader, 1);
  // The size is the one stored, and the chain has exactly the pages a file of
  // that size was created with.
  if (size < 0) throw EQVNException(QVNErrInternalFileSize, "Invalid internal file size: %d", {size});
  int64_t pageCount = QVNInternalFilePageCount(size, LPageManager.PageDataSize());
  // WalkChain raises before any field changes, so a failed open leaves the object as it was.
  FFilePages = WalkChain(StartPageNo, pageCount);
  FFileSize = size;
  FStartPageNo = StartPageNo;
}

void TQVNInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  // -1 selects the file's own start page.
  int32_t start = StartPageNo != -1 ? StartPageNo : FStartPageNo;
  // The cached chain is reused only for this object's own open file; any other start is walked to
  // its -1 end with no expected count.
  std::vector<int32_t> pages =
      start == FStartPageNo && !FFilePages.empty() ? FFilePages : WalkChain(start, -1);
  for (int32_t pageNo : pages) LPageManager.RemovePage(QVNSystemSessionID, pageNo);
  // The object is closed afterwards, whichever chain was removed.
  FStartPageNo = -1;
  FFilePages.clear();
  FFileSize = 0;
}

TQVNInternalDBDirectAccessFile::TQVNBytePlace TQVNInternalDBDirectAccessFile::Place(int64_t Position) const {
  int64_t dataSize = LPageManager.PageDataSize();
  // Position p falls on chain index (p+10) div D at page offset QVNPageHeaderSize + (p+10) mod D;
  // with D=100, p=95 gives index 1, offset QVNPageHeaderSize+5. A position equal to the file size
  // passes if that byte still falls on a chain page.
  int64_t index = (Position + QVNInternalFileHeaderSize) / dataSize;
  if (Position < 0 || Position > FFileSize || index >= static_cast<int64_t>(FFilePages.size()))
    throw EQVNException(QVNErrDirectFileSeekPastEnd,
                        "Seek position bigger than file size. FileSize=%d. Position=%d",
                        {FFileSize, Position});
  return TQVNBytePlace{
      static_cast<size_t>(index), FFilePages[static_cast<size_t>(index)],
      static_cast<int32_t>(QVNPageHeaderSize + (Position + QVNInternalFileHeaderSize) % dataSize)};
}

template <class TRegionIO>
int64_t TQVNInternalDBDirectAccessFile::ForEachRegion(int64_t Position, int64_t Count, TRegionIO&& IO) const {
  // The first piece starts at Place's offset and later pieces right after the page header; each
  // piece runs to the page end or to the remaining count.
  TQVNBytePlace at = Place(Position);
  int64_t done = 0;
  for (size_t index = at.ChainIndex; index < FFilePages.size() && done < Count; ++index) {
    int32_t offset = index == at.ChainIndex ? at.PageOffset : QVNPageHeaderSize;
    int64_t piece = std::min<int64_t>(LPageManager.PageSize() - offset, Count - done);
    IO(static_cast<size_t>(done), static_cast<size_t>(piece), FFilePages[index], offset);
    done += piece;
  }
  return done;
}

int64_t TQVNInternalDBDirectAccessFile::ReadBuffer(std::span<uint8_t> Buffer, int64_t Position) {
  CheckOpened("DirectReadBuffer");
  // An empty buffer returns 0 without checking Position.
  if (Buffer.empty()) return 0;
  // The result can be smaller than the buffer when the chain ends first.
  return ForEachRegion(Position, static_cast<int64_t>(Buffer.size()),
                       [&](size_t From, size_t Size, int32_t PageNo, int32_t Offset) {
                         LPageManager.ReadPageRegion(Buffer.subspan(From, Size), PageNo, Offset);
                       });
}

void TQVNInternalDBDirectAccessFile::WriteBuffer(std::span<const uint8_t> Buffer, int64_t Position) {
  CheckOpened("DirectWriteBuffer");
  // The whole range is checked against the file size before any page is written, so a rejected
  // write changes nothing.
  if (Position < 0 || Position + static_cast<int64_t>(Buffer.size()) > FFileSize)
    throw EQVNException(QVNErrDirectFileWritePastEnd,
                        "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {FFileSize, Position, Buffer.size()});
  // This comes after the bounds test, so an empty buffer at an invalid position still raises.
  if (Buffer.empty()) return;
  ForEachRegion(Position, static_cast<int64_t>(Buffer.size()),
                [&](size_t From, size_t Size, int32_t PageNo, int32_t Offset) {
                  LPageManager.WritePageRegion(Buffer.subspan(From, Size), PageNo, Offset);
                });
}

bool TQVNInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  // Page byte 0 of the first page is the lock; WalkChain reads headers from byte 1, so a held lock
  // does not block it.
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TQVNInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

bool TQVNInternalDBDirectAccessFile::LockByte(int64_t ByteNo) {
  CheckOpened("LockByte");
  // Locks the stream byte's own page offset, so each stream byte has its own lock target.
  TQVNBytePlace at = Place(ByteNo);
  return LPageManager.LockPageByte(at.PageNo, at.PageOffset);
}

bool TQVNInternalDBDirectAccessFile::UnlockByte(int64_t ByteNo) {
  CheckOpened("UnlockByte");
  TQVNBytePlace at = Place(ByteNo);
  return LPageManager.UnlockPageByte(at.PageNo, at.PageOffset);
}

bool TQVNInternalDBDirectAccessFile::IsByteLocked(int64_t ByteNo) {
  CheckOpened("IsByteLocked");
  TQVNBytePlace at = Place(ByteNo);
  return LPageManager.IsPageByteLocked(at.PageNo, at.PageOffset);
}

bool TQVNInternalDBDirectAccessFile::IsRegionLocked(int64_t ByteNo, int64_t ByteCount) {
  CheckOpened("IsRegionLocked");
  // An empty or negative range holds no lock.
  if (ByteCount <= 0) return false;
  TQVNBytePlace first = Place(ByteNo);
  TQVNBytePlace last = Place(ByteNo + ByteCount - 1);
  // Tests one range per chain page, from first to last, and stops at the first locked one; with
  // D=100, bytes 85..110 cover index 0 from QVNPageHeaderSize+95 to the page end and index 1 from
  // QVNPageHeaderSize to QVNPageHeaderSize+20.
  for (size_t index = first.ChainIndex; index <= last.ChainIndex; ++index) {
    int32_t from = index == first.ChainIndex ? first.PageOffset : QVNPageHeaderSize;
    int32_t to = index == last.ChainIndex ? last.PageOffset : LPageManager.PageSize() - 1;
    if (LPageManager.IsPageRegionLocked(FFilePages[index], from, to - from + 1)) return true;
  }
  return false;
}

}  // namespace qvn
