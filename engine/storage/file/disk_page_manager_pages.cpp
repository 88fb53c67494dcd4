// The page-level part of TQVNDiskPageManager: pages read from and written to
// the database file (decrypted and checked, encrypted), page allocation through
// the free-space manager, and the commit of a session's pages.
#include <algorithm>
#include <vector>

#include "engine/codec/crc32.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// The last State a page or the database may carry; the next write gives 0.
constexpr int32_t kLastState = QVNPageStateWrap - 1;

bool IsValidState(int32_t State) { return State >= 0 && State <= kLastState; }

int32_t NextState(int32_t State) { return IsValidState(State) && State < kLastState ? State + 1 : 0; }

// Free-space pages and the pages of direct files are stored plain, whatever the database.
bool IsAlwaysPlainType(uint16_t PageType) {
  return PageType == ptPFS || PageType == ptEAM || PageType == ptActiveSessionList ||
         PageType == ptTableLocks;
}

// The pages of direct files change in place a few bytes at a time, so no CRC
// of their data could stay true; every other page is written whole.
bool IsChangedInPlaceType(uint16_t PageType) {
  return PageType == ptActiveSessionList || PageType == ptTableLocks;
}

}  // namespace

// ---- free-space manager --------------------------------------------------------

void TQVNDiskPageManager::CreateFreeSpaceManager() {
  FFreeSpaceManager = std::make_unique<TQVNDatabaseFreeSpaceManager>(*this);
}

void TQVNDiskPageManager::FreeFreeSpaceManager() {
  FFreeSpaceManager.reset();
  // Cached pages belong to the file that is being closed.
  FSharedPages.Clear();
  ClearSessions();
  FTablePagesCacheManager = TQVNDiskTablePagesCacheManager();
}

TQVNDatabaseFreeSpaceManager& TQVNDiskPageManager::FreeSpaceManager() const {
  if (!FFreeSpaceManager)
    throw EQVNException(QVNErrDatabaseNotOpened, "Error - database file is not opened.");
  return *FFreeSpaceManager;
}

bool TQVNDiskPageManager::IsFreeSpacePage(int32_t PageNo) const {
  return FreeSpaceManager().IsFreeSpacePage(PageNo);
}

// ---- pages through the cache -----------------------------------------------------

TQVNPage* TQVNDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  FreeSpaceManager().CheckPageNoForSystemPages(PageNo);
  return TQVNPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

void TQVNDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  FreeSpaceManager().CheckPageNoForSystemPages(PageNo);
  TQVNPageManager::RemovePage(SessionID, PageNo);
}

bool TQVNDiskPageManager::IsPageUpToDate(int32_t SessionID, TQVNPage& Page) {
  if (!FMultiUser) return true;
  // Without a work table under a lock (structural work of the system
  // session, for one) a shared database checks every cached page.
  int32_t workTableState, workTableID;
  if (!FTablePagesCacheManager.GetWorkTableState(SessionID, workTableState, workTableID)) return false;
  // A page found valid for another table proves nothing for this one, even
  // at an equal State: the page may since have passed from one to the other.
  int32_t pageTableState, pageTableID;
  return Page.GetTableState(SessionID, pageTableState, pageTableID) && pageTableState == workTableState &&
         pageTableID == workTableID;
}

void TQVNDiskPageManager::MarkPageUpToDate(int32_t SessionID, TQVNPage& Page) {
  if (!FMultiUser) return;
  int32_t workTableState, workTableID;
  if (FTablePagesCacheManager.GetWorkTableState(SessionID, workTableState, workTableID))
    Page.SetTableState(SessionID, workTableState, workTableID);
}

void TQVNDiskPageManager::SynchronizePage(TQVNPage& Page) {
  if (!FMultiUser) return;
  int32_t state = InternalReadPageState(Page.PageNo());
  // Only a State that a write can have produced is compared; anything else
  // (unreadable, a freed page's MaxInt, damage) means the copy cannot be
  // trusted and the page is read again.
  if (IsValidState(state) && state == Page.State()) return;
  if (!InternalReadPage(Page))
    throw EQVNException(QVNErrReadPage, "Error reading database file page. Page No: %d, type %d",
                        {Page.PageNo(), Page.PageType()});
}

