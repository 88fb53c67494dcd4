// The cursor over the memory, temporary and disk databases: opening, index,
// range, filter, DISTINCT, projection, navigation, record numbers,
// bookmarks, searches and record changes with their result codes; and the
// checks against another process sharing a disk table.

#include "engine/session/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor_errors.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expression.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/types/variant.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

// Creates the shared temporary directory on every call, which does nothing once it exists, and
// joins the name onto it. Nothing here deletes an existing file, so each caller removes its path
// before creating a database there.
std::string TempPath(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

// A table name no earlier test used (the memory database lives as long as the process).
std::string NewTableName() {
  // One counter for the whole process, shared by table names and the disk file names built in
  // SetUp. The pre-increment makes the first name "T1", and the atomic keeps names unique even if
  // tests run on several threads.
  static std::atomic<int> counter{0};
  return "T" + std::to_string(++counter);
}

// Column 0 is ID (signed 32-bit) and column 1 is NAME (varchar 20); the helpers below rely on
// these numbers. PK is the unique primary key on ID. BYNAME is a non-unique index on NAME, so two
// records may share a name under it.
void DefineTable(TQVNFieldDefs& Fields, TQVNIndexDefs& Indexes) {
  TQVNFieldDef* id = Fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(bftSignedInt32, 0);
  TQVNFieldDef* name = Fields.AddCreated();
  name->SetName("NAME");
  name->SetFieldDefDataType(bftVarchar, 20);
  TQVNIndexDef* pk = Indexes.AddCreated();
  pk->SetName("PK");
  pk->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  pk->SetPrimary(true);
  pk->SetUnique(true);
  TQVNIndexDef* byName = Indexes.AddCreated();
  byName->SetName("BYNAME");
  byName->AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
}

// The name must be set before CreateTable, which takes it from the cursor. The table is opened
// straight after, so the cursor is ready for inserts.
void CreateAndOpen(TQVNLocalCursor& Cursor, const std::string& TableName) {
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  DefineTable(fields, indexes);
  Cursor.FTableName = TableName;
  Cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
  Cursor.OpenTable();
}

// Fills a record buffer (table column numbers) without posting it.
void FillRecord(TQVNLocalCursor& Cursor, uint8_t* Buffer, int32_t ID, const std::string& Name) {
  // The second argument is true only when filling the cursor's own current record. Key buffers
  // from Key() and VisibleIDs pass a separate buffer, so they get false.
  Cursor.InternalInitRecord(Buffer, Buffer == Cursor.FCurrentRecordBuffer);
  TQVNVariant v;
  v.SetAsInteger(ID);
  Cursor.SetFieldValue(v, 0, true, Buffer);
  // An empty name leaves column 1 as initialised. Key buffers use this so only the ID is set, and
  // so does the BLOB table, whose column 1 is not a string.
  if (Name.empty()) return;
  TQVNVariant text;
  text.SetAsAnsiString(Name);
  Cursor.SetFieldValue(text, 1, true, Buffer);
}

// Fills the current record, starts an insert and posts it with true, as for a new record. It
// returns FErrorCode: 0 when the record was stored, or a cursor code such as QVNCursorErrCheck
// when a duplicate ID meets the PK.
int32_t Insert(TQVNLocalCursor& Cursor, int32_t ID, const std::string& Name) {
  FillRecord(Cursor, Cursor.FCurrentRecordBuffer, ID, Name);
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  return Cursor.FErrorCode;
}

// Reads column 0 by its table number, so a projection that reorders or renames the visible columns
// does not change which value this returns.
int32_t CurrentID(const TQVNLocalCursor& Cursor) {
  TQVNVariant v;
  Cursor.GetFieldValue(v, 0, true);
  return v.AsInteger();
}

// Reads by visible column number, so with a projection the caller passes the visible position; the
// default 1 is NAME when no projection applies. A NULL value comes back as "<null>", so tests can
// compare it without a separate null check.
std::string CurrentName(const TQVNLocalCursor& Cursor, int32_t VisibleNo = 1) {
  TQVNVariant v;
  Cursor.GetFieldValue(v, VisibleNo, false);
  return v.IsNull() ? "<null>" : v.AsAnsiString();
}

// Every visible record's ID from the first position on.
std::vector<int32_t> Scan(TQVNLocalCursor& Cursor) {
  // The loop stops on the first result other than grrOK, so the end of the view and any other
  // failure both end the list.
  std::vector<int32_t> ids;
  // InternalFirst stands before the first record: GetRecNo reads -1 right after it. The first
  // grmNext therefore yields the first record of the view.
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) ids.push_back(CurrentID(Cursor));
  return ids;
}

// Stands on the record with ID (physical order kept) and copies it as the
// record editing begins with. False when there is none.
bool StandOn(TQVNLocalCursor& Cursor, int32_t ID) {
  // Walks the current view in its present order. A record hidden by a filter or range therefore
  // counts as absent and gives false.
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK)
    if (CurrentID(Cursor) == ID) {
      // Copies FRecordSize bytes, which include the bookmark area after FBookmarkOffset, so the
      // edit buffer holds the record exactly as it was read.
      std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                  static_cast<size_t>(Cursor.FRecordSize));
      return true;
    }
  return false;
}

// Edits the record with ID to carry Name: the edit, then the post.
std::pair<int32_t, int32_t> EditName(TQVNLocalCursor& Cursor, int32_t ID, const std::string& Name) {
  // 99 is not one of the cursor's result codes, so it marks a missing record apart from an edit or
  // post failure.
  if (!StandOn(Cursor, ID)) return {99, 99};
  Cursor.InternalEdit();
  const int32_t edit = Cursor.FErrorCode;
  // A failed edit returns its code before any value is set, with 0 in the second place because no
  // post was tried.
  if (edit != 0) return {edit, 0};
  TQVNVariant v;
  v.SetAsAnsiString(Name);
  // true selects table column numbers, so column 1 is NAME whatever projection applies.
  Cursor.SetFieldValue(v, 1, true);
  // false posts an edit; Insert passes true for a new record.
  Cursor.InternalPost(false);
  return {edit, Cursor.FErrorCode};
}

int32_t Delete(TQVNLocalCursor& Cursor, int32_t ID) {
  // Returns 99 when the record is missing or hidden, and otherwise InternalDelete's code.
  if (!StandOn(Cursor, ID)) return 99;
  Cursor.InternalDelete();
  return Cursor.FErrorCode;
}

// ---- the same cases on a memory and a disk table ---------------------------------

enum class TStorage { Memory, Disk };

