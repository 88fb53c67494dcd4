// Navigation of a table through filters and record bitmaps, record numbers,
// and the searches by expression and by key, in physical order.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/table/table_errors.h"
#include "engine/types/variant.h"
#include "tests/engine/core/table/table_test_support.h"
#include "tests/support/expect_code.h"

namespace qvn::test {
namespace {

class TableNavigationTest : public ::testing::Test {
 protected:
  TableNavigationTest() {
    Table = new TTestTableData(
        &Database, {{"ID", bftSignedInt32}, {"NAME", bftVarchar, 20}, {"SALARY", bftSignedInt32}});
    Database.AddTableData(std::unique_ptr<TQVNTableData>(Table));
    Cursor = std::make_unique<TTestCursor>(*Table);
  }

  void AddRows(int Count) {
    for (int i = 1; i <= Count; ++i) Add(i, "n" + std::to_string(i), i * 10);
  }
  void Add(int ID, const std::string& Name, std::optional<int> Salary) {
    Cursor->ClearRecord();
    Cursor->SetInt(0, ID);
    Cursor->SetText(1, Name);
    if (Salary) Cursor->SetInt(2, *Salary);
    Cursor->Insert();
  }
  // The ids the cursor visits from its first position forward, or from its
  // last position backward.
  std::vector<int> Walk(bool Forward) {
    if (Forward)
      Cursor->SetFirstPosition();
    else
      Cursor->SetLastPosition();
    std::vector<int> ids;
    while (Table->GetRecordBuffer(*Cursor, Forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(Cursor->GetInt(0));
    return ids;
  }

  TTestDatabaseData Database;
  TTestTableData* Table;  // owned by Database
  std::unique_ptr<TTestCursor> Cursor;
};

TEST_F(TableNavigationTest, ColumnsReadFromTheCurrentRecordBuffer) {
  Add(7, "Zoë", std::nullopt);
  Cursor->SetFirstPosition();
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  TQVNVariant value;
  Cursor->GetFieldValue(Cursor->FindField("", "name"), value);
  EXPECT_EQ(value.AsAnsiString(), "Zoë");
  Cursor->GetFieldValue(Cursor->FindField("", "ID"), value);
  EXPECT_EQ(value.AsInteger(), 7);
  Cursor->GetFieldValue(Cursor->FindField("", "SALARY"), value);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(Cursor->FindField("", "missing"), -1);
  // A text filling its whole column has no terminator in the record.
  Cursor->SetText(1, std::string(20, 'x'));
  Cursor->GetFieldValue(1, value);
  EXPECT_EQ(value.AsAnsiString(), std::string(20, 'x'));
}

TEST_F(TableNavigationTest, EmptyTableAnswersEndOfFileEverywhere) {
  EXPECT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrEOF);
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 0);
  EXPECT_EQ(Table->GetRecNo(*Cursor), -1);
  Table->SetRecNo(*Cursor, 3);
  EXPECT_TRUE(Cursor->FFirstPosition);
}

TEST_F(TableNavigationTest, FilteredViewWalksBothWaysAndNumbersItsRecords) {
  AddRows(10);
  Cursor->SetFilter("SALARY > 30 AND SALARY <= 80");
  EXPECT_EQ(Walk(true), (std::vector<int>{4, 5, 6, 7, 8}));
  EXPECT_EQ(Walk(false), (std::vector<int>{8, 7, 6, 5, 4}));
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 5);
  // Record numbers, with a RecNo outside 1..count taking the nearer end.
  const std::vector<std::pair<int64_t, int>> cases{{1, 4}, {3, 6}, {5, 8}, {6, 8}, {99, 8}, {0, 4}, {-5, 4}};
  for (auto [recNo, id] : cases) {
    Table->SetRecNo(*Cursor, recNo);
    ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmCurrent), grrOK) << recNo;
    EXPECT_EQ(Cursor->GetInt(0), id) << recNo;
    EXPECT_EQ(Table->GetRecNo(*Cursor), id - 3) << recNo;
  }
  // Stepping on from a record numbered through the bitmap.
  Table->SetRecNo(*Cursor, 2);
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  EXPECT_EQ(Cursor->GetInt(0), 6);
}

TEST_F(TableNavigationTest, UnrestrictedRecordNumbersFollowPhysicalOrder) {
  AddRows(5);
  Cursor->SetFirstPosition();
  EXPECT_EQ(Table->GetRecNo(*Cursor), -1);
  Table->SetRecNo(*Cursor, 50);
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmCurrent), grrOK);
  EXPECT_EQ(Cursor->GetInt(0), 5);
  EXPECT_EQ(Table->GetRecNo(*Cursor), 5);
  Table->SetRecNo(*Cursor, 0);
  EXPECT_EQ(Table->GetRecNo(*Cursor), 1);
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 5);
}

