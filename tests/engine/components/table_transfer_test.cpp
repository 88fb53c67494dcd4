// Copying records between datasets: the record copy that copy, import,
// export and restructure share, and the record loop of a batch move, over
// the vector test dataset (so that a refused post can be staged).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/components/batch_mover.h"
#include "engine/components/record_copier.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "tests/platform/data/vector_dataset.h"

namespace qvn {
namespace {

using platform::TVariant;
using platform::test::TVectorDataSet;
using TRow = std::pair<int32_t, std::string>;

// ID integer, NAME string(20), open, holding Rows.
void MakeKeyed(TVectorDataSet& Data, const std::vector<TRow>& Rows) {
  Data.DefineField("ID", platform::ftInteger);
  Data.DefineField("NAME", platform::ftString, 20);
  Data.Open();
  for (const TRow& row : Rows) Data.AppendRecord({TVariant(row.first), TVariant(row.second)});
}

// Walks the dataset from First to Eof, so the cursor ends past the last record and callers that
// read one record afterwards must reposition with First or Last; a null NAME becomes "<null>" so a
// null stays distinct from an empty string.
std::vector<TRow> Rows(TVectorDataSet& Data) {
  std::vector<TRow> rows;
  Data.First();
  while (!Data.Eof()) {
    const platform::TField* name = Data.FieldByName("NAME");
    rows.emplace_back(Data.FieldByName("ID")->AsInteger(), name->IsNull() ? "<null>" : name->AsString());
    Data.Next();
  }
  return rows;
}

// Takes Rows by value and sorts the pairs by ID, then NAME, so a check does not depend on where
// the destination placed the records it was given.
std::vector<TRow> Sorted(std::vector<TRow> Rows) {
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

// The two datasets list ID and NAME in opposite order, so a copy by position would put names into
// the integer field; ONLY_HERE has no match and is dropped, ONLY_THERE gets no value.
TEST(RecordCopierTest, EachFieldTakesTheSourceFieldOfItsName) {
  TVectorDataSet source;
  source.DefineField("NAME", platform::ftString, 20);
  source.DefineField("ID", platform::ftInteger);
  source.DefineField("ONLY_HERE", platform::ftFloat);
  source.Open();
  source.AppendRecord({TVariant("Ana"), TVariant(1), TVariant(1.5)});
  // A null source value must arrive as null, not as an empty string.
  source.AppendRecord({TVariant::Null(), TVariant(2), TVariant(2.5)});
  TVectorDataSet destination;
  destination.DefineField("ID", platform::ftInteger);
  destination.DefineField("NAME", platform::ftString, 20);
  destination.DefineField("ONLY_THERE", platform::ftInteger);
  destination.Open();

  std::string log;
  bool proceed = true;
  TQVNRecordCopier copier(source, destination, "T");
  EXPECT_TRUE(copier.Run(log, proceed));
  EXPECT_EQ(log, "");
  EXPECT_EQ(Rows(destination), (std::vector<TRow>{{1, "Ana"}, {2, "<null>"}}));
  destination.First();
  // Only the first record is checked; Rows above left the cursor at Eof.
  EXPECT_TRUE(destination.FieldByName("ONLY_THERE")->IsNull());
}

// Runs the same setup twice, once with IgnoreErrors off and once with it on, since the outcome of
// the refused post depends on that flag.
TEST(RecordCopierTest, ARefusedPostIsRaisedOrWithIgnoreErrorsLoggedAndSkipped) {
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignoring errors" : "raising");
    TVectorDataSet source;
    MakeKeyed(source, {{1, "a"}, {2, "b"}, {3, "c"}});
    TVectorDataSet destination;
    MakeKeyed(destination, {});
    destination.AppendRecord({TVariant(9), TVariant("z")});
    destination.FFailPosts = 1;  // the first copied record
    std::string log;
    bool proceed = true;
    TQVNRecordCopier copier(source, destination, "Pupils");
    copier.IgnoreErrors = ignore;
    if (!ignore) {
      EXPECT_THROW(copier.Run(log, proceed), platform::EDatabaseError);
      // After the exception the failed insert must not be left pending: the destination is back in
      // browse and holds only the row 9 that was there before.
      EXPECT_EQ(destination.State(), platform::dsBrowse);
      EXPECT_EQ(destination.StoredCount(), 1);
      continue;
    }
    // With errors ignored, Run still succeeds; the record is numbered from 1 in source order, and
    // the log line ends in a newline.
    EXPECT_TRUE(copier.Run(log, proceed));
    EXPECT_EQ(log, "Error copying table \"Pupils\". Record #1 was not imported due to error: " +
                       platform::DatabaseErrorMessage("Post failed", &destination) + "\n");
    EXPECT_EQ(Sorted(Rows(destination)), (std::vector<TRow>{{2, "b"}, {3, "c"}, {9, "z"}}));
  }
}

// Source ID is a string field, so "7" converts to the integer 7 but "x" cannot, which makes record
// #2 the only field error.
TEST(RecordCopierTest, AFieldThatCannotTakeItsValueBecomesNullWhenErrorsAreIgnored) {
  TVectorDataSet source;
  source.DefineField("ID", platform::ftString, 10);
  source.DefineField("NAME", platform::ftString, 20);
  source.Open();
  source.AppendRecord({TVariant("7"), TVariant("seven")});
  source.AppendRecord({TVariant("x"), TVariant("bad")});
  TVectorDataSet destination;
  MakeKeyed(destination, {});
  std::string log;
  bool proceed = true;
  TQVNRecordCopier copier(source, destination, "T");
  copier.IgnoreErrors = true;
  EXPECT_TRUE(copier.Run(log, proceed));
  EXPECT_EQ(
      log.rfind("Error copying table \"T\". Record #2, field 'ID' was copied with Null value due to error: ",
                0),
      0u)
      << log;
  // Exactly one log line: record 1 converted cleanly and record 2 failed in one field only.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  destination.Last();
  // The failing field is stored as null while the rest of the record is still posted.
  EXPECT_TRUE(destination.FieldByName("ID")->IsNull());
  EXPECT_EQ(destination.FieldByName("NAME")->AsString(), "bad");

  // The same source without IgnoreErrors raises at record #2, which leaves record 1 stored and no
  // insert pending; log is reused here and is not checked again.
  TVectorDataSet strict;
  MakeKeyed(strict, {});
  TQVNRecordCopier raising(source, strict, "T");
  EXPECT_ANY_THROW(raising.Run(log, proceed));
  EXPECT_EQ(strict.StoredCount(), 1);
  EXPECT_EQ(strict.State(), platform::dsBrowse);
}

// With bounds 20 to 60 and four records, each record advances the bar by (60 - 20) / 4 = 10,
// giving 20, 30, 40.
TEST(RecordCopierTest, ProgressRunsBetweenItsBoundsAndTheHandlerMayStop) {
  TVectorDataSet source;
  MakeKeyed(source, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}});
  TVectorDataSet destination;
  MakeKeyed(destination, {});
  std::vector<int32_t> seen;
  TQVNRecordCopier copier(source, destination, "T");
  copier.MinProgress = 20;
  copier.MaxProgress = 60;
  copier.OnProgress = [&](int32_t Percent, bool& Continue) {
    seen.push_back(Percent);
    // Continue turns false on the third call, so only the first two records reach the destination.
    Continue = seen.size() < 3;
  };
  std::string log;
  bool proceed = true;
  // Stopping makes Run return false, clears proceed and writes "Terminated by User." to the log.
  EXPECT_FALSE(copier.Run(log, proceed));
  EXPECT_FALSE(proceed);
  EXPECT_EQ(seen, (std::vector<int32_t>{20, 30, 40}));
  EXPECT_EQ(log, "Terminated by User.\n");
  EXPECT_EQ(destination.StoredCount(), 2);
}