// Each test runs twice, once on the memory database and once on a new disk file. The memory
// database lives for the whole process, so each test gets a fresh table name instead of a fresh
// database.
class CursorTest : public ::testing::TestWithParam<TStorage> {
 protected:
  void SetUp() override {
    if (GetParam() == TStorage::Memory) {
      FSession = std::make_unique<TQVNLocalSession>("MEMORY", "");
    } else {
      const std::string path = TempPath("cursor_" + NewTableName() + ".qvn");
      // Drops any file left by an earlier run before CreateDatabase makes a new one at that path.
      std::filesystem::remove(path);
      FSession = std::make_unique<TQVNLocalSession>("DB", path);
      FSession->CreateDatabase();
    }
    FSession->SetConnected(true);
    // The name comes from the same counter as the disk path, so on the first test the file might
    // be cursor_T1.qvn and the table T2.
    FTableName = NewTableName();
    FCursor = std::make_unique<TQVNLocalCursor>(*FSession);
    CreateAndOpen(*FCursor, FTableName);
    // Inserting in the order 3,1,5,2,4 makes physical order differ from key order. Giving both 2
    // and 4 the name "b" puts a duplicate under BYNAME, which the DISTINCT and tie-order tests
    // need.
    for (const auto& [id, name] :
         std::vector<std::pair<int32_t, std::string>>{{3, "c"}, {1, "a"}, {5, "e"}, {2, "b"}, {4, "b"}})
      ASSERT_EQ(Insert(*FCursor, id, name), 0);
  }
  void TearDown() override {
    // The cursor is built on a reference to the session, so it is destroyed before the session.
    FCursor.reset();
    FSession.reset();
  }
  // A second session on the same database with its own cursor on the table.
  std::unique_ptr<TQVNLocalCursor> OtherCursor(std::unique_ptr<TQVNLocalSession>& Session) {
    // Picks the same kind of database and passes the first session's file name, so both sessions
    // reach the same table.
    Session = std::make_unique<TQVNLocalSession>(GetParam() == TStorage::Memory ? "MEMORY" : "DB",
                                                 FSession->DatabaseFileName());
    Session->SetConnected(true);
    auto cursor = std::make_unique<TQVNLocalCursor>(*Session);
    cursor->FTableName = FTableName;
    cursor->OpenTable();
    return cursor;
  }
  // A key buffer with the ID column set.
  std::vector<uint8_t> Key(int32_t ID) {
    // Sized by FKeyBufferSize rather than FRecordSize. FillRecord with an empty name sets only ID,
    // the PK column.
    std::vector<uint8_t> key(static_cast<size_t>(FCursor->FKeyBufferSize));
    FillRecord(*FCursor, key.data(), ID, "");
    return key;
  }

  std::unique_ptr<TQVNLocalSession> FSession;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  std::string FTableName;
};

TEST_P(CursorTest, OpensInPhysicalOrderAndSwitchesIndexes) {
  TQVNLocalCursor& c = *FCursor;
  EXPECT_TRUE(c.IsOpen());
  EXPECT_EQ(c.FFieldValuesOffset, 1);
  // These checks pin the record layout the bookmark tests rely on: field values start at offset 1,
  // and the record ends a fixed distance after the bookmark offset.
  EXPECT_EQ(c.FRecordSize, c.FBookmarkOffset + 7);
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3, 1, 5, 2, 4}));
  // "pk" in lower case selects PK, so index names match without regard to case; the scan then
  // follows key order.
  c.SetIndexName("pk");
  EXPECT_TRUE(c.IsIndexApplied());
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // An unknown name raises no error. It clears the index, FIndexID becomes -1 and the scan is back
  // in physical order.
  c.SetIndexName("NO SUCH INDEX");
  EXPECT_EQ(c.FIndexID, -1);
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3, 1, 5, 2, 4}));
  // The record count does not depend on which index is set.
  EXPECT_EQ(c.GetRecordCount(), 5);
}

TEST_P(CursorTest, ReopeningAfterCloseSeesTheRecords) {
  FCursor->CloseTable();
  EXPECT_FALSE(FCursor->IsOpen());
  FCursor->OpenTable();
  EXPECT_EQ(FCursor->GetRecordCount(), 5);
}

TEST_P(CursorTest, UnknownTableIsNotFound) {
  TQVNLocalCursor c(*FSession);
  c.FTableName = "NOSUCHTABLE";
  // Only the memory database is checked for the exact code and text. On disk, only the exception
  // type is asserted.
  if (GetParam() == TStorage::Memory)
    ExpectCode([&] { c.OpenTable(); }, QVNErrCursorTableNotFound,
               "Table not found, table name = NOSUCHTABLE");
  else
    EXPECT_THROW(c.OpenTable(), EQVNException);
}

TEST_P(CursorTest, RangesRestrictTheIndexOrder) {
  TQVNLocalCursor& c = *FCursor;
  c.SetIndexName("PK");
  const std::vector<uint8_t> from = Key(2);
  const std::vector<uint8_t> to = Key(4);
  struct TCase {
    bool HasStart, HasEnd, StartExclusive, EndExclusive;
    std::vector<int32_t> Expected;
  };
  const std::vector<TCase> cases = {
      {true, true, false, false, {2, 3, 4}},     {true, true, true, false, {3, 4}},
      {true, true, false, true, {2, 3}},         {true, false, false, false, {2, 3, 4, 5}},
      {false, true, false, false, {1, 2, 3, 4}},
  };
  for (const TCase& t : cases) {
    // Arguments: start key, end key, one key field for each, then whether each end is exclusive.
    // nullptr leaves that end open. For example, start 2 exclusive and end 4 inclusive gives 3,4.
    c.ApplyRange(t.HasStart ? from.data() : nullptr, t.HasEnd ? to.data() : nullptr, 1, 1, t.StartExclusive,
                 t.EndExclusive);
    EXPECT_TRUE(c.IsRangeApplied());
    EXPECT_EQ(Scan(c), t.Expected) << t.HasStart << t.HasEnd << t.StartExclusive << t.EndExclusive;
    // The record count follows the range too, for example 3 for 2..4 inclusive.
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(t.Expected.size()));
  }
  c.ResetRange();
  // After ResetRange no restriction of any kind remains, and all five records are back.
  EXPECT_FALSE(c.IsViewRestricted());
  EXPECT_EQ(Scan(c).size(), 5u);
}

TEST_P(CursorTest, FiltersAndDistinctHideRecords) {
  TQVNLocalCursor& c = *FCursor;
  // ID > 2 keeps 3, 5 and 4; NAME <> 'e' drops 5. What remains is 3 then 4, in physical order
  // because 3 was inserted first.
  c.ActivateFilters("ID > 2 AND NAME <> 'e'", false, false);
  EXPECT_TRUE(c.IsFilterApplied());
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(c.GetRecordCount(), 2);
  c.DeactivateFilters();
  EXPECT_EQ(Scan(c).size(), 5u);

  // DISTINCT on NAME collapses the two "b" records into one and yields the names in ascending
  // order.
  c.ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
  EXPECT_TRUE(c.IsDistinctApplied());
  std::vector<std::string> names;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) names.push_back(CurrentName(c));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "e"}));
}

// The current row of an enclosing query: OUTERNAME (text) and ID (integer),
// counting how often the filter reads them.
class TOuterRow final : public TQVNRecordSource {
 public:
  // The table qualifier is ignored. OUTERNAME is 0, ID is 1 and anything else is -1, meaning
  // unknown. Answering "ID" lets the tests check that an outer column named like an indexed table
  // column is not read as the table's own.
  int32_t FindField(std::string_view, std::string_view FieldName) const override {
    if (FieldName == "OUTERNAME") return 0;
    return FieldName == "ID" ? 1 : -1;
  }
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override {
    return FieldNo == 0 ? aftString : aftInteger;
  }
  // 20 matches NAME's varchar size; 0 is given for the integer column.
  int32_t GetFieldSize(int32_t FieldNo) const override { return FieldNo == 0 ? 20 : 0; }
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override {
    // Reads is mutable because this override is const, and it counts every value the filter asks
    // for.
    ++Reads;
    if (FieldNo == 0)
      Value.SetAsAnsiString(Name);
    else
      Value.SetAsInteger(ID);
  }
  std::string Name = "a";
  int32_t ID = 3;
  mutable int32_t Reads = 0;
};

// The expression is returned to the caller to own. SetSQLFilter takes a raw pointer, so each
// unique_ptr must outlive the scans that use it.
std::unique_ptr<TQVNExpression> Condition(const std::string& Text) {
  auto e = std::make_unique<TQVNExpression>();
  e->ParseForFilter(nullptr, Text, false, false);
  return e;
}

