/*
 * Splits the index pages of a temporary table between an inner memory page manager and a temporary
 * file, keeping its own bitmap of allocated page numbers. Adding a page decides where it goes by
 * the count of allocated pages. Reading and writing decide by page number alone: memory pages are
 * delegated, and file pages are read or written at page number × 4096. The file is created with
 * the first file page and grown ahead of need.
 */
#include "engine/storage/engines/temporary_page_manager.h"

#include <algorithm>
#include <span>

#include "engine/base/checked_arith.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/temporary_file.h"

namespace qvn {

namespace {
constexpr std::string_view SPageNotAllocated = "Page allocation not released";
}  // namespace

TQVNTemporaryPageManager::TQVNTemporaryPageManager(bool DisableTempFiles, int64_t MemoryShare)
    : FDisableTempFiles(DisableTempFiles) {
  SetPageSizes(TemporaryPageSize, 0);
  if (MemoryShare < 0) MemoryShare = QVNDefaultTemporaryMemoryShare();
  // A share of 40,960,000 bytes gives 10,000 memory pages. File page numbers start there, so
  // IsFilePage can tell the two kinds apart by number.
  FMaxMemoryPageCount = static_cast<int32_t>(std::min<int64_t>(MemoryShare / TemporaryPageSize, INT32_MAX));
  FNextFilePageNo = FMaxMemoryPageCount;
}

bool TQVNTemporaryPageManager::IsPageAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

void TQVNTemporaryPageManager::MarkAllocated(int32_t PageNo) {
  if (PageNo >= FAllocatedPageMap.Size())
    FAllocatedPageMap.SetSize(std::max<int64_t>(
        QVNCheckedAdd<int64_t>(PageNo, 1), FAllocatedPageMap.Size() + TQVNMemoryPageManager::AllocateBy));
  FAllocatedPageMap.SetBit(PageNo, true);
  ++FAllocatedPageCount;
  // FPageCount is one past the highest page number ever allocated.
  FPageCount = std::max(FPageCount, PageNo + 1);
}

void TQVNTemporaryPageManager::ReserveFilePages(int32_t PageCount) {
  if (!FTempPageFile) {
    FTempPageFile = QVNCreateTemporaryFile(QVNErrTemporaryFileCreate);
    FTempFileSize = 0;
  }
  // Positions are page number × 4096, so the file spans up to the end of the highest file page,
  // including the range below FMaxMemoryPageCount. With 10,000 memory pages, page 10,000 needs
  // 40,964,096 bytes and the file is set to 61,446,144.
  const int64_t needed = QVNCheckedMul<int64_t>(PageCount, TemporaryPageSize);
  if (FTempFileSize >= needed) return;
  // Grown by half again, so that adding pages one by one resizes the file rarely.
  const int64_t size = needed + needed / 2;
  if (!FTempPageFile->SetSize(size))
    throw EQVNException(QVNErrTemporaryPageFileSize, "Cannot set temporary file size to %d. %s",
                        {size, platform::FileSystem().ErrorText(FTempPageFile->LastError())});
  FTempFileSize = size;
}

void TQVNTemporaryPageManager::InternalAddPage(TQVNPage& Page) {
  // Once the allocated pages reach the memory limit, each new page takes the next file page number
  // and gets a 4096-byte buffer of its own. The file is reserved first, so a failing resize leaves
  // FNextFilePageNo unchanged.
  if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
    const int32_t pageNo = FNextFilePageNo;
    ReserveFilePages(QVNCheckedAdd(pageNo, 1));
    Page.SetPageNo(pageNo);
    Page.SetPageBuffer(TQVNMemoryBuffer(TemporaryPageSize));
    FNextFilePageNo = QVNCheckedAdd(pageNo, 1);
    MarkAllocated(pageNo);
    return;
  }
  // Below the limit, the memory manager picks the page number.
  FMemoryPageManager.InternalAddPage(Page);
  MarkAllocated(Page.PageNo());
}

void TQVNTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsPageAllocated(PageNo)) return;
  // A file page only loses its bit; its space in the file is not given back.
  if (!IsFilePage(PageNo)) FMemoryPageManager.InternalRemovePage(PageNo);
  FAllocatedPageMap.SetBit(PageNo, false);
  --FAllocatedPageCount;
}

bool TQVNTemporaryPageManager::InternalReadPage(TQVNPage& Page) {
  const int32_t pageNo = Page.PageNo();
  if (!IsPageAllocated(pageNo)) throw EQVNException(QVNErrTemporaryReadPageNotAllocated, SPageNotAllocated);
  if (!IsFilePage(pageNo)) return FMemoryPageManager.InternalReadPage(Page);
  if (!FTempPageFile) throw EQVNException(QVNErrTemporaryPageWithoutFile, "Invalid pointer");
  // A page without a buffer of its own gets one before the read, so file data is never read into a
  // buffer the page does not own.
  if (Page.PageBuffer() == nullptr || !Page.OwnBuffer())
    Page.SetPageBuffer(TQVNMemoryBuffer(TemporaryPageSize));
  const int64_t position = static_cast<int64_t>(pageNo) * TemporaryPageSize;
  const int64_t read =
      FTempPageFile->ReadAt(std::span<uint8_t>(Page.PageBuffer(), TemporaryPageSize), position);
  // The file was sized for every page handed out, so a page is always there in full.
  if (read != TemporaryPageSize)
    throw EQVNException(
        QVNErrTemporaryPageRead,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, FTempFileSize, int32_t{TemporaryPageSize}, read});
  return true;
}

void TQVNTemporaryPageManager::InternalWritePage(TQVNPage& Page) {
  const int32_t pageNo = Page.PageNo();
  if (!IsPageAllocated(pageNo)) throw EQVNException(QVNErrTemporaryWritePageNotAllocated, SPageNotAllocated);
  // Memory pages are written by the inner manager.
  if (!IsFilePage(pageNo)) return FMemoryPageManager.InternalWritePage(Page);
  if (!FTempPageFile) throw EQVNException(QVNErrTemporaryPageWithoutFile, "Invalid pointer");
  const int64_t position = static_cast<int64_t>(pageNo) * TemporaryPageSize;
  if (!FTempPageFile->WriteAt(std::span<const uint8_t>(Page.PageBuffer(), TemporaryPageSize), position))
    throw EQVNException(QVNErrTemporaryPageWrite, "Error writing to stream");
}

}  // namespace qvn