// ---- physical page operations -------------------------------------------------------

void TQVNDiskPageManager::InternalAddPage(TQVNPage& Page) {
  Page.SetPageNo(FreeSpaceManager().GetPage(-1));
  Page.AllocPageBuffer();
}

void TQVNDiskPageManager::InternalRemovePage(int32_t PageNo) {
  FreeSpaceManager().CheckPageNoForSystemPages(PageNo);
  InternalWritePageState(PageNo, QVNFreedPageState);
  FreeSpaceManager().FreePage(PageNo);
}

bool TQVNDiskPageManager::InternalReadPage(TQVNPage& Page) {
  CheckDatabaseOpened();
  if (Page.PageBuffer() == nullptr) Page.AllocPageBuffer();
  bool read;
  {
    TFileScope scope(*this);
    read = FDatabaseFile->ReadBuffer(Page.Bytes(), PageOffset(Page.PageNo()));
  }
  if (!read) {
    Page.SetState(QVNFreedPageState);
    return false;
  }
  if (FDBHeader.Encrypted && !IsFreeSpacePage(Page.PageNo()) && !IsAlwaysPlainType(Page.PageType())) {
    uint8_t cipher = Page.PageBuffer()[QVNPageCipherypeOffset];
    if (cipher > craSquare ||
        !QVNDecrypt(static_cast<TQVNCryptoAlgorithm>(cipher), Page.Data(), FPassword.Password))
      throw EQVNException(QVNErrDecryptPage, "Decrypt page error. PageNo: %d", {Page.PageNo()});
    if (!FIgnoreCRCErrors && QVNCrc32(Page.Data()) != GetLE32(Page.Bytes(), QVNPageCRC32Offset))
      throw EQVNException(QVNErrPageCRC, "Decrypt page error. Check CRC failed. PageNo: %d", {Page.PageNo()});
  } else if (!FIgnoreCRCErrors && Page.PageBuffer()[QVNPageCRCTypeOffset] == QVNPageCRCTypeData &&
             !IsChangedInPlaceType(Page.PageType()) &&
             QVNCrc32(Page.Data()) != GetLE32(Page.Bytes(), QVNPageCRC32Offset)) {
    throw EQVNException(QVNErrPageChecksum, "Page checksum error. Check CRC failed. PageNo: %d",
                        {Page.PageNo()});
  }
  Page.SetReloaded(true);
  return true;
}

void TQVNDiskPageManager::InternalWritePage(TQVNPage& Page) {
  CheckDatabaseOpened();
  int32_t state = NextState(Page.State());
  // The page is written from a copy: encryption never touches the page in
  // memory, and a failed write leaves it as it was.
  // One buffer per thread, kept: a page-sized allocation per write costs
  // more than the copy itself when the heap gives the memory back each time.
  thread_local std::vector<uint8_t> image;
  image.assign(Page.PageBuffer(), Page.PageBuffer() + FPageSize);
  std::span<uint8_t> bytes(image);
  std::span<uint8_t> data = bytes.subspan(QVNPageHeaderSize);
  PutLEInt32(bytes, QVNPageStateOffset, state);
  bool encrypt = FDBHeader.Encrypted && Page.EncryptionEnabled() && !IsFreeSpacePage(Page.PageNo()) &&
                 !IsAlwaysPlainType(Page.PageType());
  if (!IsChangedInPlaceType(Page.PageType())) {
    PutLE32(bytes, QVNPageCRC32Offset, QVNCrc32(data));
    bytes[QVNPageCRCTypeOffset] = QVNPageCRCTypeData;
  }
  if (encrypt) {
    bytes[QVNPageCipherypeOffset] = FPassword.CryptoAlgorithm;
    // Plain data of an encrypted database must never reach the file.
    if (!QVNEncrypt(FPassword.CryptoAlgorithm, data, FPassword.Password))
      throw EQVNException(QVNErrEncryptPage, "Encrypt page error. PageNo: %d", {Page.PageNo()});
  }
  {
    TFileScope scope(*this);
    FDatabaseFile->WriteBuffer(bytes, PageOffset(Page.PageNo()), QVNErrWritePage);
  }
  // The header in memory matches what was written; the data stays plain.
  std::copy_n(image.begin(), QVNPageHeaderSize, Page.PageBuffer());
}

