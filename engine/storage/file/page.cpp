#include "engine/storage/file/page.h"

#include <cstring>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/base/memory_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {
namespace {

std::span<uint8_t> HeaderSpan(uint8_t* Buffer) { return {Buffer, QVNPageHeaderSize}; }

}  // namespace

TQVNPage::TQVNPage(TQVNPageManager* PageManager) : LPageManager(PageManager) {}

TQVNPage::~TQVNPage() {
  if (FOwnBuffer && FPageBuffer != nullptr) {
    try {
      QVNMemoryManager().FreeAndNillMem(FPageBuffer);
    } catch (const EQVNException&) {
      // The block is released before a damaged guard is reported; a destructor cannot pass it on.
    }
  }
}

void TQVNPage::SetPageBuffer(uint8_t* Buffer, bool OwnBuffer) {
  if (FOwnBuffer && FPageBuffer != nullptr && FPageBuffer != Buffer)
    QVNMemoryManager().FreeAndNillMem(FPageBuffer);
  FPageBuffer = Buffer;
  FOwnBuffer = OwnBuffer;
}

int32_t TQVNPage::PageBufferSize() const {
  if (FPageBuffer == nullptr) return 0;
  return FOwnBuffer ? QVNMemoryManager().GetMemoryBufferSize(FPageBuffer) : PageSize();
}

uint16_t TQVNPage::PageSize() const { return LPageManager->PageSize(); }
uint16_t TQVNPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }

int32_t TQVNPage::State() const { return GetLEInt32(HeaderSpan(FPageBuffer), QVNPageStateOffset); }
void TQVNPage::SetState(int32_t State) { PutLEInt32(HeaderSpan(FPageBuffer), QVNPageStateOffset, State); }
uint16_t TQVNPage::PageType() const { return GetLE16(HeaderSpan(FPageBuffer), QVNPageTypeOffset); }
void TQVNPage::SetPageType(uint16_t PageType) {
  PutLE16(HeaderSpan(FPageBuffer), QVNPageTypeOffset, PageType);
}
int32_t TQVNPage::NextPageNo() const { return GetLEInt32(HeaderSpan(FPageBuffer), QVNPageNextPageNoOffset); }
void TQVNPage::SetNextPageNo(int32_t NextPageNo) {
  PutLEInt32(HeaderSpan(FPageBuffer), QVNPageNextPageNoOffset, NextPageNo);
}
int32_t TQVNPage::ObjectID() const { return GetLEInt32(HeaderSpan(FPageBuffer), QVNPageObjectIDOffset); }
void TQVNPage::SetObjectID(int32_t ObjectID) {
  PutLEInt32(HeaderSpan(FPageBuffer), QVNPageObjectIDOffset, ObjectID);
}

void TQVNPage::AllocPageBuffer() {
  SetPageBuffer(QVNMemoryManager().AllocMem(PageSize()), true);
  InitHeader();
}

void TQVNPage::InitHeader() {
  if (PageHeaderSize() < QVNPageHeaderSize || FPageBuffer == nullptr) return;
  EncodePageHeader(TQVNDiskPageHeader{},
                   std::span<uint8_t, QVNPageHeaderSize>(FPageBuffer, QVNPageHeaderSize));
}

void TQVNPage::ClearPageBuffer() {
  if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(PageBufferSize()));
}

void TQVNPage::FreeAndNilPageBuffer() {
  if (FOwnBuffer && FPageBuffer != nullptr) QVNMemoryManager().FreeAndNillMem(FPageBuffer);
  FPageBuffer = nullptr;
  FOwnBuffer = true;
}

void TQVNPage::EnlargePageBuffer(int32_t NewSize) {
  if (FPageBuffer == nullptr) throw EQVNException(QVNErrPageBufferNil, "Invalid page buffer. Buffer is Nil");
  if (NewSize < PageSize()) throw EQVNException(QVNErrInvalidPageModification, "Invalid page modification");
  if (FOwnBuffer) {
    QVNMemoryManager().ReallocMemAndClearTail(FPageBuffer, NewSize);
    return;
  }
  uint8_t* owned = QVNMemoryManager().AllocMem(NewSize);
  std::memcpy(owned, FPageBuffer, PageSize());
  FPageBuffer = owned;
  FOwnBuffer = true;
}

void TQVNPage::Synchronize() { LPageManager->SynchronizePage(*this); }

bool TQVNPage::GetTableState(int32_t SessionID, int32_t& TableState) const {
  int64_t slot = static_cast<int64_t>(SessionID) + 2;
  if (slot < 0 || slot >= static_cast<int64_t>(FTableStates.size())) return false;
  const TQVNPageTableStateInfo& info = FTableStates[static_cast<size_t>(slot)];
  if (!info.IsTableStateValueAssigned) return false;
  TableState = info.TableState;
  return true;
}

void TQVNPage::SetTableState(int32_t SessionID, int32_t TableState) {
  int64_t slot = static_cast<int64_t>(SessionID) + 2;
  if (slot < 0) throw EQVNException(QVNErrInvalidSessionID, "Invalid Session ID");
  if (slot >= static_cast<int64_t>(FTableStates.size())) FTableStates.resize(static_cast<size_t>(slot) + 1);
  FTableStates[static_cast<size_t>(slot)] = TQVNPageTableStateInfo{TableState, true};
}

}  // namespace qvn