TEST_P(CursorTest, SQLFilterOfAQueryPlan) {
  TQVNLocalCursor& c = *FCursor;
  TOuterRow outer;
  // ID > 2 leaves 3, 5 and 4, and of these only 4 is named 'b'; ID 2 is 'b' too but fails the
  // first conjunct.
  auto plain = Condition("ID > 2 AND NAME = 'b'");
  c.SetSQLFilter(plain.get(), nullptr, nullptr);
  EXPECT_TRUE(c.IsFilterApplied());
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{4}));

  // A correlated condition: the key conjunct is read as an index range, so
  // the enclosing row is consulted for fewer records than the table holds,
  // in physical order (the view is marked along the range) as on the index.
  auto correlated = Condition("OUTERNAME <= NAME AND ID = 3");
  // Here the outer row is passed as the second argument. 'a' <= 'c' holds for ID 3, so only record
  // 3 passes.
  c.SetSQLFilter(correlated.get(), &outer, nullptr);
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3}));
  EXPECT_GE(outer.Reads, 1);
  EXPECT_LT(outer.Reads, 5) << "records outside the index range were evaluated";
  c.SetIndexName("PK");
  outer.Reads = 0;
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3}));
  EXPECT_GE(outer.Reads, 1);
  EXPECT_LT(outer.Reads, 5) << "records outside the index range were evaluated";
  // 'd' sorts after 'c', so record 3 now fails. The record bitmap from the last scans is dropped
  // so the scan tests the condition again against the changed outer row.
  outer.Name = "d";
  c.DisableRecordBitmap();
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{}));

  // A column of the enclosing row that carries the name of an indexed
  // column of the table is no range on that index.
  auto named = Condition("O.ID = 3");
  // With the outer row as the third argument and "T" as the table's alias, O.ID means the outer
  // ID, which is 3. The condition holds for every record, so all five come back in PK order, the
  // index set earlier.
  c.SetSQLFilter(named.get(), nullptr, &outer, "T");
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // An outer ID of 7 makes O.ID = 3 false for every record, once the bitmap is dropped again.
  outer.ID = 7;
  c.DisableRecordBitmap();
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{}));
  // The qualifier "T" matches the alias, so T.ID is the table's own column and only record 3
  // passes.
  auto own = Condition("T.ID = 3");
  c.SetSQLFilter(own.get(), nullptr, &outer, "T");
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3}));

  // A reference nobody answers leaves the filter in force.
  auto unknown = Condition("NOSUCH = 1");
  // The failed call keeps the T.ID = 3 filter, as the scan after it shows.
  ExpectCode([&] { c.SetSQLFilter(unknown.get(), &outer, nullptr); }, QVNErrExprFieldNotFound,
             "Field 'NOSUCH' not found");
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{3}));
  // A null condition removes the filter altogether.
  c.SetSQLFilter(nullptr, nullptr, nullptr);
  EXPECT_FALSE(c.IsFilterApplied());
  EXPECT_EQ(Scan(c).size(), 5u);
}

TEST_P(CursorTest, ProjectionShowsColumnsUnderUniqueAliases) {
  TQVNLocalCursor& c = *FCursor;
  // Both aliases are "A", so the second becomes "A_1" to stay unique.
  c.ApplyProjection({"NAME", "ID"}, {"A", "A"});
  ASSERT_EQ(c.FVisibleFieldDefs.Count(), 2);
  EXPECT_EQ(c.FVisibleFieldDefs.GetFieldDef(0)->Name(), "A");
  EXPECT_EQ(c.FVisibleFieldDefs.GetFieldDef(1)->Name(), "A_1");
  c.SetIndexName("PK");
  c.InternalFirst();
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  // Visible column 0 is now NAME. The first record in PK order is ID 1, whose name is "a".
  EXPECT_EQ(CurrentName(c, 0), "a");
  TQVNVariant v;
  c.GetFieldValue(v, 1, false);
  EXPECT_EQ(v.AsInteger(), 1);
  // Visible numbers run from 0 to the projected count minus one, so 2 is out of range with two
  // columns.
  ExpectCode([&] { c.GetFieldValue(v, 2, false); }, QVNErrGetFieldValueNo,
             "Invalid field number - FieldNo = 2, FieldCount = 2");
  ExpectCode([&] { c.ApplyProjection({"ID"}, {}); }, QVNErrProjectionListLengths,
             "Error - different list lengths. L1 = 1, L2 = 0");
  ExpectCode([&] { c.ApplyProjection({}, {}); }, QVNErrProjectionEmpty,
             "No fields were specified while setting projection");
  ExpectCode([&] { c.ApplyProjection({"NOPE"}, {""}); }, QVNErrProjectionFieldNotFound,
             "Cannot find field NOPE");
}

TEST_P(CursorTest, RecordNumbersAndBookmarks) {
  TQVNLocalCursor& c = *FCursor;
  c.SetIndexName("PK");
  c.InternalFirst();
  EXPECT_EQ(c.GetRecNo(), -1);
  // Record numbers start at 1 and follow the index order, so number 3 under PK is ID 3.
  c.SetRecNo(3);
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(CurrentID(c), 3);
  EXPECT_EQ(c.GetRecNo(), 3);
  // The whole current record buffer, bookmark area included, serves as the bookmark.
  std::vector<uint8_t> bookmark(c.FCurrentRecordBuffer, c.FCurrentRecordBuffer + c.FRecordSize);
  // InternalLast stands after the last record, so grmPrior yields ID 5, the highest under PK.
  c.InternalLast();
  ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(CurrentID(c), 5);
  // GotoBookmark positions the cursor on the record; grmCurrent then reads it and grmNext moves on
  // in PK order, to 4.
  c.GotoBookmark(bookmark.data());
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(CurrentID(c), 3);
  ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentID(c), 4);
  // Record order by the index, then by record id.
  const TQVNPageItemID three = c.BookmarkRecordID(bookmark.data());
  const TQVNPageItemID four = c.BookmarkRecordID(c.FCurrentRecordBuffer);
  // Under PK, ID 3 comes before ID 4, so the comparison gives -1, the swapped pair gives 1 and the
  // same record gives 0.
  EXPECT_EQ(c.CompareRecordsOrder(three, four), -1);
  EXPECT_EQ(c.CompareRecordsOrder(four, three), 1);
  EXPECT_EQ(c.CompareRecordsOrder(four, four), 0);
  EXPECT_EQ(CurrentID(c), 4);  // the comparison leaves the cursor where it was
}

// An owner that keeps copies of the records it read stands on one of them and
// steps on from there in index order, without re-reading it first.
TEST_P(CursorTest, StepsOnInIndexOrderFromTheCopyOfARecordStoodOn) {
  TQVNLocalCursor& c = *FCursor;
  c.SetIndexName("BYNAME");
  std::vector<std::vector<uint8_t>> copies;
  std::vector<int32_t> order;
  c.InternalFirst();
  while (c.GetRecordBuffer(grmNext) == grrOK) {
    copies.emplace_back(c.FCurrentRecordBuffer, c.FCurrentRecordBuffer + c.FRecordSize);
    // Sets the flag byte that follows the record id in the bookmark area, marking each copy as the
    // current-record kind.
    copies.back()[c.FBookmarkOffset + QVNPageItemIDSize] = QVNBookmarkFlagCurrent;
    order.push_back(CurrentID(c));
  }
  // Under BYNAME the two "b" records 2 and 4 come in record-id order between "a" and "c".
  ASSERT_EQ(order, (std::vector<int32_t>{1, 2, 4, 3, 5}));
  // Every copy except the last must have a successor; the last is checked backwards below.
  for (size_t i = 0; i + 1 < copies.size(); ++i) {
    c.GotoBookmark(copies[i].data());
    ASSERT_EQ(c.GetRecordBuffer(grmNext), grrOK) << "after " << order[i];
    EXPECT_EQ(CurrentID(c), order[i + 1]);
  }
  c.GotoBookmark(copies.back().data());
  ASSERT_EQ(c.GetRecordBuffer(grmPrior), grrOK);
  EXPECT_EQ(CurrentID(c), order[order.size() - 2]);
}

