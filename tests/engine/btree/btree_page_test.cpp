/*
 * Tests the B-tree index on an in-memory page manager. Keys are short keys built from test
 * records, and each reference is an encoded record id from Ref. A randomized run checks TQVNBTree
 * against a std::set model under inserts, deletes, both scan directions, record-number positioning
 * and every search condition. Integer-key fixtures cover splits, growth and shrinkage of depth,
 * long runs of equal keys, freeing, and integrity errors on pages damaged by hand. Single-page
 * fixtures call TQVNBTreePage::SearchEntry and the node-entry operations directly. Session 0 is
 * passed to every call.
 */
#include "engine/btree/btree_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "engine/btree/btree_errors.h"
#include "tests/engine/btree/btree_test_support.h"

namespace qvn {
namespace {

using test::MakeIndexDef;
using test::Ref;
using test::TMemoryPageManager;
using test::TTestTable;

// One session id is used for every tree and page call in this file.
constexpr int32_t kSession = 0;

// An entry of the model: NULL sorts first, then value, then the record id.
using TModelEntry = std::tuple<bool, int32_t, bool, std::string, int32_t, uint16_t>;

// A tree indexed on N and then S, kept beside a std::set holding the same entries. The tuple order
// (has N, N, has S, S, page, item) puts a NULL before any value and breaks ties by record id,
// which is the order the index scans are expected to give. Absent fields are stored as 0 or "" so
// that equal keys compare equal in the tuple.
class TRandomTree {
 public:
  // Pages and Key are declared before Tree, so both are constructed before Tree receives them. Key
  // gets its index definition only afterwards, in the constructor body.
  explicit TRandomTree(uint16_t PageSize)
      : Pages(PageSize), Table({{"N", bftSignedInt32, 0}, {"S", bftVarchar, 30}}), Tree(Key, Pages) {
    Key.Assign(MakeIndexDef({{"N"}, {"S", false, false, 8}}), &Table.Defs, &Table);
    // The root page number is kept so the test can later check that it stayed the same through
    // growth and full shrinkage.
    Root = Tree.CreateRoot(kSession);
  }

  // A field flagged as absent is never set, so it keeps the state NewRecord gave it.
  std::vector<uint8_t> Record(const TModelEntry& E) {
    auto r = Table.NewRecord();
    if (std::get<0>(E)) Table.SetInt(r, 0, std::get<1>(E));
    if (std::get<2>(E)) Table.SetText(r, 1, std::get<3>(E));
    return r;
  }
  std::vector<uint8_t> ShortKey(const std::vector<uint8_t>& RecordBuffer) {
    auto k = Key.AllocShortKeyBuffer();
    Key.MakeShortKeyFromRecordBuffer(RecordBuffer.data(), k.data());
    return k;
  }
  void Insert(const TModelEntry& E) {
    const TQVNPageItemID id{std::get<4>(E), std::get<5>(E)};
    // The record is stored under its id so that Delete can rebuild exactly the same short key
    // later.
    Table.Records[id] = Record(E);
    const auto k = ShortKey(Table.Records[id]);
    const auto ref = Ref(id.PageNo, id.PageItemNo);
    Tree.InsertLeafEntry(kSession, k.data(), ref.data());
    Model.insert(E);
  }
  void Delete(const TModelEntry& E) {
    const TQVNPageItemID id{std::get<4>(E), std::get<5>(E)};
    const auto k = ShortKey(Table.Records[id]);
    const auto ref = Ref(id.PageNo, id.PageItemNo);
    // The tree must find and remove the entry before the table and the model are updated.
    ASSERT_TRUE(Tree.DeleteLeafEntry(kSession, k.data(), ref.data()));
    Table.Records.erase(id);
    Model.erase(E);
  }
  TQVNPageItemID IdAt(const TQVNKeyPath& Path) {
    std::vector<uint8_t> k, r;
    Tree.ReadEntry(kSession, Path, k, r);
    // The reference bytes of the entry are decoded back into a page and item id, so they can be
    // compared with the model.
    return DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(r.data(), QVNPageItemIDSize));
  }
  static TQVNPageItemID IdOf(const TModelEntry& E) { return {std::get<4>(E), std::get<5>(E)}; }

