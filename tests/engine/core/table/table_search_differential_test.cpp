// Random tables and thousands of random conditions: whatever access path the
// record search picks (an index range on one of several indexes or a scan of
// every record), a restricted view, its record count and record numbers,
// Locate and FindKey give what filtering every record by brute force gives.
// Each case runs over the test storage and over a memory table whose record
// slots have holes left by deleted records.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/storage/engines/memory_database_data.h"
#include "engine/types/variant.h"
#include "tests/engine/core/table/table_test_support.h"

namespace qvn::test {
namespace {

// Columns.
constexpr int32_t kID = 0;
constexpr int32_t kName = 1;
constexpr int32_t kHired = 2;
constexpr int32_t kSalary = 3;
constexpr int32_t kGroup = 4;

// Records left in the table once the memory table's extra records are deleted; the first test
// asserts that every order lists exactly this many.
constexpr int kRecordCount = 160;
// Random conditions the first test checks, each against an order chosen at random.
constexpr int kConditionCount = 1000;

// Spellings that differ only in letter case, with and without accented letters, and short strings
// that share prefixes. Case-insensitive comparison, LIKE prefixes and partial keys meet ties and
// near misses among them.
const std::vector<std::string> kNames{"anna",  "Anna",  "ANNA", "bob", "Bob", "carl", "Zoë", "zoë",
                                      "émile", "Émile", "ab",   "abc", "abd", "b",    "",    "Ärger"};

// The storage each test is run over; INSTANTIATE_TEST_SUITE_P runs the suite once per value.
enum class TTableKind { Test, Memory };

// Column positions match kID..kGroup. NAME holds up to 12 bytes, and each index column indexes at
// most 16 (see AddIndex).
const std::vector<TTestColumn> kColumns{{"ID", bftSignedInt32},
                                        {"NAME", bftVarchar, 12},
                                        {"HIRED", bftDate},
                                        {"SALARY", bftSignedInt32},
                                        {"GRP", bftSignedInt32}};

// Builds one table with five indexes and kRecordCount random records, and keeps a byte copy of
// every record as the reference for brute-force filtering.
class TableSearchDifferentialTest : public ::testing::TestWithParam<TTableKind> {
 protected:
  using TRecords = std::map<TQVNPageItemID, std::vector<uint8_t>>;

  // Random has a fixed seed, so every run draws the same records and conditions. The two storages
  // still get different records: only the memory table draws extra values for the records it
  // deletes again.
  TableSearchDifferentialTest() : Random(20261215) {
    if (GetParam() == TTableKind::Memory) {
      Table = CreateMemoryTable();
    } else {
      TestTable = new TTestTableData(&Database, kColumns);
      // The database takes ownership; TestTable and Table stay non-owning pointers to the same
      // table.
      Database.AddTableData(std::unique_ptr<TQVNTableData>(TestTable));
      Table = TestTable;
    }
    // Cursor is the one that inserts records, and AddIndex hands it to the table.
    Cursor = std::make_unique<TTestCursor>(*Table);
    // The order of these calls fixes the positions in IndexIDs the tests rely on: [0] salary, [1]
    // case-insensitive name, [2] descending hire date, [3] group then descending salary, and last
    // the unique ID index that DeleteNegativeIDs searches.
    AddIndex("BY_SALARY", {{"SALARY", false, false}});
    AddIndex("BY_NAME_NOCASE", {{"NAME", false, true}});
    AddIndex("BY_HIRED_DESC", {{"HIRED", true, false}});
    AddIndex("BY_GROUP_SALARY", {{"GRP", false, false}, {"SALARY", true, false}});
    AddIndex("BY_ID", {{"ID", false, false}}, true);
    // IDs run 1..kRecordCount. The memory table also gets -1, -4, -7, … (every third i),
    // interleaved with them in insertion order.
    for (int i = 0; i < kRecordCount; ++i) {
      AddRandomRecord(i + 1);
      // Records with a negative ID are deleted again below, leaving holes
      // among the memory table's record slots.
      if (TestTable == nullptr && i % 3 == 0) AddRandomRecord(-(i + 1));
    }
    // The memory table has no map to read, so its records are copied out through a cursor only
    // after the deletes. The brute force must see exactly what the table holds.
    if (TestTable == nullptr) {
      DeleteNegativeIDs();
      MemoryRecords = RecordsOf(*Table);
      EXPECT_TRUE(HasHoles(MemoryRecords));
    }
  }

