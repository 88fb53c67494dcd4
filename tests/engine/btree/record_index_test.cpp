/*
 * Exercises TQVNBTreeRecordIndex over a table held in memory. TMemoryRecordManager serves the
 * table's records by id, TOwner hands the index its page manager, record manager and field
 * definitions, and TCursor carries the record id and buffers that insert, delete and update read.
 * TIndexedTable wires these together in dependency order and wraps record building, upkeep, range
 * scans and navigation as one-call helpers. A randomised test replays inserts, deletes and updates
 * against a std::set model and checks order, record numbers, positions, ranges and DISTINCT after
 * each batch. Further tests compare a sorted build with record-by-record insertion, check plain
 * text sort bytes against the collation, and pin fixed cases, errors and per-session visibility on
 * a database file.
 */
#include "engine/btree/record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "engine/btree/btree_bulk_loader.h"
#include "engine/btree/btree_errors.h"
#include "engine/core/meta/record_bitmap.h"
#include "engine/core/meta/record_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "platform/os/locale.h"
#include "tests/engine/btree/btree_test_support.h"

namespace qvn {
namespace {

using test::MakeIndexDefPtr;
using test::TIndexColumnSpec;
using test::TMemoryPageManager;
using test::TTestTable;

// Session id passed to every index call; only the on-disk test adds a second session.
constexpr int32_t kSession = 1;

// Records of a TTestTable in physical order (by record id).
class TMemoryRecordManager : public TQVNBaseRecordManager {
 public:
  // Keeps a reference to the table, so the table must outlive the manager. Records are added or
  // removed by writing FTable.Records directly, not through the write methods below.
  explicit TMemoryRecordManager(TTestTable& Table) : FTable(Table) {}

  void Empty(int32_t) override { FTable.Records.clear(); }
  // Writes through the manager report failure, and approximate record numbers are always 0.
  bool AddRecord(int32_t, const uint8_t*, TQVNPageItemID&) override { return false; }
  bool UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) override { return false; }
  bool DeleteRecord(int32_t, const TQVNPageItemID&) override { return false; }
  int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID&) override { return 0; }

  // Serves one navigation step over the id-ordered map. The first and last flags win over the
  // mode, grmCurrent looks the id up exactly, grmNext takes the first id above it, and any other
  // mode takes the last id below it. On a hit it fills RecordID, copies the record into
  // RecordBuffer and reports grrOK.
  void GetRecordBuffer(int32_t, TQVNNavigationInfo& Nav) override {
    // Counted so the position cache test can tell how many records one index step had to fetch.
    ++Reads;
    auto& records = FTable.Records;
    auto it = records.end();
    if (Nav.FirstPosition)
      it = records.begin();
    else if (Nav.LastPosition)
      it = records.empty() ? records.end() : std::prev(records.end());
    else if (Nav.GetRecordMode == grmCurrent)
      it = records.find(Nav.RecordID);
    else if (Nav.GetRecordMode == grmNext)
      it = records.upper_bound(Nav.RecordID);
    else {
      // lower_bound finds the first id not below RecordID, and the one before it is the prior
      // record. If there is none, the end iterator marks "not found". For ids {1, 3, 5} and
      // RecordID 3, lower_bound lands on 3 and the prior record is 1.
      it = records.lower_bound(Nav.RecordID);
      it = it == records.begin() ? records.end() : std::prev(it);
    }
    if (it == records.end()) {
      // A failed exact lookup is an error. Otherwise running off the map is BOF for prior steps
      // and EOF for every other mode, including first/last on an empty table.
      Nav.GetRecordResult = Nav.GetRecordMode == grmCurrent ? grrError
                            : Nav.GetRecordMode == grmPrior ? grrBOF
                                                            : grrEOF;
      return;
    }
    Nav.RecordID = it->first;
    // The caller's buffer must be at least as large as the record; callers size it from
    // NewRecord().
    std::copy(it->second.begin(), it->second.end(), Nav.RecordBuffer);
    Nav.GetRecordResult = grrOK;
  }

  int Reads = 0;

 private:
  TTestTable& FTable;
};

// Gives the index all its collaborators by reference; the same page manager is returned for every
// index definition.
class TOwner : public TQVNIndexOwner {
 public:
  TOwner(TQVNPageManager& Pages, TQVNBaseRecordManager& Records, const TQVNFieldDefs& Defs)
      : FPages(Pages), FRecords(Records), FDefs(Defs) {}
  TQVNPageManager& GetPageManager(const TQVNIndexDef&) override { return FPages; }
  TQVNBaseRecordManager& GetRecordManager() override { return FRecords; }
  const TQVNFieldDefs& GetFieldDefs() override { return FDefs; }

 private:
  TQVNPageManager& FPages;
  TQVNBaseRecordManager& FRecords;
  const TQVNFieldDefs& FDefs;
};

// Stands in for the table cursor. ID and Current describe the record being filed, and Edit holds
// the old record during an update.
class TCursor : public TQVNIndexCursor {
 public:
  int32_t SessionID() const override { return Session; }
  TQVNPageItemID CurrentRecordID() const override { return ID; }
  const uint8_t* CurrentRecordBuffer() const override { return Current.data(); }
  const uint8_t* EditRecordBuffer() const override { return Edit.data(); }
  int32_t Session = kSession;
  TQVNPageItemID ID;
  std::vector<uint8_t> Current;
  std::vector<uint8_t> Edit;
};

// Bit numbers: record ids directly, index positions through their paths.
class TNumbering : public TQVNRecordBitNumbering {
 public:
  explicit TNumbering(TQVNBTreeRecordIndex& Index) : FIndex(Index) {}
  // Packs an id into one number with three decimal digits for the item. {3, 42} gives 3042, and
  // BitNoToRecordID(3042) gives back {3, 42}. Item numbers must stay below 1000 for this to
  // round-trip.
  int64_t RecordIDToBitNo(const TQVNPageItemID& ID) override { return ID.PageNo * 1000 + ID.PageItemNo; }
  TQVNPageItemID BitNoToRecordID(int64_t BitNo) override {
    return {static_cast<int32_t>(BitNo / 1000), static_cast<uint16_t>(BitNo % 1000)};
  }
  int64_t IndexPositionToBitNo(int32_t, const TQVNKeyPath& Pos) override {
    // Uses one more than the page fan-out as the digit base, so every entry number plus one fits
    // into one digit of the path's number (see KeyPathBitNumberTest).
    return Pos.GetBitNo(FIndex.GetMaxEntriesPerPage() + 1);
  }
  void BitNoToIndexPosition(int32_t, int64_t BitNo, TQVNKeyPath& Pos) override {
    Pos.SetByBitNo(BitNo, FIndex.GetMaxEntriesPerPage() + 1);
  }
  int32_t CurrentTableState() override { return 0; }

 private:
  TQVNBTreeRecordIndex& FIndex;
};

// A table (N INTEGER, S VARCHAR(30), T VARCHAR(10)) with records kept by id
// and one index over it.
class TIndexedTable {
 public:
  // Members are constructed in declaration order, which matches their dependencies. Records refers
  // to Table; Owner refers to Pages, Records and Table.Defs; Index refers to Owner. Reordering the
  // member list would hand out references to objects not yet constructed.
  TIndexedTable(uint16_t PageSize, const std::vector<TIndexColumnSpec>& Columns, bool Unique = false)
      : Pages(PageSize),
        Table({{"N", bftSignedInt32, 0}, {"S", bftVarchar, 30}, {"T", bftVarchar, 10}}),
        Records(Table),
        Owner(Pages, Records, Table.Defs),
        Index(&Owner) {
    // Object id 7 is the id that every search condition, cache check and bitmap call here uses for
    // this index.
    Def = MakeIndexDefPtr(Columns);
    Def->SetObjectID(7);
    Def->SetUnique(Unique);
  }

