#include "engine/storage/file/database_free_space_manager.h"

#include <algorithm>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page.h"

namespace qvn {
namespace {

constexpr uint8_t kExtentFull = 3;
constexpr uint8_t kExtentHasRoom = 1;
constexpr int32_t kEmptyFileAddStep = 6;

// Native codes of this unit's own consistency checks.

}  // namespace

// Takes the header lock, re-reads the header and copies the two counters.
// Finish() stores them back, writes the header if they changed and releases
// the lock, raising a failure to write. An operation that fails before
// Finish() still stores its counters and releases the lock on the way out;
// an error there is dropped, the operation's own being the one to report.
class TQVNDatabaseFreeSpaceManager::THeaderCopy {
 public:
  THeaderCopy(TQVNDatabaseFreeSpaceManager& Owner, int32_t LockErrorCode)
      : FOwner(Owner), FLock(Owner.LPageManager) {
    TQVNDiskPageManager& pm = Owner.LPageManager;
    FLock.Take(LockErrorCode);
    // Pages read under an earlier hold of the lock may have changed since.
    Owner.ReleaseReadPages();
    pm.ReadDBHeader();
    FLastUsedPageNo = pm.DBHeader().LastUsedPageNo;
    FTotalPageCount = pm.DBHeader().TotalPageCount;
    Owner.FLastUsedPageNo = FLastUsedPageNo;
    Owner.FTotalPageCount = FTotalPageCount;
  }

  ~THeaderCopy() {
    if (FFinished) return;
    try {
      StoreAndUnlock();
    } catch (...) {
    }
  }

  THeaderCopy(const THeaderCopy&) = delete;
  THeaderCopy& operator=(const THeaderCopy&) = delete;

  void Finish() {
    FFinished = true;
    StoreAndUnlock();
  }

 private:
  // The lock is released also when the write fails (by FLock's destructor).
  void StoreAndUnlock() {
    FOwner.ReleaseReadPages();
    TQVNDiskPageManager& pm = FOwner.LPageManager;
    TQVNDBHeader& header = pm.DBHeader();
    header.LastUsedPageNo = FOwner.FLastUsedPageNo;
    header.TotalPageCount = FOwner.FTotalPageCount;
    if (FOwner.FLastUsedPageNo != FLastUsedPageNo || FOwner.FTotalPageCount != FTotalPageCount)
      pm.WriteDBHeader(true);
    FLock.Release();
  }

  TQVNDatabaseFreeSpaceManager& FOwner;
  TQVNDBHeaderLock FLock;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  bool FFinished = false;
};

TQVNDatabaseFreeSpaceManager::TQVNDatabaseFreeSpaceManager(TQVNDiskPageManager& PageManager)
    : LPageManager(PageManager),
      FGeometry(static_cast<int64_t>(PageManager.DBHeader().PageSize) - QVNPageHeaderSize,
                PageManager.DBHeader().PageCountInExtent),
      FPageCountInExtent(PageManager.DBHeader().PageCountInExtent),
      FLastUsedPageNo(PageManager.DBHeader().LastUsedPageNo),
      FTotalPageCount(PageManager.DBHeader().TotalPageCount) {}

TQVNDatabaseFreeSpaceManager::~TQVNDatabaseFreeSpaceManager() = default;

int32_t TQVNDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return kEmptyFileAddStep;
  return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

void TQVNDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (FGeometry.IsFreeSpacePage(PageNo))
    throw EQVNException(QVNErrDeleteFreeSpacePage, "Cannot delete PFS or EAM page. PageNo=%d", {PageNo});
}

// ---- free-space pages ----------------------------------------------------------

TQVNPage& TQVNDatabaseFreeSpaceManager::ReadFreeSpacePage(int64_t PageNo, uint16_t Type,
                                                          int32_t WrongTypeCode) {
  auto known = std::find_if(FReadPages.begin(), FReadPages.end(),
                            [&](const std::unique_ptr<TQVNPage>& P) { return P->PageNo() == PageNo; });
  if (known == FReadPages.end()) {
    std::unique_ptr<TQVNPage> page;
    if (FSparePages.empty()) {
      page = std::make_unique<TQVNPage>(&LPageManager);
    } else {
      // The read fills the whole buffer: nothing of the page's last use stays.
      page = std::move(FSparePages.back());
      FSparePages.pop_back();
    }
    page->SetPageNo(static_cast<int32_t>(PageNo));
    if (!LPageManager.InternalReadPage(*page))
      throw EQVNException(QVNErrReadFreeSpacePage, "Error reading database file page. Page No: %d, type %d",
                          {PageNo, Type});
    FReadPages.push_back(std::move(page));
    known = FReadPages.end() - 1;
  }
  TQVNPage& page = **known;
  if (page.PageType() != Type) RaiseWrongPageType(WrongTypeCode, page.PageType(), Type);
  return page;
}

