/*
 * Keeps fixed-size records in a page as an occupancy bitmap followed by equal slots, with every
 * read and write going through the page's data. Adding takes the lowest clear bit and deleting
 * only clears a bit. Navigation, ordinal lookup and counting scan the bitmap, skipping whole bytes
 * where they can. A record's id is the page number with the slot number as item number, so the
 * slot order is the record order on the page.
 */
#include "engine/storage/engines/small_record_page.h"

#include <bit>
#include <cstring>

#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"

namespace qvn {

TQVNSmallRecordPage::TQVNSmallRecordPage(TQVNPage& Page, int32_t RecordBufferSize, int32_t MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
  // The sum is formed in 64 bits so that a large R times W cannot wrap past the check. For R = 100
  // and W = 40, the bitmap takes 13 bytes and the slots need 13 + 4000 = 4013 bytes of page data.
  const bool fits =
      RecordBufferSize > 0 && MaxRecordsOnPage > 0 &&
      static_cast<int64_t>(FRecordDataOffset) + static_cast<int64_t>(MaxRecordsOnPage) * RecordBufferSize <=
          Page.PageDataSize();
  if (!fits) throw EQVNException(QVNErrRecordPageLayout, "Invalid number of records on page");
}

bool TQVNSmallRecordPage::IsSlotOccupied(int32_t Slot) const {
  // Out-of-range slots count as empty, which is how UpdateRecord, DeleteRecord and GetRecordBuffer
  // turn an item number past R into false.
  if (Slot < 0 || Slot >= FMaxRecordsOnPage) return false;
  return (LPage.PageData()[Slot >> 3] >> (Slot & 7)) & 1;
}

int32_t TQVNSmallRecordPage::LowestFreeSlot() const {
  // Full bytes of the occupancy bitmap are passed eight slots at a time.
  const uint8_t* bits = LPage.PageData();
  for (int32_t byte = 0; byte < FRecordDataOffset; ++byte) {
    if (bits[byte] == 0xFF) continue;
    // std::countr_one gives the index of the lowest clear bit, so 0b00000111 gives 3. A clear bit
    // past R in the last byte answers -1: with R = 10 and byte 1 at 0b00000011, slot 10 is beyond
    // the page.
    const int32_t slot = byte * 8 + std::countr_one(bits[byte]);
    return slot < FMaxRecordsOnPage ? slot : -1;
  }
  return -1;
}

// There is no range check here; callers pass a slot already found by LowestFreeSlot or tested by
// IsSlotOccupied.
void TQVNSmallRecordPage::SetSlotOccupied(int32_t Slot, bool Occupied) {
  uint8_t& bits = LPage.PageData()[Slot >> 3];
  const auto mask = static_cast<uint8_t>(1u << (Slot & 7));
  bits = Occupied ? static_cast<uint8_t>(bits | mask) : static_cast<uint8_t>(bits & ~mask);
}

uint8_t* TQVNSmallRecordPage::SlotData(int32_t Slot) const {
  return LPage.PageData() + FRecordDataOffset + static_cast<int64_t>(Slot) * FRecordBufferSize;
}

TQVNPageItemID TQVNSmallRecordPage::IDOfSlot(int32_t Slot) const {
  return TQVNPageItemID{LPage.PageNo(), static_cast<uint16_t>(Slot)};
}

int32_t TQVNSmallRecordPage::NextOccupied(int32_t FromSlot) const {
  for (int32_t slot = FromSlot < 0 ? 0 : FromSlot; slot < FMaxRecordsOnPage; ++slot) {
    // A whole empty byte is passed at once.
    if ((slot & 7) == 0 && LPage.PageData()[slot >> 3] == 0) {
      // Together with the loop's own increment, this lands on the first slot of the next byte.
      slot += 7;
      continue;
    }
    if (IsSlotOccupied(slot)) return slot;
  }
  return -1;
}

int32_t TQVNSmallRecordPage::PriorOccupied(int32_t FromSlot) const {
  // The start is clamped to R - 1 and the walk goes bit by bit toward slot 0; a negative start
  // finds nothing.
  for (int32_t slot = FromSlot >= FMaxRecordsOnPage ? FMaxRecordsOnPage - 1 : FromSlot; slot >= 0; --slot)
    if (IsSlotOccupied(slot)) return slot;
  return -1;
}

void TQVNSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TQVNPageItemID& RecordID) {
  const int32_t slot = LowestFreeSlot();
  if (slot < 0) throw EQVNException(QVNErrRecordPageFull, "Cannot add record to page. Page is full");
  SetSlotOccupied(slot, true);
  // The record is copied in full, W bytes, so the caller's buffer must hold that many.
  std::memcpy(SlotData(slot), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  LPage.SetIsDirty(true);
  RecordID = IDOfSlot(slot);
}

bool TQVNSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, const TQVNPageItemID& RecordID) {
  if (!IsSlotOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(SlotData(RecordID.PageItemNo), RecordBuffer, static_cast<size_t>(FRecordBufferSize));
  LPage.SetIsDirty(true);
  return true;
}

bool TQVNSmallRecordPage::DeleteRecord(const TQVNPageItemID& RecordID) {
  if (!IsSlotOccupied(RecordID.PageItemNo)) return false;
  SetSlotOccupied(RecordID.PageItemNo, false);
  LPage.SetIsDirty(true);
  return true;
}

bool TQVNSmallRecordPage::GetRecordBuffer(const TQVNPageItemID& RecordID, uint8_t* RecordBuffer) const {
  if (!IsSlotOccupied(RecordID.PageItemNo)) return false;
  std::memcpy(RecordBuffer, SlotData(RecordID.PageItemNo), static_cast<size_t>(FRecordBufferSize));
  return true;
}

void TQVNSmallRecordPage::GetFirstRecordID(TQVNPageItemID& RecordID) const {
  const int32_t slot = NextOccupied(0);
  // The message reports the page's record count, which is 0 here because no slot is occupied.
  if (slot < 0)
    throw EQVNException(QVNErrFirstRecordNotFound, "Record not found. PageNo=%d, PageRecordCount=%d",
                        {LPage.PageNo(), GetRecordCount()});
  RecordID = IDOfSlot(slot);
}

void TQVNSmallRecordPage::GetLastRecordID(TQVNPageItemID& RecordID) const {
  const int32_t slot = PriorOccupied(FMaxRecordsOnPage - 1);
  if (slot < 0) throw EQVNException(QVNErrLastRecordNotFound, "Record not found");
  RecordID = IDOfSlot(slot);
}

bool TQVNSmallRecordPage::GetNextRecordID(TQVNPageItemID& RecordID) const {
  const int32_t slot = NextOccupied(static_cast<int32_t>(RecordID.PageItemNo) + 1);
  if (slot < 0) return false;
  RecordID = IDOfSlot(slot);
  return true;
}

bool TQVNSmallRecordPage::GetPriorRecordID(TQVNPageItemID& RecordID) const {
  const int32_t slot = PriorOccupied(static_cast<int32_t>(RecordID.PageItemNo) - 1);
  if (slot < 0) return false;
  RecordID = IDOfSlot(slot);
  return true;
}

void TQVNSmallRecordPage::GetRecordID(int32_t RecNoOnPage, TQVNPageItemID& RecordID) const {
  // A negative ordinal starts from -1 and so raises at once. Otherwise the walk steps forward
  // RecNoOnPage times: with slots 1, 4 and 9 occupied, 2 answers slot 9 and 3 raises.
  int32_t slot = RecNoOnPage < 0 ? -1 : NextOccupied(0);
  for (int32_t n = 0; slot >= 0 && n < RecNoOnPage; ++n) slot = NextOccupied(slot + 1);
  if (slot < 0) throw EQVNException(QVNErrRecordOnPageNotFound, "Record not found");
  RecordID = IDOfSlot(slot);
}

void TQVNSmallRecordPage::GetRecNoOnPage(const TQVNPageItemID& RecordID, int32_t& RecNoOnPage) const {
  // The slot is clamped to R, so an id past the page counts every record.
  const int32_t end = RecordID.PageItemNo < FMaxRecordsOnPage ? RecordID.PageItemNo : FMaxRecordsOnPage;
  const uint8_t* bits = LPage.PageData();
  int32_t count = 0;
  // Whole bytes first, then the bits of the last partial byte.
  for (int32_t i = 0; i < end / 8; ++i) count += std::popcount(bits[i]);
  // The mask keeps the bits below end within their byte. For item 11, byte 0 is counted whole and
  // byte 1 under mask 0b111 (slots 8 to 10); with slots 1, 4 and 9 occupied, the answer is 3.
  if (end % 8 != 0) count += std::popcount(static_cast<uint8_t>(bits[end / 8] & ((1u << (end % 8)) - 1)));
  RecNoOnPage = count;
}

int32_t TQVNSmallRecordPage::GetRecordCount() const {
  int32_t count;
  // Counting up to slot R gives every record, and the mask in GetRecNoOnPage leaves out any bits
  // past R in the last byte.
  GetRecNoOnPage(TQVNPageItemID{LPage.PageNo(), static_cast<uint16_t>(FMaxRecordsOnPage)}, count);
  return count;
}

}  // namespace qvn