  // Builds a record in this table's layout. An absent N or S leaves that field as NewRecord made
  // it, and the tests below treat such fields as NULL. T is always written.
  std::vector<uint8_t> Record(std::optional<int32_t> N, std::optional<std::string> S, std::string T = "") {
    auto r = Table.NewRecord();
    if (N) Table.SetInt(r, 0, *N);
    if (S) Table.SetText(r, 1, *S);
    Table.SetText(r, 2, T);
    return r;
  }
  // Builds the index from the table's records.
  void Create() {
    // Builds the index over whatever Table.Records holds at this moment. On an empty table this
    // yields an empty tree that Insert then fills.
    TCursor cursor;
    Index.CreateIndex(&cursor, *Def);
  }
  // Stores a record and files it in the index, as the table does.
  TQVNPageItemID Insert(const std::vector<uint8_t>& R) {
    // Hands out ids from a running counter split as TNumbering does: NextID 1 gives {0, 1}, and
    // 1002 gives {1, 2}.
    const TQVNPageItemID id{NextID / 1000, static_cast<uint16_t>(NextID % 1000)};
    ++NextID;
    // The record is stored before the index is told, so the table already holds it when
    // InsertRecord runs.
    Table.Records[id] = R;
    TCursor c;
    c.ID = id;
    c.Current = R;
    Index.InsertRecord(c);
    return id;
  }
  void Delete(const TQVNPageItemID& ID) {
    TCursor c;
    c.ID = ID;
    // The index needs the record's key to find its entry, so the buffer is read before the record
    // leaves the table.
    c.Current = Table.Records.at(ID);
    Index.DeleteRecord(c);
    Table.Records.erase(ID);
  }
  void Update(const TQVNPageItemID& ID, const std::vector<uint8_t>& R) {
    TCursor c;
    c.ID = ID;
    // Edit carries the stored record and Current the new one. UpdateRecord is called with true
    // before the table holds the new record and with false after it.
    c.Edit = Table.Records.at(ID);
    c.Current = R;
    Index.UpdateRecord(c, true);
    Table.Records[ID] = R;
    Index.UpdateRecord(c, false);
  }
  TQVNScanSearchCondition Condition(TQVNSearchCondition Op, const std::vector<uint8_t>& Key, int32_t Count) {
    TQVNScanSearchCondition c;
    c.Condition = Op;
    // Only the first Count key fields of Key are compared. IndexID must match the definition's
    // object id, 7.
    c.SetKeyRecordBuffer(Key.data(), static_cast<int32_t>(Key.size()));
    c.KeyFieldCount = Count;
    c.IndexID = 7;
    return c;
  }
  // Record ids of a whole range scan.
  std::vector<TQVNPageItemID> Scan(const TQVNScanSearchCondition* Start, const TQVNScanSearchCondition* End,
                                   bool Forward) {
    // FindRecord runs with restart true once and false afterwards, and yields ids until it returns
    // false. End and Start are passed to it in that order. Start is where the scan begins in its
    // direction, so a backward scan is given its upper bound as Start.
    auto info = Index.CreateSearchInfo();
    std::vector<TQVNPageItemID> ids;
    TQVNPageItemID id;
    for (bool restart = true;
         Index.FindRecord(kSession, restart, info.get(), id, nullptr, End, Start, Forward); restart = false)
      ids.push_back(id);
    Index.FreeSearchInfo(info);
    return ids;
  }
  // Record ids in index order by navigation from one end.
  std::vector<TQVNPageItemID> Navigate(bool Forward, TQVNIndexPositionCache* Cache) {
    // Steps from one end until the index reports anything but grrOK, checking each delivered
    // buffer against the table. A backward walk is reversed at the end, so both directions return
    // the same ascending list.
    std::vector<uint8_t> buffer(Table.NewRecord().size());
    TQVNNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = Forward ? grmNext : grmPrior;
    nav.FirstPosition = Forward;
    nav.LastPosition = !Forward;
    std::vector<TQVNPageItemID> ids;
    for (;;) {
      // Each step starts from the RecordID and buffer that the previous step left in nav, with
      // table state 0. A cache, when given, is reused across all steps.
      Index.GetRecordBuffer(kSession, nav, 0, Cache);
      if (nav.GetRecordResult != grrOK) break;
      EXPECT_EQ(buffer, Table.Records.at(nav.RecordID));
      ids.push_back(nav.RecordID);
    }
    // The walk must end with EOF going forward or BOF going backward, and the matching end flag
    // must be set.
    EXPECT_EQ(nav.GetRecordResult, Forward ? grrEOF : grrBOF);
    EXPECT_EQ(Forward ? nav.LastPosition : nav.FirstPosition, true);
    if (!Forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }

  TMemoryPageManager Pages;
  TTestTable Table;
  TMemoryRecordManager Records;
  TOwner Owner;
  TQVNBTreeRecordIndex Index;
  std::unique_ptr<TQVNIndexDef> Def;
  // Starts at 1, so the first inserted record is {0, 1}, and Insert never issues {0, 0}.
  int32_t NextID = 1;
};

// ---- randomised against an ordered model -----------------------------------------

// Index on (N, S cut at 8 bytes): NULL first, then by value, then by record id.
using TModelKey = std::tuple<bool, int32_t, bool, std::string>;
using TModelEntry = std::tuple<TModelKey, TQVNPageItemID>;

// Runs once per page size from the instantiation below.
class RecordIndexRandomTest : public testing::TestWithParam<uint16_t> {};

TEST_P(RecordIndexRandomTest, MatchesAnOrderedModel) {
  // Index on N, then on S cut at 8 bytes, as TModelKey models.
  TIndexedTable t(GetParam(), {{"N"}, {"S", false, false, 8}});
  t.Create();
  TNumbering numbering(t.Index);
  // Seeded by page size, so each instantiation replays its own fixed sequence.
  std::mt19937 rng(777 + GetParam());
  // model holds (key, id) pairs in the expected index order: tuple comparison puts a false flag
  // (NULL) first and settles equal keys by record id. keys maps each live id to its current key,
  // so a random live record can be picked and its model entry found.
  std::set<TModelEntry> model;
  std::map<TQVNPageItemID, TModelKey> keys;
  // Strings share a prefix longer than the cut, so ties are settled by full values.
  auto randomKey = [&]() -> TModelKey {
    // About one record in ten gets a NULL N, and about one in eight a NULL S. N lies in -5..19,
    // and S is the ten-letter prefix plus up to three letters from a..c. A NULL field keeps 0 or
    // "" in the model, so all NULLs tie on that column.
    const bool hasN = rng() % 10 != 0;
    const bool hasS = rng() % 8 != 0;
    std::string s = "abcdefghij";
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) s += static_cast<char>('a' + rng() % 3);
    return {hasN, hasN ? static_cast<int32_t>(rng() % 25) - 5 : 0, hasS, hasS ? s : ""};
  };
  // Turns a model key back into a record, leaving NULL fields unset.
  auto recordOf = [&](const TModelKey& k) {
    return t.Record(std::get<0>(k) ? std::optional(std::get<1>(k)) : std::nullopt,
                    std::get<2>(k) ? std::optional(std::get<3>(k)) : std::nullopt);
  };

