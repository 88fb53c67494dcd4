/*
 * Tests the disk record manager against a real database file, one table of fixed-size records
 * whose page size the fixture sets. The fixture builds a field manager with an integer value
 * column and a bytes filler sized so each disk record is exactly the requested size. It then
 * builds the record manager on the shared page manager and creates and commits its record page
 * index. Helpers add records, read them back one navigation step at a time, walk the whole table
 * in either direction, and list the pages the index holds. Tests cover page layout, saved state,
 * changes, navigation, visitor walks, record numbers, emptying and index rebuild.
 */
#include "engine/storage/engines/disk_record_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/small_record_page.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;
using test::NativeErrorOf;

// The owner id stamped on every record page this table creates; tests set a page's owner to other
// values to make it fail the record page check.
constexpr int32_t kTableID = 501;
constexpr int32_t kSession = 0;

// One disk table's records on a real database file: an Integer column (the
// record's value) and a Bytes column that sizes the disk record.
struct TTable {
  std::unique_ptr<TQVNBaseFieldManager> Fields;
  std::unique_ptr<TQVNDiskRecordManager> Records;
};

struct TDiskRecordsTest : ::testing::Test {
  std::string FPath;
  std::unique_ptr<TQVNDiskPageManager> FPM;
  TTable FTable;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/diskrec_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    // Removes a file left by an earlier run of the same test, so the create below always starts a
    // new database.
    std::remove(FPath.c_str());
    FPM = std::make_unique<TQVNDiskPageManager>();
    FPM->CreateAndOpenDatabase(FPath, {}, 4096, 8);
  }
  void TearDown() override {
    // The table's managers were built on *FPM, so they are dropped before the page manager they
    // refer to.
    FTable = {};
    FPM.reset();
    std::remove(FPath.c_str());
  }

  // Builds the two-column layout: V is an integer at field 0 and F is a bytes column of
  // FillerSize, so FillerSize alone moves the disk record size.
  static std::unique_ptr<TQVNBaseFieldManager> MakeFields(int32_t FillerSize) {
    auto fields = std::make_unique<TQVNBaseFieldManager>(nullptr);
    TQVNFieldDef* value = fields->FieldDefs().AddCreated();
    value->SetName("V");
    value->SetObjectID(1);
    value->SetFieldDefDataType(aftInteger, 0);
    TQVNFieldDef* filler = fields->FieldDefs().AddCreated();
    filler->SetName("F");
    filler->SetObjectID(2);
    filler->SetFieldDefDataType(aftBytes, FillerSize);
    fields->RecalcFieldOffsets();
    fields->InitLastAutoIncValues();
    return fields;
  }
  // A table whose disk records are DiskSize bytes, its index created and committed.
  TTable MakeTable(int32_t DiskSize, int32_t TableID = kTableID) {
    // The disk size of a one-byte filler, minus that byte, is what every record costs beyond the
    // filler; a filler of DiskSize - overhead makes the total exactly DiskSize, which the next
    // check confirms.
    const int32_t overhead = MakeFields(1)->DiskRecordSize() - 1;
    TTable table;
    table.Fields = MakeFields(DiskSize - overhead);
    EXPECT_EQ(table.Fields->DiskRecordSize(), DiskSize);
    table.Records = std::make_unique<TQVNDiskRecordManager>(*FPM, *table.Fields, nullptr, TableID);
    table.Records->Init(table.Fields->MemoryRecordSize(), table.Fields->DiskRecordSize(),
                        table.Fields->FieldDefs().Count());
    // The index is created and committed before any record is added, so every test starts from an
    // empty, committed table.
    table.Records->CreateRecordPageIndex();
    FPM->ApplyChanges(QVNSystemSessionID);
    return table;
  }
  void Use(int32_t DiskSize) { FTable = MakeTable(DiskSize); }
  TQVNDiskRecordManager& RM() { return *FTable.Records; }

  // Builds a memory-form record for the given table, or the fixture's own, with Value in the V
  // column; the rest of the buffer stays zero.
  std::vector<uint8_t> Record(int32_t Value, const TTable* Table = nullptr) {
    const TQVNBaseFieldManager& fields = *(Table ? Table : &FTable)->Fields;
    std::vector<uint8_t> r(static_cast<size_t>(fields.MemoryRecordSize()), 0);
    SetFieldNull(r.data(), 1, true);
    std::memcpy(r.data() + fields.FieldDefs().GetFieldDef(0)->MemoryOffset(), &Value, 4);
    return r;
  }
  int32_t ValueOf(const std::vector<uint8_t>& R) const {
    int32_t v;
    std::memcpy(&v, R.data() + FTable.Fields->FieldDefs().GetFieldDef(0)->MemoryOffset(), 4);
    return v;
  }
  TQVNPageItemID Add(int32_t Value, TTable* Table = nullptr) {
    TTable& table = Table ? *Table : FTable;
    TQVNPageItemID id;
    // The temporary record vector lives until the end of this full expression, so its data pointer
    // stays valid for the whole AddRecord call.
    EXPECT_TRUE(table.Records->AddRecord(kSession, Record(Value, &table).data(), id)) << Value;
    return id;
  }
  std::vector<TQVNPageItemID> AddMany(int32_t Count) {
    std::vector<TQVNPageItemID> ids;
    for (int32_t i = 0; i < Count; ++i) ids.push_back(Add(i));
    return ids;
  }

  // One step: what it answered, the record's value (-1 without one) and id.
  struct TStep {
    TQVNGetRecordResult Result;
    int32_t Value = -1;
    TQVNPageItemID ID;
  };
  // Reads one record with the given mode starting from From; First or Last ask for a start at the
  // table's beginning or end instead of From. GetRecordBuffer rewrites RecordID to the record it
  // reached, which is returned so a caller can step on from it.
  TStep Step(TQVNGetRecordMode Mode, TQVNPageItemID From, bool First = false, bool Last = false) {
    std::vector<uint8_t> buffer(static_cast<size_t>(FTable.Fields->MemoryRecordSize()), 0);
    TQVNNavigationInfo nav;
    nav.GetRecordMode = Mode;
    nav.RecordID = From;
    nav.RecordBuffer = buffer.data();
    nav.FirstPosition = First;
    nav.LastPosition = Last;
    RM().GetRecordBuffer(kSession, nav);
    TStep step{nav.GetRecordResult, -1, nav.RecordID};
    if (nav.GetRecordResult == grrOK) {
      step.Value = ValueOf(buffer);
      // A successful read must leave neither end flag set, or the next step would start from an
      // end again.
      EXPECT_FALSE(nav.FirstPosition || nav.LastPosition);
    }
    return step;
  }
  // Every value in physical order, walked forwards or backwards from the ends.
  std::vector<int32_t> Walk(bool Forward) {
    std::vector<int32_t> values;
    TStep step = Forward ? Step(grmNext, {}, true) : Step(grmPrior, {}, false, true);
    while (step.Result == grrOK) {
      values.push_back(step.Value);
      step = Step(Forward ? grmNext : grmPrior, step.ID);
    }
    EXPECT_EQ(step.Result, Forward ? grrEOF : grrBOF);
    return values;
  }
  // Rewrites a page's owner id and marks it dirty, so the change is seen by later reads through
  // this page manager. Used to make a page look like another table's page, or to restore it.
  void SetObjectID(int32_t PageNo, int32_t ObjectID) {
    TQVNPageHolder page(*FPM, FPM->GetPage(kSession, PageNo, ptTableRecord, true));
    page->SetObjectID(ObjectID);
    page->SetIsDirty(true);
  }
  std::vector<int32_t> IndexedPages() {
    std::vector<int32_t> pages;
    int32_t pageNo;
    // The same variable is passed as both the current and the next page number, so each call
    // advances it in place until no page follows.
    for (bool f = RM().RecordPageIndex().GetFirstRecordPage(kSession, pageNo); f;
         f = RM().RecordPageIndex().GetNextRecordPage(kSession, pageNo, pageNo))
      pages.push_back(pageNo);
    return pages;
  }
};