std::unique_ptr<TQVNPage> TQVNDatabaseFreeSpaceManager::NewFreeSpacePage(int64_t PageNo, uint16_t Type) {
  ForgetReadPage(static_cast<int32_t>(PageNo));
  auto page = std::make_unique<TQVNPage>(&LPageManager);
  page->SetPageNo(static_cast<int32_t>(PageNo));
  page->AllocPageBuffer();
  page->SetPageType(Type);
  page->PageData()[0] = 1;
  return page;
}

void TQVNDatabaseFreeSpaceManager::WriteFreeSpacePage(TQVNPage& Page) {
  try {
    LPageManager.InternalWritePage(Page);
  } catch (...) {
    // The copy in memory holds a change the file did not take.
    ForgetReadPage(Page.PageNo());
    throw;
  }
}

void TQVNDatabaseFreeSpaceManager::ReleaseReadPages() {
  // A few page buffers stay for the next operation: a page-sized allocation
  // costs more than the read when the heap gives the memory back each time.
  constexpr size_t kSparePages = 4;
  for (std::unique_ptr<TQVNPage>& page : FReadPages)
    if (FSparePages.size() < kSparePages) FSparePages.push_back(std::move(page));
  FReadPages.clear();
}

void TQVNDatabaseFreeSpaceManager::ForgetReadPage(int32_t PageNo) {
  std::erase_if(FReadPages, [&](const std::unique_ptr<TQVNPage>& P) { return P->PageNo() == PageNo; });
}

// ---- marking -------------------------------------------------------------------

void TQVNDatabaseFreeSpaceManager::CheckAddressable(int64_t PageNo, int32_t NativeErrorCode) const {
  if (PageNo < 0 || PageNo >= FTotalPageCount)
    throw EQVNException(NativeErrorCode, "Page: %d cannot be addressed. TotalPageCount=%d",
                        {PageNo, FTotalPageCount});
}

bool TQVNDatabaseFreeSpaceManager::GetPageUsageFromPFS(int64_t PageNo) {
  int64_t pfsPage = FGeometry.PFSPageOfIndex(FGeometry.PFSIndexOf(PageNo));
  if (pfsPage > FLastUsedPageNo) return false;
  CheckAddressable(pfsPage, QVNErrPFSPageAccess);
  TQVNPage& pfs = ReadFreeSpacePage(pfsPage, ptPFS, QVNErrPFSPageAccess);
  return (pfs.PageData()[FGeometry.PFSByteOf(PageNo)] & FGeometry.PFSMaskOf(PageNo)) != 0;
}

bool TQVNDatabaseFreeSpaceManager::IsPageUsed(int32_t PageNo) {
  THeaderCopy copy(*this, QVNErrDatabaseLockedAtGetPage);
  // The bit itself, also where the shortcut of GetPageUsageFromPFS would answer "free".
  int64_t pfsPage = FGeometry.PFSPageOfIndex(FGeometry.PFSIndexOf(PageNo));
  bool used = false;
  if (PageNo >= 0 && pfsPage < FTotalPageCount) {
    TQVNPage& pfs = ReadFreeSpacePage(pfsPage, ptPFS, QVNErrPFSPageAccess);
    used = (pfs.PageData()[FGeometry.PFSByteOf(PageNo)] & FGeometry.PFSMaskOf(PageNo)) != 0;
  }
  copy.Finish();
  return used;
}

bool TQVNDatabaseFreeSpaceManager::IsMarkedUsedInFile(int64_t PageNo) {
  if (PageNo >= FTotalPageCount) return false;
  TQVNPage& pfs =
      ReadFreeSpacePage(FGeometry.PFSPageOfIndex(FGeometry.PFSIndexOf(PageNo)), ptPFS, QVNErrPFSPageAccess);
  return (pfs.PageData()[FGeometry.PFSByteOf(PageNo)] & FGeometry.PFSMaskOf(PageNo)) != 0;
}