  for (int batch = 0; batch < 12; ++batch) {
    // The first eight batches grow the table (60% inserts, 20% deletes), and the last four shrink
    // it (30% inserts, 50% deletes). Updates make up the remaining 20% throughout.
    const int operations = batch < 8 ? 250 : 150;
    for (int op = 0; op < operations; ++op) {
      const unsigned kind = rng() % 10;
      // An empty table forces an insert, since there is nothing to delete or update.
      if (keys.empty() || kind < (batch < 8 ? 6u : 3u)) {
        const TModelKey k = randomKey();
        const TQVNPageItemID id = t.Insert(recordOf(k));
        keys[id] = k;
        model.insert({k, id});
      } else {
        // Picks a uniformly random live record by walking the map.
        auto it = std::next(keys.begin(), static_cast<long>(rng() % keys.size()));
        const TQVNPageItemID id = it->first;
        // The old entry leaves the model first; an update re-adds it under its new key below.
        model.erase({it->second, id});
        if (kind < 8) {
          t.Delete(id);
          keys.erase(it);
        } else {
          // Half of the updates draw a new key, and half keep the old one.
          const TModelKey k = rng() % 2 ? randomKey() : it->second;  // also updates that keep the key
          auto r = recordOf(k);
          // T is not indexed. Setting it makes even a key-keeping update change the stored record.
          t.Table.SetText(r, 2, "upd");
          t.Update(id, r);
          it->second = k;
          model.insert({k, id});
        }
      }
    }
    // Labels the failures below with the batch number and the live record count.
    SCOPED_TRACE(testing::Message() << "batch " << batch << " size " << model.size());
    // Structural check of the tree after each batch, before the order checks.
    t.Index.CheckIntegrity(kSession);

    std::vector<TQVNPageItemID> expected;
    // The model's iteration order is the expected index order of ids.
    for (const auto& e : model) expected.push_back(std::get<1>(e));
    TQVNIndexPositionCache cache;
    // The forward walk reuses a position cache and the backward walk runs without one, so both
    // paths are compared with the model.
    ASSERT_EQ(t.Navigate(true, &cache), expected);
    ASSERT_EQ(t.Navigate(false, nullptr), expected);

    // Record numbers both ways, and index positions through their bit numbers.
    for (size_t i = 0; i < expected.size(); i += 1 + expected.size() / 9) {
      // Record numbers are 1-based: the model's entry i is record i + 1. The step 1 + size / 9
      // samples about ten entries whatever the size; for 90 records it visits i = 0, 11, 22, and
      // so on.
      const auto recNo = static_cast<int64_t>(i + 1);
      EXPECT_EQ(t.Index.GetRecNoByRecordID(kSession, expected[i], nullptr), recNo);
      EXPECT_EQ(t.Index.GetRecordIDByRecNo(kSession, recNo), expected[i]);
      TQVNKeyPath path, back;
      ASSERT_TRUE(
          t.Index.GetIndexPosition(kSession, expected[i], path, t.Table.Records.at(expected[i]).data()));
      // Round-trips the position through its bit number. The rebuilt path carries entry numbers
      // only (page numbers come back as -1), so the lookup has to descend by entries alone.
      back.SetByBitNo(numbering.IndexPositionToBitNo(7, path), t.Index.GetMaxEntriesPerPage() + 1);
      TQVNPageItemID viaPosition;
      t.Index.GetRecordIDByIndexPosition(kSession, back, viaPosition);
      EXPECT_EQ(viaPosition, expected[i]);
    }

    // Ranges on the first column, both directions, inclusive and exclusive.
    for (int probe = 0; probe < 4; ++probe) {
      // lo lies in -6..18 and hi up to 7 above it, so a range may start below every N or hold no
      // records. The keys carry only N and compare one field.
      const int32_t lo = static_cast<int32_t>(rng() % 25) - 6;
      const int32_t hi = lo + static_cast<int32_t>(rng() % 8);
      const bool loExclusive = rng() % 2, hiExclusive = rng() % 2;
      const auto loKey = t.Record(lo, std::nullopt), hiKey = t.Record(hi, std::nullopt);
      const auto start = t.Condition(loExclusive ? scGreater : scGreaterEqual, loKey, 1);
      const auto end = t.Condition(hiExclusive ? scLower : scLowerEqual, hiKey, 1);
      std::vector<TQVNPageItemID> inRange;
      for (const auto& [k, id] : model) {
        // Records with a NULL N fall outside every range on N.
        if (!std::get<0>(k)) continue;
        const int32_t n = std::get<1>(k);
        if ((loExclusive ? n > lo : n >= lo) && (hiExclusive ? n < hi : n <= hi)) inRange.push_back(id);
      }
      EXPECT_EQ(t.Scan(&start, &end, true), inRange) << lo << ".." << hi;
      std::reverse(inRange.begin(), inRange.end());
      // A backward scan starts at the upper condition and must yield the same ids in reverse.
      EXPECT_EQ(t.Scan(&end, &start, false), inRange) << lo << ".." << hi;
    }

    // DISTINCT on the first column keeps the first record of each value.
    for (bool indexBased : {false, true}) {
      // Runs once with a record-id bitmap and once with an index-position bitmap. Every record is
      // shown before DISTINCT is applied.
      TQVNRecordBitmap bitmap(&numbering);
      bitmap.SetIndexBased(indexBased);
      TQVNKeyPath path;
      for (const auto& [k, id] : model) {
        if (indexBased) {
          ASSERT_TRUE(t.Index.GetIndexPosition(kSession, id, path, t.Table.Records.at(id).data()));
          bitmap.ShowRecord(7, path);
        } else {
          bitmap.ShowRecord(id);
        }
      }
      // Keeps one record per value of the first key field only.
      t.Index.ApplyDistinctToRecordBitmap(kSession, &bitmap, 1);
      std::optional<std::pair<bool, int32_t>> last;
      for (const auto& [k, id] : model) {
        const std::pair<bool, int32_t> n{std::get<0>(k), std::get<1>(k)};
        bool visible;
        if (indexBased) {
          ASSERT_TRUE(t.Index.GetIndexPosition(kSession, id, path, t.Table.Records.at(id).data()));
          visible = bitmap.IsRecordVisible(7, path);
        } else {
          visible = bitmap.IsRecordVisible(id);
        }
        // A record stays visible exactly when its (NULL flag, N) differs from the previous model
        // entry, so all NULL N records form one group. For N values 2, 2, 3 in model order, the
        // expected visibility is true, false, true.
        EXPECT_EQ(visible, last != n) << "indexBased " << indexBased;
        last = n;
      }
    }
  }
}

// Page sizes 512 and 4096 run the same operations, each with its own seed.
INSTANTIATE_TEST_SUITE_P(PageSizes, RecordIndexRandomTest, testing::Values(512, 4096));

// ---- building a new index from a table ---------------------------------------------

// A new index over a table's records is built by sorting; it must hold the
// same entries in the same order as one filled record by record.
struct TBuildCase {
  // Label printed with failures.
  const char* Name;
  std::vector<TIndexColumnSpec> Columns;
  bool PlainTexts;  // only letters, digits and spaces
};

// Parameterised on page size and column case.
class RecordIndexBuildTest : public testing::TestWithParam<std::tuple<uint16_t, TBuildCase>> {};