int32_t TQVNDiskPageManager::InternalReadPageState(int32_t PageNo) {
  CheckDatabaseOpened();
  std::array<uint8_t, 4> state{};
  TFileScope scope(*this);
  if (!FDatabaseFile->ReadBuffer(state, PageOffset(PageNo) + QVNPageStateOffset)) return QVNFreedPageState;
  return GetLEInt32(state, 0);
}

void TQVNDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  CheckDatabaseOpened();
  std::array<uint8_t, 4> state{};
  PutLEInt32(state, 0, PageState);
  TFileScope scope(*this);
  FDatabaseFile->WriteBuffer(state, PageOffset(PageNo) + QVNPageStateOffset, QVNErrWritePageState);
}

// ---- commit ----------------------------------------------------------------------------

void TQVNDiskPageManager::CheckSessionPagesWritable(int32_t SessionID) const {
  for (int32_t i = 0; i < FSharedPages.ItemCount(); ++i) {
    const TQVNPage* page = FSharedPages.Item(i);
    if (page->SessionID() == SessionID && page->UseCount() > 0)
      throw EQVNException(QVNErrSessionPagesNotReleased, "Some session pages not released");
  }
  const TQVNSessionPageInfo* session = FindSession(SessionID);
  for (int32_t i = 0; session && i < session->DirtyPages.ItemCount(); ++i) {
    const TQVNPage* page = session->DirtyPages.Item(i);
    if (!page->IsDirty()) throw EQVNException(QVNErrCommitPageNotDirty, "Invalid page");
    if (page->UseCount() > 0) throw EQVNException(QVNErrCommitPageInUse, "Cannot write used page");
  }
}

void TQVNDiskPageManager::ApplyChanges(int32_t SessionID, bool FlushBuffers) {
  CheckDatabaseOpened();
  const TQVNSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr || (session->DirtyPages.ItemCount() == 0 && session->AddedPageNumbers.empty() &&
                             session->RemovedPageNumbers.empty()))
    return;
  // Whatever can be refused is refused before the header says a write began.
  CheckSessionPagesWritable(SessionID);

  TFileScope scope(*this);
  TQVNDBHeaderLock lock(*this);
  lock.Take(QVNErrDatabaseLockedAtApply);
  ReadDBHeader();
  // A write that did not complete -- this connection's, another's, or one of
  // a process that died -- left pages on disk that may not fit together.
  // Writing "complete" over its mark would make them look sound, so nothing
  // more is written until the file is repaired.
  if (FDBHeader.WriteChangesState != QVNWriteChangesComplete || FWriteChangesFailed)
    throw EQVNException(QVNErrCommitNeedsRepair, "Cannot write changes. Database file needs repair");
  FDBHeader.WriteChangesState = QVNWriteChangesInProgress;
  WriteDBHeader(true);
  try {
    // Every commit orders its writes with two barriers, whatever the caller
    // asked: the mark "in progress" is on the disk before any page, and every
    // page before the mark "complete". Without them the system may write the
    // pages and the marks in any order, and after a power cut the header could
    // say "complete" over torn pages. FlushBuffers adds only the last barrier,
    // which makes the commit itself durable.
    FDatabaseFile->FlushFileBuffers();
    TQVNPageManager::ApplyChanges(SessionID, FlushBuffers);
    FDatabaseFile->FlushFileBuffers();
    FDBHeader.State = NextState(FDBHeader.State);
    FDBHeader.WriteChangesState = QVNWriteChangesComplete;
    WriteDBHeader(false);
    if (FlushBuffers) FDatabaseFile->FlushFileBuffers();
  } catch (...) {
    // Some pages may be on disk and refer to pages this session added or
    // freed: a rollback must not give any page back.
    FWriteChangesFailed = true;
    DiscardSessionPages(SessionID);
    throw;
  }
  lock.Release();
}

}  // namespace qvn
