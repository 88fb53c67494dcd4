#include "engine/storage/file/page_manager.h"

#include <algorithm>
#include <utility>

#include "engine/base/memory_manager.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "platform/os/random.h"

namespace qvn {
namespace {

// A new page starts at a random State so that a page freed and allocated
// again is unlikely to show another process the State it cached before.
constexpr int32_t kNewPageStateRange = 0x3FFFFFFF;

}  // namespace

TQVNPageManager::TQVNPageManager() {
  int64_t byMemory = QVNMemoryManager().GetFreeMemorySize() / CacheBytesPerPage;
  FCacheCapacity = static_cast<int32_t>(std::clamp<int64_t>(byMemory, 1, MaxCacheCapacity));
}

TQVNPageManager::~TQVNPageManager() = default;

void TQVNPageManager::SetCacheCapacity(int32_t Capacity) {
  FCacheCapacity = std::max(1, Capacity);
  ShrinkSharedPagesToCapacity();
}

void TQVNPageManager::SetPageSizes(uint16_t PageSize, uint16_t PageHeaderSize) {
  FPageSize = PageSize;
  FPageHeaderSize = PageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(PageSize - PageHeaderSize);
}

int32_t TQVNPageManager::DirtyPageCount(int32_t SessionID) const {
  TQVNSessionPageInfo* session = FindSession(SessionID);
  return session ? session->DirtyPages.ItemCount() : 0;
}

void TQVNPageManager::CheckNoUncommittedPages() const {
  for (const auto& [id, session] : FSessions)
    if (session->DirtyPages.ItemCount() > 0)
      throw EQVNException(QVNErrFreeNonCommittedPages, "Cannot free non-committed pages");
}

int32_t TQVNPageManager::PageCount() { return FPageCount; }
bool TQVNPageManager::IsPageUpToDate(int32_t, TQVNPage&) { return false; }
void TQVNPageManager::MarkPageUpToDate(int32_t, TQVNPage&) {}
void TQVNPageManager::SynchronizePage(TQVNPage&) {}

void TQVNPageManager::CheckSessionID(int32_t SessionID) const {
  if (SessionID == QVNInvalidSessionID) throw EQVNException(QVNErrInvalidSessionID, "Invalid Session ID");
}

TQVNSessionPageInfo* TQVNPageManager::FindSession(int32_t SessionID) const {
  if (FLastSession != nullptr && FLastSession->SessionID == SessionID) return FLastSession;
  auto it = FSessions.find(SessionID);
  if (it == FSessions.end()) return nullptr;
  FLastSession = it->second.get();
  return FLastSession;
}

void TQVNPageManager::ClearSessions() {
  FLastSession = nullptr;
  FSessions.clear();
}

TQVNSessionPageInfo& TQVNPageManager::Session(int32_t SessionID) {
  CheckSessionID(SessionID);
  std::unique_ptr<TQVNSessionPageInfo>& slot = FSessions[SessionID];
  if (!slot) {
    slot = std::make_unique<TQVNSessionPageInfo>();
    slot->SessionID = SessionID;
  }
  return *slot;
}

TQVNPage* TQVNPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  TQVNSessionPageInfo& session = Session(SessionID);
  auto page = std::make_unique<TQVNPage>(this);
  InternalAddPage(*page);
  if (page->PageNo() < 0) throw EQVNException(QVNErrPageWithoutNumber, "Invalid page number");
  page->FUseCount = 1;
  ++FPagesInUse;
  page->FIsDirty = true;
  page->FReloaded = false;
  page->FSessionID = SessionID;
  if (FPageHeaderSize >= QVNPageHeaderSize) {
    page->SetPageType(PageType);
    page->SetState(platform::Random(kNewPageStateRange));
  }
  DropSharedCopy(page->PageNo());
  session.AddedPageNumbers.push_back(page->PageNo());
  return session.DirtyPages.Insert(std::move(page));
}

void TQVNPageManager::DropSharedCopy(int32_t PageNo) {
  TQVNPage* stale = FSharedPages.Find(PageNo);
  if (stale == nullptr) return;
  // A copy someone is using cannot be freed under them.
  if (stale->UseCount() > 0)
    throw EQVNException(QVNErrPageUsedByOtherSession, "Page is used by other session");
  FSharedPages.Delete(PageNo);
}