  // Checks the tree's integrity, then requires both the forward scan and the reversed backward
  // scan to list the model's ids in order. It then checks positioning by record number.
  void CheckScans() {
    Tree.CheckIntegrity(kSession);
    TQVNKeyPath path;
    std::vector<TQVNPageItemID> forward;
    for (bool ok = Tree.GetFirstPosition(kSession, path); ok; ok = Tree.StepNext(kSession, path))
      forward.push_back(IdAt(path));
    std::vector<TQVNPageItemID> expected;
    for (const TModelEntry& e : Model) expected.push_back(IdOf(e));
    ASSERT_EQ(forward, expected);
    std::vector<TQVNPageItemID> backward;
    for (bool ok = Tree.GetLastPosition(kSession, path); ok; ok = Tree.StepPrior(kSession, path))
      backward.push_back(IdAt(path));
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    // Record numbers, with numbers out of range taken as the first or last.
    if (!expected.empty()) {
      const auto count = static_cast<int64_t>(expected.size());
      // Probes below the range, at 1, in the middle, at the end and past it. Each must land on the
      // clamped position: with 10 entries, record number 17 lands on entry 10, and GetRecNo
      // reports 10.
      for (int64_t recNo :
           {int64_t{-3}, int64_t{0}, int64_t{1}, count / 3 + 1, count / 2 + 1, count, count + 7}) {
        ASSERT_TRUE(Tree.GetPositionByRecNo(kSession, recNo, path));
        const int64_t clamped = std::clamp<int64_t>(recNo, 1, count);
        EXPECT_EQ(IdAt(path), expected[static_cast<size_t>(clamped - 1)]) << recNo;
        EXPECT_EQ(Tree.GetRecNo(kSession, path), clamped);
      }
    } else {
      // In an empty tree, no record number has a position.
      EXPECT_FALSE(Tree.GetPositionByRecNo(kSession, 1, path));
    }
  }

  // Every condition, first and last, against the model for one probe key.
  void CheckConditions(const TModelEntry& Probe) {
    auto rec = Record(Probe);
    const auto k = ShortKey(rec);
    // The record id is dropped, so matching is on key alone. Equal keys stay in the model's id
    // order, so first and last mean the lowest and highest id.
    auto keyOf = [](const TModelEntry& e) {
      return std::make_tuple(std::get<0>(e), std::get<1>(e), std::get<2>(e), std::get<3>(e));
    };
    const auto probe = keyOf(Probe);
    for (TQVNSearchCondition op : {scEqual, scLower, scLowerEqual, scGreater, scGreaterEqual}) {
      for (bool first : {true, false}) {
        std::vector<TModelEntry> match;
        for (const TModelEntry& e : Model) {
          const auto key = keyOf(e);
          const bool ok = op == scEqual        ? key == probe
                          : op == scLower      ? key < probe
                          : op == scLowerEqual ? key <= probe
                          : op == scGreater    ? key > probe
                                               : key >= probe;
          if (ok) match.push_back(e);
        }
        TQVNKeyPath path;
        // The search gets the probe's record buffer as well as its short key.
        Key.SetLastRecordBuffer(rec.data());
        const bool found = Tree.FindByCondition(kSession, first, path, op, k.data());
        SCOPED_TRACE(testing::Message() << "op " << int(op) << " first " << first);
        // A search finds something exactly when the model has a match. When it does, first must
        // give the smallest match and last the largest.
        ASSERT_EQ(found, !match.empty());
        if (found) {
          EXPECT_EQ(IdAt(path), IdOf(first ? match.front() : match.back()));
        }
      }
    }
  }