// ---- layout --------------------------------------------------------------------------

TEST_F(TDiskRecordsTest, RecordsPerPageFollowFromTheDiskRecordSize) {
  struct TCase {
    int32_t DiskSize, MaxRecords;
  };
  // The sizes bracket the limits: 4054 bytes still fits one record on a page and 4055 is refused
  // below, 2027 fits exactly two, and 6-byte records give 662 per page.
  for (TCase c : {TCase{4000, 1}, TCase{100, 40}, TCase{6, 662}, TCase{4054, 1}, TCase{2027, 2}}) {
    Use(c.DiskSize);
    EXPECT_EQ(RM().MaxRecordsOnPage(), c.MaxRecords) << c.DiskSize;
    // The page index must agree with the manager on the per-page capacity, since it counts free
    // slots per page.
    EXPECT_EQ(RM().RecordPageIndex().MaxRecordsOnPage(), c.MaxRecords);
    EXPECT_EQ(RM().RecordCount(), 0);
    // The layout fits a page exactly as computed.
    TQVNPageItemID id = Add(7);
    TQVNPageHolder page(*FPM, FPM->GetPage(kSession, id.PageNo, ptTableRecord, true));
    // Building the page view with this record size and capacity must not throw, so the computed
    // layout is accepted by the page itself.
    EXPECT_NO_THROW(TQVNSmallRecordPage(*page, c.DiskSize, c.MaxRecords));
    EXPECT_EQ(page->ObjectID(), kTableID);
  }
  TQVNBaseFieldManager fields(nullptr);
  TQVNDiskRecordManager tooLarge(*FPM, fields, nullptr, kTableID);
  // Init refuses each record size above the largest one that fits a page; the memory size passed
  // is simply a larger value.
  for (int32_t size : {4055, 4056, 100000})
    ExpectCode([&] { tooLarge.Init(size + 10, size, 1); }, QVNErrRecordTooLarge,
               "Cannot create table. Record is too large to fit in current database page. Please increase "
               "page size of database file or decrease record size");
}

