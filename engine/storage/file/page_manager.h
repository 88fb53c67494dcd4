#pragma once
// Hands out pages by number to sessions.
//
// Clean pages live in one cache shared by all sessions, bounded by
// CacheCapacity and evicted least-recently-used. A page a session changed
// moves, when it is put back, into that session's private dirty list, where no
// other session sees it; pages the session added or removed are noted too.
// ApplyChanges makes the session's changes physical and its pages shared;
// CancelChanges drops them and gives added pages back.
//
// Session numbers: -2 is the system session (structural work), -1 is invalid,
// 0..N-1 are connections.
//
// The physical work (allocate, free, read, write a page) is left to the kind of
// storage: database files, memory, temporary files. The page manager has no
// lock of its own: its callers hold the database's lock around every call.
//
// Every GetPage and AddPage is paired with one PutPage; TQVNPageHolder does it.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/storage/file/page.h"
#include "engine/storage/file/sorted_page_list.h"

namespace qvn {

inline constexpr int32_t QVNSystemSessionID = -2;
inline constexpr int32_t QVNInvalidSessionID = -1;

// One session's private pages.
struct TQVNSessionPageInfo {
  int32_t SessionID = QVNInvalidSessionID;
  TQVNSortedPageList DirtyPages;
  std::vector<int32_t> AddedPageNumbers;
  std::vector<int32_t> RemovedPageNumbers;
};

class TQVNPageManager {
 public:
  // The most clean pages ever cached, and the share of free memory they may take.
  static constexpr int32_t MaxCacheCapacity = 1000;
  static constexpr int64_t CacheBytesPerPage = 65536;