TEST_P(RecordIndexBuildTest, SortedBuildEqualsRecordByRecordInsertion) {
  const auto& [pageSize, c] = GetParam();
  std::mt19937 rng(4242 + pageSize);
  // Pieces mixed into texts only when a case's PlainTexts is false.
  const char* const kOthers[] = {"\xc3\xa9", "-", "\xc3\x9f", "_", "\xc3\x84"};
  auto text = [&] {
    std::string s;
    for (int i = 0, n = static_cast<int>(rng() % 26); i < n; ++i) {
      // k picks a space for 0..3, a digit 0..2 for 4..7, and otherwise one of a..d or A..D by
      // parity. When the case allows, k 0 also adds a kOthers piece before its space. For example,
      // k 9 gives 'a' + 1 = 'b', and k 10 gives 'A' + 2 = 'C'.
      const unsigned k = rng() % 40;
      if (!c.PlainTexts && k == 0) s += kOthers[rng() % 5];
      // Few distinct letters, so that equal texts and shared prefixes are common.
      s += k < 4   ? ' '
           : k < 8 ? static_cast<char>('0' + k % 3)
                   : static_cast<char>((k % 2 ? 'a' : 'A') + k % 4);
    }
    return s;
  };
  // Three tables share the same records. bulk is built by sorting, single is filled one record at
  // a time, and limited is built by sorting under a memory limit.
  TIndexedTable bulk(pageSize, c.Columns), single(pageSize, c.Columns), limited(pageSize, c.Columns);
  // Created empty, filled record by record below.
  single.Create();
  // N is NULL about one time in nine and otherwise lies in -20..19. S is NULL about one time in
  // seven. T is empty one time in three and otherwise cut to 10 bytes to fit VARCHAR(10).
  for (int i = 0; i < 1500; ++i) {
    const std::optional<int32_t> n =
        rng() % 9 == 0 ? std::nullopt : std::optional(static_cast<int32_t>(rng() % 40) - 20);
    const std::optional<std::string> s = rng() % 7 == 0 ? std::nullopt : std::optional(text());
    const std::string t = rng() % 3 == 0 ? "" : text().substr(0, 10);
    // Record ids run against the order of the records' values.
    const TQVNPageItemID id{3000 - i, static_cast<uint16_t>(rng() % 50)};
    // Page numbers run from 3000 down to 1501, one per record, so ids are unique. bulk.Record
    // serves all three tables because they share one layout.
    for (TIndexedTable* table : {&bulk, &single, &limited}) table->Table.Records[id] = bulk.Record(n, s, t);
  }
  bulk.Create();
  // With this small limit, the limited build must still give the same order as the others.
  limited.Index.SetBulkLoadMemoryLimit(20000);
  limited.Create();
  // The map iterates by id, which is the reverse of generation order.
  for (const auto& [id, record] : single.Table.Records) {
    TCursor cursor;
    cursor.ID = id;
    cursor.Current = record;
    single.Index.InsertRecord(cursor);
  }
  // single's order is the reference, and it must hold every record.
  const auto expected = single.Navigate(true, nullptr);
  ASSERT_EQ(expected.size(), single.Table.Records.size());
  EXPECT_EQ(bulk.Navigate(true, nullptr), expected) << c.Name;
  EXPECT_EQ(limited.Navigate(true, nullptr), expected) << c.Name;
  bulk.Index.CheckIntegrity(kSession);
  limited.Index.CheckIntegrity(kSession);
  // The built tree takes further changes like any other.
  for (int i = 0; i < 300; ++i) bulk.Insert(bulk.Record(static_cast<int32_t>(rng() % 40), text()));
  // The 300 inserts get ids {0, 1}..{0, 300}, clear of pages 1501..3000. The 900 random deletes
  // then leave 1800 - 900 = 900 records, which the index must still list.
  for (int i = 0; i < 900; ++i)
    bulk.Delete(
        std::next(bulk.Table.Records.begin(), static_cast<long>(rng() % bulk.Table.Records.size()))->first);
  bulk.Index.CheckIntegrity(kSession);
  EXPECT_EQ(bulk.Navigate(true, nullptr).size(), bulk.Table.Records.size());
}

// Each column case runs at both page sizes; only the two cases with PlainTexts false add the
// kOthers pieces.
INSTANTIATE_TEST_SUITE_P(
    Columns, RecordIndexBuildTest,
    testing::Combine(
        testing::Values(512, 4096),
        testing::Values(TBuildCase{"integer", {{"N"}}, true},
                        TBuildCase{"text cut, then integer", {{"S"}, {"N"}}, true},
                        TBuildCase{"whole text", {{"S", false, false, 0}}, true},
                        TBuildCase{"descending text", {{"S", true}}, true},
                        TBuildCase{"case-insensitive text", {{"S", false, true, 0}, {"N", true}}, true},
                        TBuildCase{"short text, integer", {{"T"}, {"N"}}, true},
                        TBuildCase{"other characters", {{"S", false, false, 0}, {"N"}}, false},
                        TBuildCase{"other characters, no case", {{"T", true, true}, {"S"}}, false})));

// The sort bytes of plain texts order them as the collation does.
TEST(PlainTextSortBytesTest, OrderLikeTheCollation) {
  std::mt19937 rng(99);
  // Plain texts are built only from space, digits and ASCII letters.
  const std::string alphabet = " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Fixed edge cases: the empty text, a lone space, case variants and a trailing space.
  std::vector<std::string> texts = {"", " ", "a", "A", "aB", "Ab", "ab", "AB", "a b", "ab ", "0", "9z", "Z0"};
  for (int i = 0; i < 150; ++i) {
    std::string s;
    for (int k = 0, n = static_cast<int>(rng() % 6); k < n; ++k)
      s += alphabet[rng() % 8 == 0 ? 0 : rng() % alphabet.size()];
    texts.push_back(s);
  }
  // Two bytes per character, the character followed by a zero byte, so the wide input of a plain
  // text is that text widened.
  auto wide = [](const std::string& S) {
    std::vector<uint8_t> b;
    for (char ch : S) b.insert(b.end(), {static_cast<uint8_t>(ch), 0});
    return b;
  };
  auto sign = [](int R) { return R < 0 ? -1 : R > 0 ? 1 : 0; };
  // For every ordered pair and both case modes, a plain byte comparison of the sort bytes must
  // give the same sign as CompareUtf8. The wide form must also produce exactly the same bytes as
  // the narrow one.
  for (bool ignoreCase : {false, true}) {
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        std::vector<uint8_t> ka, kb, wa, wb;
        ASSERT_TRUE(QVNPlainTextSortBytes(reinterpret_cast<const uint8_t*>(a.data()), a.size(), false,
                                          ignoreCase, ka));
        ASSERT_TRUE(QVNPlainTextSortBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size(), false,
                                          ignoreCase, kb));
        ASSERT_TRUE(QVNPlainTextSortBytes(wide(a).data(), 2 * a.size(), true, ignoreCase, wa));
        ASSERT_TRUE(QVNPlainTextSortBytes(wide(b).data(), 2 * b.size(), true, ignoreCase, wb));
        const int expected = sign(platform::CompareUtf8(a, b, ignoreCase));
        // std::vector operator< compares bytes lexicographically and puts a shorter prefix first.
        EXPECT_EQ(sign(ka < kb   ? -1
                       : kb < ka ? 1
                                 : 0),
                  expected)
            << "'" << a << "' '" << b << "' " << ignoreCase;
        EXPECT_EQ(wa, ka);
      }
    }
  }
  // Texts with any character outside letters, digits and space are refused, and the output vector
  // keeps its prior content {7}.
  std::vector<uint8_t> out = {7};
  for (const char* other : {"a-b", "\xc3\xa9", "a\tb", "x.y"})
    EXPECT_FALSE(
        QVNPlainTextSortBytes(reinterpret_cast<const uint8_t*>(other), strlen(other), false, false, out));
  EXPECT_EQ(out, std::vector<uint8_t>{7});
}