TQVNPage* TQVNPageManager::ReadSharedPage(int32_t PageNo, uint16_t PageType) {
  auto page = std::make_unique<TQVNPage>(this);
  page->SetPageNo(PageNo);
  // A page that could not be read or checked never enters the cache: its
  // buffer holds nothing another session may trust.
  if (!InternalReadPage(*page))
    throw EQVNException(QVNErrReadPage, "Error reading database file page. Page No: %d, type %d",
                        {PageNo, PageType});
  if (!FIgnoreCRCErrors && FPageHeaderSize >= QVNPageHeaderSize && PageType != QVNAnyPageType &&
      page->PageType() != PageType)
    throw EQVNException(QVNErrPageTypeMismatch,
                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {PageType, page->PageType()});
  return FSharedPages.Insert(std::move(page));
}

TQVNPage* TQVNPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                   bool SynchronizeAllowed) {
  CheckSessionID(SessionID);
  TQVNPage* page = nullptr;
  if (TQVNSessionPageInfo* session = FindSession(SessionID); session && session->DirtyPages.ItemCount() > 0)
    page = session->DirtyPages.Find(PageNo);
  if (page == nullptr) {
    page = FSharedPages.Find(PageNo);
    if (page != nullptr) {
      // Only a page nobody holds is brought up to date: a holder may be changing it.
      if (SynchronizeAllowed && page->UseCount() == 0 && !page->IsDirty() &&
          !IsPageUpToDate(SessionID, *page)) {
        try {
          page->Synchronize();
        } catch (...) {
          FSharedPages.Delete(PageNo);
          throw;
        }
        MarkPageUpToDate(SessionID, *page);
      }
      // Found again in the cache, it is an ordinary cached page.
      page->FReadForWalk = false;
    } else {
      page = ReadSharedPage(PageNo, PageType);
      MarkPageUpToDate(SessionID, *page);
      page->FReadForWalk = FWalks > 0;
    }
  }
  if (page->UseCount() > 0 && page->SessionID() != SessionID)
    throw EQVNException(QVNErrPageUsedByOtherSession, "Page is used by other session");
  page->FSessionID = SessionID;
  if (page->FUseCount++ == 0) ++FPagesInUse;
  return page;
}

void TQVNPageManager::PutPage(TQVNPage* Page) {
  if (Page == nullptr) throw EQVNException(QVNErrPageNil, SNilPointer);
  if (Page->FUseCount > 0 && --Page->FUseCount == 0 && FPagesInUse > 0) --FPagesInUse;
  if (Page->FUseCount == 0) Page->FReloaded = false;
  if (Page->ParentList() != &FSharedPages) return;
  if (Page->FUseCount == 0) {
    if (Page->IsDirty()) {
      TQVNSortedPageList& dirty = Session(Page->SessionID()).DirtyPages;
      dirty.Insert(FSharedPages.Extract(Page->PageNo()));
      return;
    }
    // A page a walk has just read gives way itself rather than push an
    // older one out.
    if (Page->FReadForWalk) {
      Page->FReadForWalk = false;
      if (FSharedPages.ItemCount() > FCacheCapacity) {
        FSharedPages.Delete(Page->PageNo());
        return;
      }
    }
    FSharedPages.UpdateLRU(Page);
  }
  ShrinkSharedPagesToCapacity();
}

// Evicts the least recently used pages nobody uses. A scan of a table
// larger than the cache evicts a page at almost every step, so the pages
// are sorted by age once and that order serves the evictions that follow:
// a page used again since has a newer stamp than every entry and is passed
// over, and so is a page added since, whose stamp is newer still.
void TQVNPageManager::ShrinkSharedPagesToCapacity() {
  bool sorted = false;
  while (FSharedPages.ItemCount() > FCacheCapacity) {
    if (FEvictionNext >= FEvictionOrder.size()) {
      if (sorted) return;  // every page left is in use
      FEvictionOrder.clear();
      FEvictionNext = 0;
      for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i)
        if (FSharedPages.Item(i)->UseCount() == 0)
          FEvictionOrder.emplace_back(FSharedPages.LRUStamp(i), FSharedPages.Item(i)->PageNo());
      std::sort(FEvictionOrder.begin(), FEvictionOrder.end());
      sorted = true;
      continue;
    }
    const auto [stamp, pageNo] = FEvictionOrder[FEvictionNext++];
    const TQVNPage* page = FSharedPages.Find(pageNo);
    if (page != nullptr && page->UseCount() == 0 && page->FLRUStamp == stamp) FSharedPages.Delete(pageNo);
  }
}

void TQVNPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  Session(SessionID).RemovedPageNumbers.push_back(PageNo);
}