TEST_P(CursorTest, FindKeyAndLocate) {
  TQVNLocalCursor& c = *FCursor;
  c.SetIndexName("PK");
  const std::vector<uint8_t> key = Key(4);
  // FindKey reads FKeyBuffer, and FKeyFieldCount says how many leading index columns of it to use,
  // here only ID.
  std::memcpy(c.FKeyBuffer, key.data(), key.size());
  c.FKeyFieldCount = 1;
  ASSERT_TRUE(c.FindKey(scEqual));
  ASSERT_EQ(c.GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(CurrentID(c), 4);

  // Locate searches NAME without changing the index and leaves the cursor on the match, so
  // CurrentID reads it without another GetRecordBuffer.
  ASSERT_TRUE(c.Locate("NAME", {[] {
                         TQVNVariant v;
                         v.SetAsAnsiString("e");
                         return v;
                       }()},
                       false, false));
  EXPECT_EQ(CurrentID(c), 5);
  TQVNVariant missing;
  missing.SetAsAnsiString("zz");
  // A failed Locate returns false and leaves the cursor on the record it stood on.
  EXPECT_FALSE(c.Locate("NAME", {missing}, false, false));
  EXPECT_EQ(CurrentID(c), 5);
}

TEST_P(CursorTest, InsertEditCancelDelete) {
  TQVNLocalCursor& c = *FCursor;
  // A new record starts with every column NULL.
  c.InternalInitRecord(c.FCurrentRecordBuffer, true);
  TQVNVariant v;
  c.GetFieldValue(v, 1, false);
  EXPECT_TRUE(v.IsNull());

  ASSERT_EQ(Insert(c, 6, "f"), 0);
  // After a post the current buffer's bookmark flag marks the record as inserted.
  EXPECT_EQ(c.BookmarkFlag(c.FCurrentRecordBuffer), QVNBookmarkFlagInserted);
  EXPECT_EQ(EditName(c, 2, "bb"), std::make_pair(0, 0));
  ASSERT_TRUE(StandOn(c, 2));
  EXPECT_EQ(CurrentName(c), "bb");

  // Cancelled: the stored record keeps its value.
  ASSERT_TRUE(StandOn(c, 1));
  c.InternalEdit();
  ASSERT_EQ(c.FErrorCode, 0);
  TQVNVariant changed;
  changed.SetAsAnsiString("changed");
  c.SetFieldValue(changed, 1, false);
  // Cancelling discards the change held only in the buffer, so a fresh read still gives "a".
  c.InternalCancel(false);
  ASSERT_TRUE(StandOn(c, 1));
  EXPECT_EQ(CurrentName(c), "a");

  EXPECT_EQ(Delete(c, 3), 0);
  // Five records, plus ID 6, minus ID 3, still makes five.
  EXPECT_EQ(c.GetRecordCount(), 5);
  EXPECT_FALSE(StandOn(c, 3));

  // A duplicate key fails the check: -8 with the check's message.
  EXPECT_EQ(Insert(c, 1, "dup"), QVNCursorErrCheck);
  EXPECT_EQ(c.ErrorText(), "Constraint unique 'PK' violated. Duplicate found. - Native error: 30320");
  EXPECT_EQ(c.GetRecordCount(), 5);
}

// Another session changes or deletes the record after this cursor read it.
TEST_P(CursorTest, ChangesOfAnotherSessionAreCaught) {
  TQVNLocalCursor& c = *FCursor;
  std::unique_ptr<TQVNLocalSession> otherSession;
  // A separate session, and with it a separate holder of locks, on the same table.
  std::unique_ptr<TQVNLocalCursor> other = OtherCursor(otherSession);

  // Read, then changed by the other session: the edit (or, without record
  // locks, the post) fails with -4; a delete with -5.
  ASSERT_TRUE(StandOn(c, 1));
  ASSERT_EQ(EditName(*other, 1, "x"), std::make_pair(0, 0));
  c.InternalEdit();
  // When the edit succeeds, the change is only caught at the post, so the expected code covers
  // either path.
  if (c.FErrorCode == 0) c.InternalPost(false);
  EXPECT_EQ(c.FErrorCode, QVNCursorErrUpdateModified);
  EXPECT_EQ(c.ErrorText(), "Error updating record - record was modified by another process");
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrDeleteModified);
  EXPECT_EQ(c.ErrorText(), "Error deleting record - record was modified by another process");

  // Read, then deleted: -6 and -7.
  ASSERT_TRUE(StandOn(c, 2));
  ASSERT_EQ(Delete(*other, 2), 0);
  c.InternalEdit();
  if (c.FErrorCode == 0) c.InternalPost(false);
  EXPECT_EQ(c.FErrorCode, QVNCursorErrUpdateDeleted);
  EXPECT_EQ(c.ErrorText(), "Error updating record - record was deleted by another process");
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrDeleteDeleted);
  EXPECT_EQ(c.ErrorText(), "Error deleting record - record was deleted by another process");
  // Record 2 was deleted by the other session, leaving 4 of the original 5.
  EXPECT_EQ(c.GetRecordCount(), 4);
  // Releases the second cursor while its session still exists.
  other.reset();
}

// BLOB values go in and out through the cursor's streams; a record whose
// BLOB was read is still the stored one for a delete.
TEST_P(CursorTest, BlobStreams) {
  // Builds its own table of ID and a BLOB column DATA, with no indexes, so the copy test below may
  // store the same ID twice.
  TQVNLocalCursor c(*FSession);
  c.FTableName = NewTableName();
  TQVNFieldDefs fields;
  TQVNFieldDef* id = fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(bftSignedInt32, 0);
  TQVNFieldDef* data = fields.AddCreated();
  data->SetName("DATA");
  data->SetFieldDefDataType(bftBlob, 0);
  c.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  c.OpenTable();
  const std::string bytes(5000, 'q');
  for (int32_t n = 1; n <= 2; ++n) {
    FillRecord(c, c.FCurrentRecordBuffer, n, "");
    // Opens a write stream on field 1 of the record being filled. A null result would mean no
    // stream, which the next assertion stops on.
    TQVNStream* out = c.InternalCreateBlobStream(true, false, 1, bomWrite, false);
    ASSERT_NE(out, nullptr);
    out->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // While a stream on field 1 is open, a second one on the same field is refused.
    ExpectCode([&] { c.InternalCreateBlobStream(true, false, 1, bomReadWrite, false); },
               QVNErrBlobAlreadyOpen, "BLOB field already opened. FieldNo = 1, FieldName = DATA");
    ExpectCode([&] { c.InternalCreateBlobStream(true, false, 2, bomRead, false); }, QVNErrBlobFieldNo,
               "Invalid field number - FieldNo = 2, FieldCount = 2");
    // Posting the insert closes the record's streams: the count is 0 afterwards.
    c.InternalPost(true);
    ASSERT_EQ(c.FErrorCode, 0);
    EXPECT_EQ(c.BLOBStreamCount(), 0u);
  }

  ASSERT_TRUE(StandOn(c, 1));
  // c stands on record 1. The stream is positioned back to the start before the read, since its
  // position after opening is not relied on.
  TQVNStream* in = c.InternalCreateBlobStream(false, false, 1, bomRead, true);
  ASSERT_NE(in, nullptr);
  std::string read(static_cast<size_t>(in->Size()), '\0');
  in->Seek(0, platform::soBeginning);
  in->Read(read.data(), static_cast<int64_t>(read.size()));
  EXPECT_EQ(read, bytes);
  // Closes the read stream; c still stands on record 1 for the delete at the end.
  c.InternalCloseBLOB(1);

  // Both columns copied into a table of the same shape, then a NULL one.
  TQVNLocalCursor d(*FSession);
  d.FTableName = NewTableName();
  d.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  d.OpenTable();
  for (int32_t n = 1; n <= 2; ++n) {
    // Both rounds copy from record 1, so d gets ID 1 twice. Only the first round copies DATA; the
    // second record keeps the NULL it was initialised with.
    d.InternalInitRecord(d.FCurrentRecordBuffer, true);
    c.CopyFieldValue(0, false, 0, d);
    if (n == 1) c.CopyFieldValue(1, false, 1, d);
    d.InternalPost(true);
    ASSERT_EQ(d.FErrorCode, 0);
  }
  // Source column 2 and destination column 2 are both out of range in a two-column table.
  ExpectCode([&] { c.CopyFieldValue(2, false, 0, d); }, QVNErrCopySourceFieldNo);
  ExpectCode([&] { c.CopyFieldValue(0, false, 2, d); }, QVNErrCopyDestFieldNo);
  d.InternalFirst();
  ASSERT_EQ(d.GetRecordBuffer(grmNext), grrOK);
  EXPECT_EQ(CurrentID(d), 1);
  TQVNStream* copied = d.InternalCreateBlobStream(false, false, 1, bomRead, true);
  ASSERT_NE(copied, nullptr);
  std::string copy(static_cast<size_t>(copied->Size()), '\0');
  copied->Seek(0, platform::soBeginning);
  copied->Read(copy.data(), static_cast<int64_t>(copy.size()));
  EXPECT_EQ(copy, bytes);
  d.InternalCloseBLOB(1);
  ASSERT_EQ(d.GetRecordBuffer(grmNext), grrOK);
  // The second copied record's DATA was never set, so its NULL flag stays on.
  EXPECT_TRUE(IsFieldNull(d.FCurrentRecordBuffer, 1));
  d.CloseTable();
  // Reading the BLOB left record 1 as stored, so its delete succeeds and 2 - 1 = 1 record remains.
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, 0) << c.ErrorText();
  EXPECT_EQ(c.GetRecordCount(), 1);
}