// Source holds keys 1, 2, 3 and destination holds 2 "x" and 4 "y". Append adds only keys 1 and 3
// the destination lacks. AppendUpdate also overwrites 2. Update only overwrites 2. Delete removes
// the matched key 2. Copy adds every record and so gives key 2 twice. Synchronize drops 4 so the
// result equals the source.
TEST(BatchMoverTest, EachMoveTypeMatchesRecordsByKey) {
  struct TCase {
    TQVNBatchMoveType Type;
    std::vector<TRow> Expected;
  };
  const TCase cases[] = {
      {bmtAppend, {{1, "a"}, {2, "x"}, {3, "c"}, {4, "y"}}},
      {bmtAppendUpdate, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "y"}}},
      {bmtUpdate, {{2, "b"}, {4, "y"}}},
      {bmtDelete, {{4, "y"}}},
      {bmtCopy, {{1, "a"}, {2, "b"}, {2, "x"}, {3, "c"}, {4, "y"}}},
      {bmtSynchronize, {{1, "a"}, {2, "b"}, {3, "c"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TVectorDataSet source;
    MakeKeyed(source, {{1, "a"}, {2, "b"}, {3, "c"}});
    TVectorDataSet destination;
    MakeKeyed(destination, {{2, "x"}, {4, "y"}});
    TQVNBatchMover mover(source, destination, c.Type, "ID");
    EXPECT_TRUE(mover.Run());
    EXPECT_EQ(Sorted(Rows(destination)), c.Expected);
    // Every move type leaves the source records and their order as they were.
    EXPECT_EQ(Rows(source), (std::vector<TRow>{{1, "a"}, {2, "b"}, {3, "c"}}));
  }
}

// The first post fails in each case, whether it is an insert of key 3 or a change to key 2. The
// error must escape Run unchanged, with nothing pending and the destination still holding only 2
// "x".
TEST(BatchMoverTest, ARefusedPostStopsTheMoveWithItsError) {
  for (const TQVNBatchMoveType type : {bmtAppend, bmtUpdate, bmtSynchronize}) {
    SCOPED_TRACE(static_cast<int>(type));
    TVectorDataSet source;
    MakeKeyed(source, {{2, "b"}, {3, "c"}});
    TVectorDataSet destination;
    MakeKeyed(destination, {{2, "x"}});
    destination.FFailPosts = 1;
    TQVNBatchMover mover(source, destination, type, "ID");
    try {
      mover.Run();
      ADD_FAILURE() << "a refused post went unnoticed";
    } catch (const platform::EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), platform::DatabaseErrorMessage("Post failed", &destination));
    }
    EXPECT_EQ(destination.State(), platform::dsBrowse);
    EXPECT_EQ(Rows(destination), (std::vector<TRow>{{2, "x"}}));
  }
}

// Progress steps of 25 show that the total is the four records of both datasets, not the two
// source records alone.
TEST(BatchMoverTest, ProgressCountsBothSidesOfASynchronisation) {
  TVectorDataSet source;
  MakeKeyed(source, {{1, "a"}, {2, "b"}});
  TVectorDataSet destination;
  MakeKeyed(destination, {{5, "e"}, {6, "f"}});
  std::vector<int32_t> seen;
  TQVNBatchMover mover(source, destination, bmtSynchronize, "ID");
  // The handler leaves Continue as given, so the move runs to its end.
  mover.OnProgress = [&](int32_t Percent, bool&) { seen.push_back(Percent); };
  EXPECT_TRUE(mover.Run());
  EXPECT_EQ(seen, (std::vector<int32_t>{25, 50}));
  EXPECT_EQ(Rows(destination), (std::vector<TRow>{{1, "a"}, {2, "b"}}));
}

}  // namespace
}  // namespace qvn