  // Creates the memory table with the kColumns fields and no indexes or constraints; the fixture
  // adds its indexes afterwards through AddIndex.
  TQVNTableData* CreateMemoryTable() {
    TQVNCursorState opener;
    opener.FTableName = "T";
    opener.FSessionID = kTableSession;
    TQVNTableData* table = MemoryDatabase.CreateTableData(opener);
    TQVNFieldDefs fields;
    for (const TTestColumn& column : kColumns) {
      TQVNFieldDef* def = fields.AddCreated();
      def->SetName(column.Name);
      def->SetFieldDefDataType(column.Type, column.Size);
    }
    table->CreateTable(opener, fields, TQVNIndexDefs(), TQVNConstraintDefs());
    return table;
  }

  // Finds each negative-ID record through the unique ID index and deletes it. The step of 3
  // matches the i % 3 == 0 of the constructor, so i = 0, 3, … gives IDs -1, -4, …. An ASSERT
  // failing here only leaves this helper; the constructor goes on.
  void DeleteNegativeIDs() {
    const int32_t byID = IndexIDs.back();
    for (int i = 0; i < kRecordCount; i += 3) {
      TTestCursor doomed(*Table);
      doomed.FIndexID = byID;
      doomed.ClearRecord();
      doomed.SetInt(kID, -(i + 1));
      // The key buffer uses the record layout, so copying the whole record buffer with only ID
      // set, plus a key field count of 1, makes an equality key on ID.
      std::memcpy(doomed.FKeyBuffer, doomed.FCurrentRecordBuffer,
                  static_cast<size_t>(doomed.FRecordBufferSize));
      doomed.FKeyFieldCount = 1;
      ASSERT_TRUE(Table->FindKey(doomed, scEqual));
      ASSERT_EQ(Table->GetRecordBuffer(doomed, grmCurrent), grrOK);
      ASSERT_TRUE(Table->DeleteRecord(doomed));
    }
  }

  // Every record of the table by record id, read through a cursor.
  static TRecords RecordsOf(TQVNTableData& From) {
    TTestCursor walker(From);
    walker.SetFirstPosition();
    TRecords records;
    // Each record is copied with the table's memory record size, the same size Matching later
    // copies back into a cursor buffer.
    const size_t size = static_cast<size_t>(From.FieldManager().MemoryRecordSize());
    while (From.GetRecordBuffer(walker, grmNext) == grrOK)
      records.emplace(walker.FCurrentRecordID,
                      std::vector<uint8_t>(walker.FCurrentRecordBuffer, walker.FCurrentRecordBuffer + size));
    return records;
  }

  // Some record's slot (a memory record's id is its slot number) follows an
  // empty one.
  static bool HasHoles(const TRecords& Records) {
    const TQVNPageItemID* previous = nullptr;
    for (const auto& [id, record] : Records) {
      // Only PageNo is compared. For example, ids with PageNo 3 and then 5 mean slot 4 was
      // emptied.
      if (previous && id.PageNo > previous->PageNo + 1) return true;
      previous = &id;
    }
    return false;
  }

  // The reference records by id. The memory table's map is a snapshot taken after the deletes, so
  // it stays right only while no record changes afterwards.
  const TRecords& Records() const { return TestTable ? TestTable->Records().Records() : MemoryRecords; }
  const TQVNFieldDefs& Defs() const { return Table->FieldManager().FieldDefs(); }