// ---- fixed cases ------------------------------------------------------------------

class RecordIndexTest : public testing::Test {
 protected:
  // Index on N only, with 4096-byte pages.
  TIndexedTable t{4096, {{"N"}}};
};

TEST_F(RecordIndexTest, CreatedOnATableWithRecordsHoldsEveryRecord) {
  // The records are put in the map before the index exists, so CreateIndex must read them from the
  // record manager.
  t.Table.Records[{1, 0}] = t.Record(3, "c");
  t.Table.Records[{1, 1}] = t.Record(1, "a");
  t.Table.Records[{2, 0}] = t.Record(std::nullopt, "n");
  TCursor cursor;
  t.Index.CreateIndex(&cursor, *t.Def);
  EXPECT_GE(t.Def->RootPageNo(), 0);
  EXPECT_EQ(t.Index.IndexDef().RootPageNo(), t.Def->RootPageNo());
  // The NULL N sorts first, then 1, then 3, whatever the ids' own order.
  EXPECT_EQ(t.Navigate(true, nullptr), (std::vector<TQVNPageItemID>{{2, 0}, {1, 1}, {1, 0}}));

  // Reopening from the stored definition reads the same tree.
  TQVNBTreeRecordIndex reopened(&t.Owner);
  // A second index object opened from the stored definition uses the root page set at creation and
  // sees the same three entries.
  reopened.OpenIndex(*t.Def);
  EXPECT_EQ(reopened.GetRecordIDByRecNo(kSession, 3), (TQVNPageItemID{1, 0}));
}

TEST_F(RecordIndexTest, RecordNumbersAndTheirLimits) {
  t.Create();
  try {
    t.Index.GetRecordIDByRecNo(kSession, 1);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexEmpty);
    EXPECT_EQ(e.Text(), "Cannot retrieve record from empty index");
  }
  // Gets ids {0, 1}, {0, 2} and {0, 3} with N 10, 20 and 30.
  const auto a = t.Insert(t.Record(10, "")), b = t.Insert(t.Record(20, "")), c = t.Insert(t.Record(30, ""));
  EXPECT_EQ(t.Index.GetRecNoByRecordID(kSession, c, nullptr), 3);
  EXPECT_EQ(t.Index.GetRecordIDByRecNo(kSession, 2), b);
  // A number below 1 is the first record.
  EXPECT_EQ(t.Index.GetRecordIDByRecNo(kSession, 0), a);
  EXPECT_EQ(t.Index.GetRecordIDByRecNo(kSession, -5), a);
  try {
    t.Index.GetRecordIDByRecNo(kSession, 4);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexRecNoTooLarge);
    EXPECT_EQ(e.Text(), "Cannot set RecNo greater than RecordCount");
  }
  // An id the index does not hold, given with a matching key buffer, yields -1 rather than an
  // error.
  EXPECT_EQ(t.Index.GetRecNoByRecordID(kSession, {99, 0}, t.Record(20, "").data()), -1);
}

TEST_F(RecordIndexTest, NavigationEndsAndModes) {
  t.Create();
  std::vector<uint8_t> buffer(t.Table.NewRecord().size());
  TQVNNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);  // empty index
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);

  // a and b get ids {0, 1} and {0, 2} with N 1 and 2.
  const auto a = t.Insert(t.Record(1, "")), b = t.Insert(t.Record(2, ""));
  nav = {};
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  // Starts a next step from b, the last record, with its buffer copied in; there is nothing after
  // it.
  nav.RecordID = b;
  std::copy(t.Table.Records[b].begin(), t.Table.Records[b].end(), buffer.begin());
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
  EXPECT_TRUE(nav.LastPosition);
  EXPECT_FALSE(nav.FirstPosition);

  // LastPosition is still set from the EOF, so the first prior step returns the last record, b,
  // itself. The next two steps give a and then BOF.
  nav.GetRecordMode = grmPrior;
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
  EXPECT_EQ(nav.GetRecordResult, grrOK);
  EXPECT_EQ(nav.RecordID, b);
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
  EXPECT_EQ(nav.RecordID, a);
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
  EXPECT_EQ(nav.GetRecordResult, grrBOF);
  EXPECT_TRUE(nav.FirstPosition);

  // grmCurrent is refused outright as a navigation mode for the index.
  nav.GetRecordMode = grmCurrent;
  try {
    t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexGetRecordModeCurrent);
    EXPECT_EQ(e.Text(), "Invalid 'get record' mode for index: grmCurrent");
  }

  // A record that is not in the index cannot be stepped from.
  nav = {};
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  // Insert never issues {50, 0}, so the index has no entry to step from.
  nav.RecordID = {50, 0};
  t.Index.GetRecordBuffer(kSession, nav, 0, nullptr);
  EXPECT_EQ(nav.GetRecordResult, grrError);
}

TEST_F(RecordIndexTest, PositionCacheSavesTheSearchOnlyForItsTableState) {
  t.Create();
  for (int i = 0; i < 50; ++i) t.Insert(t.Record(i, ""));
  TQVNIndexPositionCache cache;
  std::vector<uint8_t> buffer(t.Table.NewRecord().size());
  TQVNNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  // Table state 5 is stored in the cache together with the index id and the record found.
  t.Index.GetRecordBuffer(kSession, nav, 5, &cache);
  EXPECT_EQ(cache.IndexID, 7);
  EXPECT_EQ(cache.TableState, 5);
  EXPECT_EQ(cache.RecordID, nav.RecordID);
  // With the cache the step reads only the record it finds.
  t.Records.Reads = 0;
  t.Index.GetRecordBuffer(kSession, nav, 5, &cache);
  EXPECT_EQ(t.Records.Reads, 1);
  // N i goes to {0, i + 1}, so the record after {0, 1} is {0, 2}.
  EXPECT_EQ(nav.RecordID, (TQVNPageItemID{0, 2}));
  // A stale cache (another table state) is not trusted: a path saved before
  // the change would point at the wrong entry.
  cache.Position.Last().EntryNo = 40;
  // The cached path now points at entry 40, and the table state changes to 6. The step from {0, 2}
  // must still yield {0, 3}, which shows the cache was not used.
  t.Index.GetRecordBuffer(kSession, nav, 6, &cache);
  EXPECT_EQ(nav.RecordID, (TQVNPageItemID{0, 3}));
}