void TQVNPageManager::ApplyChanges(int32_t SessionID, bool /*FlushBuffers*/) {
  CheckSessionID(SessionID);
  // With no page in use at all, no shared page can be held by the session:
  // the whole cache is walked only when some page is.
  for (int32_t i = 0; FPagesInUse > 0 && i < FSharedPages.ItemCount(); ++i) {
    TQVNPage* page = FSharedPages.Item(i);
    if (page->SessionID() == SessionID && page->UseCount() > 0)
      throw EQVNException(QVNErrSessionPagesNotReleased, "Some session pages not released");
  }
  TQVNSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;

  std::vector<int32_t> removed = std::move(session->RemovedPageNumbers);
  session->RemovedPageNumbers.clear();
  std::vector<int32_t> done;
  for (size_t i = 0; i < removed.size(); ++i) {
    int32_t pageNo = removed[i];
    if (std::find(done.begin(), done.end(), pageNo) != done.end()) continue;
    try {
      InternalRemovePage(pageNo);
    } catch (...) {
      // The pages not yet released stay noted for the caller's rollback.
      session->RemovedPageNumbers.assign(removed.begin() + static_cast<std::ptrdiff_t>(i), removed.end());
      throw;
    }
    done.push_back(pageNo);
    if (session->DirtyPages.Find(pageNo)) session->DirtyPages.Delete(pageNo);
    if (TQVNPage* shared = FSharedPages.Find(pageNo); shared && shared->UseCount() == 0)
      FSharedPages.Delete(pageNo);
  }
  session->AddedPageNumbers.clear();

  while (session->DirtyPages.ItemCount() > 0) {
    TQVNPage* page = session->DirtyPages.Item(0);
    if (!page->IsDirty()) throw EQVNException(QVNErrCommitPageNotDirty, "Invalid page");
    if (page->UseCount() > 0) throw EQVNException(QVNErrCommitPageInUse, "Cannot write used page");
    InternalWritePage(*page);
    page->SetIsDirty(false);
    int32_t pageNo = page->PageNo();
    std::unique_ptr<TQVNPage> written = session->DirtyPages.Extract(pageNo);
    if (TQVNPage* stale = FSharedPages.Find(pageNo); stale && stale->UseCount() == 0)
      FSharedPages.Delete(pageNo);
    if (FSharedPages.ItemCount() < FCacheCapacity && FSharedPages.Find(pageNo) == nullptr)
      FSharedPages.Insert(std::move(written));
  }
}

void TQVNPageManager::CancelChanges(int32_t SessionID) {
  TQVNSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  for (int32_t i = 0; i < session->DirtyPages.ItemCount(); ++i) {
    TQVNPage* page = session->DirtyPages.Item(i);
    if (!page->IsDirty()) throw EQVNException(QVNErrRemoveIndexPageNotDirty, "Invalid index page");
    if (page->UseCount() > 0) throw EQVNException(QVNErrRemoveIndexPageInUse, "Cannot remove used page");
  }
  session->DirtyPages.Clear();
  std::vector<int32_t> added = std::move(session->AddedPageNumbers);
  session->AddedPageNumbers.clear();
  session->RemovedPageNumbers.clear();
  for (int32_t pageNo : added) InternalRemovePage(pageNo);
}

void TQVNPageManager::DiscardSessionPages(int32_t SessionID) {
  TQVNSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  for (int32_t i = session->DirtyPages.ItemCount() - 1; i >= 0; --i) {
    TQVNPage* page = session->DirtyPages.Item(i);
    if (page->UseCount() == 0) session->DirtyPages.Delete(page->PageNo());
  }
  session->AddedPageNumbers.clear();
  session->RemovedPageNumbers.clear();
}

TQVNPageHolder& TQVNPageHolder::operator=(TQVNPageHolder&& Other) noexcept {
  if (this != &Other) {
    Reset();
    FPageManager = Other.FPageManager;
    FPage = Other.FPage;
    Other.FPage = nullptr;
  }
  return *this;
}

void TQVNPageHolder::Put() {
  if (FPage == nullptr) return;
  TQVNPage* page = FPage;
  FPage = nullptr;
  FPageManager->PutPage(page);
}

void TQVNPageHolder::Reset() {
  if (FPage == nullptr) return;
  TQVNPage* page = FPage;
  FPage = nullptr;
  try {
    FPageManager->PutPage(page);
  } catch (const EQVNException&) {
    // Putting a page back only fails on an internal inconsistency; the holder
    // runs during unwinding and must not throw.
  }
}

}  // namespace qvn