  struct TIndexColumnSpec {
    std::string Name;
    bool Descending;
    bool CaseInsensitive;
  };

  // Each new index is committed through ApplyChanges at once. Its object id is read from the last
  // definition, which assumes a new index is appended at the end of IndexDefs.
  void AddIndex(const std::string& Name, const std::vector<TIndexColumnSpec>& Columns, bool Unique = false) {
    TQVNIndexDef def;
    def.SetName(Name);
    def.SetUnique(Unique);
    def.SetColumnCount(static_cast<int32_t>(Columns.size()));
    for (size_t i = 0; i < Columns.size(); ++i) {
      TQVNIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
      c.SetFieldName(Columns[i].Name);
      c.SetDescending(Columns[i].Descending);
      c.SetCaseInsensitive(Columns[i].CaseInsensitive);
      c.SetMaxIndexedSize(16);
    }
    Table->AddIndex(def, Cursor.get());
    Table->ApplyChanges(kTableSession, false);
    const TQVNIndexDefs& defs = Table->IndexManager().IndexDefs();
    IndexIDs.push_back(defs.GetIndexDef(defs.GetCount() - 1)->ObjectID());
  }

  // A uniform draw from 0..Count-1, so Count must be at least 1. OneIn(N) is then true with
  // probability 1/N.
  int Pick(int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(Random); }
  bool OneIn(int N) { return Pick(N) == 0; }

  // Parses a day.month text in the year the code fixes into the engine's date value. Record values
  // then come from the same parser as the quoted literals of DateText.
  static int32_t DateOf(int DayOfMonth, int Month) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d.2024", DayOfMonth, Month);
    TQVNVariant v;
    v.SetAsAnsiString(text);
    v.Cast(bftDate);
    return v.AsQVNDate();
  }
  // Same text as DateOf, in quotes, so a condition literal names exactly a day a record may hold.
  static std::string DateText(int DayOfMonth, int Month) {
    char text[16];
    std::snprintf(text, sizeof text, "'%02d.%02d.2024'", DayOfMonth, Month);
    return text;
  }

  // ID is always set; each other column is left unset (NULL) with chance 1/10, 1/8, 1/6 and 1/12.
  // SALARY takes 0..390 in steps of 10, HIRED a day 1..28 of months 1..3, and GRP 0..4.
  void AddRandomRecord(int ID) {
    Cursor->ClearRecord();
    Cursor->SetInt(kID, ID);
    if (!OneIn(10))
      Cursor->SetText(kName, kNames[static_cast<size_t>(Pick(static_cast<int>(kNames.size())))]);
    if (!OneIn(8)) Cursor->SetInt(kHired, DateOf(1 + Pick(28), 1 + Pick(3)));
    if (!OneIn(6)) Cursor->SetInt(kSalary, Pick(40) * 10);
    if (!OneIn(12)) Cursor->SetInt(kGroup, Pick(5));
    Cursor->Insert();
  }

