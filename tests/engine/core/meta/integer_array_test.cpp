/*
 * Tests TQVNIntegerArray: how its allocation grows and shrinks, and how Insert, Delete, Item and
 * IndexOf treat indexes, plus CopyTo and MoveTo. Tests TQVNSortedStringPtrArray's ownership of its
 * items, using TCounted objects that count themselves in a shared integer.
 */
#include "engine/core/meta/integer_array.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/core/meta/sorted_string_ptr_array.h"

namespace qvn {
namespace {

TEST(TQVNIntegerArray, AllocationGrowsInDoublingStepsUpToTheCap) {
  TQVNIntegerArray a(0, 64, 4);
  std::vector<int32_t> allocations;
  for (int32_t i = 0; i < 300; ++i) {
    int32_t before = a.AllocItemCount();
    a.Append(i);
    if (a.AllocItemCount() != before) allocations.push_back(a.AllocItemCount() - before);
  }
  // The cumulative capacity runs 8, 24, 56, 120, 184, 248, 312. Steps double until they reach 64,
  // then stay at 64, and seven allocations cover 300 items.
  std::vector<int32_t> expected = {8, 16, 32, 64, 64, 64, 64};
  EXPECT_EQ(allocations, expected);
  EXPECT_EQ(a.ItemCount(), 300);
  EXPECT_EQ(a[299], 299);
}

TEST(TQVNIntegerArray, GrowthBeyondOneStepAllocatesExactlyAndShrinkReleases) {
  TQVNIntegerArray a(0, 64, 4);
  a.SetSize(100);
  // Growth larger than one step allocates exactly the requested 100 items.
  EXPECT_EQ(a.AllocItemCount(), 100);
  a.SetSize(98);  // a small shrink keeps the allocation
  EXPECT_EQ(a.AllocItemCount(), 100);
  // A large shrink releases memory down to the new size.
  a.SetSize(10);
  EXPECT_EQ(a.AllocItemCount(), 10);
  EXPECT_EQ(a.deAllocBy(), 8);
  a.SetSize(0);
  EXPECT_EQ(a.AllocItemCount(), 0);
}

TEST(TQVNIntegerArray, InsertDeleteAndSearch) {
  TQVNIntegerArray a;
  for (int32_t v : {1, 2, 4}) a.Append(v);
  a.Insert(2, 3);
  a.Insert(0, 0);
  // Inserting at index 5, equal to the count, appends.
  a.Insert(5, 5);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], i);
  a.Delete(0);
  EXPECT_EQ(a.ItemCount(), 5);
  EXPECT_EQ(a.IndexOf(3), 2);
  EXPECT_EQ(a.IndexOf(0), -1);
  EXPECT_TRUE(a.IsValueExists(5));
  // With five items, index 5 is past the end for Delete, and Insert refuses any index above the
  // count.
  EXPECT_THROW(a.Delete(5), EQVNException);
  EXPECT_THROW(a.Insert(7, 1), EQVNException);
  EXPECT_THROW(a.Item(-1), EQVNException);

  TQVNIntegerArray copy, moved;
  a.CopyTo(copy);
  a.MoveTo(moved);
  // MoveTo empties the source, while CopyTo left it intact.
  EXPECT_EQ(a.ItemCount(), 0);
  EXPECT_EQ(copy.ItemCount(), 5);
  EXPECT_EQ(moved[4], 5);
}

struct TCounted {
  // Each instance adds one to the shared counter and removes it when destroyed, so the counter
  // shows how many items are alive.
  explicit TCounted(int* Alive) : FAlive(Alive) { ++*FAlive; }
  ~TCounted() { --*FAlive; }
  int* FAlive;
};

TEST(TQVNSortedStringPtrArray, OwnsItsItemsUntilOneIsExtracted) {
  int alive = 0;
  {
    TQVNSortedStringPtrArray<TCounted> owned;
    for (int i = 0; i < 4; ++i) owned.Add(std::make_unique<TCounted>(&alive));
    TCounted* second = owned[1];
    // Moving item 1 to index 3 of four items puts it last.
    owned.Move(1, 3);
    EXPECT_EQ(owned.IndexOf(second), 3);
    // Delete destroys the item, so three remain alive.
    owned.Delete(0);
    EXPECT_EQ(alive, 3);
    // Extract hands ownership out without destroying the item. taken keeps it alive until the end
    // of the block.
    std::unique_ptr<TCounted> taken = owned.Extract(0);
    EXPECT_EQ(alive, 3);
    // SetItem destroys the item it replaces, so the live count is unchanged.
    owned.SetItem(0, std::make_unique<TCounted>(&alive));
    EXPECT_EQ(alive, 3);
    owned.Insert(2, std::make_unique<TCounted>(&alive));
    EXPECT_EQ(owned.Count(), 3);
    EXPECT_THROW(owned.Items(3), EQVNException);
    EXPECT_THROW(owned.Insert(4, std::make_unique<TCounted>(&alive)), EQVNException);
  }
  // Leaving the block destroys the owned items and taken. The argument refused by Insert is
  // destroyed too, so nothing stays alive.
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace qvn