TEST_F(TDiskRecordsTest, TheStoredStateAndTheIndexRootRoundTripWithTheirBoundsChecked) {
  Use(100);
  AddMany(3);
  std::vector<uint8_t> buf(20, 0xEE);
  int32_t offset = 6;
  // Writes the table state then the record count as two little-endian 32-bit values at offset 6
  // and advances the offset by 8, to 14.
  RM().SaveMostUpdated(buf, offset);
  EXPECT_EQ(offset, 14);
  EXPECT_EQ(GetLEInt32(buf, 6), RM().TableState());
  EXPECT_EQ(GetLEInt32(buf, 10), 3);

  TTable copy = MakeTable(100);
  offset = 6;
  copy.Records->LoadMostUpdated(buf, offset);
  EXPECT_EQ(offset, 14);
  EXPECT_EQ(copy.Records->RecordCount(), 3);
  EXPECT_EQ(copy.Records->TableState(), RM().TableState());

  // A 20-byte buffer holds an 8-byte block only at offsets 0 through 12, so -1, 13, 20 and 1000
  // must all be refused by both load and save, and the offset must stay untouched.
  for (int32_t bad : {-1, 13, 20, 1000}) {
    offset = bad;
    ExpectCode([&] { copy.Records->LoadMostUpdated(buf, offset); }, QVNErrRecordMostUpdatedRead,
               "Invalid table header data");
    ExpectCode([&] { RM().SaveMostUpdated(buf, offset); }, QVNErrRecordMostUpdatedWrite,
               "Invalid table header data");
    EXPECT_EQ(offset, bad);
  }
  // A negative stored record count is refused on load even with a valid offset.
  PutLEInt32(buf, 10, -5);
  offset = 6;
  ExpectCode([&] { copy.Records->LoadMostUpdated(buf, offset); }, QVNErrRecordMostUpdatedRead,
             "Invalid table header data");

  TQVNMetadataWriter writer;
  RM().SaveMetadata(writer);
  TQVNMetadataReader reader(writer.Bytes());
  copy.Records->LoadMetadata(reader);
  // The saved metadata carries the index root page, so a second manager loaded from it finds the
  // same index.
  EXPECT_EQ(copy.Records->RecordPageIndex().RootPageNo(), RM().RecordPageIndex().RootPageNo());
  TQVNMetadataReader empty(std::span<const uint8_t>{});
  EXPECT_EQ(NativeErrorOf([&] { copy.Records->LoadMetadata(empty); }), QVNErrRecordMetadataRead);
}

// ---- changes ---------------------------------------------------------------------------

TEST_F(TDiskRecordsTest, RecordsAreStoredInDiskFormAndChangesMoveTheTableState) {
  Use(100);
  // With 100-byte records 40 fit a page, so 80 records fill exactly two pages and record 40 starts
  // the second one.
  std::vector<TQVNPageItemID> ids = AddMany(80);
  EXPECT_EQ(RM().RecordCount(), 80);
  // Every successful add, update and delete moves the table state by one: 80 adds give 80, the
  // update 81, the delete 82; the refused delete and update leave it there.
  EXPECT_EQ(RM().TableState(), 80);
  EXPECT_EQ(IndexedPages().size(), 2u);
  EXPECT_EQ(ids[0].PageItemNo, 0);
  EXPECT_EQ(ids[40].PageNo, ids[41].PageNo);
  EXPECT_NE(ids[39].PageNo, ids[40].PageNo);

  // The disk form is in the slot.
  {
    TQVNPageHolder page(*FPM, FPM->GetPage(kSession, ids[3].PageNo, ptTableRecord, true));
    std::vector<uint8_t> disk(100);
    FTable.Fields->MemRecordBufferToDiskRecordBuffer(Record(3), disk);
    // Slot 3 of 100-byte records starts 5 + 3 * 100 = 305 bytes into the page data, and must hold
    // exactly the disk form of record 3.
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), page->PageData() + 5 + 3 * 100));
  }
  EXPECT_TRUE(RM().UpdateRecord(kSession, Record(1003).data(), ids[3]));
  EXPECT_EQ(Step(grmCurrent, ids[3]).Value, 1003);
  EXPECT_EQ(RM().TableState(), 81);
  EXPECT_TRUE(RM().DeleteRecord(kSession, ids[3]));
  EXPECT_FALSE(RM().DeleteRecord(kSession, ids[3]));
  EXPECT_FALSE(RM().UpdateRecord(kSession, Record(1).data(), ids[3]));
  EXPECT_EQ(RM().RecordCount(), 79);
  EXPECT_EQ(RM().TableState(), 82);
  // Reading a deleted slot directly is an error, not a step past it.
  EXPECT_EQ(Step(grmCurrent, ids[3]).Result, grrError);
  // The freed slot is taken again.
  EXPECT_EQ(Add(99), ids[3]);

  // Committed, the records are read back by another page manager.
  FPM->ApplyChanges(kSession);
  // Only committed pages reach the file, so the walk taken after ApplyChanges is what must come
  // back after close and reopen.
  std::vector<int32_t> before = Walk(true);
  FPM->CloseDatabase();
  bool readOnly = false, repair = false, multiUser = false;
  FPM->OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
  EXPECT_EQ(Walk(true), before);
}