  // The smallest and the largest key present, and keys just beyond them:
  // searches at the ends of the tree are where an off-by-one hides.
  std::vector<TModelEntry> EdgeProbes() const {
    // The set is ordered, so begin and rbegin hold the smallest and largest keys.
    const TModelEntry& low = *Model.begin();
    const TModelEntry& high = *Model.rbegin();
    // The probes are the two end keys; the all-NULL key, which sorts before everything; N one
    // above the highest; and the highest key with "b" appended to its S, which sorts just above
    // it.
    std::vector<TModelEntry> probes = {
        low, high, TModelEntry{false, 0, false, "", 0, 0},
        TModelEntry{true, std::get<1>(high) + 1, false, "", 0, 0},
        TModelEntry{std::get<0>(high), std::get<1>(high), true, std::get<3>(high) + "b", 0, 0}};
    // A key with N one below the lowest is added only when the lowest N is not NULL.
    if (std::get<0>(low)) probes.push_back(TModelEntry{true, std::get<1>(low) - 1, true, "b", 0, 0});
    return probes;
  }

  TMemoryPageManager Pages;
  TTestTable Table;
  TQVNRecordKeyRef Key;
  TQVNBTree Tree;
  int32_t Root;
  std::set<TModelEntry> Model;
};

class BTreeRandomTest : public testing::TestWithParam<uint16_t> {};

TEST_P(BTreeRandomTest, MatchesAnOrderedMultimap) {
  TRandomTree t(GetParam());
  // The seed depends on the page size, so each instantiation runs a different but repeatable
  // sequence.
  std::mt19937 rng(12345 + GetParam());
  auto randomEntry = [&](int32_t serial) {
    // About one entry in 8 has a NULL N and one in 10 a NULL S. N ranges over -20..19, and S uses
    // only the letters a and b, with length 1 to 12. Together these give many equal keys. The item
    // number is the serial number, so every record id is unique.
    const bool hasN = rng() % 8 != 0;
    const bool hasS = rng() % 10 != 0;
    std::string s(1 + rng() % 12, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 2);
    return TModelEntry{hasN,
                       hasN ? static_cast<int32_t>(rng() % 40) - 20 : 0,
                       hasS,
                       hasS ? s : "",
                       static_cast<int32_t>(rng() % 50),
                       static_cast<uint16_t>(serial)};
  };
  int32_t serial = 0;
  for (int batch = 0; batch < 12; ++batch) {
    // The first 8 batches insert 70% of the time and grow the tree; the last 4 insert 25% of the
    // time and shrink it.
    const int insertShare = batch < 8 ? 70 : 25;
    for (int op = 0; op < 400; ++op) {
      if (t.Model.empty() || static_cast<int>(rng() % 100) < insertShare) {
        t.Insert(randomEntry(serial++));
      } else {
        auto it = t.Model.begin();
        std::advance(it, rng() % t.Model.size());
        t.Delete(*it);
      }
    }
    ASSERT_NO_FATAL_FAILURE(t.CheckScans());
    // Random probes pass serial 0; their record id is ignored because conditions compare keys
    // only.
    for (int p = 0; p < 4; ++p) ASSERT_NO_FATAL_FAILURE(t.CheckConditions(randomEntry(0)));
    if (!t.Model.empty()) {
      for (const TModelEntry& probe : t.EdgeProbes()) ASSERT_NO_FATAL_FAILURE(t.CheckConditions(probe));
    }
    // An entry of a present key under an absent record id is not found.
    if (!t.Model.empty()) {
      auto rec = t.Record(*t.Model.begin());
      auto k = t.ShortKey(rec);
      auto ref = Ref(999, 1);
      // Record ids here always have a page below 50, so page 999 never matches, and the delete
      // must report false.
      EXPECT_FALSE(t.Tree.DeleteLeafEntry(kSession, k.data(), ref.data()));
    }
  }
  while (!t.Model.empty()) t.Delete(*t.Model.begin());
  t.CheckScans();
  // Once the tree is empty again, the original root is still the root, at depth 1.
  EXPECT_EQ(t.Tree.RootPageNo(), t.Root);
  EXPECT_EQ(t.Tree.Depth(kSession), 1);
  t.Pages.ApplyChanges(kSession);
  // Once the changes are applied, only the root page remains allocated.
  EXPECT_EQ(t.Pages.Allocated.size(), 1u);
}

// 512-byte pages hold few entries and force deep trees; 4096-byte pages give wide, shallow trees.
INSTANTIATE_TEST_SUITE_P(PageSizes, BTreeRandomTest, testing::Values(512, 4096));

// A tree on a single int32 column with 512-byte pages. Key N is always stored with reference
// Ref(N, 0), so Delete can rebuild the exact entry.
class IntTree : public testing::Test {
 protected:
  IntTree() : Pages(512), Table({{"N", bftSignedInt32, 0}}), Tree(Key, Pages) {
    Key.Assign(MakeIndexDef({{"N"}}), &Table.Defs, &Table);
    Tree.CreateRoot(kSession);
  }
  std::vector<uint8_t> KeyOf(int32_t N) {
    auto r = Table.NewRecord();
    Table.SetInt(r, 0, N);
    auto k = Key.AllocShortKeyBuffer();
    Key.MakeShortKeyFromRecordBuffer(r.data(), k.data());
    return k;
  }
  void Insert(int32_t N) { Tree.InsertLeafEntry(kSession, KeyOf(N).data(), Ref(N, 0).data()); }
  bool Delete(int32_t N) { return Tree.DeleteLeafEntry(kSession, KeyOf(N).data(), Ref(N, 0).data()); }
  int32_t LivePages() const { return static_cast<int32_t>(Pages.Allocated.size()); }