TEST_P(CursorTest, IndexesOfTheTable) {
  TQVNLocalCursor& c = *FCursor;
  TQVNIndexDef twice;
  // The name clashes with PK regardless of case, even though the columns differ.
  twice.SetName("pk");
  twice.AssignByNames({"NAME"}, {"ASC"}, {"CASE"});
  ExpectCode([&] { c.AddIndex(twice); }, QVNErrAddIndexExists,
             "Cannot create index 'pk'. Index already exists");
  TQVNIndexDef byBoth;
  byBoth.SetName("BYBOTH");
  // NAME descending, then ID ascending, gives e(5), c(3), b(2), b(4), a(1).
  byBoth.AssignByNames({"NAME", "ID"}, {"DESC", "ASC"}, {"CASE", "CASE"});
  c.AddIndex(byBoth);
  EXPECT_EQ(c.GetIndexDefs().Count(), 3);
  c.SetIndexName("BYBOTH");
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{5, 3, 2, 4, 1}));
  ExpectCode([&] { c.DeleteIndex("NOPE"); }, QVNErrDeleteIndexNotFound,
             "Cannot delete index 'NOPE'. Index not found");
  c.DeleteIndex("BYBOTH");
  EXPECT_EQ(c.FIndexID, -1);  // the current index went with it
  EXPECT_EQ(c.GetIndexDefs().Count(), 2);

  // An alias names its column.
  c.ApplyProjection({"ID", "NAME"}, {"", "N"});
  bool created = true;
  EXPECT_TRUE(SameMetaObjectName(c.FindOrCreateIndex({"N"}, {"ASC"}, {"CASE"}, created), "BYNAME"));
  EXPECT_FALSE(created);
  EXPECT_TRUE(c.IndexExists({"N"}, {"ASC"}, {"CASE"}));
  // Removes PK as well, and the scan still yields all five in physical order.
  c.DeleteAllIndexes();
  EXPECT_EQ(c.GetIndexDefs().Count(), 0);
  EXPECT_EQ(Scan(c).size(), 5u);
}

TEST_P(CursorTest, RenameEmptyAndDeleteTheTable) {
  TQVNLocalCursor& c = *FCursor;
  const std::string other = NewTableName();
  {
    // The block ends the second cursor before the rename checks, so only the table it created
    // remains.
    TQVNLocalCursor second(*FSession);
    CreateAndOpen(second, other);
  }
  ExpectCode([&] { c.RenameTable(FTableName); }, QVNErrRenameTableIntoItself,
             "Cannot rename table '" + FTableName + "' into itself");
  ExpectCode([&] { c.RenameTable(other); }, QVNErrRenameTableExists, "Table " + other + " already exists");
  const std::string renamed = NewTableName();
  // After a successful rename the old name is gone from the session, and the cursor is opened
  // again under the new name with all five records.
  c.RenameTable(renamed);
  EXPECT_FALSE(FSession->TableExists(FTableName));
  c.OpenTable();
  EXPECT_EQ(c.GetRecordCount(), 5);

  // The table is opened again after emptying it, and it then accepts new inserts.
  c.EmptyTable();
  c.OpenTable();
  EXPECT_EQ(c.GetRecordCount(), 0);
  ASSERT_EQ(Insert(c, 1, "again"), 0);

  // DeleteTable closes the cursor. The calls that follow report the missing table by the renamed
  // name.
  c.DeleteTable();
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(FSession->TableExists(renamed));
  ExpectCode([&] { c.DeleteTable(); }, QVNErrDeleteTableNotFound, "Table '" + renamed + "' not found");
  ExpectCode([&] { c.EmptyTable(); }, QVNErrEmptyTableNotFound, "Table '" + renamed + "' not found");
  ExpectCode([&] { c.RenameTable("X"); }, QVNErrRenameTableNotFound, "Table '" + renamed + "' not found");
}

TEST_P(CursorTest, ChecksAndConditions) {
  TQVNLocalCursor& c = *FCursor;
  TQVNVariant four;
  four.SetAsInteger(4);
  // Only ID 5 is greater than 4, so the first call is true and the same test against 5 is false.
  EXPECT_TRUE(c.IsAnyRecordMatchCondition("ID", doGT, four));
  TQVNVariant five;
  five.SetAsInteger(5);
  EXPECT_FALSE(c.IsAnyRecordMatchCondition("ID", doGT, five));

  // ID 2 is already stored, so the unique check fails; ID 9 is free, so it passes.
  FillRecord(c, c.FCurrentRecordBuffer, 2, "dup");
  EXPECT_FALSE(c.CheckConstraints(true));
  FillRecord(c, c.FCurrentRecordBuffer, 9, "new");
  EXPECT_TRUE(c.CheckConstraints(true));

  // Bytes after a string's end, and in a NULL string, are cleared.
  uint8_t* buffer = c.FCurrentRecordBuffer;
  const TQVNFieldDef& name = *c.FFieldDefs.GetFieldDef(1);
  uint8_t* text = buffer + name.MemoryOffset();
  // Copies the string "ab", its terminator, "garbage" and the literal's own final null: 11 bytes
  // in all.
  std::memcpy(text, "ab\0garbage", 11);
  c.ClearStringFieldsGarbage(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 3), std::string("ab\0", 3));
  for (int32_t i = 3; i < name.MemoryDataSize(); ++i) EXPECT_EQ(text[i], 0) << i;
  std::memcpy(text, "xyz", 3);
  // With the NULL flag set, the whole string area is cleared, including the "xyz" just written.
  SetFieldNull(buffer, 1, true);
  c.ClearStringFieldsGarbage(buffer);
  for (int32_t i = 0; i < name.MemoryDataSize(); ++i) EXPECT_EQ(text[i], 0) << i;
}