void TQVNDatabaseFreeSpaceManager::SetPFSBit(int64_t PageNo, bool Used, bool MayBeSet) {
  CheckAddressable(PageNo, QVNErrPFSPageAccess);
  int64_t pfsPage = FGeometry.PFSPageOfIndex(FGeometry.PFSIndexOf(PageNo));
  TQVNPage& pfs = ReadFreeSpacePage(pfsPage, ptPFS, QVNErrMarkPagePFSType);
  uint8_t& byte = pfs.PageData()[FGeometry.PFSByteOf(PageNo)];
  uint8_t mask = FGeometry.PFSMaskOf(PageNo);
  bool isUsed = (byte & mask) != 0;
  if (Used && isUsed) {
    if (MayBeSet) return;
    throw EQVNException(QVNErrPageAlreadyUsed, "Page: %d already used", {PageNo});
  }
  if (!Used && !isUsed) throw EQVNException(QVNErrPageAlreadyFree, "Page: %d already free", {PageNo});
  byte = static_cast<uint8_t>(Used ? byte | mask : byte & ~mask);
  WriteFreeSpacePage(pfs);
}

void TQVNDatabaseFreeSpaceManager::UpdateExtentState(int64_t PageNo) {
  int64_t extent = FGeometry.ExtentOf(PageNo);
  int64_t first = extent * FPageCountInExtent;
  bool seenUsed = false, seenFree = false;
  for (int64_t n = first; n < first + FPageCountInExtent && !(seenUsed && seenFree); ++n)
    (GetPageUsageFromPFS(n) ? seenUsed : seenFree) = true;
  uint8_t state = seenUsed && !seenFree ? kExtentFull : (!seenUsed && !seenFree ? 0 : kExtentHasRoom);

  int64_t eamPage = FGeometry.EAMPageOfGroup(FGeometry.EAMGroupOf(PageNo));
  CheckAddressable(eamPage, QVNErrEAMPageAddress);
  TQVNPage& eam = ReadFreeSpacePage(eamPage, ptEAM, QVNErrUpdateExtentEAMType);
  uint8_t& byte = eam.PageData()[FGeometry.EAMByteOfExtent(extent)];
  int shift = FGeometry.EAMShiftOfExtent(extent);
  uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (state << shift));
  if (updated == byte) return;
  byte = updated;
  WriteFreeSpacePage(eam);
}

void TQVNDatabaseFreeSpaceManager::MarkPage(int64_t PageNo, bool Used) {
  SetPFSBit(PageNo, Used, false);
  UpdateExtentState(PageNo);
}

// ---- searching -----------------------------------------------------------------

int64_t TQVNDatabaseFreeSpaceManager::SearchEAMGroup(int64_t Group) {
  int64_t eamPage = FGeometry.EAMPageOfGroup(Group);
  if (eamPage >= FTotalPageCount) return -1;
  int64_t extent = -1;
  {
    TQVNPage& eam = ReadFreeSpacePage(eamPage, ptEAM, QVNErrSearchFreeSpacePageType);
    const uint8_t* data = eam.PageData();
    for (int64_t i = 0; i < FGeometry.PageDataSize() && extent < 0; ++i) {
      if (data[i] == 0xFF) continue;
      for (int field = 0; field < 4; ++field)
        if (((data[i] >> (2 * field)) & 2) == 0) {
          extent = Group * FGeometry.EAMExtentsAddressed() + 4 * i + field;
          break;
        }
    }
  }
  if (extent < 0) return -1;

  int64_t p = extent * FPageCountInExtent / FGeometry.PFSPagesAddressed();
  int64_t q = ((extent + 1) * FPageCountInExtent - 1) / FGeometry.PFSPagesAddressed();
  if (FGeometry.PFSPageOfIndex(p) >= FTotalPageCount) return -1;
  while (q >= p && FGeometry.PFSPageOfIndex(q) >= FTotalPageCount) --q;
  int64_t candidate = -1;
  for (int64_t k = p; k <= q; ++k) {
    TQVNPage& pfs = ReadFreeSpacePage(FGeometry.PFSPageOfIndex(k), ptPFS, QVNErrSearchFreeSpacePageType);
    const uint8_t* data = pfs.PageData();
    for (int64_t i = 0; i < FGeometry.PageDataSize(); ++i) {
      if (data[i] == 0xFF) continue;
      int bit = 0;
      while ((data[i] >> bit) & 1) ++bit;
      candidate = FGeometry.PFSPageOfIndex(k) + 8 * i + bit;
      break;
    }
  }
  return candidate >= 0 && candidate < FTotalPageCount ? candidate : -1;
}

