/*
 * Checks the in-memory record manager, where a record's slot is its PageNo and PageItemNo stays 0.
 * TTable wraps a manager of 8-byte records and tags every record with its slot number, so any read
 * can check that it got the right record. The tests cover slot numbering as records are added and
 * deleted, 1-based record numbers that skip deleted slots, navigation over deleted slots,
 * approximate record numbers, and a random run compared against a sorted list of live slots.
 */
#include "engine/storage/engines/memory_record_manager.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/storage/engines/engines_errors.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

constexpr int32_t kSize = 8;

// A record whose bytes all carry Tag, so a read shows which record came back.
std::vector<uint8_t> Rec(uint8_t Tag) { return std::vector<uint8_t>(kSize, Tag); }

struct TTable {
  // Record size 8 and a step of 4, which the first test grows past.
  TQVNMemoryRecordManager M{kSize, 4};
  // Receives the bytes of each record read through Step.
  std::vector<uint8_t> Out = std::vector<uint8_t>(kSize);

  int32_t Add(uint8_t Tag) {
    TQVNPageItemID id;
    EXPECT_TRUE(M.AddRecord(0, Rec(Tag).data(), id));
    // Every record sits at item 0, so PageNo alone names the slot.
    EXPECT_EQ(id.PageItemNo, 0);
    return id.PageNo;
  }
  // Returns false for a slot already deleted or past the last one.
  bool Delete(int32_t Slot) { return M.DeleteRecord(0, TQVNPageItemID{Slot, 0}); }
  // One navigation step: the result and the slot found (-1 unless grrOK).
  std::pair<TQVNGetRecordResult, int32_t> Step(TQVNGetRecordMode Mode, int32_t From, bool First = false,
                                               bool Last = false) {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = Mode;
    nav.RecordID = TQVNPageItemID{From, 0};
    nav.RecordBuffer = Out.data();
    nav.FirstPosition = First;
    nav.LastPosition = Last;
    M.GetRecordBuffer(0, nav);
    if (nav.GetRecordResult != grrOK) return {nav.GetRecordResult, -1};
    // Every caller here adds Rec(tag) at slot tag, so a correct read fills Out with the slot
    // number in every byte.
    EXPECT_EQ(Out, Rec(static_cast<uint8_t>(nav.RecordID.PageNo))) << "slot " << nav.RecordID.PageNo;
    return {grrOK, nav.RecordID.PageNo};
  }
  int32_t SlotOfRecNo(int64_t RecNo) {
    TQVNPageItemID id;
    // RecNo is 1-based and counts only live slots; -1 means no record has that number.
    return M.GetRecordIDByRecNo(RecNo, id) ? id.PageNo : -1;
  }
};

TEST(MemoryRecordManager, ARecordSizeOfZeroIsRefused) {
  test::ExpectCode([] { TQVNMemoryRecordManager m(0, 10); }, QVNErrMemoryInvalidRecordSize,
                   "Invalid record size = 0");
}

TEST(MemoryRecordManager, DeletingTheFirstAndAMiddleRecordKeepsNumbersAndAppends) {
  TTable t;
  for (uint8_t i = 0; i < 10; ++i) EXPECT_EQ(t.Add(i), i);  // grows past the step of 4 twice
  EXPECT_TRUE(t.M.NoRecordsDeleted());
  // With no deletes, RecNo 6 is slot 5.
  EXPECT_EQ(t.SlotOfRecNo(6), 5);
  EXPECT_TRUE(t.Delete(0));
  EXPECT_TRUE(t.Delete(5));
  EXPECT_FALSE(t.Delete(5));   // already deleted
  EXPECT_FALSE(t.Delete(10));  // beyond the last
  EXPECT_EQ(t.M.FirstRecordID(), 1);
  EXPECT_EQ(t.M.RecordCount(), 8);
  // Live slots are now 1 2 3 4 6 7 8 9, so RecNo 5 is slot 6 and RecNo 9 is past the eight live
  // records.
  EXPECT_EQ(t.SlotOfRecNo(5), 6);
  EXPECT_EQ(t.M.GetRecNoByRecordID(TQVNPageItemID{6, 0}), 5);
  EXPECT_EQ(t.SlotOfRecNo(9), -1);
  EXPECT_EQ(t.Add(10), 10);  // deleted slots are not reused
  EXPECT_EQ(t.M.LastRecordID(), 10);
  // Updates reach only slots inside first..last.
  EXPECT_TRUE(t.M.UpdateRecord(0, Rec(3).data(), TQVNPageItemID{3, 0}));
  // Slot 0 is deleted and below FirstRecordID, and slot 11 is past LastRecordID, so both updates
  // fail.
  EXPECT_FALSE(t.M.UpdateRecord(0, Rec(0).data(), TQVNPageItemID{0, 0}));
  EXPECT_FALSE(t.M.UpdateRecord(0, Rec(0).data(), TQVNPageItemID{11, 0}));
}