TEST_F(TDiskRecordsTest, DeletingThelastRecordOfAPageFreesThePageAndItsIndexEntry) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(60);
  FPM->ApplyChanges(kSession);
  // Records 0 to 39 fill the first page and 40 to 59 half of the second.
  const int32_t first = ids[0].PageNo, second = ids[40].PageNo;
  for (int32_t i = 0; i < 40; ++i) ASSERT_TRUE(RM().DeleteRecord(kSession, ids[i]));
  EXPECT_EQ(IndexedPages(), std::vector<int32_t>{second});
  // Once its last record is deleted, the first page drops out of the index at once; it becomes a
  // freed page in the file only when the changes are applied.
  EXPECT_FALSE(RM().RecordPageIndex().IsRecordPage(kSession, first));
  FPM->ApplyChanges(kSession);
  EXPECT_EQ(FPM->InternalReadPageState(first), QVNFreedPageState);
  EXPECT_FALSE(FPM->FreeSpaceManager().IsPageUsed(first));
  EXPECT_NO_THROW(RM().ValidateRecordPageIndex(kSession));

  // The next inserts go to the page with room; once that is full, to a new page.
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(Add(500 + i).PageNo, second);
  // The second page held 20 records and took 20 more, so it is full at 40 and the next add opens a
  // new page at slot 0; 20 + 20 + 1 makes the count 41.
  const TQVNPageItemID onNew = Add(600);
  EXPECT_NE(onNew.PageNo, second);
  EXPECT_EQ(onNew.PageItemNo, 0);
  EXPECT_EQ(IndexedPages().size(), 2u);
  EXPECT_EQ(RM().RecordCount(), 41);
  EXPECT_NO_THROW(RM().ValidateRecordPageIndex(kSession));
}

// The table data reports a record that cannot be stored as a false result;
// the reason stays available.
TEST_F(TDiskRecordsTest, AnAddThatFailsAnswersFalseAndKeepsTheReason) {
  Use(100);
  TQVNPageItemID id = Add(1);
  // The only page with room now names another owner, so the add targets it and fails the record
  // page check.
  SetObjectID(id.PageNo, kTableID + 1);
  TQVNPageItemID none;
  EXPECT_FALSE(RM().AddRecord(kSession, Record(2).data(), none));
  ASSERT_TRUE(RM().LastError().has_value());
  EXPECT_EQ(RM().LastError()->NativeError, QVNErrInvalidRecordPage);
  // A failed add changes neither the count nor the table state.
  EXPECT_EQ(RM().RecordCount(), 1);
  EXPECT_EQ(RM().TableState(), 1);
  SetObjectID(id.PageNo, kTableID);
  // With the owner restored the add lands on the same page, and a successful call clears the
  // stored error.
  EXPECT_EQ(Add(2).PageNo, id.PageNo);
  EXPECT_FALSE(RM().LastError().has_value());
}

// ---- reading ---------------------------------------------------------------------------

TEST_F(TDiskRecordsTest, NavigationWalksManyPagesWithHolesBothWays) {
  Use(100);
  // The seeded generator makes the random deletions repeat from run to run.
  std::vector<TQVNPageItemID> ids = AddMany(400);  // 10 pages
  std::mt19937 rng(5);
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < 400; ++i) {
    // Pages 3 and 7 lose every record; others keep about half.
    const bool emptied = i / 40 == 3 || i / 40 == 7;
    if (emptied || rng() % 2 == 0)
      ASSERT_TRUE(RM().DeleteRecord(kSession, ids[i]));
    else
      kept.push_back(i);
  }
  FPM->ApplyChanges(kSession);
  EXPECT_EQ(IndexedPages().size(), 8u);
  EXPECT_EQ(Walk(true), kept);
  std::vector<int32_t> backwards(kept.rbegin(), kept.rend());
  EXPECT_EQ(Walk(false), backwards);

  // From the ends.
  EXPECT_EQ(Step(grmPrior, {}, true).Result, grrBOF);
  // Stepping past an end answers that end at once: Prior from the beginning gives BOF, Next from
  // the end gives EOF.
  EXPECT_EQ(Step(grmNext, {}, false, true).Result, grrEOF);
  EXPECT_EQ(Step(grmCurrent, {}, true).Value, kept.front());
  EXPECT_EQ(Step(grmCurrent, {}, false, true).Value, kept.back());
  // From a deleted record, also one whose page has gone with it.
  for (int32_t gone : {79, 120, 159, 280}) {
    // Holds whether or not the id is still kept: upper_bound gives the first kept value above it
    // and lower_bound minus one the last kept value below it. Values 120, 159 and 280 lie on pages
    // that left the index entirely.
    auto after = std::upper_bound(kept.begin(), kept.end(), gone);
    auto before = std::lower_bound(kept.begin(), kept.end(), gone);
    EXPECT_EQ(Step(grmNext, ids[gone]).Value, *after) << gone;
    EXPECT_EQ(Step(grmPrior, ids[gone]).Value, *(before - 1)) << gone;
  }
}