// A record that cannot be read is reported with the engine's reason, not
// taken for the end of the table.
TEST_P(CursorTest, AnUnreadableRecordRaisesTheEnginesReason) {
  // Only a disk page carries an owner ID that can be altered, so the memory run is skipped.
  if (GetParam() != TStorage::Disk) GTEST_SKIP() << "only a disk table keeps a reason";
  TQVNLocalCursor& c = *FCursor;
  ASSERT_TRUE(StandOn(c, 2));
  auto& disk = static_cast<TQVNDiskDatabaseData&>(c.DatabaseData());
  TQVNDiskPageManager& pages = *disk.DiskPageManager();
  {
    // The page no longer names this table as its owner.
    TQVNPageHolder page(pages, pages.GetPage(c.FSessionID, c.FCurrentRecordID.PageNo, ptTableRecord, true));
    // Moving the owner ID 1000 past the table's own makes the page belong to some other object.
    page->SetObjectID(page->ObjectID() + 1000);
    page->SetIsDirty(true);
  }
  // The holder's scope has ended, so the changed page is released before the session's changes are
  // written.
  pages.ApplyChanges(c.FSessionID);
  c.InternalFirst();
  // The scan reaches the altered page and must raise QVNErrInvalidRecordPage rather than report
  // the end of the table.
  ExpectCode([&] { c.GetRecordBuffer(grmNext); }, QVNErrInvalidRecordPage);
}

// Names each run "Memory" or "Disk", so a failure shows which storage it came from.
INSTANTIATE_TEST_SUITE_P(Storages, CursorTest, ::testing::Values(TStorage::Memory, TStorage::Disk),
                         [](const auto& Info) { return Info.param == TStorage::Memory ? "Memory" : "Disk"; });

TEST(CursorTemporaryTest, InsertsButNeitherEditsNorDeletes) {
  // A TEMP session with no file: inserts are stored, but edits and deletes fail with their own
  // codes.
  TQVNLocalSession session("TEMP", "");
  session.SetConnected(true);
  TQVNLocalCursor c(session);
  CreateAndOpen(c, NewTableName());
  ASSERT_EQ(Insert(c, 1, "a"), 0);
  ASSERT_TRUE(StandOn(c, 1));
  c.InternalEdit();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrUpdateTemporary);
  EXPECT_EQ(c.ErrorText(), "Cannot update record in temporary mode");
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrDeleteTemporary);
  EXPECT_EQ(c.ErrorText(), "Cannot delete record in temporary mode");
}

TEST(CursorSessionTest, NeedsAConnectedSession) {
  TQVNLocalSession session("MEMORY", "");
  // The constructor itself throws, so a cursor cannot exist on an unconnected session.
  ExpectCode([&] { TQVNLocalCursor c(session); }, QVNErrCursorSessionNotConnected,
             "Session is not connected");
}

// Two sessions of one process on a database it opened for itself alone
// still meet in the record locks of their edits.
TEST(CursorExclusiveTest, SessionsOfOneProcessMeetInRecordLocks) {
  const std::string path = TempPath("cursor_exclusive.qvn");
  std::filesystem::remove(path);
  TQVNLocalSession first("DB", path);
  // Exclusive is set before the database is created and connected.
  first.SetExclusive(true);
  first.CreateDatabase();
  first.SetConnected(true);
  TQVNLocalCursor a(first);
  CreateAndOpen(a, "X");
  for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(a, id, "a"), 0);

  TQVNLocalSession second("DB", path);
  second.SetExclusive(true);
  second.SetConnected(true);
  TQVNLocalCursor b(second);
  b.FTableName = "X";
  b.OpenTable();
  // Few tries and short delays make B's lock failures come back fast instead of waiting out the
  // defaults.
  b.LockWaits = {.EditTableTries = 2,
                 .EditDelayMS = 5,
                 .RecordTries = 2,
                 .PostTableTries = 2,
                 .PostTableDelayMS = 5,
                 .DeleteTableTries = 2};

  ASSERT_TRUE(StandOn(a, 1));
  a.InternalEdit();
  ASSERT_EQ(a.FErrorCode, 0);
  // A's open edit holds record 1, so both B's edit and B's delete fail at once.
  EXPECT_EQ(EditName(b, 1, "b").first, QVNCursorErrRecordLocked);
  EXPECT_EQ(Delete(b, 1), QVNCursorErrRecordLocked);
  TQVNVariant v;
  v.SetAsAnsiString("from a");
  a.SetFieldValue(v, 1, true);
  a.InternalPost(false);
  ASSERT_EQ(a.FErrorCode, 0);
  // The post let the record go: B edits the record as A left it.
  EXPECT_EQ(EditName(b, 1, "b"), std::make_pair(0, 0));
  ASSERT_TRUE(StandOn(a, 1));
  EXPECT_EQ(CurrentName(a), "b");
}

// Overlapping writes of two sessions on an exclusively opened database: the
// table lock of the one in a transaction keeps the other out until it
// commits, so the later commit cannot write over the other's change.
TEST(CursorExclusiveTest, AWriterInATransactionKeepsOtherSessionsOutOfTheTable) {
  const std::string path = TempPath("cursor_exclusive_overlap.qvn");
  std::filesystem::remove(path);
  TQVNLocalSession first("DB", path);
  first.SetExclusive(true);
  first.CreateDatabase();
  first.SetConnected(true);
  TQVNLocalCursor a(first);
  CreateAndOpen(a, "X");
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(Insert(a, id, "a"), 0);

  TQVNLocalSession second("DB", path);
  second.SetExclusive(true);
  second.SetConnected(true);
  TQVNLocalCursor b(second);
  b.FTableName = "X";
  b.OpenTable();
  b.LockWaits = {.EditTableTries = 2,
                 .EditDelayMS = 5,
                 .RecordTries = 2,
                 .PostTableTries = 2,
                 .PostTableDelayMS = 5,
                 .DeleteTableTries = 2};
  for (bool secondInTransaction : {false, true}) {
    SCOPED_TRACE(secondInTransaction);
    // The first round uses 3 and the second 4, so each round's records are still present.
    const int32_t gone = secondInTransaction ? 4 : 3;
    first.StartTransaction();
    // A deletes 1, then 2, inside an open transaction, which takes the table for A.
    ASSERT_EQ(Delete(a, gone - 2), 0);
    if (secondInTransaction) second.StartTransaction();
    EXPECT_EQ(Delete(b, gone), QVNCursorErrTableLocked);
    EXPECT_EQ(b.ErrorText(), "Table is locked");
    // The insert would be 13, then 14; like the delete and the edit, it is shut out by A's table
    // lock.
    EXPECT_EQ(Insert(b, 10 + gone, "b"), QVNCursorErrTableLocked);
    EXPECT_EQ(EditName(b, gone, "b").first, QVNCursorErrTableLocked);
    first.Commit(false);
    // Once A commits, B's delete goes through, inside B's own transaction in the second round.
    EXPECT_EQ(Delete(b, gone), 0);
    if (secondInTransaction) second.Commit(false);
  }
  // Both sessions' deletes are in the table.
  TQVNLocalSession third("DB", path);
  third.SetExclusive(true);
  third.SetConnected(true);
  TQVNLocalCursor c(third);
  c.FTableName = "X";
  c.OpenTable();
  // A removed 1 and 2 and B removed 3 and 4, so a fresh session sees only 5.
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{5}));
}

// ---- another process shares the disk table ----------------------------------------

