/*
 * Tests a page view that keeps fixed-width records in numbered slots behind an occupancy bitmap at
 * the start of the page, where slot n is bit n % 8 of byte n / 8. The fixture takes one page from
 * a test page manager in SetUp and puts it back in TearDown, and each test lays a view over that
 * page. Tests write bitmap and record bytes straight into the page data and check that the view
 * finds them, then cover adding into the lowest free slot, deletes and updates, ordinals and steps
 * across empty slots, and which layouts are accepted.
 */
#include "engine/storage/engines/small_record_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/engines/engines_errors.h"
#include "tests/support/expect_code.h"
#include "tests/support/memory_page_manager.h"

namespace qvn {
namespace {

using test::ExpectCode;

// 100-byte records on 4096-byte pages: 40 slots behind a 5-byte bitmap.
struct TSmallRecordPageTest : ::testing::Test {
  // 40 slots need 5 bitmap bytes, so data runs from byte 5 to 4005.
  static constexpr int32_t W = 100;
  static constexpr int32_t R = 40;
  test::TMemoryPageManager FPM{4096};
  TQVNPage* FPage = nullptr;

  void SetUp() override { FPage = FPM.AddPage(0, ptTableRecord); }
  void TearDown() override { FPM.PutPage(FPage); }

  static std::vector<uint8_t> Record(uint8_t Fill) { return std::vector<uint8_t>(W, Fill); }
  // The slot index is 16 bits, so 65535 is the largest that can be named.
  TQVNPageItemID Slot(int32_t N) const { return TQVNPageItemID{FPage->PageNo(), static_cast<uint16_t>(N)}; }
  // Adds records filled with 1, 2, ... until Count are on the page.
  void Fill(TQVNSmallRecordPage& View, int32_t Count) {
    while (View.GetRecordCount() < Count) {
      TQVNPageItemID id;
      View.AddRecord(Record(static_cast<uint8_t>(View.GetRecordCount() + 1)).data(), id);
    }
  }
};

TEST_F(TSmallRecordPageTest, SlotsAndBitmapLieWhereTheFileFormatPutsThem) {
  TQVNSmallRecordPage view(*FPage, W, R);
  EXPECT_EQ(view.RecordDataOffset(), 5);
  FPage->SetIsDirty(false);
  Fill(view, 10);
  EXPECT_TRUE(FPage->IsDirty());
  EXPECT_EQ(FPage->PageData()[0], 0xFF);
  // Ten records set bits 0 to 7 of byte 0 and bits 0 and 1 of byte 1.
  EXPECT_EQ(FPage->PageData()[1], 0x03);
  // Slot 9 (record 10) at 5 + 9 * 100.
  EXPECT_EQ(FPage->PageData()[5 + 9 * W], 10);
  EXPECT_EQ(FPage->PageData()[5 + 9 * W + W - 1], 10);

  // A record put in by hand is found.
  FPage->PageData()[4] = 0x80;  // slot 39
  std::fill_n(FPage->PageData() + 5 + 39 * W, W, 0x77);
  TQVNPageItemID last;
  view.GetLastRecordID(last);
  EXPECT_EQ(last, Slot(39));
  std::vector<uint8_t> out(W);
  EXPECT_TRUE(view.GetRecordBuffer(last, out.data()));
  EXPECT_EQ(out, Record(0x77));
}

TEST_F(TSmallRecordPageTest, AddTakesTheLowestFreeSlotAndAFullPageIsRefused) {
  TQVNSmallRecordPage view(*FPage, W, R);
  Fill(view, 5);
  EXPECT_TRUE(view.DeleteRecord(Slot(3)));
  EXPECT_TRUE(view.DeleteRecord(Slot(1)));
  // Deleting an empty slot reports false.
  EXPECT_FALSE(view.DeleteRecord(Slot(1)));
  TQVNPageItemID id;
  view.AddRecord(Record(0xAB).data(), id);
  EXPECT_EQ(id, Slot(1));
  view.AddRecord(Record(0xAC).data(), id);
  EXPECT_EQ(id, Slot(3));
  Fill(view, R);
  ExpectCode([&] { view.AddRecord(Record(0).data(), id); }, QVNErrRecordPageFull,
             "Cannot add record to page. Page is full");
  EXPECT_EQ(view.GetRecordCount(), R);
  // A slot freed behind full bytes of the bitmap is found past them.
  EXPECT_TRUE(view.DeleteRecord(Slot(17)));
  view.AddRecord(Record(0xAD).data(), id);
  EXPECT_EQ(id, Slot(17));
  // With 37 slots, the bits of the bitmap's last byte past slot 36 never count.
  TQVNSmallRecordPage shorter(*FPage, W, 37);
  EXPECT_EQ(shorter.GetRecordCount(), 37);
  TQVNPageItemID last;
  shorter.GetLastRecordID(last);
  EXPECT_EQ(last, Slot(36));
  ExpectCode([&] { shorter.AddRecord(Record(0).data(), id); }, QVNErrRecordPageFull,
             "Cannot add record to page. Page is full");
}

TEST_F(TSmallRecordPageTest, EmptySlotsAreNeitherReadNorChanged) {
  TQVNSmallRecordPage view(*FPage, W, R);
  Fill(view, 3);
  std::vector<uint8_t> out(W);
  EXPECT_TRUE(view.UpdateRecord(Record(0x55).data(), Slot(2)));
  EXPECT_TRUE(view.GetRecordBuffer(Slot(2), out.data()));
  EXPECT_EQ(out, Record(0x55));
  EXPECT_TRUE(view.DeleteRecord(Slot(2)));
  EXPECT_FALSE(view.GetRecordBuffer(Slot(2), out.data()));
  EXPECT_FALSE(view.UpdateRecord(Record(1).data(), Slot(2)));
  // The freed bytes stay where they were.
  EXPECT_EQ(FPage->PageData()[5 + 2 * W], 0x55);
  // 40 is just past the last slot and 65535 the largest slot index.
  for (int32_t outside : {R, R + 1, 65535}) {
    EXPECT_FALSE(view.GetRecordBuffer(Slot(outside), out.data()));
    EXPECT_FALSE(view.UpdateRecord(Record(1).data(), Slot(outside)));
    EXPECT_FALSE(view.DeleteRecord(Slot(outside)));
  }
}

TEST_F(TSmallRecordPageTest, OrdinalsAndStepsSkipEmptySlots) {
  TQVNSmallRecordPage view(*FPage, W, R);
  Fill(view, 5);
  view.DeleteRecord(Slot(2));
  view.DeleteRecord(Slot(3));
  int32_t recNo = -1;
  // Ordinals on the page count live slots from 0: with 2 and 3 empty, slots 0, 1, 4 are ordinals
  // 0, 1, 2.
  view.GetRecNoOnPage(Slot(4), recNo);
  EXPECT_EQ(recNo, 2);
  view.GetRecNoOnPage(Slot(0), recNo);
  EXPECT_EQ(recNo, 0);
  TQVNPageItemID id;
  view.GetRecordID(2, id);
  EXPECT_EQ(id, Slot(4));
  ExpectCode([&] { view.GetRecordID(3, id); }, QVNErrRecordOnPageNotFound, "Record not found");
  ExpectCode([&] { view.GetRecordID(-1, id); }, QVNErrRecordOnPageNotFound, "Record not found");

  id = Slot(1);
  EXPECT_TRUE(view.GetNextRecordID(id));
  EXPECT_EQ(id, Slot(4));
  EXPECT_FALSE(view.GetNextRecordID(id));
  EXPECT_TRUE(view.GetPriorRecordID(id));
  EXPECT_EQ(id, Slot(1));
  EXPECT_TRUE(view.GetPriorRecordID(id));
  EXPECT_EQ(id, Slot(0));
  EXPECT_FALSE(view.GetPriorRecordID(id));
  // Steps start from empty slots too (a deleted current record).
  id = Slot(2);
  EXPECT_TRUE(view.GetNextRecordID(id));
  EXPECT_EQ(id, Slot(4));
  // Slots beyond the bitmap's 16 (two whole empty bytes) are reached.
  view.DeleteRecord(Slot(4));
  FPage->PageData()[3] = 0x04;  // slot 26
  id = Slot(1);
  EXPECT_TRUE(view.GetNextRecordID(id));
  EXPECT_EQ(id, Slot(26));
}

TEST_F(TSmallRecordPageTest, AnEmptyPageHasNoFirstOrLastRecordAndALayoutMustFit) {
  TQVNSmallRecordPage view(*FPage, W, R);
  TQVNPageItemID id;
  const std::string first =
      "Record not found. PageNo=" + std::to_string(FPage->PageNo()) + ", PageRecordCount=0";
  ExpectCode([&] { view.GetFirstRecordID(id); }, QVNErrFirstRecordNotFound, first);
  ExpectCode([&] { view.GetLastRecordID(id); }, QVNErrLastRecordNotFound, "Record not found");

  // 4056 data bytes: 1 slot of 4055 bytes needs one bitmap byte more.
  EXPECT_NO_THROW(TQVNSmallRecordPage(*FPage, 4055, 1));
  for (auto [size, count] : {std::pair{4056, 1}, std::pair{100, 41}, std::pair{0, 1}, std::pair{100, 0}})
    ExpectCode([&] { TQVNSmallRecordPage(*FPage, size, count); }, QVNErrRecordPageLayout,
               "Invalid number of records on page");
}

}  // namespace
}  // namespace qvn