TEST_F(TDiskRecordsTest, AnEmptyTableEndsAtOnce) {
  Use(100);
  for (auto [mode, first, last] : {std::tuple{grmNext, true, false}, std::tuple{grmPrior, false, true},
                                   std::tuple{grmCurrent, false, false}})
    EXPECT_EQ(Step(mode, {}, first, last).Result, grrEOF);
  // With no records there is no position to scale, so the approximate record number is -1.
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, {}), -1);
}

// A page that is not a record page of this table -- another table's, or
// damaged -- fails the read; it never looks like the end of the table.
TEST_F(TDiskRecordsTest, APageFailingTheRecordPageCheckIsAnErrorWithTheEnginesMessage) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(120);  // pages A, B, C
  FPM->ApplyChanges(kSession);
  // With 40 records a page, records 0 to 39 are on page A, 40 to 79 on B and 80 to 119 on C.
  const TQVNPageItemID lastOfA = ids[39], firstOfB = ids[40], lastOfB = ids[79], firstOfC = ids[80];

  struct TCase {
    const char* What;
    TQVNGetRecordMode Mode;
    TQVNPageItemID From;
    bool First, Last;
  };
  const TCase cases[] = {
      {"next into it", grmNext, lastOfA, false, false},
      {"prior into it", grmPrior, firstOfC, false, false},
      {"next on it", grmNext, firstOfB, false, false},
      {"prior on it", grmPrior, lastOfB, false, false},
      {"current on it", grmCurrent, firstOfB, false, false},
  };
  // Every failed read must leave the reason in LastError with the engine's code and message, so it
  // is never mistaken for the end of the table.
  auto expectError = [&](const char* What) {
    ASSERT_TRUE(RM().LastError().has_value()) << What;
    EXPECT_EQ(RM().LastError()->NativeError, QVNErrInvalidRecordPage) << What;
    EXPECT_NE(std::string(RM().LastError()->what()).find("Invalid record page"), std::string::npos);
  };
  for (int32_t damage : {0, 1, 2}) {
    // Each pass first restores B's owner. The state and page type changes are not undone here and
    // are reset only after the loop.
    SetObjectID(firstOfB.PageNo, kTableID);
    if (damage == 0) SetObjectID(firstOfB.PageNo, kTableID + 1);
    if (damage == 1) {
      TQVNPageHolder page(*FPM, FPM->GetPage(kSession, firstOfB.PageNo, ptTableRecord, true));
      page->SetState(QVNPageStateWrap + 1);
      page->SetIsDirty(true);
    }
    if (damage == 2) {
      TQVNPageHolder page(*FPM, FPM->GetPage(kSession, firstOfB.PageNo, ptTableRecord, true));
      page->SetPageType(ptTableBlob);
      page->SetIsDirty(true);
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + " damage " + std::to_string(damage));
      EXPECT_EQ(Step(c.Mode, c.From, c.First, c.Last).Result, grrError);
      expectError(c.What);
    }
  }
  // The table's first and last pages, damaged, fail the walk from the ends.
  SetObjectID(firstOfB.PageNo, kTableID);
  {
    TQVNPageHolder page(*FPM, FPM->GetPage(kSession, firstOfB.PageNo, ptTableRecord, true));
    page->SetState(1);
    page->SetPageType(ptTableRecord);
    page->SetIsDirty(true);
  }
  // Pages A and C now name no owner while B is sound again, so only the walks that start at either
  // end fail.
  SetObjectID(ids[0].PageNo, -1);
  SetObjectID(firstOfC.PageNo, -1);
  EXPECT_EQ(Step(grmNext, {}, true).Result, grrError);
  expectError("first");
  EXPECT_EQ(Step(grmPrior, {}, false, true).Result, grrError);
  expectError("last");
  // A sound read clears the reason.
  EXPECT_EQ(Step(grmCurrent, firstOfB).Result, grrOK);
  // A successful read clears the error that the failed reads before it left behind.
  EXPECT_FALSE(RM().LastError().has_value());

  // While a database is repaired, every record page passes.
  FPM->FreeSpaceManager().SetSuppressDBHeaderErrors(true);
  // With header errors suppressed, pages A and C pass despite their bad owner, and all 120 records
  // are read.
  EXPECT_EQ(Walk(true).size(), 120u);
}