  TMemoryPageManager Pages;
  TTestTable Table;
  TQVNRecordKeyRef Key;
  TQVNBTree Tree;
};

TEST_F(IntTree, GrowsToDepthThreeAndShrinksToOneRoot) {
  const int32_t root = Tree.RootPageNo();
  Insert(1);
  EXPECT_EQ(Tree.Depth(kSession), 1);
  // 4000 ascending inserts, enough to reach depth three on 512-byte pages.
  for (int32_t n = 2; n <= 4000; ++n) Insert(n);
  Tree.CheckIntegrity(kSession);
  EXPECT_GE(Tree.Depth(kSession), 3);
  EXPECT_EQ(Tree.RootPageNo(), root);
  std::vector<int32_t> order(4000);
  for (int32_t i = 0; i < 4000; ++i) order[static_cast<size_t>(i)] = i + 1;
  // The deletions use a fixed-seed random order. Integrity is checked every 500 deletions, then
  // again at the end.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(Delete(order[i]));
    if (i % 500 == 0) Tree.CheckIntegrity(kSession);
  }
  Tree.CheckIntegrity(kSession);
  EXPECT_EQ(Tree.Depth(kSession), 1);
  Pages.ApplyChanges(kSession);
  EXPECT_EQ(LivePages(), 1);
  EXPECT_EQ(Tree.RootPageNo(), root);
  TQVNKeyPath path;
  EXPECT_FALSE(Tree.GetFirstPosition(kSession, path));
}

TEST_F(IntTree, RootSplitHalvesItsEntries) {
  // Leaf capacity, counting each entry as 5 + 6 bytes. One more entry than that forces exactly one
  // split.
  const int32_t perPage = (Pages.PageDataSize() - QVNBTreeHeaderSize) / (5 + 6);
  for (int32_t n = 1; n <= perPage + 1; ++n) Insert(n);
  TQVNKeyPath path;
  ASSERT_TRUE(Tree.GetFirstPosition(kSession, path));
  // After the split, the path is the root node followed by one leaf.
  ASSERT_EQ(path.Count, 2);
  EXPECT_EQ(path.Items[0].EntryCount, 2);
  // The split halves the entries. For example, with perPage 40, the 41 entries go 20 to the left
  // leaf and 21 to the right.
  EXPECT_EQ(path.Items[1].EntryCount, (perPage + 1) / 2);
  ASSERT_TRUE(Tree.GetLastPosition(kSession, path));
  EXPECT_EQ(path.Items[1].EntryCount, perPage + 1 - (perPage + 1) / 2);
}