std::unique_ptr<TQVNLocalSession> MultiUserSession(const std::string& Path) {
  // Multi-user mode is set before the caller creates or connects the database.
  auto session = std::make_unique<TQVNLocalSession>("DB", Path);
  session->SetMultiUser(true);
  return session;
}

// The IDs the cursor sees, in physical order (sorted: a new record may take
// a freed place) and on the primary key, and whether the key search finds
// each of them: "1,2,3/1,2,3".
std::string VisibleIDs(TQVNLocalCursor& Cursor) {
  auto joined = [](const std::vector<int32_t>& IDs) {
    std::string text;
    for (int32_t id : IDs) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
  };
  // Saves the current index and restores it at the end, so callers keep their order.
  const std::string index = Cursor.IndexName();
  // An empty name clears the index, giving physical order, which is then sorted.
  Cursor.SetIndexName("");
  std::vector<int32_t> physical = Scan(Cursor);
  std::sort(physical.begin(), physical.end());
  Cursor.SetIndexName("PK");
  const std::vector<int32_t> keyed = Scan(Cursor);
  std::string text = joined(physical) + "/" + joined(keyed);
  for (int32_t id : keyed) {
    // The key goes into the cursor's own key buffer; for every ID the index lists, FindKey must
    // find it too.
    FillRecord(Cursor, Cursor.FKeyBuffer, id, "");
    Cursor.FKeyFieldCount = 1;
    if (!Cursor.FindKey(scEqual)) text += " key " + std::to_string(id) + " not found";
  }
  Cursor.SetIndexName(index);
  return text;
}

// The other process: carries out the parent's commands on the table and
// reports each result code.
QVN_CHILD_TEST(CursorChild, ChangesRecords) {
  // The path and table come from the parent's parameters, and the child works on the same file in
  // multi-user mode.
  std::unique_ptr<TQVNLocalSession> session = MultiUserSession(test::ChildParameter("path"));
  session->SetConnected(true);
  TQVNLocalCursor c(*session);
  c.FTableName = test::ChildParameter("table");
  c.OpenTable();
  // SetUp waits for this line before sending any command.
  test::ReportToParent("ready");
  for (;;) {
    std::optional<std::string> command = test::WaitForParent();
    ASSERT_TRUE(command.has_value());
    const std::string verb = command->substr(0, command->find(' '));
    // The number follows the first space. A command without one gets 0.
    const int32_t id = verb == *command ? 0 : std::stoi(command->substr(verb.size() + 1));
    if (verb == "stop") break;
    if (verb == "update") {
      // Reports the post's code, the second of the pair, which is 0 when the update was stored.
      test::ReportToParent("done " + std::to_string(EditName(c, id, "other").second));
    } else if (verb == "delete") {
      test::ReportToParent("done " + std::to_string(Delete(c, id)));
    } else if (verb == "insert") {
      test::ReportToParent("done " + std::to_string(Insert(c, id, "new")));
    } else if (verb == "hold") {
      // Editing holds the record's lock until the edit ends.
      ASSERT_TRUE(StandOn(c, id));
      // The edit is left open and not posted, so the record's lock is kept until "release" cancels
      // it.
      c.InternalEdit();
      test::ReportToParent("done " + std::to_string(c.FErrorCode));
    } else if (verb == "begin") {
      session->StartTransaction();
      test::ReportToParent("done 0");
    } else if (verb == "commit") {
      session->Commit();
      test::ReportToParent("done 0");
    } else if (verb == "fill") {
      // Enough records from 1000 on to need pages of their own.
      int32_t code = 0;
      // Stops at the first failed insert and reports that code.
      for (int32_t i = 0; i < id && code == 0; ++i) code = Insert(c, 1000 + i, "filler of a new page");
      test::ReportToParent("done " + std::to_string(code));
    } else if (verb == "rollback") {
      session->Rollback();
      test::ReportToParent("done 0");
    } else if (verb == "ids") {
      test::ReportToParent("ids " + VisibleIDs(c));
    } else if (verb == "release") {
      c.InternalCancel(false);
      test::ReportToParent("done 0");
    }
  }
  c.CloseTable();
}

class CursorMultiUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = TempPath("cursor_multi_user.qvn");
    std::filesystem::remove(FPath);
    FSession = MultiUserSession(FPath);
    FSession->CreateDatabase();
    FSession->SetConnected(true);
    ASSERT_TRUE(FSession->MultiUser());
    FCursor = std::make_unique<TQVNLocalCursor>(*FSession);
    CreateAndOpen(*FCursor, "SHARED");
    for (int32_t id = 1; id <= 4; ++id) ASSERT_EQ(Insert(*FCursor, id, "mine"), 0);
    // Runs the child test by name with the path and table, writing its output to a log that
    // failures print.
    FChild = std::make_unique<test::TChildProcess>(
        "CursorChild.ChangesRecords",
        std::map<std::string, std::string>{{"path", FPath}, {"table", "SHARED"}},
        TempPath("cursor_child.log"));
    ASSERT_TRUE(FChild->WaitForLine("ready")) << FChild->Log();
  }
  void TearDown() override {
    // "stop" ends the child's loop. Waiting and checking Passed catches assertion failures inside
    // the child.
    if (FChild) {
      FChild->Send("stop");
      EXPECT_TRUE(FChild->Wait());
      EXPECT_TRUE(FChild->Passed()) << FChild->Log();
    }
    FCursor.reset();
    FSession.reset();
  }
  // The child's result code of Command.
  int32_t Child(const std::string& Command) {
    FChild->Send(Command);
    std::optional<std::string> line = FChild->NextLine();
    // Returns 99 for a missing or unexpected answer, after recording the failure with the child's
    // log.
    if (!line || !line->starts_with("done ")) {
      ADD_FAILURE() << "child answered " << line.value_or("nothing") << "\n" << FChild->Log();
      return 99;
    }
    // Skips "done " and parses the code that follows.
    return std::stoi(line->substr(5));
  }

  std::string ChildIDs() {
    FChild->Send("ids");
    std::optional<std::string> line = FChild->NextLine();
    if (!line || !line->starts_with("ids ")) {
      ADD_FAILURE() << "child answered " << line.value_or("nothing") << "\n" << FChild->Log();
      return {};
    }
    return line->substr(4);
  }
  // Which pages of the file are in use, as the free-space records say.
  std::vector<bool> UsedPages() {
    auto& disk = static_cast<TQVNDiskDatabaseData&>(FCursor->DatabaseData());
    TQVNDiskPageManager& pages = *disk.DiskPageManager();
    std::vector<bool> used;
    for (int32_t page = 0, count = pages.PageCount(); page < count; ++page)
      used.push_back(pages.FreeSpaceManager().IsPageUsed(page));
    return used;
  }

  std::string FPath;
  std::unique_ptr<TQVNLocalSession> FSession;
  std::unique_ptr<TQVNLocalCursor> FCursor;
  std::unique_ptr<test::TChildProcess> FChild;
};