// ---- walks ------------------------------------------------------------------------------

// Collects what a walk offers; takes the record whose value is Take.
class TCollectingVisitor : public TQVNRecordScanVisitor {
 public:
  // Buffer is the navigation record buffer that the walk fills before each Visit, and ValueOffset
  // is where the value column sits in it.
  TCollectingVisitor(const uint8_t* Buffer, int32_t ValueOffset)
      : FBuffer(Buffer), FValueOffset(ValueOffset) {}
  // Called with the record still in its stored form; returning false turns it away before it is
  // converted, and SkipOdd does this for odd values.
  bool MayAcceptStored(const uint8_t* StoredRecord) override {
    int32_t v;
    std::memcpy(&v, StoredRecord + FValueOffset, 4);
    return !SkipOdd || v % 2 == 0;
  }
  // An empty column list answers null, which asks for every column to be converted.
  const std::vector<int32_t>* ColumnsRead() const override { return Columns.empty() ? nullptr : &Columns; }
  // Records each offered value; returning true takes the record and ends the walk there.
  bool Visit(const TQVNPageItemID&) override {
    int32_t v;
    std::memcpy(&v, FBuffer + FValueOffset, 4);
    Values.push_back(v);
    return v == Take;
  }

  std::vector<int32_t> Values;
  std::vector<int32_t> Columns;
  bool SkipOdd = false;
  int32_t Take = -1;

 private:
  const uint8_t* FBuffer;
  int32_t FValueOffset;
};

// A forward walk offers the records the single steps read, in their order,
// one leaf of the page index at a time; it starts at the first record or
// after any record (one deleted too, even with its page), and stops where
// the visitor takes a record.
TEST_F(TDiskRecordsTest, AWalkOffersTheRecordsTheStepsRead) {
  // 1600 records at two per page fill 800 pages, and the depth check below confirms the index then
  // has more than one level.
  Use(2000);  // two records a page: 800 pages need more than one leaf of the page index
  std::vector<TQVNPageItemID> ids = AddMany(1600);
  std::mt19937 rng(11);
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < 1600; ++i) {
    // Records 600 to 609 fill pages 300 to 304, so those five pages leave the index, alongside the
    // random third of deletions.
    if (rng() % 3 == 0 || (i >= 600 && i < 610))
      ASSERT_TRUE(RM().DeleteRecord(kSession, ids[i]));
    else
      kept.push_back(i);
  }
  FPM->ApplyChanges(kSession);
  ASSERT_GT(RM().RecordPageIndex().Depth(kSession), 1);
  const int32_t offset = FTable.Fields->FieldDefs().GetFieldDef(0)->MemoryOffset();
  std::vector<uint8_t> buffer(static_cast<size_t>(FTable.Fields->MemoryRecordSize()), 0);
  auto scan = [&](TCollectingVisitor& Visitor, TQVNPageItemID From, bool First) {
    TQVNNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.RecordID = From;
    nav.FirstPosition = First;
    nav.RecordBuffer = buffer.data();
    RM().ScanRecords(kSession, nav, Visitor);
    return nav;
  };
  {
    TCollectingVisitor all(buffer.data(), offset);
    EXPECT_EQ(scan(all, {}, true).GetRecordResult, grrEOF);
    EXPECT_EQ(all.Values, kept);
  }
  // Starting points cover the first page, the edges of the emptied run and the last record; from
  // 1599 nothing follows, so the expected list is empty.
  for (int32_t from : {0, 1, 599, 603, 609, 1598, 1599}) {
    TCollectingVisitor rest(buffer.data(), offset);
    scan(rest, ids[static_cast<size_t>(from)], false);
    EXPECT_EQ(rest.Values, std::vector<int32_t>(std::upper_bound(kept.begin(), kept.end(), from), kept.end()))
        << from;
  }
  {
    TCollectingVisitor taking(buffer.data(), offset);
    taking.Take = kept[kept.size() / 2];
    // The taken value is kept[kept.size()/2], so the visitor saw it and every kept value before
    // it, kept.size()/2 + 1 in all, and the navigation info now points at the taken record with
    // the start flag cleared.
    const TQVNNavigationInfo nav = scan(taking, {}, true);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    EXPECT_EQ(nav.RecordID, ids[static_cast<size_t>(taking.Take)]);
    EXPECT_FALSE(nav.FirstPosition);
    EXPECT_EQ(taking.Values.size(), kept.size() / 2 + 1);
  }
  {
    // Records turned away in stored form are never converted; a walk that
    // reads one column leaves the others as they were.
    TCollectingVisitor even(buffer.data(), offset);
    even.SkipOdd = true;
    even.Columns = {0};
    const size_t filler = static_cast<size_t>(FTable.Fields->FieldDefs().GetFieldDef(1)->MemoryOffset());
    // The buffer is filled with 0xAB first, so an untouched filler byte after the walk proves that
    // only column 0 was converted.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xAB});
    scan(even, {}, true);
    std::vector<int32_t> evens;
    for (int32_t v : kept)
      if (v % 2 == 0) evens.push_back(v);
    EXPECT_EQ(even.Values, evens);
    EXPECT_EQ(buffer[filler], 0xAB);
  }
}