TEST_F(RecordIndexTest, ClosestRecordAfterTheCurrentOneVanished) {
  TIndexedTable d(4096, {{"N"}});
  d.Create();
  // Three records share N 2. Ties are ordered by record id, so b1, b2 and b3 follow each other.
  const auto a = d.Insert(d.Record(1, "")), b1 = d.Insert(d.Record(2, "")), b2 = d.Insert(d.Record(2, ""));
  const auto b3 = d.Insert(d.Record(2, "")), c = d.Insert(d.Record(3, ""));
  // Another session deletes b2 while a cursor stands on it.
  std::vector<uint8_t> remembered = d.Table.Records.at(b2);
  // After the delete the index no longer holds b2, but the remembered buffer still has its key.
  d.Delete(b2);
  struct TCase {
    TQVNGetRecordMode Mode;
    TQVNPageItemID Expected;
  };
  for (const TCase& k : {TCase{grmNext, b3}, TCase{grmPrior, b1}}) {
    std::vector<uint8_t> buffer = remembered;
    TQVNNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = k.Mode;
    nav.RecordID = b2;
    // Since b2 is gone, the closest step places itself from the remembered key and b2's id: next
    // yields b3, and prior yields b1.
    d.Index.GetClosestRecordBuffer(kSession, nav, 0, nullptr);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(nav.RecordID, k.Expected);
  }
  // At the ends there is nothing closer.
  for (const auto& [id, mode, result] : {std::tuple{c, grmNext, grrEOF}, std::tuple{a, grmPrior, grrBOF}}) {
    // Each end record is deleted in turn, c and then a, before stepping past it.
    std::vector<uint8_t> buffer = d.Table.Records.at(id);
    d.Delete(id);
    TQVNNavigationInfo nav;
    nav.RecordBuffer = buffer.data();
    nav.GetRecordMode = mode;
    nav.RecordID = id;
    d.Index.GetClosestRecordBuffer(kSession, nav, 0, nullptr);
    EXPECT_EQ(nav.GetRecordResult, result);
  }
}

TEST(RecordIndexUniqueTest, UniquenessTreatsNullsAsEqual) {
  TIndexedTable t(4096, {{"N"}}, true);
  t.Create();
  const auto nullRecord = t.Record(std::nullopt, "");
  EXPECT_TRUE(t.Index.CanInsertRecord(kSession, nullRecord.data()));
  const auto n = t.Insert(nullRecord);
  // A second NULL counts as a duplicate of the first.
  EXPECT_FALSE(t.Index.CanInsertRecord(kSession, t.Record(std::nullopt, "x").data()));
  const auto five = t.Insert(t.Record(5, ""));
  EXPECT_FALSE(t.Index.CanInsertRecord(kSession, t.Record(5, "").data()));
  EXPECT_TRUE(t.Index.CanInsertRecord(kSession, t.Record(6, "").data()));
  // An update keeping its key is allowed; one onto another record's key is not.
  EXPECT_TRUE(t.Index.CanUpdateRecord(kSession, t.Table.Records[five].data(), t.Record(5, "other").data()));
  // Moving n's NULL onto 5 collides with five's key.
  EXPECT_FALSE(t.Index.CanUpdateRecord(kSession, t.Table.Records[n].data(), t.Record(5, "").data()));
  EXPECT_TRUE(t.Index.CanUpdateRecord(kSession, t.Table.Records[n].data(), t.Record(7, "").data()));

  // Cut keys are compared by their full values.
  TIndexedTable s(4096, {{"S", false, false, 4}}, true);
  s.Create();
  s.Insert(s.Record(1, "abcdefg"));
  // The prefix is cut at 4 bytes. "abcdefh" shares the cut "abcd" with the stored "abcdefg" but is
  // accepted, as is "abcd" itself, so duplicates are judged on full values.
  EXPECT_FALSE(s.Index.CanInsertRecord(kSession, s.Record(2, "abcdefg").data()));
  EXPECT_TRUE(s.Index.CanInsertRecord(kSession, s.Record(2, "abcdefh").data()));
  EXPECT_TRUE(s.Index.CanInsertRecord(kSession, s.Record(2, "abcd").data()));
}

TEST_F(RecordIndexTest, UpkeepErrorsAndNonKeyUpdates) {
  t.Create();
  const auto id = t.Insert(t.Record(1, "x"));
  // A non-key change leaves every index page untouched; a key change does not.
  t.Pages.ApplyChanges(kSession);
  // The index is on N only. Changing S keeps the key, so no page is dirty after ApplyChanges reset
  // the count. Changing N to 2 moves the entry and dirties pages.
  t.Update(id, t.Record(1, "changed"));
  EXPECT_EQ(t.Pages.DirtyPageCount(kSession), 0);
  t.Update(id, t.Record(2, "changed"));
  EXPECT_GT(t.Pages.DirtyPageCount(kSession), 0);

  TCursor missing;
  // Insert never issues {40, 1}, so neither the delete nor the update finds an entry for it.
  missing.ID = {40, 1};
  missing.Current = t.Record(9, "");
  missing.Edit = t.Record(8, "");
  for (const auto& [code, action] : std::vector<std::pair<int32_t, std::function<void()>>>{
           {QVNErrIndexDeleteEntryNotFound, [&] { t.Index.DeleteRecord(missing); }},
           {QVNErrIndexUpdateEntryNotFound, [&] { t.Index.UpdateRecord(missing, true); }},
       }) {
    try {
      action();
      FAIL() << code;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, code);
      // Both codes are expected with the same message text.
      EXPECT_EQ(e.Text(), "Index error: cannot delete entry. Entry not found");
    }
  }
}

// Many records out of a text index at once: the rest stay in order, and a
// batch with one record the index does not hold changes nothing.
TEST(RecordIndexBatchTest, DeletesAllOrNone) {
  TIndexedTable t{512, {{"S"}}};
  t.Create();
  std::mt19937 random(5);
  std::vector<TQVNPageItemID> ids;
  // S holds the decimal text of a number below 1000, so keys repeat and sort as text.
  for (int32_t i = 0; i < 400; ++i) ids.push_back(t.Insert(t.Record(i, std::to_string(random() % 1000))));
  const auto deleteBatch = [&](const std::vector<TQVNPageItemID>& Batch,
                               const std::vector<std::vector<uint8_t>>& Records) {
    std::vector<const uint8_t*> buffers;
    for (const auto& r : Records) buffers.push_back(r.data());
    // Buffers and ids run in parallel: buffers[i] is the record of Batch[i].
    t.Index.DeleteRecords(kSession, buffers, Batch);
  };

  std::vector<TQVNPageItemID> batch;
  std::vector<std::vector<uint8_t>> records;
  // Takes every third record, 134 of the 400.
  for (size_t i = 0; i < ids.size(); i += 3) {
    batch.push_back(ids[i]);
    records.push_back(t.Table.Records.at(ids[i]));
  }
  const std::vector<TQVNPageItemID> before = t.Navigate(true, nullptr);
  deleteBatch(batch, records);
  for (const auto& id : batch) t.Table.Records.erase(id);
  std::vector<TQVNPageItemID> expected;
  for (const auto& id : before)
    if (std::find(batch.begin(), batch.end(), id) == batch.end()) expected.push_back(id);
  EXPECT_EQ(t.Navigate(true, nullptr), expected);
  t.Index.CheckIntegrity(kSession);

  // The record the index lacks sorts last, after entries already taken out.
  batch = {ids[1], ids[2], {90, 1}};
  // The third record has key "zzzz" and id {90, 1}, which the index does not hold. The call must
  // fail and remove nothing, so ids[1] and ids[2] stay.
  records = {t.Table.Records.at(ids[1]), t.Table.Records.at(ids[2]), t.Record(0, "zzzz")};
  try {
    deleteBatch(batch, records);
    FAIL() << "a missing entry is an error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrIndexDeleteEntryNotFound);
  }
  // The order is unchanged from before the failed batch.
  EXPECT_EQ(t.Navigate(true, nullptr), expected);
  t.Index.CheckIntegrity(kSession);
}