  TQVNPageManager();
  // Frees every page. Pages of sessions that neither applied nor cancelled are
  // discarded; call CheckNoUncommittedPages first to have that reported.
  virtual ~TQVNPageManager();
  TQVNPageManager(const TQVNPageManager&) = delete;
  TQVNPageManager& operator=(const TQVNPageManager&) = delete;

  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool MultiUser) { FMultiUser = MultiUser; }
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool Ignore) { FIgnoreCRCErrors = Ignore; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  // Lets a caller (or a test) bound the cache; at least 1.
  void SetCacheCapacity(int32_t Capacity);
  int32_t SharedPageCount() const { return FSharedPages.ItemCount(); }
  // The number of pages in a session's dirty list (0 without an entry).
  int32_t DirtyPageCount(int32_t SessionID) const;
  // "Cannot free non-committed pages" when any session still has dirty pages.
  void CheckNoUncommittedPages() const;

  virtual int32_t PageCount();
  virtual bool IsPageUpToDate(int32_t SessionID, TQVNPage& Page);
  virtual void MarkPageUpToDate(int32_t SessionID, TQVNPage& Page);
  // Brings a cached page up to date with the storage; nothing by default.
  virtual void SynchronizePage(TQVNPage& Page);

  // A new page for the session: in use, dirty, of PageType.
  TQVNPage* AddPage(int32_t SessionID, uint16_t PageType);
  // The page, in use by the session. PageType QVNAnyPageType accepts any type.
  virtual TQVNPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed);
  // The caller stops using the page; it sets the dirty flag first if it changed it.
  void PutPage(TQVNPage* Page);
  // The page is freed when the session applies its changes.
  virtual void RemovePage(int32_t SessionID, int32_t PageNo);
  // Makes the session's changes physical. FlushBuffers asks storage that can
  // lose writes on a power failure to make them durable in a safe order.
  virtual void ApplyChanges(int32_t SessionID, bool FlushBuffers);
  void ApplyChanges(int32_t SessionID) { ApplyChanges(SessionID, false); }
  void CancelChanges(int32_t SessionID);

  // A walk through more pages than the cache may hold (a table scan) reads
  // its pages while one of these lives. A page such a walk reads from
  // storage stays cached only while the cache has room: put back into a
  // full cache it is dropped at once, never pushing out an older page. So a
  // scan of a table larger than the cache leaves the pages others use in the
  // cache, and a repeated scan finds the pages it cached the first time
  // instead of reading every page again. Pages found in the cache are used
  // and kept as always.
  class TWalkScope {
   public:
    explicit TWalkScope(TQVNPageManager& PageManager) : FPageManager(PageManager) { ++FPageManager.FWalks; }
    ~TWalkScope() { --FPageManager.FWalks; }
    TWalkScope(const TWalkScope&) = delete;
    TWalkScope& operator=(const TWalkScope&) = delete;

   private:
    TQVNPageManager& FPageManager;
  };

 protected:
  // Physical operations of the storage kind.
  // Gives Page its number and a buffer with an initialised header.
  virtual void InternalAddPage(TQVNPage& Page) = 0;
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  // Fills the page's buffer (attaching one if needed); false when it cannot be read.
  virtual bool InternalReadPage(TQVNPage& Page) = 0;
  virtual void InternalWritePage(TQVNPage& Page) = 0;

  void SetPageSizes(uint16_t PageSize, uint16_t PageHeaderSize);
  TQVNSessionPageInfo* FindSession(int32_t SessionID) const;
  // Drops every session's entry (with its private pages).
  void ClearSessions();
  TQVNSessionPageInfo& Session(int32_t SessionID);
  // Drops a session's private pages without any physical work and without
  // giving its added pages back (used after a failed write, when written pages
  // may already refer to them).
  void DiscardSessionPages(int32_t SessionID);
  // Frees a shared page of that number that nobody uses (a stale copy).
  void DropSharedCopy(int32_t PageNo);
  void ShrinkSharedPagesToCapacity();

  int32_t FCacheCapacity;
  TQVNSortedPageList FSharedPages;
  // The unused shared pages by age (use stamp, page number) as last sorted,
  // and the next one to look at: an entry whose page has since been used,
  // taken or dropped is passed over.
  std::vector<std::pair<int64_t, int32_t>> FEvictionOrder;
  size_t FEvictionNext = 0;
  std::map<int32_t, std::unique_ptr<TQVNSessionPageInfo>> FSessions;
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;

 private:
  TQVNPage* ReadSharedPage(int32_t PageNo, uint16_t PageType);
  void CheckSessionID(int32_t SessionID) const;

  // Pages whose use count went from 0 to 1 and not yet back; a page freed
  // while in use leaves it too high, which only costs a walk of the cache.
  int32_t FPagesInUse = 0;
  // The TWalkScope objects alive.
  int32_t FWalks = 0;
  // The entry FindSession found last: a session mostly asks many times in a
  // row, and entries are only dropped all at once by ClearSessions.
  mutable TQVNSessionPageInfo* FLastSession = nullptr;
};

// Holds a page got from a page manager and puts it back on every path.
class TQVNPageHolder {
 public:
  TQVNPageHolder() = default;
  TQVNPageHolder(TQVNPageManager& PageManager, TQVNPage* Page) : FPageManager(&PageManager), FPage(Page) {}
  ~TQVNPageHolder() { Reset(); }
  TQVNPageHolder(TQVNPageHolder&& Other) noexcept : FPageManager(Other.FPageManager), FPage(Other.FPage) {
    Other.FPage = nullptr;
  }
  TQVNPageHolder& operator=(TQVNPageHolder&& Other) noexcept;
  TQVNPageHolder(const TQVNPageHolder&) = delete;
  TQVNPageHolder& operator=(const TQVNPageHolder&) = delete;

  TQVNPage* operator->() const { return FPage; }
  TQVNPage& operator*() const { return *FPage; }
  TQVNPage* Get() const { return FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Puts the page back now; a failure to put it back is dropped, as in the
  // destructor (it only comes from an internal inconsistency).
  void Reset();
  // Puts the page back now and raises a failure to.
  void Put();

 private:
  TQVNPageManager* FPageManager = nullptr;
  TQVNPage* FPage = nullptr;
};

}  // namespace qvn