TEST_F(TDiskRecordsTest, AWalkMeetingAPageFailingTheCheckEndsInAnError) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(120);  // pages A, B, C
  FPM->ApplyChanges(kSession);
  // Page B, holding records 40 to 79, now names another owner.
  SetObjectID(ids[40].PageNo, kTableID + 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(FTable.Fields->MemoryRecordSize()), 0);
  TCollectingVisitor visitor(buffer.data(), FTable.Fields->FieldDefs().GetFieldDef(0)->MemoryOffset());
  TQVNNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = buffer.data();
  RM().ScanRecords(kSession, nav, visitor);
  EXPECT_EQ(nav.GetRecordResult, grrError);
  ASSERT_TRUE(RM().LastError().has_value());
  EXPECT_EQ(RM().LastError()->NativeError, QVNErrInvalidRecordPage);
  // All 40 records of page A were offered before the walk reached page B and stopped with the
  // error.
  EXPECT_EQ(visitor.Values.size(), 40u);
}

// ---- record numbers ---------------------------------------------------------------------

TEST_F(TDiskRecordsTest, RecordNumbersCountRecordsInPageOrder) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(100);
  // The first page keeps 7 records, the second 40.
  for (int32_t i = 7; i < 40; ++i) RM().DeleteRecord(kSession, ids[i]);
  // Pages now hold 7, 40 and 20 records, 67 in all, so record 40, the first on page two, is number
  // 8 and record 6 is number 7.
  int64_t recNo = 0;
  RM().GetRecNo(kSession, ids[40], recNo);
  EXPECT_EQ(recNo, 8);
  RM().GetRecNo(kSession, ids[6], recNo);
  EXPECT_EQ(recNo, 7);

  std::vector<int32_t> order = Walk(true);
  ASSERT_EQ(order.size(), 67u);
  // SetRecNo must reach the walk's n-th record, and GetRecNo must give n back for that id.
  for (int64_t n = 1; n <= 67; ++n) {
    TQVNPageItemID id;
    RM().SetRecNo(kSession, n, id);
    EXPECT_EQ(id, ids[static_cast<size_t>(order[static_cast<size_t>(n - 1)])]) << n;
    RM().GetRecNo(kSession, id, recNo);
    EXPECT_EQ(recNo, n);
  }
  TQVNPageItemID id;
  EXPECT_EQ(NativeErrorOf([&] { RM().SetRecNo(kSession, 68, id); }), QVNErrPageIndexRecNoTooLarge);
  // Numbers below 1 and one as large as 2^40 are refused as out of range, a different code from
  // 68, which is just past the count.
  for (int64_t bad : {int64_t{0}, int64_t{-3}, int64_t{1} << 40})
    ExpectCode([&] { RM().SetRecNo(kSession, bad, id); }, QVNErrRecNoOutOfRange,
               "Record number is out of range");

  // An index that promises more records than the page holds.
  RM().RecordPageIndex().AddRecord(kSession, ids[0].PageNo, 1);
  // The index now claims 8 records on the first page, which holds 7, so number 8 is sent to that
  // page and is not found there.
  ExpectCode([&] { RM().SetRecNo(kSession, 8, id); }, QVNErrRecordByRecNoNotFound, "Record not found");
}