int64_t TQVNDatabaseFreeSpaceManager::FindFreePage() {
  if (FLastUsedPageNo == -1) return -1;
  int64_t lastGroup = FGeometry.EAMGroupOf(LastPageOfFile());
  int64_t found = SearchEAMGroup(lastGroup);
  for (int64_t g = 0; found < 0 && g < lastGroup; ++g) found = SearchEAMGroup(g);
  return found;
}

TQVNDatabaseFreeSpaceManager::TGrowthUndo TQVNDatabaseFreeSpaceManager::SaveGrowthUndo(int64_t FirstNewPage) {
  TGrowthUndo undo;
  undo.TotalPageCount = FTotalPageCount;
  undo.LastUsedPageNo = FLastUsedPageNo;
  undo.FileSize = LPageManager.FileSize();
  if (FTotalPageCount == 0) return undo;
  // Growing changes free-space pages of the old file only from the group of
  // the first page it marks onwards.
  int64_t from = std::min(FirstNewPage, LastPageOfFile());
  auto save = [&](int64_t PageNo) {
    if (PageNo >= FTotalPageCount) return;
    std::vector<uint8_t> image(LPageManager.PageSize());
    LPageManager.ReadPageRegion(image, static_cast<int32_t>(PageNo), 0);
    undo.Images.emplace_back(static_cast<int32_t>(PageNo), std::move(image));
  };
  for (int64_t k = FGeometry.PFSIndexOf(from); k <= FGeometry.PFSIndexOf(LastPageOfFile()); ++k)
    save(FGeometry.PFSPageOfIndex(k));
  for (int64_t g = FGeometry.EAMGroupOf(from); g <= FGeometry.EAMGroupOf(LastPageOfFile()); ++g)
    save(FGeometry.EAMPageOfGroup(g));
  return undo;
}

void TQVNDatabaseFreeSpaceManager::UndoGrowth(const TGrowthUndo& Undo) noexcept {
  // Each step is tried whatever the others do: a disk that refused the growth
  // may refuse these writes too. What stays behind then lies beyond the end
  // the header gives, and the next growth writes it afresh.
  ReleaseReadPages();
  for (const auto& [pageNo, image] : Undo.Images) {
    try {
      LPageManager.WritePageRegion(image, pageNo, 0);
    } catch (...) {
    }
  }
  try {
    LPageManager.RestoreFileSize(Undo.FileSize);
  } catch (...) {
  }
  FTotalPageCount = Undo.TotalPageCount;
  FLastUsedPageNo = Undo.LastUsedPageNo;
  LPageManager.DBHeader().TotalPageCount = Undo.TotalPageCount;
  LPageManager.DBHeader().LastUsedPageNo = Undo.LastUsedPageNo;
}

