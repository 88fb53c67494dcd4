#pragma once
// Decides which page number a new page gets, records which pages are in use,
// and grows and shrinks the database file in whole pages.
//
// Its records are the free-space pages (see free_space_geometry.h):
//   PFS page data: bit (n mod P) of page n, in byte (n mod P) div 8 under mask
//     1 shl ((n mod P) mod 8); 1 = in use. A new PFS page has byte 0 = 1 (itself).
//   EAM page data: 2 bits per extent e (slot s = e mod X, byte s div 4, shift
//     2 x (s mod 4)): 3 = every page of the extent in use; 1 = some page free;
//     0 = not evaluated yet (also "has room"). A new EAM page has byte 0 = 1.
// Free-space pages never enter the page cache: each operation reads them from
// the file (once, keeping them until it ends) and a change is written back at
// once, outside any session's changes.
//
// Every public operation runs under the database-header lock, starts from the
// header on disk (LastUsedPageNo, TotalPageCount) and writes the header back
// when it changed them, also after a failure.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/file/free_space_geometry.h"

namespace qvn {

class TQVNDiskPageManager;
class TQVNPage;

class TQVNDatabaseFreeSpaceManager {
 public:
  explicit TQVNDatabaseFreeSpaceManager(TQVNDiskPageManager& PageManager);
  ~TQVNDatabaseFreeSpaceManager();
  TQVNDatabaseFreeSpaceManager(const TQVNDatabaseFreeSpaceManager&) = delete;
  TQVNDatabaseFreeSpaceManager& operator=(const TQVNDatabaseFreeSpaceManager&) = delete;

  // The number of a newly allocated page (DesiredStartPageNo is not used).
  int32_t GetPage(int32_t DesiredStartPageNo = -1);
  void FreePage(int32_t PageNo);
  // "Cannot delete PFS or EAM page. PageNo=%d" for a free-space page.
  void CheckPageNoForSystemPages(int32_t PageNo) const;
  bool IsFreeSpacePage(int32_t PageNo) const { return FGeometry.IsFreeSpacePage(PageNo); }
  // Whether the page's PFS bit is set, read under the header lock.
  bool IsPageUsed(int32_t PageNo);

  // Pages added when the file grows and the unit in which it shrinks: 6 for an
  // empty file, otherwise a tenth of the pages, at least one extent.
  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }

  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool Suppress) { FSuppressDBHeaderErrors = Suppress; }
  const TQVNFreeSpaceGeometry& Geometry() const { return FGeometry; }
  int32_t LastUsedPageNo() const { return FLastUsedPageNo; }
  int32_t TotalPageCount() const { return FTotalPageCount; }

 private:
  class THeaderCopy;
  // What a growth of the file changes, to be put back when it fails: the
  // counts, the file's length and the images of the free-space pages of the
  // old file that it may touch.
  struct TGrowthUndo {
    int32_t TotalPageCount = 0;
    int32_t LastUsedPageNo = -1;
    int64_t FileSize = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> Images;
  };

  // The page as this operation read it first, with the changes it wrote since.
  TQVNPage& ReadFreeSpacePage(int64_t PageNo, uint16_t Type, int32_t WrongTypeCode);
  std::unique_ptr<TQVNPage> NewFreeSpacePage(int64_t PageNo, uint16_t Type);
  void WriteFreeSpacePage(TQVNPage& Page);
  void ForgetReadPage(int32_t PageNo);
  // Ends the running operation's hold on the pages it read.
  void ReleaseReadPages();

  // The page's PFS bit; pages whose PFS page lies beyond the last used page count as free unread.
  bool GetPageUsageFromPFS(int64_t PageNo);
  void CheckAddressable(int64_t PageNo, int32_t NativeErrorCode) const;
  // The page's PFS bit read as stored; false beyond the end of the file.
  bool IsMarkedUsedInFile(int64_t PageNo);
  void MarkPage(int64_t PageNo, bool Used);
  // MayBeSet: setting a bit that is already set is not an error.
  void SetPFSBit(int64_t PageNo, bool Used, bool MayBeSet);
  void UpdateExtentState(int64_t PageNo);
  int64_t SearchEAMGroup(int64_t Group);
  int64_t FindFreePage();
  int64_t AllocateAtEnd();
  TGrowthUndo SaveGrowthUndo(int64_t FirstNewPage);
  void UndoGrowth(const TGrowthUndo& Undo) noexcept;
  int64_t FindLastUsedPage();
  void Shrink();
  int64_t LastPageOfFile() const { return FTotalPageCount > 0 ? FTotalPageCount - 1 : 0; }

  TQVNDiskPageManager& LPageManager;
  TQVNFreeSpaceGeometry FGeometry;
  int32_t FPageCountInExtent;
  int32_t FLastUsedPageNo = -1;
  int32_t FTotalPageCount = 0;
  bool FSuppressDBHeaderErrors = false;
  // The free-space pages the running operation has read: the header lock it
  // holds keeps every other writer away from them until it ends.
  std::vector<std::unique_ptr<TQVNPage>> FReadPages;
  std::vector<std::unique_ptr<TQVNPage>> FSparePages;
};

}  // namespace qvn
