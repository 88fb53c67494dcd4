/*
 * Tests the record bitmap, which keeps one bit per record through a TQVNRecordBitNumbering,
 * against a table that numbers records as page times ten plus item. Visible records get record
 * numbers from 1 by their rank among set bits, and lookups run both ways between ids and numbers.
 * FindRecord steps between visible records. An index-based bitmap is emptied by any change. The
 * bitmap counts as outdated until the table state it was built for matches the table's current
 * state.
 */
#include "engine/core/meta/record_bitmap.h"

#include <gtest/gtest.h>

#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {
namespace {

// Numbers records as a disk table does: page number x 10 + item number.
class TTenPerPage : public TQVNRecordBitNumbering {
 public:
  int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) override {
    // The page number is widened before multiplying, so Id(7, 2) gives bit 72 in 64-bit
    // arithmetic.
    return int64_t{RecordID.PageNo} * 10 + RecordID.PageItemNo;
  }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override {
    // This inverts the numbering above: bit 29 gives page 2, item 9.
    return {static_cast<int32_t>(BitNo / 10), static_cast<uint16_t>(BitNo % 10)};
  }
  int64_t IndexPositionToBitNo(int32_t, const TQVNKeyPath&) override { return -1; }
  void BitNoToIndexPosition(int32_t, int64_t, TQVNKeyPath&) override {}
  // The bitmap reads this to decide whether it is outdated, and tests change State to stand for a
  // table change.
  int32_t CurrentTableState() override { return State; }
  int32_t State = 0;
};

TQVNPageItemID Id(int32_t Page, uint16_t Item) { return {Page, Item}; }

TEST(RecordBitmapTest, RecordNumbersAreRanksOfVisibleRecords) {
  TTenPerPage table;
  TQVNRecordBitmap bitmap(&table);
  // Bits 0 to 39 cover pages 0 to 3. The four records shown below are bits 3, 10, 29 and 31.
  bitmap.SetSize(40);
  for (auto id : {Id(0, 3), Id(1, 0), Id(2, 9), Id(3, 1)}) bitmap.ShowRecord(id);
  EXPECT_EQ(bitmap.GetRecordCount(), 4);
  // Bit 3 is the first set bit, so it is number 1. Bit 29 is the third set bit, so it is number 3.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Id(0, 3)), 1);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Id(2, 9)), 3);
  // A hidden record gets the number of the visible one before it; callers test visibility first.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Id(2, 0)), 2);
  EXPECT_FALSE(bitmap.IsRecordVisible(Id(2, 0)));
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Id(9, 0)), -1);  // beyond the bitmap
  EXPECT_FALSE(bitmap.IsRecordVisible(Id(9, 0)));
  EXPECT_EQ(bitmap.GetRecordIDByRecNo(4), Id(3, 1));

  bitmap.HideRecord(Id(1, 0));
  // With bit 10 hidden, only bit 3 comes before bit 29, so its number drops from 3 to 2.
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Id(2, 9)), 2);
  bitmap.ShowRecord(Id(7, 2));  // grows to take it
  // Bit 72 needs 73 bits, so the size grows from 40 to exactly 73.
  EXPECT_EQ(bitmap.Size(), 73);
  EXPECT_EQ(bitmap.GetRecordIDByRecNo(4), Id(7, 2));

  TQVNPageItemID found;
  // With the first flag true, the search starts from the end named by the second flag and ignores
  // the given id: the backward case returns Id(7, 2) from Id(0, 0). With the first flag false, it
  // steps from the given id.
  ASSERT_TRUE(bitmap.FindRecord(true, true, Id(0, 0), found));
  EXPECT_EQ(found, Id(0, 3));
  ASSERT_TRUE(bitmap.FindRecord(false, true, Id(0, 3), found));
  EXPECT_EQ(found, Id(2, 9));
  ASSERT_TRUE(bitmap.FindRecord(true, false, Id(0, 0), found));
  EXPECT_EQ(found, Id(7, 2));
  // No visible bit comes before bit 3, so the backward step fails.
  EXPECT_FALSE(bitmap.FindRecord(false, false, Id(0, 3), found));
}

TEST(RecordBitmapTest, ChangesClearAnIndexBasedBitmapAndOutdateByTableState) {
  TTenPerPage table;
  TQVNRecordBitmap bitmap(&table);
  EXPECT_TRUE(bitmap.Outdated());  // built for no state yet
  bitmap.SetTableState(0);
  EXPECT_FALSE(bitmap.Outdated());
  table.State = 1;
  EXPECT_TRUE(bitmap.Outdated());

  // For an index-based bitmap, hiding a single record deactivates it and empties it instead of
  // clearing one bit.
  bitmap.SetIndexBased(true);
  bitmap.SetActive(true);
  bitmap.SetSize(10);
  bitmap.SetAllBits();
  bitmap.HideRecord(Id(0, 1));
  EXPECT_FALSE(bitmap.Active());
  EXPECT_EQ(bitmap.Size(), 0);
}

TEST(RecordBitmapTest, RequiresATable) {
  try {
    TQVNRecordBitmap bitmap(nullptr);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrNilObject);
  }
}

}  // namespace
}  // namespace qvn