TEST_F(RecordIndexTest, OperationsWithoutATreeRaiseInvalidPageNumber) {
  t.Index.OpenIndex(*t.Def);  // root page -1
  TCursor cursor;
  cursor.Current = t.Record(1, "");
  std::vector<uint8_t> buffer(t.Table.NewRecord().size());
  TQVNNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  // Navigation, record numbering and insertion each raise the same message when no tree exists.
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { t.Index.GetRecordBuffer(kSession, nav, 0, nullptr); },
           [&] { t.Index.GetRecordIDByRecNo(kSession, 1); },
           [&] { t.Index.InsertRecord(cursor); },
       }) {
    try {
      action();
      FAIL();
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.Text(), "Invalid page number");
    }
  }
}

TEST_F(RecordIndexTest, DropEmptyAndRebuild) {
  t.Create();
  // 600 records with N 0..16, enough to spread over several pages.
  for (int i = 0; i < 600; ++i) t.Insert(t.Record(i % 17, ""));
  const int32_t root = t.Index.IndexDef().RootPageNo();
  // Emptying keeps the root page, and once the changes are applied every other page is freed.
  t.Index.EmptyIndex(kSession);
  t.Pages.ApplyChanges(kSession);
  EXPECT_EQ(t.Index.IndexDef().RootPageNo(), root);
  EXPECT_EQ(t.Pages.Allocated, std::set<int32_t>{root});
  EXPECT_TRUE(t.Navigate(true, nullptr).empty());

  // Rebuilding reads the table again.
  TCursor cursor;
  // The table still holds all 600 records, so rebuilding refills the index from them.
  t.Index.RebuildTemporaryIndex(cursor);
  EXPECT_EQ(t.Navigate(true, nullptr).size(), 600u);
  t.Index.CheckIntegrity(kSession);

  // Dropping frees the root as well and resets the stored root page number to -1.
  t.Index.DropIndex(kSession);
  t.Pages.ApplyChanges(kSession);
  EXPECT_EQ(t.Index.IndexDef().RootPageNo(), -1);
  EXPECT_TRUE(t.Pages.Allocated.empty());
}

TEST_F(RecordIndexTest, RangeScansAndEstimates) {
  t.Create();
  std::vector<TQVNPageItemID> ids;
  // The record with N i is ids[i], for i in 0..999.
  for (int i = 0; i < 1000; ++i) ids.push_back(t.Insert(t.Record(i, "")));
  const auto k200 = t.Record(200, ""), k299 = t.Record(299, ""), k300 = t.Record(300, "");
  const auto k5000 = t.Record(5000, "");
  const auto from = t.Condition(scGreaterEqual, k200, 1), to = t.Condition(scLowerEqual, k299, 1);
  const auto equal = t.Condition(scEqual, k200, 1), beyond = t.Condition(scGreater, k5000, 1);
  // [200, 299] holds ids[200]..ids[299], which is 100 records.
  EXPECT_EQ(t.Scan(&from, &to, true), std::vector<TQVNPageItemID>(ids.begin() + 200, ids.begin() + 300));
  EXPECT_EQ(t.Scan(&equal, &equal, true), std::vector<TQVNPageItemID>{ids[200]});
  // Nothing lies above 5000, and a start with no end condition still gives an empty result.
  EXPECT_TRUE(t.Scan(&beyond, nullptr, true).empty());
  const auto from300 = t.Condition(scGreaterEqual, k300, 1);
  EXPECT_TRUE(t.Scan(&from300, &to, true).empty());  // the start lies beyond the end
  const auto k199 = t.Record(199, "");
  const auto to199 = t.Condition(scLowerEqual, k199, 1);
  // Going backward from 199 down to 300 is empty, as the start is already past the end. Going
  // backward from 199 down to 200 is empty as well.
  EXPECT_TRUE(t.Scan(&to199, &from300, false).empty());
  EXPECT_EQ(t.Scan(&to199, &from, false), std::vector<TQVNPageItemID>{});
  // Going backward from 299 down to 200 covers the 100 records.
  EXPECT_EQ(t.Scan(&to, &from, false).size(), 100u);

  EXPECT_EQ(t.Index.CompareConditions(from, to), -1);
  EXPECT_EQ(t.Index.CompareConditions(to, from), 1);
  EXPECT_EQ(t.Index.CompareConditions(equal, equal), 0);
  // The estimate only needs to land within 30 of the true 100, with 1000 passed as the last
  // argument.
  const int64_t estimate = t.Index.GetApproxRangeRecordCount(kSession, &to, &from, 1000);
  EXPECT_NEAR(static_cast<double>(estimate), 100.0, 30.0);
  // A range whose start lies beyond its end estimates 0.
  EXPECT_EQ(t.Index.GetApproxRangeRecordCount(kSession, &beyond, &to, 1000), 0);

  auto info = t.Index.CreateSearchInfo();
  TQVNPageItemID id;
  // With no conditions, the first restarting call yields the first record.
  EXPECT_TRUE(t.Index.FindRecord(kSession, true, info.get(), id, nullptr, nullptr, nullptr, true));
  // Each action must raise its own code. The cases are the same restarting call repeated on the
  // started search info, a null search info, a null position on either side, and a null bitmap.
  for (const auto& [code, action] : std::vector<std::pair<int32_t, std::function<void()>>>{
           {QVNErrIndexSearchInvalidParams,
            [&] { t.Index.FindRecord(kSession, true, info.get(), id, nullptr, nullptr, nullptr, true); }},
           {QVNErrIndexSearchInfoNil,
            [&] { t.Index.FindRecord(kSession, true, nullptr, id, nullptr, nullptr, nullptr, true); }},
           {QVNErrIndexPositionNil1,
            [&] { t.Index.CompareRecordPositionsInIndex(nullptr, &info->CurrentPosition); }},
           {QVNErrIndexPositionNil2,
            [&] { t.Index.CompareRecordPositionsInIndex(&info->CurrentPosition, nullptr); }},
           {QVNErrIndexDistinctBitmapNil, [&] { t.Index.ApplyDistinctToRecordBitmap(kSession, nullptr, 1); }},
       }) {
    try {
      action();
      FAIL() << code;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, code);
    }
  }
}

TEST_F(RecordIndexTest, PartialKeysAndWholeRecordComparison) {
  TIndexedTable s(4096, {{"S"}, {"N"}});
  s.Create();
  // Index on S, then on N.
  const auto joan = s.Insert(s.Record(1, "Joan")), jim = s.Insert(s.Record(2, "Jim"));
  const auto john = s.Insert(s.Record(3, "John"));
  (void)jim;
  auto key = s.Record(std::nullopt, "Jo");
  auto prefix = s.Condition(scEqual, key, 1);
  prefix.PartialCompare = true;
  // PartialCompare makes "Jo" a prefix match on S. Joan and John match, Jim does not, and the
  // matches come in S order.
  EXPECT_EQ(s.Scan(&prefix, &prefix, true), (std::vector<TQVNPageItemID>{joan, john}));
  // The narrowed comparison does not outlive the scan.
  EXPECT_TRUE(s.Index.CanInsertRecord(kSession, s.Record(1, "Jo").data()));
  // With two fields "Jo" sorts before "Joan". With one field N is ignored, so 1 and 2 tie; with
  // two fields N decides.
  EXPECT_EQ(s.Index.CompareRecordBuffersByIndex(s.Record(1, "Jo").data(), s.Record(1, "Joan").data(), 2), -1);
  EXPECT_EQ(s.Index.CompareRecordBuffersByIndex(s.Record(1, "Jo").data(), s.Record(2, "Jo").data(), 1), 0);
  EXPECT_EQ(s.Index.CompareRecordBuffersByIndex(s.Record(1, "Jo").data(), s.Record(2, "Jo").data(), 2), -1);
}