TEST_F(TableNavigationTest, FilterAcceptingNothingGivesAnEmptyView) {
  AddRows(6);
  Cursor->SetFilter("SALARY > 1000");
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 0);
  Cursor->SetFirstPosition();
  EXPECT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrEOF);
  EXPECT_EQ(Table->GetRecNo(*Cursor), -1);
}

TEST_F(TableNavigationTest, ReReadingARecordTheViewHidesIsAnError) {
  AddRows(3);
  Cursor->SetFirstPosition();
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  Cursor->SetFilter("ID > 1");
  EXPECT_EQ(Table->GetRecordBuffer(*Cursor, grmCurrent), grrError);
}

TEST_F(TableNavigationTest, FilterCallbackSeesTheRecordWithItsBookmark) {
  AddRows(6);
  std::vector<TQVNPageItemID> seen;
  Cursor->FilterRecord = [&](const uint8_t* Record) {
    seen.push_back(DecodePageItemID(
        std::span<const uint8_t, QVNPageItemIDSize>(Record + Cursor->BookmarkOffset(), QVNPageItemIDSize)));
    int32_t id = 0;
    std::memcpy(&id, Record + Table->Defs().GetFieldDef(0)->MemoryOffset(), sizeof id);
    return id % 2 == 0;
  };
  EXPECT_EQ(Walk(true), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 3);
  ASSERT_FALSE(seen.empty());
  for (const TQVNPageItemID& id : seen) EXPECT_EQ(Table->Records().Records().count(id), 1u);
}

TEST_F(TableNavigationTest, LocateMovesOnlyWhenItFinds) {
  AddRows(8);
  Cursor->SetFirstPosition();
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  const TQVNPageItemID before = Cursor->FCurrentRecordID;
  auto missing = Cursor->ParseOn("NAME = 'nobody'");
  EXPECT_FALSE(Table->Locate(*Cursor, missing.get()));
  EXPECT_EQ(Cursor->FCurrentRecordID, before);
  EXPECT_FALSE(Cursor->FFirstPosition || Cursor->FLastPosition);
  auto found = Cursor->ParseOn("NAME = 'n6'");
  EXPECT_TRUE(Table->Locate(*Cursor, found.get()));
  EXPECT_EQ(Cursor->GetInt(0), 6);
  ExpectCode([&] { Table->Locate(*Cursor, nullptr); }, QVNErrLocateExpressionNil);
}

TEST_F(TableNavigationTest, LocateLooksOnlyInsideTheFilteredView) {
  AddRows(8);
  Cursor->SetFilter("ID < 4");
  Cursor->SetFirstPosition();
  auto expression = Cursor->ParseOn("ID = 6");
  EXPECT_FALSE(Table->Locate(*Cursor, expression.get()));
  EXPECT_TRUE(Cursor->FFirstPosition);
  // Also once the view's bitmap is built: the expression is still tested.
  ASSERT_EQ(Table->GetRecordCount(*Cursor), 3);
  EXPECT_FALSE(Table->Locate(*Cursor, expression.get()));
  auto inside = Cursor->ParseOn("ID = 2");
  EXPECT_TRUE(Table->Locate(*Cursor, inside.get()));
  EXPECT_EQ(Cursor->GetInt(0), 2);
}