int64_t TQVNDatabaseFreeSpaceManager::AllocateAtEnd() {
  bool empty = FLastUsedPageNo == -1;
  int64_t lastPFS = empty ? -1 : FGeometry.PFSIndexOf(LastPageOfFile());
  int64_t lastEAM = empty ? -1 : FGeometry.EAMGroupOf(LastPageOfFile());

  int64_t last = static_cast<int64_t>(FLastUsedPageNo) + 1;
  // A page of the file marked used above the last used page was allocated by
  // a transaction whose header write a power cut lost: it may be in use, so
  // it is passed over, never handed out a second time.
  while (FGeometry.IsFreeSpacePage(last) || IsMarkedUsedInFile(last)) ++last;
  int64_t grow = AddPagesStep();
  if (last >= FTotalPageCount + grow) grow = last - FTotalPageCount + 1;
  // The file never ends on a free-space page: the page after it would be needed to describe it.
  while (FGeometry.IsFreeSpacePage(FTotalPageCount + grow - 1)) ++grow;
  if (FTotalPageCount + grow > INT32_MAX)
    throw EQVNException(QVNErrTooManyPages, "Database file cannot grow beyond %d pages", {INT32_MAX});

  // A growth that fails halfway is undone, so that the header never counts
  // pages whose free-space pages were not written.
  TGrowthUndo undo = SaveGrowthUndo(last);
  const int64_t oldTotal = FTotalPageCount;
  try {
    LPageManager.ExtendFile(static_cast<int32_t>(grow));
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;

    int64_t newLastPFS = FGeometry.PFSIndexOf(LastPageOfFile());
    int64_t newLastEAM = FGeometry.EAMGroupOf(LastPageOfFile());
    for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k)
      WriteFreeSpacePage(*NewFreeSpacePage(FGeometry.PFSPageOfIndex(k), ptPFS));
    for (int64_t g = lastEAM + 1; g <= newLastEAM; ++g)
      WriteFreeSpacePage(*NewFreeSpacePage(FGeometry.EAMPageOfGroup(g), ptEAM));

    FLastUsedPageNo = static_cast<int32_t>(last);
    // A shrink, or a growth that failed, may have left an EAM page's bit set
    // in a PFS page that stayed.
    for (int64_t g = lastEAM + 1; g <= newLastEAM; ++g) SetPFSBit(FGeometry.EAMPageOfGroup(g), true, true);
    for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) UpdateExtentState(FGeometry.PFSPageOfIndex(k));
    // A page beyond the old end cannot have been in use: a bit found set there
    // was left by a growth that failed.
    SetPFSBit(FLastUsedPageNo, true, FLastUsedPageNo >= oldTotal);
    UpdateExtentState(FLastUsedPageNo);
    // The new free-space pages reach the disk before the header that counts
    // them; after a power cut the file is either as before or grown whole.
    LPageManager.FlushFile();
  } catch (...) {
    UndoGrowth(undo);
    throw;
  }
  return FLastUsedPageNo;
}

int32_t TQVNDatabaseFreeSpaceManager::GetPage(int32_t /*DesiredStartPageNo*/) {
  THeaderCopy copy(*this, QVNErrDatabaseLockedAtGetPage);
  int64_t page = FindFreePage();
  if (page >= 0) {
    CheckPageNoForSystemPages(static_cast<int32_t>(page));
    MarkPage(page, true);
  } else {
    page = AllocateAtEnd();
  }
  if (FLastUsedPageNo < page) FLastUsedPageNo = static_cast<int32_t>(page);
  copy.Finish();
  return static_cast<int32_t>(page);
}

// ---- releasing -----------------------------------------------------------------

int64_t TQVNDatabaseFreeSpaceManager::FindLastUsedPage() {
  for (int64_t k = FGeometry.PFSIndexOf(LastPageOfFile()); k >= 0; --k) {
    int64_t pfsPage = FGeometry.PFSPageOfIndex(k);
    if (pfsPage >= FTotalPageCount) continue;
    TQVNPage& pfs = ReadFreeSpacePage(pfsPage, ptPFS, QVNErrFindLastUsedPFSType);
    const uint8_t* data = pfs.PageData();
    for (int64_t i = FGeometry.PageDataSize() - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        int64_t n = pfsPage + 8 * i + bit;
        // A bit beyond the end of the file describes no page (a growth that failed may leave one).
        if (((data[i] >> bit) & 1) && n < FTotalPageCount && !FGeometry.IsFreeSpacePage(n)) return n;
      }
    }
  }
  return -1;
}

void TQVNDatabaseFreeSpaceManager::Shrink() {
  int64_t step = DelPagesStep();
  int64_t unused = static_cast<int64_t>(FTotalPageCount) - FLastUsedPageNo - 1;
  if (unused < step) return;
  int64_t cut = unused / step * step;
  // Keep the file from ending on a free-space page, as growing does: the EAM
  // page of a group starting on a PFS page lies after it.
  while (cut > 0 && FGeometry.IsFreeSpacePage(FTotalPageCount - cut - 1)) --cut;
  if (cut <= 0) return;
  // The truncation writes the header: it must already carry the new last used page.
  LPageManager.DBHeader().LastUsedPageNo = FLastUsedPageNo;
  LPageManager.TruncateFile(static_cast<int32_t>(cut));
  FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
}

void TQVNDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  THeaderCopy copy(*this, QVNErrDatabaseLockedAtFreePage);
  CheckPageNoForSystemPages(PageNo);
  MarkPage(PageNo, false);
  FLastUsedPageNo = static_cast<int32_t>(FindLastUsedPage());
  Shrink();
  copy.Finish();
}

}  // namespace qvn