TEST_F(IntTree, BrokenLeafLinkFailsTheIntegrityCheck) {
  for (int32_t n = 1; n <= 200; ++n) Insert(n);
  TQVNKeyPath path;
  Tree.GetLastPosition(kSession, path);
  {
    TQVNBTreePage leaf(Key, Pages);
    leaf.GetIndexPage(kSession, path.Last().PageNo);
    // The last leaf's left link is pointed at the root, which is not a leaf. Marking the page
    // dirty makes the damage stick once the page object leaves the block.
    leaf.SetLeftPageNo(Tree.RootPageNo());
    leaf.SetIsDirty(true);
  }
  try {
    Tree.CheckIntegrity(kSession);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexInvalidLeftLink);
    EXPECT_NE(e.Text().find("Index integrity error. Invlaid leaf link. PageNo="), std::string::npos);
  }
}

TEST_F(IntTree, AChildPointingBackAtTheRootIsAnErrorNotAnEndlessDescent) {
  for (int32_t n = 1; n <= 200; ++n) Insert(n);
  TQVNBTreePage root(Key, Pages);
  root.GetIndexPage(kSession, Tree.RootPageNo());
  ASSERT_FALSE(root.IsLeaf());
  // Child 0 of the root is made to point at the root itself.
  root.SetChildPageNo(0, root.PageNo());
  auto expectError = [](int32_t Code, const auto& Call) {
    try {
      Call();
      ADD_FAILURE() << "no error " << Code;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, Code);
    }
  };
  // The integrity check names the cycle. The descents stop with QVNErrKeyPathTooDeep instead of
  // looping forever.
  expectError(QVNErrIndexCircularLinks, [&] { Tree.CheckIntegrity(kSession); });
  std::vector<uint8_t> key(static_cast<size_t>(Key.ShortKeySize())), reference(QVNPageItemIDSize);
  expectError(QVNErrKeyPathTooDeep, [&] { root.GetFirstEntry(kSession, key.data(), reference.data()); });
  TQVNKeyPath path;
  expectError(QVNErrKeyPathTooDeep, [&] { Tree.GetFirstPosition(kSession, path); });
}

TEST_F(IntTree, AnEntryCountPastThePageIsAnIntegrityError) {
  for (int32_t n = 1; n <= 200; ++n) Insert(n);
  TQVNKeyPath path;
  ASSERT_TRUE(Tree.GetLastPosition(kSession, path));
  {
    TQVNBTreePage leaf(Key, Pages);
    leaf.GetIndexPage(kSession, path.Last().PageNo);
    // 60000 entries cannot fit in a 512-byte page, so reading that page must raise an integrity
    // error.
    leaf.SetEntryCount(60000);
    leaf.SetIsDirty(true);
  }
  try {
    Tree.GetLastPosition(kSession, path);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexIntegrity);
    EXPECT_NE(e.Text().find("Index integrity error. PageNo="), std::string::npos);
  }
}

TEST_F(IntTree, FreeAllPagesKeepsOrDropsTheRoot) {
  for (int32_t n = 1; n <= 1000; ++n) Insert(n);
  const int32_t root = Tree.RootPageNo();
  // With true, the root page is kept and left as an empty leaf that accepts new entries again.
  Tree.FreeAllPages(kSession, true);
  EXPECT_EQ(Tree.RootPageNo(), root);
  EXPECT_EQ(Tree.Depth(kSession), 1);
  Insert(5);
  Tree.CheckIntegrity(kSession);
  // With false, the root is dropped too. The root number becomes -1, no pages remain after
  // ApplyChanges, and a scan then throws.
  Tree.FreeAllPages(kSession, false);
  EXPECT_EQ(Tree.RootPageNo(), -1);
  Pages.ApplyChanges(kSession);
  EXPECT_EQ(LivePages(), 0);
  TQVNKeyPath path;
  EXPECT_THROW(Tree.GetFirstPosition(kSession, path), EQVNException);
}