TEST(MemoryRecordManager, DeletingEveryRecordStartsAgainAtZero) {
  TTable t;
  for (uint8_t i = 0; i < 6; ++i) t.Add(i);
  for (int32_t s : {5, 0, 3, 1, 4, 2}) EXPECT_TRUE(t.Delete(s)) << s;
  EXPECT_EQ(t.M.RecordCount(), 0);
  // grmNext from FirstPosition on an empty manager gives EOF.
  EXPECT_EQ(t.Step(grmNext, 0, true).first, grrEOF);
  // With none live, numbering starts again at 0 instead of following the old last slot 5.
  EXPECT_EQ(t.Add(0), 0);
  EXPECT_EQ(t.Add(1), 1);
  EXPECT_EQ(t.SlotOfRecNo(2), 1);
  // grmPrior from LastPosition lands on the last record, slot 1, and a further grmNext finds
  // nothing.
  EXPECT_EQ(t.Step(grmPrior, 0, false, true), std::make_pair(grrOK, 1));
  EXPECT_EQ(t.Step(grmNext, 1).first, grrEOF);
  // Empty also starts numbering again at 0.
  t.M.Empty(0);
  EXPECT_EQ(t.M.RecordCount(), 0);
  EXPECT_EQ(t.Add(7), 0);
}

TEST(MemoryRecordManager, NavigationStepsOverDeletedSlots) {
  TTable t;
  for (uint8_t i = 0; i < 8; ++i) t.Add(i);
  for (int32_t s : {0, 2, 3, 7}) t.Delete(s);  // live: 1 4 5 6
  EXPECT_EQ(t.M.LastRecordID(), 6);
  struct TCase {
    TQVNGetRecordMode Mode;
    int32_t From;
    bool First, Last;
    TQVNGetRecordResult Result;
    int32_t Slot;
  } cases[] = {
      {grmNext, 0, true, false, grrOK, 1},          {grmPrior, 0, true, false, grrBOF, -1},
      {grmNext, 0, false, true, grrEOF, -1},        {grmPrior, 0, false, true, grrOK, 6},
      {grmNext, 1, false, false, grrOK, 4},         {grmPrior, 4, false, false, grrOK, 1},
      {grmPrior, 1, false, false, grrBOF, -1},      {grmNext, 6, false, false, grrEOF, -1},
      {grmNext, 2, false, false, grrOK, 4},         {grmPrior, 100, false, false, grrOK, 6},
      {grmNext, -5, false, false, grrOK, 1},        {grmCurrent, 5, false, false, grrOK, 5},
      {grmCurrent, 3, false, false, grrError, -1},  {grmCurrent, 7, false, false, grrError, -1},
      {grmCurrent, -1, false, false, grrError, -1},
  };
  for (const TCase& c : cases) {
    // Each row starts from its own RecordID: from the deleted slot 2, or from 100 and -5 outside
    // first..last, grmNext and grmPrior still step to the nearest live slot in their direction,
    // while grmCurrent on a deleted or out-of-range slot is an error.
    auto [result, slot] = t.Step(c.Mode, c.From, c.First, c.Last);
    EXPECT_EQ(result, c.Result) << int(c.Mode) << " from " << c.From;
    EXPECT_EQ(slot, c.Slot) << int(c.Mode) << " from " << c.From;
  }
  // A read without a buffer to copy into is an error of the engine.
  TQVNNavigationInfo nav;
  // Slot 4 is live, so the error comes from the buffer that was never set.
  nav.RecordID = TQVNPageItemID{4, 0};
  test::ExpectCode([&] { t.M.GetRecordBuffer(0, nav); }, QVNErrMemoryRetrieveRecord,
                   "Error retrieving record");
}