TEST_F(CursorMultiUserTest, EachProcessSeesOnlyItsOwnUncommittedChanges) {
  TQVNLocalCursor& c = *FCursor;
  const std::vector<bool> pagesBefore = UsedPages();
  ASSERT_EQ(Child("begin"), 0);
  ASSERT_EQ(Child("insert 20"), 0);
  ASSERT_EQ(Child("delete 2"), 0);
  ASSERT_EQ(Child("update 3"), 0);
  // The child sees its own insert of 20 and delete of 2, while this process still sees only
  // committed records.
  EXPECT_EQ(ChildIDs(), "1,3,4,20/1,3,4,20");
  EXPECT_EQ(VisibleIDs(c), "1,2,3,4/1,2,3,4");
  // 500 extra records are enough to need new pages, which shows up in the page-use snapshot.
  ASSERT_EQ(Child("fill 500"), 0);
  EXPECT_NE(UsedPages(), pagesBefore) << "the transaction took no page of its own";
  EXPECT_EQ(VisibleIDs(c), "1,2,3,4/1,2,3,4");
  ASSERT_TRUE(StandOn(c, 3));
  // The child's uncommitted update of record 3 is invisible here, so the name is still "mine".
  EXPECT_EQ(CurrentName(c), "mine");
  // After a rollback nothing of it remains, in records, keys or pages.
  ASSERT_EQ(Child("rollback"), 0);
  EXPECT_EQ(ChildIDs(), "1,2,3,4/1,2,3,4");
  EXPECT_EQ(VisibleIDs(c), "1,2,3,4/1,2,3,4");
  // The rollback also gives back the pages the transaction took.
  EXPECT_EQ(UsedPages(), pagesBefore);
  // After a commit this process sees it all.
  ASSERT_EQ(Child("begin"), 0);
  ASSERT_EQ(Child("insert 20"), 0);
  ASSERT_EQ(Child("delete 2"), 0);
  ASSERT_EQ(Child("update 3"), 0);
  ASSERT_EQ(Child("commit"), 0);
  EXPECT_EQ(VisibleIDs(c), "1,3,4,20/1,3,4,20");
  ASSERT_TRUE(StandOn(c, 3));
  EXPECT_EQ(CurrentName(c), "other");

  // The same the other way round.
  const std::vector<bool> pagesCommitted = UsedPages();
  FSession->StartTransaction();
  ASSERT_EQ(Insert(c, 30, "mine"), 0);
  ASSERT_EQ(Delete(c, 1), 0);
  EXPECT_EQ(VisibleIDs(c), "3,4,20,30/3,4,20,30");
  // The fillers make the transaction take pages of its own; deleting them again still leaves the
  // child's view unchanged.
  for (int32_t id = 1000; id < 1500; ++id) ASSERT_EQ(Insert(c, id, "filler of a new page"), 0);
  EXPECT_NE(UsedPages(), pagesCommitted) << "the transaction took no page of its own";
  EXPECT_EQ(ChildIDs(), "1,3,4,20/1,3,4,20");
  for (int32_t id = 1000; id < 1500; ++id) ASSERT_EQ(Delete(c, id), 0);
  EXPECT_EQ(ChildIDs(), "1,3,4,20/1,3,4,20");
  FSession->Rollback();
  EXPECT_EQ(VisibleIDs(c), "1,3,4,20/1,3,4,20");
  EXPECT_EQ(ChildIDs(), "1,3,4,20/1,3,4,20");
  EXPECT_EQ(UsedPages(), pagesCommitted);
  FSession->StartTransaction();
  ASSERT_EQ(Insert(c, 30, "mine"), 0);
  ASSERT_EQ(Delete(c, 1), 0);
  FSession->Commit();
  // After this commit the child sees 1 deleted and 30 added.
  EXPECT_EQ(ChildIDs(), "3,4,20,30/3,4,20,30");
}

TEST_F(CursorMultiUserTest, ChangesOfTheOtherProcessAreCaught) {
  TQVNLocalCursor& c = *FCursor;
  struct TCase {
    std::string Command;  // what the other process does after this cursor read the record
    int32_t ID;
    int32_t EditCode, DeleteCode;
    std::string EditText, DeleteText;
  };
  const std::vector<TCase> cases = {
      {"update", 1, QVNCursorErrUpdateModified, QVNCursorErrDeleteModified,
       "Error updating record - record was modified by another process",
       "Error deleting record - record was modified by another process"},
      {"delete", 2, QVNCursorErrUpdateDeleted, QVNCursorErrDeleteDeleted,
       "Error updating record - record was deleted by another process",
       "Error deleting record - record was deleted by another process"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Command);
    // This cursor reads the record before the child changes or deletes it.
    ASSERT_TRUE(StandOn(c, t.ID));
    ASSERT_EQ(Child(t.Command + " " + std::to_string(t.ID)), 0);
    c.InternalEdit();
    EXPECT_EQ(c.FErrorCode, t.EditCode);
    EXPECT_EQ(c.ErrorText(), t.EditText);
    c.InternalDelete();
    EXPECT_EQ(c.FErrorCode, t.DeleteCode);
    EXPECT_EQ(c.ErrorText(), t.DeleteText);
    // The failed operations left no lock behind: the other process goes on.
  }
  // The child can still update record 3, so the failed edit and delete left no lock behind.
  EXPECT_EQ(Child("update 3"), 0);
  // The record as it is now can be changed.
  EXPECT_EQ(EditName(c, 1, "mine again"), std::make_pair(0, 0));
  EXPECT_EQ(Delete(c, 4), 0);
}

TEST_F(CursorMultiUserTest, ARecordTheOtherProcessEditsIsLocked) {
  TQVNLocalCursor& c = *FCursor;
  ASSERT_EQ(Child("hold 3"), 0);
  ASSERT_TRUE(StandOn(c, 3));
  // The child's open edit shows here as a lock on record 3.
  EXPECT_TRUE(c.IsRecordLocked());
  c.InternalEdit();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrRecordLocked);
  EXPECT_EQ(c.ErrorText(), "Record is locked");
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrRecordLocked);
  // Another record stays free.
  EXPECT_EQ(EditName(c, 2, "free"), std::make_pair(0, 0));
  ASSERT_EQ(Child("release"), 0);
  ASSERT_TRUE(StandOn(c, 3));
  // Cancelling the child's edit frees the lock, so the delete succeeds.
  EXPECT_FALSE(c.IsRecordLocked());
  EXPECT_EQ(Delete(c, 3), 0);
}

// The other process changed the table in a transaction it has not ended.
TEST_F(CursorMultiUserTest, ATableTheOtherProcessWritesInATransactionIsLocked) {
  TQVNLocalCursor& c = *FCursor;
  // Three tries with 10 ms delays bound the wait before TableLocked is returned.
  c.LockWaits = {.EditTableTries = 3,
                 .EditDelayMS = 10,
                 .RecordTries = 3,
                 .PostTableTries = 3,
                 .PostTableDelayMS = 10,
                 .DeleteTableTries = 3};
  ASSERT_TRUE(StandOn(c, 1));
  ASSERT_EQ(Child("begin"), 0);
  ASSERT_EQ(Child("insert 20"), 0);
  c.InternalEdit();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrTableLocked);
  EXPECT_EQ(c.ErrorText(), "Table is locked");
  c.InternalDelete();
  EXPECT_EQ(c.FErrorCode, QVNCursorErrTableLocked);
  // The child's open transaction shuts out inserts as well as edits and deletes.
  EXPECT_EQ(Insert(c, 30, "mine"), QVNCursorErrTableLocked);
  ASSERT_EQ(Child("commit"), 0);
  EXPECT_EQ(Insert(c, 30, "mine"), 0);
  // The child's 20 is committed and this cursor's 30 follows it, in physical order.
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4, 20, 30}));
}

TEST_F(CursorMultiUserTest, NewRecordsOfTheOtherProcessAppearOnRefresh) {
  TQVNLocalCursor& c = *FCursor;
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(Child("insert 10"), 0);
  ASSERT_EQ(Child("insert 11"), 0);
  // A new scan sees the child's records without reopening the table.
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4, 10, 11}));
  EXPECT_EQ(c.GetRecordCount(), 6);
  c.SetIndexName("PK");
  EXPECT_EQ(Scan(c), (std::vector<int32_t>{1, 2, 3, 4, 10, 11}));
}

}  // namespace
}  // namespace qvn