TEST_F(TDiskRecordsTest, TheApproximateRecordNumberScalesTheRecordsPlaceBetweenFirstAndLast) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(40);  // one full page
  // On one full page, slot i is the i-th of 40 places, so the scaled number is exactly i + 1.
  for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[i]), i + 1) << i;
  // Ids outside the table's span are bounded to it.
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, TQVNPageItemID{ids[0].PageNo - 1, 0}), 1);
  // Ids before the first record or far past the last are clamped to 1 and to the record count, 40.
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, TQVNPageItemID{ids[0].PageNo + 1000, 3}), 40);

  // Half the records gone from the middle: the place in the span, not the count's half.
  for (int32_t i = 10; i < 30; ++i) RM().DeleteRecord(kSession, ids[i]);
  // 20 records remain, spanning slots 0 to 39: slot 39 scales to 20 and slot 13 to 13/39 * 19 + 1,
  // rounded down to 7.
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[0]), 1);
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[39]), 20);
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[13]), 7);  // 13 / 39 * 19 + 1 = 7.33

  // One record left: 1.
  for (int32_t i = 0; i < 39; ++i) RM().DeleteRecord(kSession, ids[i]);
  ASSERT_EQ(RM().RecordCount(), 1);
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[39]), 1);

  // Two pages: ids are bit numbers PageNo * R + slot.
  RM().Empty(kSession);
  // The table is emptied first, so the 80 new records fill two fresh pages, whose numbers need not
  // be adjacent.
  ids = AddMany(80);
  const int32_t p1 = ids[0].PageNo, p2 = ids[40].PageNo;
  ASSERT_NE(p1, p2);
  // As bit numbers PageNo * 40 + slot, the first record is at p1 * 40 and the last at p2 * 40 +
  // 39, so record 40 lies (p2 - p1) * 40 bits into a span of (p2 - p1) * 40 + 39. That fraction of
  // 79, rounded, plus 1 is expected; on adjacent pages 40/79 * 79 + 1 gives 41.
  const double place = (p2 - p1) * 40.0 / ((p2 - p1) * 40.0 + 39.0);
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[40]), std::llround(place * 79) + 1);
  if (p2 == p1 + 1) {
    EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[40]), 41);
  }
  EXPECT_EQ(RM().GetApproximateRecNo(kSession, ids[79]), 80);
}

// ---- whole tables and repair ---------------------------------------------------------------

TEST_F(TDiskRecordsTest, EmptyRemovesEveryPageAndMovesTheStateOn) {
  Use(100);
  std::vector<TQVNPageItemID> ids = AddMany(100);
  FPM->ApplyChanges(kSession);
  const int32_t stateBefore = RM().TableState();
  RM().Empty(kSession);
  FPM->ApplyChanges(kSession);
  EXPECT_EQ(RM().RecordCount(), 0);
  EXPECT_TRUE(IndexedPages().empty());
  // Pages found valid at an earlier State must not look valid again.
  EXPECT_GT(RM().TableState(), stateBefore);
  // The first record of each of the three pages names each page that Empty gave back.
  for (int32_t page : {ids[0].PageNo, ids[40].PageNo, ids[80].PageNo})
    EXPECT_EQ(FPM->InternalReadPageState(page), QVNFreedPageState);
  EXPECT_EQ(Walk(true), std::vector<int32_t>{});
  // An empty table still takes new records, and a walk finds only those.
  Add(5);
  EXPECT_EQ(Walk(true), std::vector<int32_t>{5});

  RM().Delete(kSession);
  // Delete removes the index itself, leaving no root page.
  EXPECT_EQ(RM().RecordPageIndex().RootPageNo(), -1);
  EXPECT_EQ(RM().RecordCount(), 0);
}

TEST_F(TDiskRecordsTest, RebuildFindsTheTablesRecordPagesAfterTheIndexWasDamaged) {
  Use(100);
  // A second table with its own owner id adds a record every third step, so its pages are
  // allocated among this table's pages.
  TTable other = MakeTable(100, kTableID + 1);
  std::vector<TQVNPageItemID> ids;
  for (int32_t i = 0; i < 150; ++i) {
    ids.push_back(Add(i));
    if (i % 3 == 0) Add(1000 + i, &other);
  }
  // Deleting every fourth record leaves holes, so the rebuild must count the kept records, not the
  // slots.
  for (int32_t i = 0; i < 150; i += 4) RM().DeleteRecord(kSession, ids[i]);
  FPM->ApplyChanges(kSession);
  const std::vector<int32_t> expected = Walk(true);
  const int64_t count = RM().RecordCount();
  EXPECT_NO_THROW(RM().ValidateRecordPageIndex(kSession));

  // The index loses a page.
  RM().RecordPageIndex().DeleteRecord(kSession, ids[45].PageNo, 0);
  // With one page missing from the index, its counts no longer match the records on the pages, and
  // validation reports the mismatch.
  EXPECT_EQ(NativeErrorOf([&] { RM().ValidateRecordPageIndex(kSession); }), QVNErrPageIndexCountMismatch);
  // A page the table gave back is no longer its record page.
  RM().RebuildRecordPageIndex(kSession);
  // The rebuild restores the same count and the same walk, so it finds the lost page and takes
  // none of the other table's pages; the walk after committing shows the rebuilt index also
  // reaches the file.
  EXPECT_EQ(RM().RecordCount(), count);
  EXPECT_NO_THROW(RM().ValidateRecordPageIndex(kSession));
  EXPECT_EQ(Walk(true), expected);
  FPM->ApplyChanges(kSession);
  EXPECT_EQ(Walk(true), expected);
}

}  // namespace
}  // namespace qvn