  // One comparison, BETWEEN, IN, LIKE with a prefix or NULL test.
  std::string RandomAtom() {
    const std::vector<std::string> ops{"=", "<", "<=", ">", ">=", "<>"};
    const std::string op = ops[static_cast<size_t>(Pick(static_cast<int>(ops.size())))];
    // Pick(42)*10-10 gives -10..400, one step beyond both ends of the stored salaries, so ranges
    // can start below or end above every record.
    const auto salary = [&] { return std::to_string(Pick(42) * 10 - 10); };
    const auto name = [&] {
      return "'" + kNames[static_cast<size_t>(Pick(static_cast<int>(kNames.size())))] + "'";
    };
    // Cases 0 and 1 both give a plain salary comparison, so it comes twice as often; the default
    // covers only case 11.
    switch (Pick(12)) {
      case 0:
      case 1:
        return "SALARY " + op + " " + salary();
      case 2:
        return "SALARY BETWEEN " + salary() + " AND " + salary();
      case 3:
        return "SALARY IN (" + salary() + ", " + salary() + ", " + salary() + ")";
      case 4:
        return std::string("SALARY IS ") + (OneIn(2) ? "" : "NOT ") + "NULL";
      case 5:
        return "NAME " + op + " " + name();
      case 6:
        return "NAME LIKE '" +
               kNames[static_cast<size_t>(Pick(static_cast<int>(kNames.size())))].substr(0, 2) + "%'";
      case 7:
        return "HIRED " + op + " " + DateText(1 + Pick(28), 1 + Pick(3));
      case 8:
        return std::string("HIRED IS ") + (OneIn(2) ? "" : "NOT ") + "NULL";
      case 9:
        // GRP = n AND a SALARY comparison fits the two columns of the group-salary index.
        return "GRP = " + std::to_string(Pick(6)) + " AND SALARY " + op + " " + salary();
      case 10:
        // Literals 0..kRecordCount+1 reach one past each end of the stored IDs 1..kRecordCount.
        return "ID " + op + " " + std::to_string(Pick(kRecordCount + 2));
      default:
        return "GRP " + op + " " + std::to_string(Pick(6));
    }
  }

  // Adds up to two more atoms, each ORed with parentheses (1 in 3) or ANDed, and sometimes puts an
  // AND atom in front. For example, "SALARY > 50" may become "(SALARY > 50 OR GRP = 2) AND HIRED
  // IS NULL".
  std::string RandomCondition() {
    std::string text = RandomAtom();
    const int more = Pick(3);
    for (int i = 0; i < more; ++i)
      text = OneIn(3) ? "(" + text + " OR " + RandomAtom() + ")" : text + " AND " + RandomAtom();
    if (OneIn(3)) text = RandomAtom() + " AND " + text;
    return text;
  }

  // The record ids of the cursor's order over the whole table.
  std::vector<TQVNPageItemID> OrderOf(int32_t IndexID) {
    TTestCursor walker(*Table);
    walker.FIndexID = IndexID;
    walker.SetFirstPosition();
    std::vector<TQVNPageItemID> ids;
    while (Table->GetRecordBuffer(walker, grmNext) == grrOK) ids.push_back(walker.FCurrentRecordID);
    return ids;
  }

  // Brute force: the expression on every record, in the given order.
  std::vector<TQVNPageItemID> Matching(TTestCursor& Reader, TQVNExpression& Expression,
                                       const std::vector<TQVNPageItemID>& Order) {
    std::vector<TQVNPageItemID> ids;
    for (const TQVNPageItemID& id : Order) {
      const std::vector<uint8_t>& record = Records().at(id);
      std::memcpy(Reader.FCurrentRecordBuffer, record.data(), record.size());
      if (Expression.GetResult()) ids.push_back(id);
    }
    return ids;
  }