TEST_F(RecordIndexTest, PartialKeysOnACaseInsensitiveColumn) {
  TIndexedTable s(4096, {{"S", false, true}, {"N"}});
  s.Create();
  const auto joan = s.Insert(s.Record(1, "Joan")), jim = s.Insert(s.Record(2, "jim"));
  const auto john = s.Insert(s.Record(3, "JOHN")), joe = s.Insert(s.Record(4, "joe"));
  (void)jim;
  for (const char* text : {"jo", "JO", "Jo"}) {
    auto key = s.Record(std::nullopt, text);
    auto prefix = s.Condition(scEqual, key, 1);
    prefix.PartialCompare = true;
    // Any case of "jo" matches the same three records, ordered joan, joe, john with case ignored.
    EXPECT_EQ(s.Scan(&prefix, &prefix, true), (std::vector<TQVNPageItemID>{joan, joe, john})) << text;
  }
  std::vector<TQVNPageItemID> annas;
  // annas collects the four-byte names whose first two letters are a and n in any case: anna, Anna
  // and ANNA.
  for (const char* name : {"anna", "Anna", "ab", "", "Zo\xc3\xab", "ANNA", "abc", "\xc3\x89mile", "b"}) {
    const auto id = s.Insert(s.Record(5, name));
    if (std::string(name).size() == 4 && (name[0] == 'a' || name[0] == 'A') &&
        (name[1] == 'n' || name[1] == 'N'))
      annas.push_back(id);
  }
  // A record with a NULL S must not match the prefix.
  s.Insert(s.Record(6, std::nullopt));
  auto key = s.Record(std::nullopt, "an");
  auto prefix = s.Condition(scEqual, key, 1);
  prefix.PartialCompare = true;
  EXPECT_EQ(s.Scan(&prefix, &prefix, true).size(), annas.size());

  // A column shorter than its indexed size is held whole in the key. A prefix
  // is cut by characters: "\xc3\x84rger" cut at two bytes would be "\xc3\x84" and
  // sort below "an" although the whole value sorts above "anna".
  TIndexedTable t(4096, {{"T", false, true}});
  t.Create();
  size_t n = 0;
  // n counts the four-byte names, which in this list are anna, Anna and ANNA, the names the "an"
  // prefix must match.
  for (const char* name : {"anna", "Anna", "ab", "", "ANNA", "\xc3\x84rger", "abc", "b"}) {
    t.Insert(t.Record(1, "x", name));
    n += std::string(name).size() == 4;
  }
  auto tkey = t.Record(std::nullopt, std::nullopt, "an");
  auto tprefix = t.Condition(scEqual, tkey, 1);
  tprefix.PartialCompare = true;
  EXPECT_EQ(t.Scan(&tprefix, &tprefix, true).size(), n);
}

// On a database file each session sees its own uncommitted index changes
// and the others' only once they are applied.
TEST(RecordIndexOnDisk, SessionsSeeChangesOnlyWhenApplied) {
  const std::string path = std::string(QVN_TEST_TMP_DIR) + "/record_index_on_disk.qvn";
  std::remove(path.c_str());
  constexpr int32_t kOther = 2;
  TTestTable table({{"N", bftSignedInt32, 0}, {"S", bftVarchar, 30}, {"T", bftVarchar, 10}});
  for (int32_t i = 0; i < 2000; ++i) {
    auto r = table.NewRecord();
    // 7919 is odd and not a multiple of 5, so i * 7919 % 2000 takes each value 0..1999 exactly
    // once. Record {0, 0} (i 0) gets N 0, the smallest key.
    table.SetInt(r, 0, (i * 7919) % 2000);
    table.Records[{i / 100, static_cast<uint16_t>(i % 100)}] = r;
  }
  TMemoryRecordManager records(table);
  TQVNDiskPageManager pages;
  pages.CreateAndOpenDatabase(path, {}, 1024, 8);
  TOwner owner(pages, records, table.Defs);
  TQVNBTreeRecordIndex index(&owner);
  auto def = MakeIndexDefPtr({{"N"}});
  TCursor cursor;
  // Built by session 1; the new pages stay session 1's changes until applied.
  index.CreateIndex(&cursor, *def);
  auto count = [&](int32_t Session) {
    auto info = index.CreateSearchInfo();
    TQVNPageItemID id;
    int n = 0;
    for (bool restart = true;
         index.FindRecord(Session, restart, info.get(), id, nullptr, nullptr, nullptr, true); restart = false)
      ++n;
    return n;
  };
  EXPECT_EQ(count(kSession), 2000);
  pages.ApplyChanges(kSession);
  // After applying, session 2 sees the full tree.
  EXPECT_EQ(count(kOther), 2000);

  // Session 1 removes every other record from the index without applying.
  for (int32_t i = 0; i < 2000; i += 2) {
    cursor.ID = {i / 100, static_cast<uint16_t>(i % 100)};
    cursor.Current = table.Records.at(cursor.ID);
    // These deletes are session 1's changes and are not applied.
    index.DeleteRecord(cursor);
  }
  EXPECT_EQ(count(kSession), 1000);
  EXPECT_EQ(count(kOther), 2000);
  // The other session's view stays whole and structurally intact.
  index.CheckIntegrity(kOther);
  // Cancelling discards session 1's deletes, so it sees all 2000 records again, and record 1 is
  // {0, 0} with N 0.
  pages.CancelChanges(kSession);
  EXPECT_EQ(count(kSession), 2000);
  EXPECT_EQ(index.GetRecordIDByRecNo(kSession, 1), (TQVNPageItemID{0, 0}));
  index.CheckIntegrity(kSession);
  pages.CloseDatabase();
  std::remove(path.c_str());
}

TEST(KeyPathBitNumberTest, RoundTripsAndRefusesOverflow) {
  TQVNKeyPath path;
  path.AddItem(10, 2, 5);
  path.AddItem(11, 0, 5);
  path.AddItem(12, 4, 5);
  // Each entry number plus one is a base-6 digit, with the first item most significant: (2+1)*36 +
  // (0+1)*6 + (4+1) = 119.
  EXPECT_EQ(path.GetBitNo(6), 3 * 36 + 1 * 6 + 5);
  TQVNKeyPath back;
  back.SetByBitNo(path.GetBitNo(6), 6);
  ASSERT_EQ(back.Count, 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Items[static_cast<size_t>(i)].EntryNo, path.Items[static_cast<size_t>(i)].EntryNo);
    // Page numbers cannot be rebuilt from the number and come back as -1.
    EXPECT_EQ(back.Items[static_cast<size_t>(i)].PageNo, -1);
  }
  TQVNKeyPath deep;
  for (int i = 0; i < 20; ++i) deep.AddItem(i, 1000, 2000);
  // Twenty digits in base 2001 exceed the 64-bit range.
  EXPECT_THROW(deep.GetBitNo(2001), EQVNException);
  // 0 has no digits at all and is refused.
  EXPECT_THROW(back.SetByBitNo(0, 6), EQVNException);
  EXPECT_THROW(back.SetByBitNo(36, 6), EQVNException);  // a zero digit is no entry
}

}  // namespace
}  // namespace qvn
