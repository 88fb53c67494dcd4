/*
 * Exercises a dataset and its data links through TVectorDataSet. The DataSetTest fixture opens ten
 * records (Id 1 to 10, Name "Pupil n", Amount n × 10) and stands on the first one. Tests then
 * drive navigation, edit states, events, error handlers, bookmarks, filters, Locate and Lookup,
 * and calculated and lookup fields. DataLinkTest adds a TDataSource and a TRecordingLink, whose
 * log shows which notifications reach a link, in what order, and how the links share one window of
 * rows. TDetailDataSet adds a master link to check master notifications and the refusal of
 * circular links.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/numeric_field.h"
#include "platform/data/string_field.h"
#include "platform/data/ui_service.h"
#include "platform/os/locale.h"
#include "tests/platform/data/vector_dataset.h"

namespace qvn::platform {
namespace {

using test::TVectorDataSet;

// Records every callback it gets, in order.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> Log;

 protected:
  // Each override writes one entry, so a test can check both which callbacks came and their order.
  void ActiveChanged() override { Log.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void DataSetScrolled(int32_t Distance) override { Log.push_back("scrolled " + std::to_string(Distance)); }
  void EditingChanged() override { Log.push_back(Editing() ? "editing" : "not editing"); }
  void LayoutChanged() override { Log.push_back("layout"); }
  void RecordChanged(TField* Field) override {
    Log.push_back("record " + (Field ? Field->FieldName() : "-"));
  }
  void UpdateData() override { Log.push_back("update"); }
};

class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.SetName("Pupils");
    data.DefineField("Id", ftInteger);
    data.DefineField("Name", ftString, 20);
    data.DefineField("Amount", ftFloat);
    data.Open();
    for (int32_t i = 1; i <= 10; ++i) {
      data.AppendRecord({TVariant(i), TVariant("Pupil " + std::to_string(i)), TVariant(i * 10.0)});
    }
    data.First();
  }

  int32_t Id() { return data.FieldByName("Id")->AsInteger(); }

  // The ids from the active record to the end (moves to the end).
  std::vector<int32_t> IdsFromHere() {
    std::vector<int32_t> ids;
    while (!data.Eof()) {
      ids.push_back(Id());
      data.Next();
    }
    return ids;
  }
  std::vector<int32_t> AllIds() {
    // AllIds moves to the first record before reading, and it leaves the cursor at the end.
    data.First();
    return IdsFromHere();
  }

  TFormatSettingsScope settings;
  std::vector<std::string> log;  // outlives `data`, whose handlers write here
  TVectorDataSet data;
};

// MoveBy returns how far it really moved: from record 5, a move of 100 stops after 5 steps at
// record 10 with Eof set. Prior on the first record only sets BOF.
TEST_F(DataSetTest, NavigationReportsBofAndEofOnlyAtTheEnds) {
  EXPECT_TRUE(data.BOF());
  EXPECT_FALSE(data.Eof());
  EXPECT_EQ(Id(), 1);
  data.Next();
  EXPECT_FALSE(data.BOF());
  EXPECT_EQ(Id(), 2);
  data.Prior();
  data.Prior();  // already first: BOF, same record
  EXPECT_TRUE(data.BOF());
  EXPECT_EQ(Id(), 1);

  EXPECT_EQ(data.MoveBy(4), 4);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(data.MoveBy(100), 5);
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(data.MoveBy(-3), -3);
  EXPECT_EQ(Id(), 7);

  // Last sets Eof at once, and Next on the last record stays there.
  data.Last();
  EXPECT_TRUE(data.Eof());
  EXPECT_FALSE(data.BOF());
  EXPECT_EQ(Id(), 10);
  data.Next();
  EXPECT_EQ(Id(), 10);

  EXPECT_EQ(AllIds(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(data.RecordCount(), 10);
}

TEST_F(DataSetTest, EmptyDatasetIsAtBothEnds) {
  TVectorDataSet empty;
  empty.DefineField("Id", ftInteger);
  empty.Open();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.BOF());
  EXPECT_TRUE(empty.Eof());
  EXPECT_TRUE(empty.FieldByName("Id")->IsNull());
  // With no records a move goes nowhere and returns 0, and the bookmark is empty.
  EXPECT_EQ(empty.MoveBy(1), 0);
  EXPECT_TRUE(empty.Bookmark().empty());
  EXPECT_THROW(empty.Delete(), EDatabaseError);
  // Edit on an empty dataset inserts.
  empty.Edit();
  EXPECT_EQ(empty.State(), dsInsert);
  empty.FieldByName("Id")->SetAsInteger(7);
  empty.Post();
  EXPECT_FALSE(empty.IsEmpty());
  EXPECT_EQ(empty.FieldByName("Id")->AsInteger(), 7);
}

TEST_F(DataSetTest, ClosedDatasetRefusesNavigationWithItsName) {
  // Once closed, navigation raises an error prefixed with the dataset's name, and RecordCount is
  // 0.
  data.Close();
  try {
    data.Next();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Pupils: Cannot perform this operation on a closed dataset");
  }
  EXPECT_EQ(data.RecordCount(), 0);
}

TEST_F(DataSetTest, InsertPlacesTheRecordBeforeTheActiveOne) {
  // From record 1, MoveBy(2) lands on record 3. The new record goes before it, has RecNo -1 while
  // being inserted, and takes number 3 once posted.
  data.MoveBy(2);  // on 3
  data.Insert();
  EXPECT_EQ(data.State(), dsInsert);
  EXPECT_EQ(data.RecNo(), -1);
  EXPECT_TRUE(data.FieldByName("Id")->IsNull());
  data.FieldByName("Id")->SetAsInteger(100);
  data.FieldByName("Name")->SetAsString("New");
  data.Post();
  EXPECT_EQ(data.State(), dsBrowse);
  EXPECT_EQ(Id(), 100);
  EXPECT_EQ(data.RecNo(), 3);
  EXPECT_EQ(AllIds(), (std::vector<int32_t>{1, 2, 100, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(DataSetTest, AppendAddsAtTheEndAndCancelDropsTheNewRecord) {
  // Append puts the record at the end wherever the cursor stands.
  data.MoveBy(3);
  data.Append();
  data.FieldByName("Id")->SetAsInteger(11);
  data.Post();
  EXPECT_EQ(Id(), 11);
  EXPECT_EQ(data.RecordCount(), 11);

  data.First();
  data.Next();
  data.Insert();
  data.FieldByName("Id")->SetAsInteger(99);
  // Cancelling an insert drops the new record and returns to record 2, with the count still 11.
  data.Cancel();
  EXPECT_EQ(data.State(), dsBrowse);
  EXPECT_EQ(Id(), 2);  // back on the record that was active
  EXPECT_EQ(data.RecordCount(), 11);
}

TEST_F(DataSetTest, EditPostsOrCancelsTheChange) {
  data.MoveBy(4);
  data.Edit();
  data.FieldByName("Name")->SetAsString("Changed");
  // Modified turns true with the first field write, and Cancel restores the stored "Pupil 5".
  EXPECT_TRUE(data.Modified());
  data.Cancel();
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Pupil 5");

  data.Edit();
  data.FieldByName("Name")->SetAsString("Changed");
  data.Post();
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Changed");
  EXPECT_EQ(Id(), 5);
  data.First();
  // Re-reading from the start shows that the post reached the stored record.
  data.MoveBy(4);
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Changed");

  // Moving away from an edited record posts it; an untouched one is cancelled.
  data.Edit();
  data.FieldByName("Amount")->SetAsFloat(1.5);
  // Next from an edited record posts it first, so the state is browse again and the value reads
  // back.
  data.Next();
  EXPECT_EQ(data.State(), dsBrowse);
  data.Prior();
  EXPECT_DOUBLE_EQ(data.FieldByName("Amount")->AsFloat(), 1.5);
}

TEST_F(DataSetTest, WritingOutsideEditOrInsertIsRefused) {
  // A field write outside edit or insert raises, and so does Post, with the dataset name in the
  // message.
  EXPECT_THROW(data.FieldByName("Name")->SetAsString("x"), EDatabaseError);
  try {
    data.Post();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Pupils: Dataset not in edit or insert mode");
  }
}

TEST_F(DataSetTest, DeleteMovesToTheFollowingRecordOrThePriorAtTheEnd) {
  // Deleting record 3 moves to 4; deleting the last record, 10, moves back to 9.
  data.MoveBy(2);
  data.Delete();
  EXPECT_EQ(Id(), 4);
  data.Last();
  data.Delete();
  EXPECT_EQ(Id(), 9);
  EXPECT_EQ(AllIds(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 9}));
  // Delete in insert state only drops the new record.
  data.Insert();
  // Delete in insert state with nothing posted yet acts as a cancel, so the count stays 8.
  data.Delete();
  EXPECT_EQ(data.RecordCount(), 8);
}

TEST_F(DataSetTest, ClosingWhileEditingCancels) {
  data.Edit();
  data.FieldByName("Name")->SetAsString("Lost");
  // Close cancels the pending edit, so reopening shows the stored name.
  data.Close();
  data.Open();
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Pupil 1");
}

TEST_F(DataSetTest, ReadOnlyDatasetStartsNoChange) {
  // A read-only dataset refuses to start an edit or an insert, and the state stays browse.
  data.SetReadOnly(true);
  EXPECT_FALSE(data.CanModify());
  EXPECT_THROW(data.Edit(), EDatabaseError);
  EXPECT_THROW(data.Insert(), EDatabaseError);
  EXPECT_EQ(data.State(), dsBrowse);
}

TEST_F(DataSetTest, RequiredFieldMustHaveAValue) {
  data.FieldByName("Name")->SetRequired(true);
  data.Append();
  data.FieldByName("Id")->SetAsInteger(50);
  try {
    // Post checks required fields and names the empty one in its error.
    data.Post();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Pupils: Field 'Name' must have a value");
  }
  EXPECT_EQ(data.State(), dsInsert);  // the user may correct and post again
  data.FieldByName("Name")->SetAsString("Fixed");
  data.Post();
  EXPECT_EQ(data.RecordCount(), 11);
}

TEST_F(DataSetTest, EventsComeInThePlatformOrder) {
  // note builds a handler that appends its own name to the fixture's log.
  const auto note = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
  data.BeforeInsert = note("BeforeInsert");
  data.AfterInsert = note("AfterInsert");
  data.OnNewRecord = note("OnNewRecord");
  data.BeforePost = note("BeforePost");
  data.AfterPost = note("AfterPost");
  data.BeforeEdit = note("BeforeEdit");
  data.AfterEdit = note("AfterEdit");
  data.BeforeCancel = note("BeforeCancel");
  data.AfterCancel = note("AfterCancel");
  data.BeforeDelete = note("BeforeDelete");
  data.AfterDelete = note("AfterDelete");
  data.BeforeScroll = note("BeforeScroll");
  data.AfterScroll = note("AfterScroll");
  data.BeforeClose = note("BeforeClose");
  data.AfterClose = note("AfterClose");
  data.BeforeOpen = note("BeforeOpen");
  data.AfterOpen = note("AfterOpen");

  data.Insert();
  data.FieldByName("Id")->SetAsInteger(77);
  data.Post();
  data.Edit();
  data.Cancel();
  data.Delete();
  data.Close();
  data.Open();
  // The expected sequence is grouped by action. Insert fires BeforeInsert, BeforeScroll,
  // OnNewRecord, AfterInsert and AfterScroll. Post, Edit and Cancel fire only their own pairs.
  // Delete scrolls inside its pair. Close has no scroll events, but Open ends with AfterScroll.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "BeforeInsert", "BeforeScroll", "OnNewRecord",  "AfterInsert", "AfterScroll",  //
                     "BeforePost",   "AfterPost",                                                   //
                     "BeforeEdit",   "AfterEdit",    "BeforeCancel", "AfterCancel",                 //
                     "BeforeDelete", "BeforeScroll", "AfterDelete",  "AfterScroll",                 //
                     "BeforeClose",  "AfterClose",   "BeforeOpen",   "AfterOpen",   "AfterScroll"}));
}

TEST_F(DataSetTest, OnNewRecordMayFillTheRecordWithoutMarkingItModified) {
  // A field written by OnNewRecord counts as part of the new record, not as a change.
  data.OnNewRecord = [](TDataSet& d) { d.FieldByName("Amount")->SetAsFloat(5); };
  data.Append();
  EXPECT_DOUBLE_EQ(data.FieldByName("Amount")->AsFloat(), 5);
  EXPECT_FALSE(data.Modified());
}

TEST_F(DataSetTest, ErrorEventsDecideRetryAbortOrFail) {
  std::vector<std::string> messages;
  data.OnPostError = [&](TDataSet&, const std::exception& e, TDataAction& action) {
    messages.push_back(e.what());
    action = daRetry;
  };
  // With FFailPosts at 2, the handler sees two failure messages; daRetry makes the post try again
  // each time until it succeeds.
  data.FFailPosts = 2;
  data.Edit();
  data.FieldByName("Name")->SetAsString("Retried");
  data.Post();  // fails twice, the third try succeeds
  EXPECT_EQ(messages, (std::vector<std::string>{"Pupils: Post failed", "Pupils: Post failed"}));
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Retried");

  // daAbort turns the failure into EAbort and leaves the dataset in edit state.
  data.OnPostError = [](TDataSet&, const std::exception&, TDataAction& action) { action = daAbort; };
  data.FFailPosts = 1;
  data.Edit();
  data.FieldByName("Name")->SetAsString("Aborted");
  EXPECT_THROW(data.Post(), EAbort);
  EXPECT_EQ(data.State(), dsEdit);
  data.Cancel();

  // Without a handler the delete error propagates and the record stays.
  data.OnDeleteError = nullptr;
  data.FFailDeletes = 1;
  EXPECT_THROW(data.Delete(), EDatabaseError);
  EXPECT_EQ(data.RecordCount(), 10);

  int32_t editErrors = 0;
  // daFail passes the error on after one call of the handler, and the failed Edit leaves the
  // dataset in browse state.
  data.OnEditError = [&](TDataSet&, const std::exception&, TDataAction& action) {
    ++editErrors;
    action = daFail;
  };
  data.FFailEdits = 1;
  EXPECT_THROW(data.Edit(), EDatabaseError);
  EXPECT_EQ(editErrors, 1);
  EXPECT_EQ(data.State(), dsBrowse);
}

TEST_F(DataSetTest, BookmarksReturnToTheirRecordAndCompareInOrder) {
  data.MoveBy(2);
  const TBookmark third = data.Bookmark();
  data.MoveBy(4);
  const TBookmark seventh = data.Bookmark();
  data.GotoBookmark(third);
  EXPECT_EQ(Id(), 3);
  // CompareBookmarks follows record order and puts an empty bookmark before any other; two empty
  // ones are equal.
  EXPECT_EQ(data.CompareBookmarks(third, seventh), -1);
  EXPECT_EQ(data.CompareBookmarks(seventh, third), 1);
  EXPECT_EQ(data.CompareBookmarks(third, data.Bookmark()), 0);
  EXPECT_EQ(data.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(data.CompareBookmarks({}, third), -1);
  EXPECT_EQ(data.CompareBookmarks(third, {}), 1);

  EXPECT_TRUE(data.BookmarkValid(third));
  // Deleting the record makes its bookmark invalid and going to it raises, while other bookmarks
  // still work.
  data.Delete();
  EXPECT_FALSE(data.BookmarkValid(third));
  EXPECT_THROW(data.GotoBookmark(third), EDatabaseError);
  data.GotoBookmark(seventh);
  EXPECT_EQ(Id(), 7);
}

TEST_F(DataSetTest, RecNoFollowsTheActiveRecordAndMovesIt) {
  // RecNo counts from 1, so five steps from record 1 give 6; SetRecNo moves the cursor.
  data.MoveBy(5);
  EXPECT_EQ(data.RecNo(), 6);
  data.SetRecNo(2);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(data.RecNo(), 2);
}

TEST_F(DataSetTest, FilterShowsOnlyAcceptedRecords) {
  data.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Id")->AsInteger() % 3 == 0; });
  // Setting the handler alone filters nothing. SetFiltered(true) moves to the first accepted
  // record, 3, and RecordCount and RecNo then count only accepted records, so record 9 is number
  // 3.
  EXPECT_EQ(data.RecordCount(), 10);  // not filtered yet
  data.SetFiltered(true);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(data.RecordCount(), 3);
  EXPECT_EQ(IdsFromHere(), (std::vector<int32_t>{3, 6, 9}));
  data.Last();
  EXPECT_EQ(Id(), 9);
  EXPECT_EQ(data.RecNo(), 3);

  // Turning the filter off returns to the first record.
  data.SetFiltered(false);
  EXPECT_EQ(data.RecordCount(), 10);
  EXPECT_EQ(Id(), 1);
}

TEST_F(DataSetTest, FilterHandlerErrorGoesToTheApplicationHandler) {
  THeadlessUIService ui;
  // The UI service is set only for this test and cleared before the checks, so it does not outlive
  // the local ui.
  SetUIService(&ui);
  data.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    if (d.FieldByName("Id")->AsInteger() == 2) throw EDatabaseError("bad record");
    accept = true;
  });
  data.SetFiltered(true);
  // The record counts as the flag left it: accepted.
  EXPECT_EQ(AllIds().size(), 10u);
  SetUIService(nullptr);
  // The exception from the filter handler goes to the UI service instead of stopping the scan.
  EXPECT_EQ(ui.FExceptions, std::vector<std::string>{"bad record"});
}

TEST_F(DataSetTest, FindUsesTheRecordFilterAsCondition) {
  data.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Id")->AsInteger() % 4 == 0; });
  // The Find methods use the filter handler as their condition without filtering the dataset: from
  // the start the matches are 4 and 8.
  EXPECT_TRUE(data.FindFirst());
  EXPECT_EQ(Id(), 4);
  EXPECT_TRUE(data.FindNext());
  EXPECT_EQ(Id(), 8);
  // There is no later match, so FindNext returns false, Found turns false and the cursor stays on
  // 8.
  EXPECT_FALSE(data.FindNext());
  EXPECT_FALSE(data.Found());
  EXPECT_EQ(Id(), 8);  // stays
  EXPECT_TRUE(data.FindLast());
  EXPECT_EQ(Id(), 8);
  EXPECT_TRUE(data.FindPrior());
  EXPECT_EQ(Id(), 4);
  // Next after FindPrior lands on 5, not 9, so the cursor really moved to 4.
  data.Next();
  EXPECT_EQ(Id(), 5);  // the window still agrees with the cursor
}

TEST_F(DataSetTest, LocateFindsByValueCaseAndPrefix) {
  // A partial key matches a name that starts with it, and the first match wins: "Pupil 1" finds 1
  // before 10, while "Pupil 10" with no options finds 10 exactly.
  struct Case {
    const char* name;
    TLocateOptions options;
    int32_t id;  // 0: not found
  } cases[] = {
      {"Pupil 7", 0, 7},
      {"pupil 7", 0, 0},
      {"pupil 7", loCaseInsensitive, 7},
      {"Pupil 1", loPartialKey, 1},
      {"PUPIL 1", loPartialKey | loCaseInsensitive, 1},
      {"Pupil 10", 0, 10},
      {"Nobody", loPartialKey, 0},
  };
  for (const Case& c : cases) {
    // Each case starts on record 5, so a failed Locate must leave the cursor there.
    data.First();
    data.MoveBy(4);
    const bool found = data.Locate("Name", TVariant(c.name), c.options);
    EXPECT_EQ(found, c.id != 0) << c.name;
    EXPECT_EQ(Id(), c.id != 0 ? c.id : 5) << c.name;
  }
  // Several key fields are joined by ';' and take an array of values, matched field by field. One
  // mismatch (61 against 60) finds nothing, and the cursor stays on 6.
  EXPECT_TRUE(data.Locate("Id;Amount", TVariant(std::vector<TVariant>{TVariant(6), TVariant(60.0)}), 0));
  EXPECT_EQ(Id(), 6);
  EXPECT_FALSE(data.Locate("Id;Amount", TVariant(std::vector<TVariant>{TVariant(6), TVariant(61.0)}), 0));
  EXPECT_EQ(Id(), 6);
  // An unknown key field raises.
  EXPECT_THROW(data.Locate("Missing", TVariant(1), 0), EDatabaseError);
}

TEST_F(DataSetTest, LookupAnswersValuesWithoutMoving) {
  data.MoveBy(1);
  // Lookup with one result field returns that value; with several it returns an array in field
  // order; no match gives a platform NULL. The cursor stays on record 2 throughout.
  EXPECT_EQ(data.Lookup("Id", TVariant(9), "Name"), TVariant("Pupil 9"));
  const TVariant both = data.Lookup("Name", TVariant("Pupil 4"), "Id;Amount");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.Element(0), TVariant(4));
  EXPECT_EQ(both.Element(1), TVariant(40.0));
  EXPECT_EQ(data.Lookup("Id", TVariant(42), "Name").VarType(), varNull);
  EXPECT_EQ(Id(), 2);
  data.Next();
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataSetTest, FieldByNameNamesTheDatasetForAnUnknownField) {
  try {
    data.FieldByName("Nope");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Pupils: Field 'Nope' not found");
  }
  // FieldByName ignores case, and FieldValues with ';' returns an array of the named fields'
  // values.
  EXPECT_EQ(data.FieldByName("name")->FieldName(), "Name");
  EXPECT_EQ(data.FieldValues("Id;Name"), TVariant(std::vector<TVariant>{TVariant(1), TVariant("Pupil 1")}));
}

// A dataset with a calculated field and a lookup field into another dataset.
TEST(DataSetCalcTest, CalculatedAndLookupFieldsFollowTheRecord) {
  TFormatSettingsScope settings;
  TVectorDataSet towns;
  towns.DefineField("Code", ftInteger);
  towns.DefineField("Town", ftString, 20);
  towns.Open();
  towns.AppendRecord({TVariant(1), TVariant("Split")});
  towns.AppendRecord({TVariant(2), TVariant("Zadar")});

  TVectorDataSet people;
  people.DefineField("Name", ftString, 20);
  people.DefineField("Amount", ftFloat);
  people.DefineField("TownCode", ftInteger);
  // Fields added before Open become the dataset's persistent fields. Doubled is calculated, and
  // TownName is a lookup that matches TownCode against the Code of towns and reads Town.
  auto name = std::make_unique<TStringField>();
  name->SetFieldName("Name");
  people.AddField(std::move(name));
  auto amount = std::make_unique<TFloatField>();
  amount->SetFieldName("Amount");
  people.AddField(std::move(amount));
  auto code = std::make_unique<TIntegerField>();
  code->SetFieldName("TownCode");
  people.AddField(std::move(code));
  auto doubled = std::make_unique<TFloatField>();
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(fkCalculated);
  people.AddField(std::move(doubled));
  auto town = std::make_unique<TStringField>();
  town->SetFieldName("TownName");
  town->SetFieldKind(fkLookup);
  town->SetLookupDataSet(&towns);
  town->SetKeyFields("TownCode");
  town->SetLookupKeyFields("Code");
  town->SetLookupResultField("Town");
  people.AddField(std::move(town));

  int32_t calcRuns = 0;
  // OnCalcFields fills Doubled only when Amount has a value, leaving it NULL otherwise.
  people.OnCalcFields = [&calcRuns](TDataSet& d) {
    ++calcRuns;
    if (!d.FieldByName("Amount")->IsNull()) {
      d.FieldByName("Doubled")->SetAsFloat(d.FieldByName("Amount")->AsFloat() * 2);
    }
  };
  people.Open();
  // Ana has code 2, so her town is Zadar, and Ivo has 1, so his is Split; Doubled is 2.5 × 2 = 5
  // and 4 × 2 = 8.
  people.AppendRecord({TVariant("Ana"), TVariant(2.5), TVariant(2)});
  people.AppendRecord({TVariant("Ivo"), TVariant(4.0), TVariant(1)});
  people.First();
  EXPECT_DOUBLE_EQ(people.FieldByName("Doubled")->AsFloat(), 5.0);
  EXPECT_EQ(people.FieldByName("TownName")->AsString(), "Zadar");
  people.Next();
  EXPECT_DOUBLE_EQ(people.FieldByName("Doubled")->AsFloat(), 8.0);
  EXPECT_EQ(people.FieldByName("TownName")->AsString(), "Split");

  // A change in edit state recalculates at once.
  people.Edit();
  people.FieldByName("Amount")->SetAsFloat(10);
  EXPECT_DOUBLE_EQ(people.FieldByName("Doubled")->AsFloat(), 20.0);
  // Code 3 has no town, so the lookup field becomes NULL.
  people.FieldByName("TownCode")->SetAsInteger(3);
  EXPECT_TRUE(people.FieldByName("TownName")->IsNull());
  people.Cancel();
  EXPECT_GT(calcRuns, 0);
  // A calculated field reports that it cannot be modified.
  EXPECT_FALSE(people.FieldByName("Doubled")->CanModify());
  people.Close();
  EXPECT_EQ(people.FieldCount(), 5);  // persistent fields stay
}

// ---- data links ----

class DataLinkTest : public DataSetTest {
 protected:
  void SetUp() override {
    // Attaches source to the fixture's open dataset and the link to source, so each DataLinkTest
    // starts with an active link.
    DataSetTest::SetUp();
    source.SetName("Source");
    source.SetDataSet(&data);
    link.SetDataSource(&source);
  }

  // The ids of the link's rows, read the way a grid draws them.
  std::vector<int32_t> Rows() {
    std::vector<int32_t> ids;
    // Rows steps the link's active row through the window and then restores it, so reading the
    // rows leaves the cursor where it was.
    const int32_t old = link.ActiveRecord();
    for (int32_t row = 0; row < link.RecordCount(); ++row) {
      link.SetActiveRecord(row);
      ids.push_back(Id());
    }
    link.SetActiveRecord(old);
    return ids;
  }

  TDataSource source;
  TRecordingLink link;
};

TEST_F(DataLinkTest, LinkOnAnOpenDatasetIsActive) {
  EXPECT_TRUE(link.Active());
  // Attaching to an open dataset calls ActiveChanged once.
  EXPECT_EQ(link.Log, std::vector<std::string>{"active"});
  EXPECT_EQ(link.DataSet(), &data);
}

TEST_F(DataLinkTest, WindowOfRowsScrollsWithTheActiveRecord) {
  link.SetBufferCount(4);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(link.ActiveRecord(), 0);
  // Moves within the window change only the active row: three steps from record 1 put the cursor
  // on row 3.
  data.MoveBy(3);
  EXPECT_EQ(link.ActiveRecord(), 3);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3, 4}));
  link.Log.clear();
  data.Next();  // past the window: it moves by one row
  EXPECT_EQ(link.Log, std::vector<std::string>{"scrolled 1"});
  EXPECT_EQ(Rows(), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(link.ActiveRecord(), 3);
  EXPECT_EQ(Id(), 5);

  data.Last();
  // Last shows the last four records with the cursor on the bottom row. Moving back five records
  // to 5 puts it on row 0, and the window starts there.
  EXPECT_EQ(Rows(), (std::vector<int32_t>{7, 8, 9, 10}));
  data.MoveBy(-5);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{5, 6, 7, 8}));

  // Going to a bookmark centres the record in the window.
  data.First();
  const TBookmark first = data.Bookmark();
  data.Last();
  data.GotoBookmark(first);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3, 4}));
  // Record 7 lands on row 1 of the rows 6 to 9.
  data.SetRecNo(7);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{6, 7, 8, 9}));
  EXPECT_EQ(link.ActiveRecord(), 1);
}

TEST_F(DataLinkTest, ShrinkingTheWindowKeepsTheActiveRecord) {
  link.SetBufferCount(5);
  data.MoveBy(4);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Shrinking to two rows keeps record 5 active and shows 4 and 5, and the dataset's buffer count
  // follows the link.
  link.SetBufferCount(2);
  EXPECT_EQ(data.BufferCount(), 2);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{4, 5}));
  data.Next();
  EXPECT_EQ(Rows(), (std::vector<int32_t>{5, 6}));
  link.SetBufferCount(4);  // grows around the active record
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(link.RecordCount(), 4);
  // Refresh re-reads without leaving record 6.
  data.Refresh();
  EXPECT_EQ(Id(), 6);
  data.Last();
  data.Next();
  EXPECT_EQ(Rows(), (std::vector<int32_t>{7, 8, 9, 10}));
}

// A second, smaller link follows the same window without moving the first.
TEST_F(DataLinkTest, LinksOfDifferentSizesShareOneWindow) {
  TRecordingLink small;
  small.SetDataSource(&source);
  link.SetBufferCount(4);
  // The dataset holds the larger window. The one-row link sees only the active record at its row
  // 0, while link's active row moves to 2.
  EXPECT_EQ(small.RecordCount(), 1);
  data.MoveBy(2);
  EXPECT_EQ(small.ActiveRecord(), 0);
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Id(), 3);
}

TEST_F(DataLinkTest, InsertShowsTheNewRowInTheWindow) {
  link.SetBufferCount(3);
  data.Next();
  // The inserted record takes the active row 1 and pushes 2 down, keeping three rows; after Delete
  // the window refills from below with 3.
  data.Insert();
  data.FieldByName("Id")->SetAsInteger(50);
  EXPECT_EQ(link.RecordCount(), 3);
  EXPECT_EQ(link.ActiveRecord(), 1);
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 50, 2}));
  data.Post();
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 50, 2}));
  data.Delete();
  EXPECT_EQ(Rows(), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(DataLinkTest, LinksHearEditingAndFieldChanges) {
  link.Log.clear();
  data.Edit();
  data.FieldByName("Name")->SetAsString("x");
  data.Post();
  // Starting an edit sends RecordChanged with no field (logged "-"), and a field write sends it
  // with the field. Post asks the links for their data ("update") before leaving edit and
  // reporting the change.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"editing", "record -", "record Name", "update", "not editing",
                                                "changed"}));
  // A link writing its own edit does not hear its own change back.
  link.Log.clear();
  data.Edit();
  link.UpdateRecord();
  // The link hears "update" for its own write, but no RecordChanged comes back to it.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"editing", "record -", "update"}));
  data.Cancel();
}

TEST_F(DataLinkTest, DisableControlsHoldsNotificationsBackUntilEnabled) {
  link.Log.clear();
  // While controls are disabled, scrolls and edit changes reach no link; enabling sends one
  // DataSetChanged for all of them.
  data.DisableControls();
  data.Next();
  data.Next();
  data.Edit();
  data.Cancel();
  EXPECT_TRUE(link.Log.empty());
  data.EnableControls();
  EXPECT_EQ(link.Log, std::vector<std::string>{"changed"});
  // Nested: only the outermost enable notifies.
  link.Log.clear();
  data.DisableControls();
  data.DisableControls();
  data.Next();
  data.EnableControls();
  EXPECT_TRUE(link.Log.empty());
  data.EnableControls();
  EXPECT_EQ(link.Log, std::vector<std::string>{"changed"});
  // Closing while disabled tells the link about the new state.
  link.Log.clear();
  data.DisableControls();
  // After a close, EnableControls sends ActiveChanged rather than DataSetChanged.
  data.Close();
  data.EnableControls();
  EXPECT_EQ(link.Log, std::vector<std::string>{"inactive"});
}

TEST_F(DataLinkTest, SwitchingTheSourceToAnotherDatasetReattachesTheLinks) {
  TVectorDataSet other;
  other.DefineField("Id", ftInteger);
  other.Open();
  other.AppendRecord({TVariant(500)});
  int32_t stateChanges = 0;
  // OnStateChange counts the source's state changes; the switch and the later close together make
  // three.
  source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
  link.Log.clear();
  source.SetDataSet(&other);
  EXPECT_EQ(link.DataSet(), &other);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(other.FieldByName("Id")->AsInteger(), 500);
  // Both datasets are open, yet the links hear the switch.
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive", "active"}));
  // Closing the new dataset deactivates the links.
  other.Close();
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.Log, (std::vector<std::string>{"inactive", "active", "inactive"}));
  EXPECT_EQ(stateChanges, 3);
  source.SetDataSet(&data);
  EXPECT_TRUE(link.Active());
}

TEST_F(DataLinkTest, DestroyingTheDatasetDetachesTheSource) {
  auto temporary = std::make_unique<TVectorDataSet>();
  temporary->DefineField("Id", ftInteger);
  temporary->Open();
  source.SetDataSet(temporary.get());
  EXPECT_TRUE(link.Active());
  // Destroying the dataset clears the source's pointer, so the links go inactive.
  temporary.reset();
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST_F(DataLinkTest, AutoEditLetsALinkStartAnEdit) {
  // With AutoEdit on, link.Edit puts the dataset in edit state; it returns false when AutoEdit is
  // off or the link is read-only.
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(data.State(), dsEdit);
  data.Cancel();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(data.State(), dsBrowse);
  link.SetReadOnly(true);
  source.SetAutoEdit(true);
  EXPECT_FALSE(link.Edit());
}

// Reaching an end changes no record, only BOF or EOF: the links hear it once.
TEST_F(DataLinkTest, ReachingAnEndIsReportedToTheLinks) {
  // Last, then Prior and Next, stands on record 10 without Eof set, so the following Next only
  // discovers the end.
  data.Last();
  data.Prior();
  data.Next();  // on the last record, the end not yet seen
  ASSERT_FALSE(data.Eof());
  link.Log.clear();
  data.Next();
  EXPECT_TRUE(data.Eof());
  EXPECT_EQ(Id(), 10);
  EXPECT_EQ(link.Log, std::vector<std::string>{"scrolled 0"});
  link.Log.clear();
  data.Next();  // already known
  EXPECT_TRUE(link.Log.empty());

  data.First();
  data.Next();
  data.Prior();  // on the first record, the start not yet seen
  ASSERT_FALSE(data.BOF());
  link.Log.clear();
  data.Prior();
  EXPECT_TRUE(data.BOF());
  EXPECT_EQ(Id(), 1);
  // Reaching the start is reported the same way, as a scroll of 0.
  EXPECT_EQ(link.Log, std::vector<std::string>{"scrolled 0"});
}

// The record being inserted stands before the record the cursor is on: a
// link that attaches meanwhile sees that record next, and Cancel returns to it.
TEST_F(DataSetTest, ALinkAttachedDuringAnInsertKeepsEveryRecord) {
  TDataSource source;
  source.SetDataSet(&data);
  data.MoveBy(2);
  data.Insert();
  data.FieldByName("Id")->SetAsInteger(50);
  TRecordingLink link;
  link.SetBufferCount(4);
  link.SetDataSource(&source);
  std::vector<int32_t> rows;
  for (int32_t row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    rows.push_back(Id());
  }
  link.SetActiveRecord(0);
  // The new record with Id 50 is the link's first row, followed by 3 and the records after it.
  EXPECT_EQ(rows, (std::vector<int32_t>{50, 3, 4, 5}));
  data.Cancel();
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(AllIds(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A read that raises (here a calculated field's handler) leaves the cursor
// wherever it got to: the next move must not skip the record that failed.
TEST_F(DataSetTest, AMoveAfterAFailedReadSkipsNoRecord) {
  // Window sizes 1 and 3 place record window + 1 just past the window's last row, so Next must
  // scroll to reach it.
  for (int32_t window : {1, 3}) {
    SCOPED_TRACE(window);
    TDataSource source;
    source.SetDataSet(&data);
    TRecordingLink link;
    link.SetBufferCount(window);
    link.SetDataSource(&source);
    bool failOnce = false;
    // The handler throws once, when reading record window + 1. failOnce is set only after the
    // cursor is in place, so moving there does not trigger it.
    data.OnCalcFields = [&](TDataSet& d) {
      if (failOnce && d.FieldByName("Id")->AsInteger() == window + 1) {
        failOnce = false;
        throw std::runtime_error("calculation failed");
      }
    };
    data.First();
    data.MoveBy(window - 1);  // the last row of the window
    failOnce = true;
    EXPECT_THROW(data.Next(), std::runtime_error);
    // The failed Next leaves the cursor on record window, and the next two moves reach window + 1
    // and window + 2.
    EXPECT_EQ(Id(), window);
    data.Next();
    EXPECT_EQ(Id(), window + 1);
    data.Next();
    EXPECT_EQ(Id(), window + 2);
    // The handler captures loop locals, so it is removed before they go out of scope.
    data.OnCalcFields = nullptr;
  }
}

// A field handler that refuses a change raises after the value is stored: the
// links show the stored value all the same.
TEST_F(DataLinkTest, AFieldHandlerErrorStillReachesTheLinks) {
  data.FieldByName("Name")->OnChange = [](TField&) { throw std::runtime_error("refused"); };
  data.Edit();
  link.Log.clear();
  EXPECT_THROW(data.FieldByName("Name")->SetAsString("Changed"), std::runtime_error);
  // The link hears "record Name" even though the write raised, and the stored value and Modified
  // stay.
  EXPECT_EQ(link.Log, std::vector<std::string>{"record Name"});
  EXPECT_EQ(data.FieldByName("Name")->AsString(), "Changed");
  EXPECT_TRUE(data.Modified());
  data.Cancel();
  data.FieldByName("Name")->OnChange = nullptr;
}

// A detail dataset that re-reads on every master change.
class TDetailDataSet : public TVectorDataSet {
 public:
  // The master link is given this dataset, and its two callbacks only count calls.
  TDetailDataSet() : FMasterLink(this) {
    FMasterLink.OnMasterChange = [this] { ++FMasterChanges; };
    FMasterLink.OnMasterDisable = [this] { ++FMasterDisables; };
  }
  void SetMasterSource(TDataSource* Value) {
    // Refuses a master source that already leads back to this dataset, before attaching to it.
    if (IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", this);
    FMasterLink.SetDataSource(Value);
  }
  // Answers the master link's source as this dataset's data source.
  TDataSource* GetDataSource() const override { return FMasterLink.DataSource(); }
  TMasterDataLink FMasterLink;
  int32_t FMasterChanges = 0;
  int32_t FMasterDisables = 0;
};

TEST_F(DataLinkTest, MasterLinkReportsMasterChangesAndRefusesCircles) {
  TDetailDataSet detail;
  detail.SetName("Detail");
  detail.DefineField("MasterId", ftInteger);
  detail.Open();
  detail.SetMasterSource(&source);
  // SetFieldNames chooses the master fields whose changes count.
  detail.FMasterLink.SetFieldNames("Id");
  EXPECT_EQ(detail.FMasterLink.Fields().size(), 1u);
  // One master change is counted by the time the fields are set.
  EXPECT_EQ(detail.FMasterChanges, 1);
  const auto changesAfter = [&](auto action) {
    const int32_t before = detail.FMasterChanges;
    action();
    return detail.FMasterChanges - before;
  };
  // A scroll and the start of an edit count once each; writing a non-master field counts nothing,
  // and writing Id counts once.
  EXPECT_EQ(changesAfter([&] { data.Next(); }), 1);
  EXPECT_EQ(changesAfter([&] { data.Edit(); }), 1);  // the record as a whole
  EXPECT_EQ(changesAfter([&] { data.FieldByName("Name")->SetAsString("not a master field"); }), 0);
  EXPECT_EQ(changesAfter([&] { data.FieldByName("Id")->SetAsInteger(200); }), 1);
  data.Cancel();
  const int32_t disables = detail.FMasterDisables;
  // Closing the master disables the link once and empties its field list.
  data.Close();
  EXPECT_EQ(detail.FMasterDisables, disables + 1);
  EXPECT_TRUE(detail.FMasterLink.Fields().empty());
  data.Open();

  // Pointing the master's source at the detail, or making a source of the
  // detail its own master, would close a circle.
  try {
    // The detail's master is source, so pointing source at the detail would close a loop. The
    // error names the source, and source keeps its dataset.
    source.SetDataSet(&detail);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Source: Circular datalinks are not allowed");
  }
  EXPECT_EQ(source.DataSet(), &data);
  TDataSource back;
  // back serves the detail, so making back the detail's master closes a circle; the error names
  // the detail.
  back.SetDataSet(&detail);
  try {
    detail.SetMasterSource(&back);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Detail: Circular datalinks are not allowed");
  }
}

}  // namespace
}  // namespace qvn::platform