TEST(MemoryRecordManager, ApproximateRecNoAndCompare) {
  TTable t;
  // -1 both for an empty manager and, further down, for a slot below the first.
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{0, 0}), -1);
  t.Add(0);
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{0, 0}), 1);
  for (uint8_t i = 1; i < 5; ++i) t.Add(i);
  t.Delete(0);  // first 1, last 4, count 4
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{0, 0}), -1);
  // (2 - 1) / 4 * 3 = 0.75 -> 1; (3 - 1) / 4 * 3 = 1.5 -> 2 (half to even); (4 - 1) / 4 * 3 = 2.25 -> 2.
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{2, 0}), 2);
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{3, 0}), 3);
  EXPECT_EQ(t.M.GetApproximateRecNo(0, TQVNPageItemID{4, 0}), 3);
  // Only PageNo is compared: PageItemNo 5 against 0 still counts as equal.
  EXPECT_EQ(t.M.CompareRecordID(TQVNPageItemID{2, 5}, TQVNPageItemID{2, 0}), 0);
  EXPECT_EQ(t.M.CompareRecordID(TQVNPageItemID{1, 0}, TQVNPageItemID{2, 0}), -1);
  EXPECT_EQ(t.M.CompareRecordID(TQVNPageItemID{3, 0}, TQVNPageItemID{2, 0}), 1);
}

// Record numbers, navigation and first/last against a plain model of live
// slots under random inserts and deletes (including emptying by deletes).
TEST(MemoryRecordManager, RecordNumbersFollowAModel) {
  // A fixed seed keeps the run repeatable.
  std::mt19937 rng(16);
  TQVNMemoryRecordManager m(kSize, 7);
  std::vector<int32_t> live;
  std::vector<uint8_t> out(kSize);
  for (int round = 0; round < 3000; ++round) {
    // Always adds when nothing is live, otherwise in about 55 of 100 rounds.
    const bool add = live.empty() || rng() % 100 < 55;
    if (add) {
      TQVNPageItemID id;
      // A new slot follows the highest live one, or is 0 when none is live, matching the emptying
      // test above.
      const int32_t expected = live.empty() ? 0 : live.back() + 1;
      ASSERT_TRUE(m.AddRecord(0, Rec(static_cast<uint8_t>(expected)).data(), id));
      ASSERT_EQ(id.PageNo, expected);
      live.push_back(expected);
    } else {
      const size_t k = rng() % live.size();
      ASSERT_TRUE(m.DeleteRecord(0, TQVNPageItemID{live[k], 0}));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
    ASSERT_EQ(m.RecordCount(), static_cast<int64_t>(live.size()));
    // The full checks run only every seventh round and never when empty, since they read
    // live.front() and live.back().
    if (live.empty() || round % 7 != 0) continue;
    ASSERT_EQ(m.FirstRecordID(), live.front());
    ASSERT_EQ(m.LastRecordID(), live.back());
    for (size_t n = 0; n < live.size(); ++n) {
      TQVNPageItemID id;
      // RecNo n + 1 must map to the n-th live slot and back again.
      ASSERT_TRUE(m.GetRecordIDByRecNo(static_cast<int64_t>(n) + 1, id));
      ASSERT_EQ(id.PageNo, live[n]) << "RecNo " << n + 1;
      ASSERT_EQ(m.GetRecNoByRecordID(id), static_cast<int64_t>(n) + 1);
    }
    // A walk in physical order visits exactly the live slots.
    TQVNNavigationInfo nav;
    nav.RecordBuffer = out.data();
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    std::vector<int32_t> seen;
    // After each call RecordID holds the slot just read, and FirstPosition is cleared after the
    // first, so every later call moves one live slot on.
    for (m.GetRecordBuffer(0, nav); nav.GetRecordResult == grrOK; m.GetRecordBuffer(0, nav)) {
      seen.push_back(nav.RecordID.PageNo);
      nav.FirstPosition = false;
    }
    ASSERT_EQ(nav.GetRecordResult, grrEOF);
    ASSERT_EQ(seen, live);
  }
}

}  // namespace
}  // namespace qvn