TEST_F(IntTree, EqualKeysAcrossManyLeavesAreFoundAtBothEnds) {
  // Key 7 under record ids (1000, 0) to (1599, 0), inserted out of order, between keys 1..6 and 8..12.
  for (int32_t i = 0; i < 600; ++i)
    Tree.InsertLeafEntry(kSession, KeyOf(7).data(), Ref(1000 + (i * 7) % 600, 0).data());
  // Seven and 600 share no factor, so (i * 7) % 600 visits each of 0..599 once. Key 7 therefore
  // holds all 600 ids, inserted out of order, surrounded by keys 1..6 and 8..12.
  for (int32_t n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}) Insert(n);
  Tree.CheckIntegrity(kSession);
  ASSERT_GE(Tree.Depth(kSession), 2);
  auto refAt = [&](const TQVNKeyPath& Path) {
    std::vector<uint8_t> k, r;
    Tree.ReadEntry(kSession, Path, k, r);
    return r;
  };
  struct TCase {
    TQVNSearchCondition Operator;
    bool First;
    int32_t RefPageNo;
  };
  // The expected references are: for equal, the two ends of the run of 7 (1000 and 1599); for
  // lower, the last key 6; for lower-equal, the end of the run; for greater, key 8; for
  // greater-equal, the start of the run; and the whole tree's ends, 1 and 12.
  const TCase cases[] = {{scEqual, true, 1000},   {scEqual, false, 1599},
                         {scLower, false, 6},     {scLowerEqual, false, 1599},
                         {scGreater, true, 8},    {scGreaterEqual, true, 1000},
                         {scLowerEqual, true, 1}, {scGreaterEqual, false, 12}};
  const auto seven = KeyOf(7);
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "op " << int(c.Operator) << " first " << c.First);
    TQVNKeyPath path;
    ASSERT_TRUE(Tree.FindByCondition(kSession, c.First, path, c.Operator, seven.data()));
    EXPECT_EQ(refAt(path), Ref(c.RefPageNo, 0));
  }
  TQVNKeyPath path;
  // With no reference, FindEntry lands on the first of the run. With a reference, it lands on that
  // exact entry.
  ASSERT_TRUE(Tree.FindEntry(kSession, seven.data(), nullptr, path));
  EXPECT_EQ(refAt(path), Ref(1000, 0));
  ASSERT_TRUE(Tree.FindEntry(kSession, seven.data(), Ref(1300, 0).data(), path));
  EXPECT_EQ(refAt(path), Ref(1300, 0));
  // An absent reference (5000) sorts after the whole run, so the path is left at the insertion
  // position: the entry of key 8.
  EXPECT_FALSE(Tree.FindEntry(kSession, seven.data(), Ref(5000, 0).data(), path));
  EXPECT_EQ(refAt(path), Ref(8, 0));
  // Deleting by key alone takes the first of the run.
  ASSERT_TRUE(Tree.DeleteLeafEntry(kSession, seven.data(), nullptr));
  ASSERT_TRUE(Tree.FindByCondition(kSession, true, path, scEqual, seven.data()));
  // Entry 1000 is gone, so 1001 now starts the run.
  EXPECT_EQ(refAt(path), Ref(1001, 0));
  for (int32_t n = 1; n <= 6; ++n) ASSERT_TRUE(Delete(n));
  // With keys 1..6 deleted, nothing lies below 7.
  EXPECT_FALSE(Tree.FindByCondition(kSession, false, path, scLower, seven.data()));
  Tree.CheckIntegrity(kSession);
}

// Searching by key alone must find every key, including the keys that open each leaf.
TEST_F(IntTree, KeyAloneFindsEveryEntryAlsoAtTheStartOfALeaf) {
  for (int32_t n = 1; n <= 300; ++n) Insert(n);
  ASSERT_GE(Tree.Depth(kSession), 2);
  TQVNKeyPath path;
  std::vector<uint8_t> k, r;
  for (int32_t n = 1; n <= 300; ++n) {
    ASSERT_TRUE(Tree.FindEntry(kSession, KeyOf(n).data(), nullptr, path)) << n;
    Tree.ReadEntry(kSession, path, k, r);
    EXPECT_EQ(r, Ref(n, 0)) << n;
  }
  EXPECT_FALSE(Tree.FindEntry(kSession, KeyOf(301).data(), nullptr, path));
}

