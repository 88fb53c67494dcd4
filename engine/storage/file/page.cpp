/*
 * Implements a page's buffer ownership, its header fields and its per-session table States.
 * FPageBuffer always points at the buffer in use, either borrowed from a caller or the block held
 * by FOwnedBuffer, and only FOwnedBuffer ever frees memory. Header fields are read and written
 * little-endian at fixed offsets in the first QVNPageHeaderSize bytes. Page and header sizes come
 * from the page manager, so its sizes must be set before a buffer is allocated.
 */
#include "engine/storage/file/page.h"

#include <cstring>
#include <utility>

#include "engine/base/memory_manager.h"
#include "engine/base/scope_guard.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {
namespace {

// There is no null check here, so every header accessor needs a buffer attached first.
std::span<uint8_t> HeaderSpan(uint8_t* Buffer) { return {Buffer, QVNPageHeaderSize}; }

}  // namespace

TQVNPage::TQVNPage(TQVNPageManager* PageManager) : LPageManager(PageManager) {}

void TQVNPage::FreeOwnedBuffer() {
  FPageBuffer = nullptr;
  FOwnedBuffer.Free();
}

void TQVNPage::SetPageBuffer(uint8_t* Buffer) {
  // Passing the current pointer again leaves it in place instead of freeing it under the page.
  if (FPageBuffer != Buffer) FreeOwnedBuffer();
  FPageBuffer = Buffer;
  FOwnBuffer = false;
}

void TQVNPage::SetPageBuffer(TQVNMemoryBuffer Buffer) {
  // After the move, FPageBuffer is re-read from FOwnedBuffer so the two always name the same
  // block.
  if (FPageBuffer != Buffer.Data()) FreeOwnedBuffer();
  FOwnedBuffer = std::move(Buffer);
  FPageBuffer = FOwnedBuffer.Data();
  FOwnBuffer = true;
}

int32_t TQVNPage::PageBufferSize() const {
  if (FPageBuffer == nullptr) return 0;
  // A borrowed buffer's real length is unknown, so PageSize is reported for it; an owned one may
  // have been enlarged past PageSize.
  return FOwnBuffer ? FOwnedBuffer.Size() : PageSize();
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
  SetPageBuffer(TQVNMemoryBuffer(PageSize()));
  InitHeader();
}

void TQVNPage::InitHeader() {
  // Pages whose manager uses a shorter header (such as 0) have no disk header to initialise.
  if (PageHeaderSize() < QVNPageHeaderSize || FPageBuffer == nullptr) return;
  EncodePageHeader(TQVNDiskPageHeader{},
                   std::span<uint8_t, QVNPageHeaderSize>(FPageBuffer, QVNPageHeaderSize));
}

void TQVNPage::ClearPageBuffer() {
  if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(PageBufferSize()));
}

void TQVNPage::FreeAndNilPageBuffer() {
  FreeOwnedBuffer();
  // The flag is restored to its default, so a later SetPageBuffer starts from a known state.
  FOwnBuffer = true;
}

void TQVNPage::EnlargePageBuffer(int32_t NewSize) {
  if (FPageBuffer == nullptr) throw EQVNException(QVNErrPageBufferNil, "Invalid page buffer. Buffer is Nil");
  if (NewSize < PageSize()) throw EQVNException(QVNErrInvalidPageModification, "Invalid page modification");
  if (FOwnBuffer) {
    // The holder keeps the grown block even when freeing the old one reports
    // an overrun, so the page follows it on every path.
    TQVNScopeGuard follow([this] { FPageBuffer = FOwnedBuffer.Data(); });
    FOwnedBuffer.Resize(NewSize, true);
    return;
  }
  // A borrowed buffer stays with its lender: only PageSize bytes are copied, so with PageSize 4096
  // and NewSize 8192, bytes 4096 to 8191 are new.
  TQVNMemoryBuffer owned(NewSize);
  std::memcpy(owned.Data(), FPageBuffer, PageSize());
  SetPageBuffer(std::move(owned));
}

void TQVNPage::Synchronize() { LPageManager->SynchronizePage(*this); }

bool TQVNPage::GetTableState(int32_t SessionID, int32_t& TableState) const {
  int32_t tableID;
  return GetTableState(SessionID, TableState, tableID);
}

bool TQVNPage::GetTableState(int32_t SessionID, int32_t& TableState, int32_t& TableID) const {
  // The slot is widened to 64 bits so the +2 cannot overflow. The system session -2 maps to slot
  // 0, -1 to slot 1 and connection 0 to slot 2.
  int64_t slot = static_cast<int64_t>(SessionID) + 2;
  if (slot < 0 || slot >= static_cast<int64_t>(FTableStates.size())) return false;
  const TQVNPageTableStateInfo& info = FTableStates[static_cast<size_t>(slot)];
  // Slots created by a resize for a higher session stay unassigned until set.
  if (!info.IsTableStateValueAssigned) return false;
  TableState = info.TableState;
  TableID = info.TableID;
  return true;
}

void TQVNPage::SetTableState(int32_t SessionID, int32_t TableState, int32_t TableID) {
  int64_t slot = static_cast<int64_t>(SessionID) + 2;
  if (slot < 0) throw EQVNException(QVNErrInvalidSessionID, "Invalid Session ID");
  // Growing adds default entries, which are marked unassigned, for every slot in between.
  if (slot >= static_cast<int64_t>(FTableStates.size())) FTableStates.resize(static_cast<size_t>(slot) + 1);
  FTableStates[static_cast<size_t>(slot)] = TQVNPageTableStateInfo{TableState, true, TableID};
}

}  // namespace qvn