TEST_F(TableNavigationTest, FindKeyWithoutAnIndexRaisesAndKeepsThePosition) {
  AddRows(3);
  Cursor->SetFirstPosition();
  ASSERT_EQ(Table->GetRecordBuffer(*Cursor, grmNext), grrOK);
  const TQVNPageItemID before = Cursor->FCurrentRecordID;
  ExpectCode([&] { Table->FindKey(*Cursor, scEqual); }, QVNErrKeySearchWithoutIndex,
             "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  EXPECT_EQ(Cursor->FCurrentRecordID, before);
  EXPECT_FALSE(Cursor->FFirstPosition);
}

// A key equality on a one-column unique index goes straight to its record;
// a missing key, or one the view hides, leaves the cursor where it was. A
// non-unique index finds the first of its equal keys.
TEST_F(TableNavigationTest, FindKeyOnAUniqueIndexMovesOnlyToAVisibleKey) {
  AddRows(50);
  Add(70, "n12", 5);
  auto addIndex = [&](const std::string& Name, const std::string& Column, bool Unique) {
    TQVNIndexDef def;
    def.SetName(Name);
    def.AssignByNames({Column}, {"ASC"}, {"CASE"});
    def.SetUnique(Unique);
    // The test table keeps index pages only for the session's own indexes.
    def.SetTemporary(true);
    def.SetSessionID(kTableSession);
    Table->AddIndex(def, Cursor.get());
    return Table->IndexManager().IndexDefs().GetIndexDefByName(Name)->ObjectID();
  };
  const int32_t byID = addIndex("BY_ID", "ID", true);
  const int32_t byName = addIndex("BY_NAME", "NAME", false);
  auto find = [&](int32_t IndexID, int32_t FieldNo, const void* Key, size_t Size) {
    Cursor->FIndexID = IndexID;
    const TQVNFieldDef& def = *Table->Defs().GetFieldDef(FieldNo);
    std::memset(Cursor->FKeyBuffer, 0, static_cast<size_t>(Cursor->FKeyBufferSize));
    SetFieldNull(Cursor->FKeyBuffer, FieldNo, false);
    std::memcpy(Cursor->FKeyBuffer + def.MemoryOffset(), Key, Size);
    Cursor->FKeyFieldCount = 1;
    return Table->FindKey(*Cursor, scEqual);
  };
  auto findID = [&](int32_t ID) { return find(byID, 0, &ID, sizeof ID); };
  auto currentID = [&] {
    EXPECT_EQ(Table->GetRecordBuffer(*Cursor, grmCurrent), grrOK);
    return Cursor->GetInt(0);
  };
  ASSERT_TRUE(findID(37));
  EXPECT_EQ(currentID(), 37);
  EXPECT_FALSE(findID(51));
  EXPECT_EQ(currentID(), 37);
  ASSERT_TRUE(find(byName, 1, "n12", 3));
  EXPECT_EQ(currentID(), 12);
  Cursor->SetFilter("SALARY < 200");
  EXPECT_FALSE(findID(30));
  EXPECT_EQ(currentID(), 12);
  ASSERT_TRUE(findID(19));
  EXPECT_EQ(currentID(), 19);
}

TEST_F(TableNavigationTest, InsertingARecordTheFilterHidesKeepsTheViewCount) {
  AddRows(6);
  Cursor->SetFilter("SALARY >= 40");
  ASSERT_EQ(Table->GetRecordCount(*Cursor), 3);
  ASSERT_TRUE(Cursor->FRecordBitmap->Active());
  Add(100, "hidden", 5);
  EXPECT_FALSE(Cursor->FRecordBitmap->Outdated());
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 3);
  Add(101, "shown", 500);
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 4);
  EXPECT_EQ(Walk(true), (std::vector<int>{4, 5, 6, 101}));
}

TEST_F(TableNavigationTest, OutdatedBitmapIsRebuiltBeforeUse) {
  AddRows(4);
  Cursor->SetFilter("SALARY >= 20");
  ASSERT_EQ(Table->GetRecordCount(*Cursor), 3);
  // Another cursor adds a record the first one's bitmap has not seen.
  TTestCursor other(*Table);
  other.ClearRecord();
  other.SetInt(0, 9);
  other.SetInt(2, 90);
  other.Insert();
  EXPECT_TRUE(Cursor->FRecordBitmap->Outdated());
  EXPECT_EQ(Walk(true), (std::vector<int>{2, 3, 4, 9}));
  EXPECT_EQ(Table->GetRecordCount(*Cursor), 4);
}

// A view whose filter picks a narrow range of an index that the cursor's
// order cannot follow is marked along that range at its first step and then
// walked through its bitmap: its records are read a few times each, not the
// whole table once per step. A filter that no index serves is searched in
// the cursor's order, without a bitmap.
TEST_F(TableNavigationTest, AViewOnARangeOfAnotherIndexIsMarkedAlongThatRange) {
  constexpr int kRows = 400;
  AddRows(kRows);
  TQVNIndexDef bySalary;
  bySalary.SetName("BY_SALARY");
  bySalary.SetColumnCount(1);
  bySalary.GetIndexColumn(0).SetFieldName("SALARY");
  Table->AddIndex(bySalary, Cursor.get());
  Table->ApplyChanges(Cursor->FSessionID, false);
  for (const char* filter : {"SALARY BETWEEN 1000 AND 1030", "SALARY >= 1000 AND SALARY <= 1030",
                             "SALARY > 990 AND SALARY < 1040 AND NAME <> 'x'"}) {
    SCOPED_TRACE(filter);
    Cursor->SetFilter(filter);
    const int64_t readsBefore = Table->Records().Reads;
    EXPECT_EQ(Walk(true), (std::vector<int>{100, 101, 102, 103}));
    EXPECT_TRUE(Cursor->FRecordBitmap->Active());
    EXPECT_EQ(Walk(false), (std::vector<int>{103, 102, 101, 100}));
    EXPECT_LT(Table->Records().Reads - readsBefore, 40);
  }
  Cursor->SetFilter("NAME = 'n7'");
  EXPECT_EQ(Walk(true), (std::vector<int>{7}));
  EXPECT_FALSE(Cursor->FRecordBitmap->Active());
}

TEST_F(TableNavigationTest, ThreeValuedComparisonNeverMatchesNull) {
  Add(1, "a", 100);
  Add(2, "b", std::nullopt);
  Add(3, "c", 200);
  Cursor->SetFilter("SALARY < 150");
  MakeThreeValued(*Cursor->FFilterExpression->RootExprNode());
  EXPECT_EQ(Walk(true), (std::vector<int>{1}));
}

}  // namespace
}  // namespace qvn::test