  // Backward walks list ids last first; callers reverse them before comparing with a forward list.
  std::vector<TQVNPageItemID> Walk(TTestCursor& View, bool Forward) {
    if (Forward)
      View.SetFirstPosition();
    else
      View.SetLastPosition();
    std::vector<TQVNPageItemID> ids;
    while (Table->GetRecordBuffer(View, Forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(View.FCurrentRecordID);
    return ids;
  }

  // The expression is bound to Source, so it must be evaluated with Source's buffer holding the
  // record. A condition that fails to parse is recorded with its text and then rethrown, which
  // ends the test.
  std::unique_ptr<TQVNExpression> Parse(TTestCursor& Source, const std::string& Text, bool CaseInsensitive,
                                        bool ThreeValued) {
    std::unique_ptr<TQVNExpression> e;
    try {
      e = Source.ParseOn(Text, CaseInsensitive);
    } catch (...) {
      ADD_FAILURE() << Text;
      throw;
    }
    // The root is rewritten only when there is one, so an expression without a root node is
    // returned as parsed.
    if (ThreeValued && e->RootExprNode() != nullptr) MakeThreeValued(*e->RootExprNode());
    return e;
  }

  // The source of every random draw, both in building the table and in the tests.
  std::mt19937 Random;
  TTestDatabaseData Database;
  TQVNMemoryDatabaseData MemoryDatabase;
  TQVNTableData* Table = nullptr;       // owned by its database
  TTestTableData* TestTable = nullptr;  // Table on the test storage
  TRecords MemoryRecords;               // Table's records on the memory storage
  // Inserts the fixture's records and is handed to AddIndex; it lives as long as the fixture.
  std::unique_ptr<TTestCursor> Cursor;
  // Object ids of the indexes in AddIndex order.
  std::vector<int32_t> IndexIDs;
};

TEST_P(TableSearchDifferentialTest, EveryAccessPathFindsWhatBruteForceFinds) {
  // -1 comes first, followed by every index, so a condition is checked both without an index order
  // and along each index.
  std::vector<int32_t> orders{-1};
  orders.insert(orders.end(), IndexIDs.begin(), IndexIDs.end());
  std::vector<std::vector<TQVNPageItemID>> orderIDs;
  for (int32_t id : orders) orderIDs.push_back(OrderOf(id));
  // Each order must list every record, including records whose key columns are NULL.
  for (const auto& order : orderIDs) ASSERT_EQ(order.size(), static_cast<size_t>(kRecordCount));

  TTestCursor reader(*Table);
  for (int n = 0; n < kConditionCount; ++n) {
    const std::string text = RandomCondition();
    const bool caseInsensitive = OneIn(3);
    const bool threeValued = OneIn(2);
    const size_t orderNo = static_cast<size_t>(Pick(static_cast<int>(orders.size())));
    SCOPED_TRACE(text + (caseInsensitive ? " [nocase]" : "") + (threeValued ? " [3vl]" : "") + " order " +
                 std::to_string(orders[orderNo]));
    auto brute = Parse(reader, text, caseInsensitive, threeValued);
    // Expected ids are listed in the view's own order, so the walks below must return matches in
    // that order as well, not just the same set.
    const std::vector<TQVNPageItemID> expected = Matching(reader, *brute, orderIDs[orderNo]);

    // The restricted view: both ways, its count and its record numbers.
    TTestCursor view(*Table);
    view.FIndexID = orders[orderNo];
    view.FFilterExpression = Parse(view, text, caseInsensitive, threeValued);
    ASSERT_EQ(Walk(view, true), expected);
    // Walking backward and reversing must give the same list, which checks both directions of the
    // restricted view.
    std::vector<TQVNPageItemID> backward = Walk(view, false);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, expected);
    ASSERT_EQ(Table->GetRecordCount(view), static_cast<int64_t>(expected.size()));
    // Stepping through the bitmap the count has built.
    ASSERT_TRUE(view.FRecordBitmap->Active());
    ASSERT_EQ(Walk(view, true), expected);
    if (!expected.empty()) {
      // Record numbers start at 1. With 5 matches, Pick(5) gives 0..4, so recNo is 1..5 and must
      // land on expected[recNo - 1].
      const int64_t recNo = 1 + Pick(static_cast<int>(expected.size()));
      Table->SetRecNo(view, recNo);
      ASSERT_EQ(view.FCurrentRecordID, expected[static_cast<size_t>(recNo - 1)]);
      ASSERT_EQ(Table->GetRecNo(view), recNo);
    }
    // Locate inside the view, its bitmap built: both conditions hold.
    const std::string other = RandomAtom();
    auto otherBrute = Parse(reader, other, caseInsensitive, threeValued);
    const std::vector<TQVNPageItemID> both = Matching(reader, *otherBrute, expected);
    auto otherSearch = Parse(view, other, caseInsensitive, threeValued);
    const bool foundInView = Table->Locate(view, otherSearch.get());
    ASSERT_EQ(foundInView, !both.empty()) << other;
    if (foundInView) {
      ASSERT_NE(std::find(both.begin(), both.end(), view.FCurrentRecordID), both.end()) << other;
    }
    // The filter is whole again after every search.
    ASSERT_EQ(Matching(view, *view.FFilterExpression, orderIDs[orderNo]), expected);

    // Locate from an unrestricted cursor: found exactly when something matches.
    TTestCursor locator(*Table);
    locator.FIndexID = orders[orderNo];
    // The same condition, used as a search on a cursor with no filter, must find one of the
    // matches exactly when there are any.
    auto search = Parse(locator, text, caseInsensitive, threeValued);
    const bool found = Table->Locate(locator, search.get());
    ASSERT_EQ(found, !expected.empty());
    if (found) {
      ASSERT_NE(std::find(expected.begin(), expected.end(), locator.FCurrentRecordID), expected.end());
    }
  }
}

// A three-valued comparison holds for no NULL, also when an index range
// serves it, and whether or not the cursor runs along that index.
TEST_P(TableSearchDifferentialTest, ThreeValuedRangeOnAnIndexLeavesNullKeysOut) {
  for (const char* text :
       {"SALARY < 150", "SALARY <= 150", "150 > SALARY", "SALARY > 150", "HIRED < '15.02.2024'",
        "HIRED >= '15.02.2024'", "GRP = 2 AND SALARY < 200", "GRP = 2 AND SALARY > 200"}) {
    // Orders: no index, salary, descending hire date, and group with salary. Each literal's column
    // is thus tried as an index range and as a plain scan.
    for (int32_t order : {-1, IndexIDs[0], IndexIDs[2], IndexIDs[3]}) {
      SCOPED_TRACE(std::string(text) + " order " + std::to_string(order));
      TTestCursor view(*Table);
      view.FIndexID = order;
      view.FFilterExpression = Parse(view, text, false, true);
      const std::vector<TQVNPageItemID> expected = Matching(view, *view.FFilterExpression, OrderOf(order));
      // Each condition must accept some record, so an empty result could not pass the check by
      // default.
      ASSERT_FALSE(expected.empty());
      for (const TQVNPageItemID& id : Walk(view, true)) {
        const std::vector<uint8_t>& record = Records().at(id);
        // A walked record with a NULL salary fails whenever the condition names SALARY, and
        // likewise for HIRED.
        EXPECT_FALSE(IsFieldNull(record.data(), kSalary) &&
                     std::string(text).find("SALARY") != std::string::npos);
        EXPECT_FALSE(IsFieldNull(record.data(), kHired) &&
                     std::string(text).find("HIRED") != std::string::npos);
      }
      EXPECT_EQ(Walk(view, true), expected);
      EXPECT_EQ(Table->GetRecordCount(view), static_cast<int64_t>(expected.size()));
    }
  }
}

// DISTINCT on the leading column of the cursor's index: the first record of
// each group of equal keys among the accepted ones, whether the view steps
// from group to group by key or through its bitmap.
TEST_P(TableSearchDifferentialTest, DistinctViewKeepsTheFirstRecordOfEachGroup) {
  // Distinct works on the leading column, GRP, whose equal keys sit next to each other in this
  // index's order.
  const int32_t indexID = IndexIDs[3];  // GRP, SALARY DESC
  TQVNIndex& index = Table->IndexManager().OpenIndex(indexID);
  const std::vector<TQVNPageItemID> order = OrderOf(indexID);
  for (int n = 0; n < 60; ++n) {
    // In the first round, ID > 0 holds for every remaining record, so every group, including a
    // group of NULL GRP values, takes part.
    const std::string text = n == 0 ? "ID > 0" : RandomCondition();
    SCOPED_TRACE(text);
    TTestCursor view(*Table);
    view.FIndexID = indexID;
    view.FDistinctFieldCount = 1;
    view.FFilterExpression = Parse(view, text, false, true);
    std::vector<TQVNPageItemID> expected;
    const uint8_t* previous = nullptr;
    for (const TQVNPageItemID& id : Matching(view, *view.FFilterExpression, order)) {
      const uint8_t* record = Records().at(id).data();
      // Keys are compared on the first index column only. Matches with GRP 0, 0, 1 in index order
      // give the first record with 0 and the first with 1.
      if (previous != nullptr && index.CompareRecordBuffersByIndex(record, previous, 1) == 0) continue;
      expected.push_back(id);
      previous = record;
    }
    ASSERT_EQ(Walk(view, true), expected);
    // Counting builds the bitmap; the second walk checks stepping through it.
    ASSERT_EQ(Table->GetRecordCount(view), static_cast<int64_t>(expected.size()));
    ASSERT_EQ(Walk(view, true), expected);
  }
}

// FindKey and index ranges: the cursor's key against its index, checked by
// comparing every record with the key through the same index.
TEST_P(TableSearchDifferentialTest, KeySearchesAndRangesMatchBruteForce) {
  const std::vector<TQVNSearchCondition> conditions{scEqual, scLower, scLowerEqual, scGreater,
                                                    scGreaterEqual};
  for (int n = 0; n < 300; ++n) {
    // Any of the five indexes, including the multi-column and descending ones, whose order
    // CompareRecordBuffersByIndex follows.
    const int32_t indexID = IndexIDs[static_cast<size_t>(Pick(static_cast<int>(IndexIDs.size())))];
    TQVNIndex& index = Table->IndexManager().OpenIndex(indexID);
    // A key taken from a random record, on one or all of the index's columns.
    const auto& records = Records();
    auto keyRecord = records.begin();
    std::advance(keyRecord, Pick(static_cast<int>(records.size())));
    // 1..ColumnCount key fields, so on the group-salary index a key is either GRP alone or GRP
    // with SALARY.
    const int32_t keyFields = 1 + Pick(index.IndexDef().ColumnCount());
    const TQVNSearchCondition condition = conditions[static_cast<size_t>(Pick(5))];
    SCOPED_TRACE("index " + std::to_string(indexID) + " condition " + std::to_string(condition) + " fields " +
                 std::to_string(keyFields));

    std::vector<TQVNPageItemID> keyMatches;
    for (const auto& [id, record] : records) {
      const int c = index.CompareRecordBuffersByIndex(record.data(), keyRecord->second.data(), keyFields);
      // The sign is that of record against key, in index order. scLower, for example, accepts the
      // records that sort before the key.
      const bool ok = condition == scEqual        ? c == 0
                      : condition == scLower      ? c < 0
                      : condition == scLowerEqual ? c <= 0
                      : condition == scGreater    ? c > 0
                                                  : c >= 0;
      if (ok) keyMatches.push_back(id);
    }
    TTestCursor finder(*Table);
    finder.FIndexID = indexID;
    // The whole record is copied, since the key buffer has the record layout; only the first
    // keyFields index columns count.
    std::memcpy(finder.FKeyBuffer, keyRecord->second.data(), keyRecord->second.size());
    finder.FKeyFieldCount = keyFields;
    const bool found = Table->FindKey(finder, condition);
    ASSERT_EQ(found, !keyMatches.empty());
    if (found) {
      ASSERT_NE(std::find(keyMatches.begin(), keyMatches.end(), finder.FCurrentRecordID), keyMatches.end());
    }

    // A range from the key to another random record's key, both ends random.
    auto endRecord = records.begin();
    std::advance(endRecord, Pick(static_cast<int>(records.size())));
    TTestCursor ranged(*Table);
    ranged.FIndexID = indexID;
    // Both ends point into the reference map, which stays unchanged while the cursor is used. A
    // start that sorts after the end must give an empty range.
    ranged.FRangeStartBuffer = keyRecord->second.data();
    ranged.FRangeEndBuffer = endRecord->second.data();
    ranged.FRangeStartKeyFieldCount = keyFields;
    ranged.FRangeEndKeyFieldCount = keyFields;
    ranged.FRangeStartExclusive = OneIn(2);
    ranged.FRangeEndExclusive = OneIn(2);
    std::vector<TQVNPageItemID> inRange;
    // Candidates are taken in index order so that the walk can be compared as a list.
    for (const TQVNPageItemID& id : OrderOf(indexID)) {
      const uint8_t* record = records.at(id).data();
      const int s = index.CompareRecordBuffersByIndex(record, keyRecord->second.data(), keyFields);
      const int e = index.CompareRecordBuffersByIndex(record, endRecord->second.data(), keyFields);
      if ((ranged.FRangeStartExclusive ? s > 0 : s >= 0) && (ranged.FRangeEndExclusive ? e < 0 : e <= 0))
        inRange.push_back(id);
    }
    ASSERT_EQ(Walk(ranged, true), inRange);
    ASSERT_EQ(Table->GetRecordCount(ranged), static_cast<int64_t>(inRange.size()));
  }
}

// A prefix key finds a record of that prefix in any case form on the
// case-insensitive index, and nothing when no name starts with it.
TEST_P(TableSearchDifferentialTest, PrefixKeySearchOnTheCaseInsensitiveIndex) {
  // The case-insensitive name index.
  const int32_t indexID = IndexIDs[1];
  const auto& records = Records();
  for (const std::string prefix : {"an", "AN", "Ab", "zo", "ZO", "b", "x"}) {
    SCOPED_TRACE(prefix);
    std::vector<TQVNPageItemID> matches;
    for (const auto& [id, record] : records) {
      // Records with a NULL name can match no prefix.
      if (IsFieldNull(record.data(), kName)) continue;
      const char* name =
          reinterpret_cast<const char*>(record.data() + Defs().GetFieldDef(kName)->MemoryOffset());
      // strncasecmp folds only ASCII letters, so accented letters are compared by their bytes.
      if (strncasecmp(name, prefix.c_str(), prefix.size()) == 0) matches.push_back(id);
    }
    TTestCursor finder(*Table);
    finder.FIndexID = indexID;
    // The key starts from a cleared record, with NAME marked non-NULL and the prefix copied
    // together with its terminating zero byte.
    finder.ClearRecord();
    std::memcpy(finder.FKeyBuffer, finder.FCurrentRecordBuffer,
                static_cast<size_t>(Table->FieldManager().MemoryRecordSize()));
    SetFieldNull(finder.FKeyBuffer, kName, false);
    std::memcpy(finder.FKeyBuffer + Defs().GetFieldDef(kName)->MemoryOffset(), prefix.c_str(),
                prefix.size() + 1);
    finder.FKeyFieldCount = 1;
    // Partial compare lets the key's string match names that only start with it. "x" starts no
    // name, so FindKey must fail for it.
    finder.FKeyPartialCompare = true;
    ASSERT_EQ(Table->FindKey(finder, scEqual), !matches.empty());
    if (!matches.empty()) {
      EXPECT_NE(std::find(matches.begin(), matches.end(), finder.FCurrentRecordID), matches.end());
    }
  }
}

// The third argument names each instance after its storage in the test output.
INSTANTIATE_TEST_SUITE_P(Storages, TableSearchDifferentialTest,
                         ::testing::Values(TTableKind::Test, TTableKind::Memory),
                         [](const ::testing::TestParamInfo<TTableKind>& Info) {
                           return Info.param == TTableKind::Test ? "TestStorage" : "MemoryTable";
                         });

}  // namespace
}  // namespace qvn::test
