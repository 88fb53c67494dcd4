#include "engine/btree/btree_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "tests/engine/btree/btree_test_support.h"

namespace qvn {
namespace {

using test::MakeIndexDef;
using test::Ref;
using test::TMemoryPageManager;
using test::TTestTable;

constexpr int32_t kSession = 0;

// An entry of the model: NULL sorts first, then value, then the record id.
using TModelEntry = std::tuple<bool, int32_t, bool, std::string, int32_t, uint16_t>;

class TRandomTree {
 public:
  explicit TRandomTree(uint16_t PageSize)
      : Pages(PageSize), Table({{"N", bftSignedInt32, 0}, {"S", bftVarchar, 30}}), Tree(Key, Pages) {
    Key.Assign(MakeIndexDef({{"N"}, {"S", false, false, 8}}), &Table.Defs, &Table);
    Root = Tree.CreateRoot(kSession);
  }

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
    ASSERT_TRUE(Tree.DeleteLeafEntry(kSession, k.data(), ref.data()));
    Table.Records.erase(id);
    Model.erase(E);
  }
  TQVNPageItemID IdAt(const TQVNKeyPath& Path) {
    std::vector<uint8_t> k, r;
    Tree.ReadEntry(kSession, Path, k, r);
    return DecodePageItemID(std::span<const uint8_t, QVNPageItemIDSize>(r.data(), QVNPageItemIDSize));
  }
  static TQVNPageItemID IdOf(const TModelEntry& E) { return {std::get<4>(E), std::get<5>(E)}; }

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
      for (int64_t recNo :
           {int64_t{-3}, int64_t{0}, int64_t{1}, count / 3 + 1, count / 2 + 1, count, count + 7}) {
        ASSERT_TRUE(Tree.GetPositionByRecNo(kSession, recNo, path));
        const int64_t clamped = std::clamp<int64_t>(recNo, 1, count);
        EXPECT_EQ(IdAt(path), expected[static_cast<size_t>(clamped - 1)]) << recNo;
        EXPECT_EQ(Tree.GetRecNo(kSession, path), clamped);
      }
    } else {
      EXPECT_FALSE(Tree.GetPositionByRecNo(kSession, 1, path));
    }
  }

  // Every condition, first and last, against the model for one probe key.
  void CheckConditions(const TModelEntry& Probe) {
    auto rec = Record(Probe);
    const auto k = ShortKey(rec);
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
        Key.SetLastRecordBuffer(rec.data());
        const bool found = Tree.FindByCondition(kSession, first, path, op, k.data());
        SCOPED_TRACE(testing::Message() << "op " << int(op) << " first " << first);
        ASSERT_EQ(found, !match.empty());
        if (found) {
          EXPECT_EQ(IdAt(path), IdOf(first ? match.front() : match.back()));
        }
      }
    }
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
  std::mt19937 rng(12345 + GetParam());
  auto randomEntry = [&](int32_t serial) {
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
    for (int p = 0; p < 4; ++p) ASSERT_NO_FATAL_FAILURE(t.CheckConditions(randomEntry(0)));
    // An entry of a present key under an absent record id is not found.
    if (!t.Model.empty()) {
      auto rec = t.Record(*t.Model.begin());
      auto k = t.ShortKey(rec);
      auto ref = Ref(999, 1);
      EXPECT_FALSE(t.Tree.DeleteLeafEntry(kSession, k.data(), ref.data()));
    }
  }
  while (!t.Model.empty()) t.Delete(*t.Model.begin());
  t.CheckScans();
  EXPECT_EQ(t.Tree.RootPageNo(), t.Root);
  EXPECT_EQ(t.Tree.Depth(kSession), 1);
  t.Pages.ApplyChanges(kSession);
  EXPECT_EQ(t.Pages.Allocated.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, BTreeRandomTest, testing::Values(512, 4096));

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
  for (int32_t n = 2; n <= 4000; ++n) Insert(n);
  Tree.CheckIntegrity(kSession);
  EXPECT_GE(Tree.Depth(kSession), 3);
  EXPECT_EQ(Tree.RootPageNo(), root);
  std::vector<int32_t> order(4000);
  for (int32_t i = 0; i < 4000; ++i) order[static_cast<size_t>(i)] = i + 1;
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
  const int32_t perPage = (Pages.PageDataSize() - QVNBTreeHeaderSize) / (5 + 6);
  for (int32_t n = 1; n <= perPage + 1; ++n) Insert(n);
  TQVNKeyPath path;
  ASSERT_TRUE(Tree.GetFirstPosition(kSession, path));
  ASSERT_EQ(path.Count, 2);
  EXPECT_EQ(path.Items[0].EntryCount, 2);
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

TEST_F(IntTree, FreeAllPagesKeepsOrDropsTheRoot) {
  for (int32_t n = 1; n <= 1000; ++n) Insert(n);
  const int32_t root = Tree.RootPageNo();
  Tree.FreeAllPages(kSession, true);
  EXPECT_EQ(Tree.RootPageNo(), root);
  EXPECT_EQ(Tree.Depth(kSession), 1);
  Insert(5);
  Tree.CheckIntegrity(kSession);
  Tree.FreeAllPages(kSession, false);
  EXPECT_EQ(Tree.RootPageNo(), -1);
  Pages.ApplyChanges(kSession);
  EXPECT_EQ(LivePages(), 0);
  TQVNKeyPath path;
  EXPECT_THROW(Tree.GetFirstPosition(kSession, path), EQVNException);
}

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

}  // namespace
}  // namespace qvn