TEST_F(IntTree, RootPageGivesTheFirstAndLastEntriesOfTheTree) {
  // Descending inserts. GetFirstEntry and GetLastEntry on the root node must still reach the
  // smallest and largest entries in the leaves below.
  for (int32_t n = 300; n >= 1; --n) Insert(n);
  ASSERT_GE(Tree.Depth(kSession), 2);
  TQVNBTreePage root(Key, Pages);
  root.GetIndexPage(kSession, Tree.RootPageNo());
  ASSERT_FALSE(root.IsLeaf());
  std::vector<uint8_t> key(static_cast<size_t>(Key.ShortKeySize()));
  std::vector<uint8_t> reference(QVNPageItemIDSize);
  ASSERT_TRUE(root.GetFirstEntry(kSession, key.data(), reference.data()));
  EXPECT_EQ(key, KeyOf(1));
  EXPECT_EQ(reference, Ref(1, 0));
  ASSERT_TRUE(root.GetLastEntry(kSession, key.data(), reference.data()));
  EXPECT_EQ(key, KeyOf(300));
  EXPECT_EQ(reference, Ref(300, 0));
  ASSERT_TRUE(root.GetFirstKey(kSession, key.data()));
  EXPECT_EQ(key, KeyOf(1));
  ASSERT_TRUE(root.GetLastKey(kSession, key.data()));
  EXPECT_EQ(key, KeyOf(300));
}

// On a 512-byte page, a 200-character key is refused when the root is created, while a
// 100-character key is accepted.
TEST(BTreeEntrySizeTest, KeysTooLargeForThreeEntriesPerPageAreRefused) {
  TMemoryPageManager pages(512);
  TTestTable table({{"S", bftVarchar, 200}});
  TQVNRecordKeyRef key;
  key.Assign(MakeIndexDef({{"S", false, false, 200}}), &table.Defs, &table);
  TQVNBTree tree(key, pages);
  try {
    tree.CreateRoot(kSession);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexEntryTooLarge);
  }
  TQVNRecordKeyRef small;
  small.Assign(MakeIndexDef({{"S", false, false, 100}}), &table.Defs, &table);
  TQVNBTree ok(small, pages);
  EXPECT_NO_THROW(ok.CreateRoot(kSession));
}

// One page of page-index entries (32-bit keys, 2-byte references) built by hand.
class PageSearchTest : public testing::Test {
 protected:
  // The fixture builds one page by hand: it adds the page and sets it up as a root. The destructor
  // puts the page back and cancels all changes.
  PageSearchTest() : Pages(512), Page(Key, Pages) {
    Page.AddIndexPage(kSession);
    Page.InitAsRoot();
  }
  ~PageSearchTest() override {
    Page.PutIndexPage();
    Pages.CancelChanges(kSession);
  }
  static std::vector<uint8_t> PageKey(int32_t Value) {
    std::vector<uint8_t> k(4);
    // The key is the raw 4 bytes of the int, in host byte order.
    std::memcpy(k.data(), &Value, 4);
    return k;
  }
  // References compare as unsigned bytes: the first byte orders them.
  static std::vector<uint8_t> PageRef(uint8_t Value) { return {Value, 0}; }
  // Each entry is appended at the end, so Entries must already be sorted.
  void Fill(const std::vector<std::pair<int32_t, uint8_t>>& Entries) {
    for (const auto& [key, ref] : Entries)
      Page.InsertEntry(Page.EntryCount(), PageKey(key).data(), PageRef(ref).data());
  }

  TMemoryPageManager Pages;
  TQVNPageKeyRef Key;
  TQVNBTreePage Page;
};

