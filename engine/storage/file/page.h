#pragma once
// One page in memory, owned by the list of its page manager that holds it.
//
// The buffer is PageSize bytes from the engine memory manager: the page header
// (PageHeaderSize bytes; 40 for database files, possibly 0 for pages that never
// reach a file) followed by the page data. The header accessors below read and
// write the fields of a 40-byte disk page header in place; they must not be
// used when the owner's header size is 0.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/base/memory_manager.h"

namespace qvn {

class TQVNPageManager;
class TQVNSortedPageList;

// The table State at which a cached page was last found valid by one session.
struct TQVNPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
  // The table whose State it is (-1 when not given): each table counts its
  // own States, so an equal State of another table proves nothing.
  int32_t TableID = -1;
};

class TQVNPage {
 public:
  explicit TQVNPage(TQVNPageManager* PageManager);
  TQVNPage(const TQVNPage&) = delete;
  TQVNPage& operator=(const TQVNPage&) = delete;

  TQVNPageManager* PageManager() const { return LPageManager; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t PageNo) { FPageNo = PageNo; }

  uint8_t* PageBuffer() const { return FPageBuffer; }
  bool OwnBuffer() const { return FOwnBuffer; }
  // Lets the page use a buffer it does not own (at least PageSize bytes). A
  // buffer the page owned is freed first ("Memory overrun detected" when its
  // tail was damaged).
  void SetPageBuffer(uint8_t* Buffer);
  // Hands the page a buffer of its own (at least PageSize bytes), freeing the
  // one it owned as above.
  void SetPageBuffer(TQVNMemoryBuffer Buffer);
  // The allocated length of the buffer (PageSize unless enlarged).
  int32_t PageBufferSize() const;

  uint16_t PageSize() const;
  uint16_t PageHeaderSize() const;
  uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }
  int32_t PageDataSize() const { return PageSize() - PageHeaderSize(); }
  std::span<uint8_t> Bytes() const { return {FPageBuffer, PageSize()}; }
  std::span<uint8_t> Data() const { return {PageData(), static_cast<size_t>(PageDataSize())}; }

  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Dirty) { FIsDirty = Dirty; }
  int32_t UseCount() const { return FUseCount; }
  TQVNSortedPageList* ParentList() const { return FParentList; }
  void SetParentList(TQVNSortedPageList* List) { FParentList = List; }
  int32_t SessionID() const { return FSessionID; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool Reloaded) { FReloaded = Reloaded; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool Enabled) { FEncryptionEnabled = Enabled; }

  // Header fields of a disk page, read and written in the buffer.
  int32_t State() const;
  void SetState(int32_t State);
  uint16_t PageType() const;
  void SetPageType(uint16_t PageType);
  int32_t NextPageNo() const;
  void SetNextPageNo(int32_t NextPageNo);
  int32_t ObjectID() const;
  void SetObjectID(int32_t ObjectID);

  // A zeroed buffer of PageSize bytes with an initialised header.
  void AllocPageBuffer();
  // The header of a fresh page: signature, State 0, type 0, no next page,
  // CRC and type bytes 0, ObjectID -1, RecordID (-1, 0).
  void InitHeader();
  void ClearPageBuffer();
  // Frees an owned buffer ("Memory overrun detected" when its tail was
  // damaged) and forgets a borrowed one.
  void FreeAndNilPageBuffer();
  // Grows the buffer to NewSize bytes (an unowned buffer is copied into an
  // owned one). "Invalid page modification" below PageSize.
  void EnlargePageBuffer(int32_t NewSize);
  // Brings a cached page up to date with the file (multi-user databases).
  void Synchronize();

  // The table State recorded for a session; false when none was.
  bool GetTableState(int32_t SessionID, int32_t& TableState) const;
  // The same with the table it was recorded for.
  bool GetTableState(int32_t SessionID, int32_t& TableState, int32_t& TableID) const;
  void SetTableState(int32_t SessionID, int32_t TableState, int32_t TableID = -1);

 private:
  friend class TQVNPageManager;
  friend class TQVNSortedPageList;

  TQVNPageManager* LPageManager;
  // Frees the owned buffer now, reporting a damaged tail; the page holds no
  // buffer afterwards, whatever the outcome.
  void FreeOwnedBuffer();

  int32_t FPageNo = -1;
  // The buffer in use: FOwnedBuffer's block when FOwnBuffer, else one lent by
  // the caller. Only FOwnedBuffer frees a block, also on destruction.
  uint8_t* FPageBuffer = nullptr;
  TQVNMemoryBuffer FOwnedBuffer;
  bool FOwnBuffer = true;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TQVNSortedPageList* FParentList = nullptr;
  int32_t FSessionID = -1;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  std::vector<TQVNPageTableStateInfo> FTableStates;  // index SessionID + 2
  // The holding list's use stamp: kept here so that putting a page back
  // stamps it without searching the list.
  int64_t FLRUStamp = 0;
  // Read from storage for a walk through many pages and not yet put back.
  bool FReadForWalk = false;
};

// The base of objects that interpret a page's data (B-tree pages build on it).
class TQVNPageController {
 public:
  explicit TQVNPageController(TQVNPage* Page = nullptr) : LPage(Page) {}
  virtual ~TQVNPageController() = default;

  TQVNPage* Page() const { return LPage; }
  void SetPage(TQVNPage* Page) { LPage = Page; }
  int32_t PageNo() const { return LPage->PageNo(); }
  uint16_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool Dirty) { LPage->SetIsDirty(Dirty); }
  int32_t UseCount() const { return LPage->UseCount(); }
  TQVNPageManager* PageManager() const { return LPage->PageManager(); }
  uint8_t* PageData() const { return LPage->PageData(); }
  int32_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

 protected:
  TQVNPage* LPage;
};

}  // namespace qvn