TEST_F(PageSearchTest, ModesPickAmongEqualEntriesAndMissesGiveTheInsertionPosition) {
  Fill({{10, 1}, {20, 1}, {20, 2}, {20, 3}, {20, 4}, {20, 5}, {20, 6}, {30, 1}});
  struct TCase {
    int32_t Key;
    int Ref;  // -1: no reference
    TQVNSearchMode Mode;
    TQVNSearchResult Result;
    int32_t Position;  // -1: any entry of the run of 20
  };
  // The entries sit at 0: (10,1), 1..6: (20,1..6) and 7: (30,1). A miss reports where the entry
  // would be inserted. (20,9) goes after the run, at 7; (20,0) goes before it, at 1; 25 goes at 7;
  // 5 goes at 0; 40 goes at 8, the entry count; (15,3) goes at 1.
  const TCase cases[] = {
      {20, -1, smFirst, srFound, 1},   {20, -1, smLast, srFound, 6},   {20, -1, smAny, srFound, -1},
      {20, 4, smAny, srFound, 4},      {20, 4, smFirst, srFound, 4},   {20, 4, smLast, srFound, 4},
      {20, 9, smFirst, srNotFound, 7}, {20, 0, smLast, srNotFound, 1}, {10, -1, smLast, srFound, 0},
      {30, -1, smFirst, srFound, 7},   {25, -1, smAny, srNotFound, 7}, {5, -1, smFirst, srNotFound, 0},
      {40, -1, smLast, srNotFound, 8}, {15, 3, smAny, srNotFound, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << " ref " << c.Ref << " mode " << int(c.Mode));
    const auto ref = PageRef(static_cast<uint8_t>(c.Ref));
    // The position starts at -7, so a search that leaves it unchanged is caught.
    int32_t position = -7;
    EXPECT_EQ(Page.SearchEntry(kSession, PageKey(c.Key).data(), c.Ref < 0 ? nullptr : ref.data(), false,
                               c.Mode, position),
              c.Result);
    if (c.Position >= 0) {
      EXPECT_EQ(position, c.Position);
    } else {
      EXPECT_GE(position, 1);
      EXPECT_LE(position, 6);
    }
  }
}

TEST_F(PageSearchTest, EmptyPageAndNodeEntryZero) {
  int32_t position = -7;
  EXPECT_EQ(Page.SearchEntry(kSession, PageKey(1).data(), nullptr, false, smAny, position), srEmptyPage);
  // An empty page reports srEmptyPage with position 0.
  EXPECT_EQ(position, 0);
  // Entry 0 of a node stands for everything below entry 1, whatever its key says.
  Page.SetIsLeaf(false);
  // Child pages are numbered 100 + key. Entry 0's key, 999, is never compared: 5 falls before
  // entry 1, 999 falls after entry 2, and 20 matches entry 1.
  for (int32_t key : {999, 20, 30}) Page.InsertChildEntry(Page.EntryCount(), PageKey(key).data(), 100 + key);
  EXPECT_EQ(Page.SearchEntry(kSession, PageKey(5).data(), nullptr, false, smAny, position), srNotFound);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(Page.SearchEntry(kSession, PageKey(999).data(), nullptr, false, smAny, position), srNotFound);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(Page.SearchEntry(kSession, PageKey(20).data(), nullptr, false, smAny, position), srFound);
  EXPECT_EQ(position, 1);
}

TEST_F(PageSearchTest, NodeEntryOperationsOnALeafAreInternalErrors) {
  Fill({{10, 1}, {20, 1}});
  TQVNKeyPath path;
  // The path has one item: this page, at entry 0, with its current entry count.
  path.AddItem(Page.PageNo(), 0, Page.EntryCount());
  auto expectInternal = [](int32_t Code, const auto& Call) {
    try {
      Call();
      ADD_FAILURE() << "no error " << Code;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, Code);
      EXPECT_EQ(e.Text(), "Internal index error");
    }
  };
  // Inserting and deleting node entries on a leaf raise internal errors that carry distinct codes.
  // The page is left unchanged, still a leaf with 2 entries.
  expectInternal(QVNErrIndexInsertNodeOnLeaf,
                 [&] { Page.InsertNodeEntry(kSession, path, PageKey(15).data(), Page.PageNo()); });
  expectInternal(QVNErrIndexDeleteNodeOnLeaf, [&] { Page.DeleteNodeEntry(kSession, path, true); });
  EXPECT_EQ(Page.EntryCount(), 2);
  EXPECT_TRUE(Page.IsLeaf());
}

}  // namespace
}  // namespace qvn
