/*
 * Checks that a table's index manager keeps its indexes in step with the stored records. Random
 * inserts, updates and deletes must leave every index matching the table. A failure injected into
 * one index must leave all indexes as they were. Temporary indexes are created per session, found
 * again, rebuilt when the table changed behind them, and dropped. Saved metadata carries only the
 * stored indexes. Each test builds its own TTableFixture, so the tests share no state.
 */
#include "engine/core/table/index_manager.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/core/table/table_errors.h"
#include "tests/engine/core/table/table_test_storage.h"
#include "tests/support/expect_code.h"

namespace qvn::test {
namespace {

// Two single-column indexes and one over both columns, so a change to N or to S moves two indexes
// at once.
const TIndexes kThreeIndexes = {{"BY_N", {"N"}}, {"BY_S", {"S"}}, {"BY_NS", {"N", "S"}}};

// Each field is assigned only when a draw is not a multiple of 8, so about one row in eight leaves
// it at its default. N lies in 0..49, so keys repeat often. S is one random letter repeated 1 to
// 12 times.
TRow RandomRow(std::mt19937& Random) {
  TRow row;
  if (Random() % 8 != 0) row.N = static_cast<int32_t>(Random() % 50);
  if (Random() % 8 != 0) row.S = std::string(1 + Random() % 12, static_cast<char>('a' + Random() % 26));
  return row;
}

// Index scans, all indexes, as one value to compare before and after.
std::vector<std::vector<TQVNPageItemID>> AllScans(TTableFixture& F) {
  std::vector<std::vector<TQVNPageItemID>> scans;
  // Scans come in the order of kThreeIndexes, so comparing two results compares index by index.
  for (const auto& spec : kThreeIndexes) scans.push_back(F.IndexScan(F.IndexID(spec.Name)));
  return scans;
}

TEST(IndexManager, EveryIndexFollowsInsertsUpdatesAndDeletes) {
  TTableFixture f(kThreeIndexes);
  std::mt19937 random(7);
  std::vector<TQVNPageItemID> ids;
  // 300 inserts, then updates of ids 0, 2, …, 298 (150 of them), then deletes of ids 0, 3, …, 297
  // (100 of them); the index contents are checked after each stage.
  for (int i = 0; i < 300; ++i) ids.push_back(f.Insert(RandomRow(random)));
  f.ExpectIndexesMatchTable();
  for (size_t i = 0; i < ids.size(); i += 2) f.Update(ids[i], RandomRow(random));
  f.ExpectIndexesMatchTable();
  for (size_t i = 0; i < ids.size(); i += 3) f.Delete(ids[i]);
  f.ExpectIndexesMatchTable();
  // Each change moved every index's table state on.
  const int32_t changes = 300 + 150 + 100;
  // The lower bound 400 is the 300 inserts plus the 100 deletes. A random update may leave some
  // index's key as it was, so the state can stop short of 550.
  for (const auto& spec : kThreeIndexes) {
    const int32_t state = f.Table->IndexManager().IndexDefs().GetIndexDefByName(spec.Name)->TableState();
    EXPECT_GE(state, 300 + 100) << spec.Name;  // updates that keep the key do not count
    EXPECT_LE(state, changes) << spec.Name;
  }
}

// A failure in the second index puts the first one back before the error
// goes on: every index lists what it listed before.
TEST(IndexManager, FailingSecondIndexLeavesTheOthersAsBefore) {
  enum class TOp { Insert, UpdateBefore, UpdateAfter, Delete };
  for (TOp op : {TOp::Insert, TOp::UpdateBefore, TOp::UpdateAfter, TOp::Delete}) {
    // The trace shows the operation's number, so a failure names which of the four paths broke.
    SCOPED_TRACE(static_cast<int>(op));
    TTableFixture f(kThreeIndexes);
    std::mt19937 random(11);
    std::vector<TQVNPageItemID> ids;
    // Rows get N 0..59 and S "v0".."v59" before the failure is armed, so the snapshot in before is
    // taken with all indexes working.
    for (int i = 0; i < 60; ++i) ids.push_back(f.Insert({i, "v" + std::to_string(i)}));
    const auto before = AllScans(f);
    TTestIndexManager& indexes = f.Table->TestIndexes();
    // The injected failure fires at BY_S, which comes after BY_N in kThreeIndexes. BY_N has
    // therefore already changed and must be put back.
    indexes.FailIndexName = "BY_S";
    TQVNBaseIndexManager& manager = f.Table->IndexManager();
    auto& cursor = *f.Cursor;
    switch (op) {
      case TOp::Insert: {
        // The record is stored; its index entries are what fails.
        auto record = f.Record({1000, "new"});
        TQVNPageItemID id;
        // The record goes straight into the store, so only InsertRecord below touches the indexes.
        f.Table->Store().AddRecord(kSession, record.data(), id);
        // InsertRecord is given only the cursor, so the cursor must carry the record's bytes and
        // id.
        std::copy(record.begin(), record.end(), cursor.FCurrentRecordBuffer);
        cursor.FCurrentRecordID = id;
        ExpectCode([&] { manager.InsertRecord(cursor); }, kTestFailure);
        // The stored record is removed so the table again matches the snapshot taken before the
        // insert.
        f.Table->Store().Records.erase(id);
        break;
      }
      case TOp::UpdateBefore:
      case TOp::UpdateAfter: {
        // The flag chooses which of the update's two calls fails: the one passing true, or the one
        // passing false.
        indexes.FailBeforePhase = op == TOp::UpdateBefore;
        // The cursor stands on row ids[5] (N = 5, S = "v5"). The new values change both keys, so
        // every index would move.
        f.StandOn(ids[5]);
        auto record = f.Record({-5, "changed"});
        std::copy(record.begin(), record.end(), cursor.FCurrentRecordBuffer);
        // In the after case the first phase runs without failing, so the failure hits the second
        // call. The scans must still equal those taken before either call.
        if (op == TOp::UpdateAfter) {
          manager.UpdateRecord(cursor, true);
        }
        ExpectCode([&] { manager.UpdateRecord(cursor, op == TOp::UpdateBefore); }, kTestFailure);
        break;
      }
      case TOp::Delete:
        f.StandOn(ids[7]);
        ExpectCode([&] { manager.DeleteRecord(cursor); }, kTestFailure);
        break;
    }
    // Disarmed before scanning, so the checks below cannot trip the injected failure.
    indexes.FailIndexName.clear();
    EXPECT_EQ(AllScans(f), before);
    f.ExpectIndexesMatchTable();
  }
}

TEST(IndexManager, TemporaryIndexesAreNamedPerSessionAndDropped) {
  TTableFixture f(TIndexes{{"BY_N", {"N"}}});
  for (int i = 0; i < 20; ++i) f.Insert({i, std::to_string(i)});
  // A second cursor with session 2, different from kSession, to look at the index from another
  // session.
  TTestCursor other(*f.Table, 2);
  TQVNBaseIndexManager& manager = f.Table->IndexManager();
  const TQVNStringList columns = {"S"}, asc = {"ASC"}, cases = {"CASE"};

  // Through the table, which publishes the new index's pages.
  bool created = false;
  // FindOrCreateIndex returns a name and sets created; the lambda turns the name into the index's
  // object id, so the two sessions' results can be compared.
  const auto findOrCreate = [&](TQVNCursorState& Cursor) {
    const std::string name = f.Table->FindOrCreateIndex(Cursor, columns, asc, cases, created);
    return manager.IndexDefs().GetIndexDefByName(name)->ObjectID();
  };
  const int32_t mine = findOrCreate(*f.Cursor);
  EXPECT_TRUE(created);
  const TQVNIndexDef& def = *static_cast<TQVNIndexDef*>(manager.IndexDefs().GetDefByObjectId(mine));
  EXPECT_TRUE(def.Temporary());
  EXPECT_EQ(def.SessionID(), kSession);
  // "TEMPORARY_INDEX_" and a GUID in braces.
  ASSERT_EQ(def.Name().size(), 16u + 38u) << def.Name();
  // The 17 characters include the opening brace of the GUID.
  EXPECT_EQ(def.Name().substr(0, 17), "TEMPORARY_INDEX_{");
  EXPECT_EQ(def.Name().back(), '}');
  EXPECT_EQ(f.IndexScan(mine).size(), 20u);  // built from the table

  // The same session finds it again; another session does not see it.
  EXPECT_EQ(findOrCreate(*f.Cursor), mine);
  EXPECT_FALSE(created);
  // Asked for session 2, the lookup does not see kSession's temporary index.
  EXPECT_FALSE(manager.IsIndexExists(columns, asc, 2, cases));
  const int32_t theirs = findOrCreate(other);
  EXPECT_TRUE(created);
  EXPECT_NE(theirs, mine);
  EXPECT_NE(manager.IndexDefs().GetDefByObjectId(theirs)->Name(), def.Name());

  // After the drop, the id of kSession's index is neither among the open indexes nor openable:
  // OpenIndex raises QVNErrIndexNotFound.
  manager.DropTemporaryIndexes(kSession);
  EXPECT_EQ(manager.IndexDefs().Count(), 1);
  EXPECT_NE(manager.IndexDefs().GetIndexDefByName("BY_N"), nullptr);
  EXPECT_EQ(manager.FindOpenIndex(mine), nullptr);
  ExpectCode([&] { manager.OpenIndex(mine); }, QVNErrIndexNotFound, "Index not found");
}

TEST(IndexManager, SynchronisationRebuildsStaleTemporaryIndexesOnce) {
  TTableFixture f(TIndexes{{"BY_N", {"N"}}});
  for (int i = 0; i < 10; ++i) f.Insert({i, "x"});
  TQVNBaseIndexManager& manager = f.Table->IndexManager();
  // In this call the case options come before the sort orders, the reverse of FindOrCreateIndex's
  // argument order.
  const int32_t temp = manager.CreateTemporaryIndex(*f.Cursor, {"S"}, {"CASE"}, {"ASC"});
  // changed starts as true, so the false afterwards shows that the call wrote it.
  bool changed = true;
  manager.SynchronizeTemporaryIndexes(*f.Cursor, changed);
  EXPECT_FALSE(changed);

  // Records changed behind the index (another process's change).
  auto record = f.Record({99, "y"});
  TQVNPageItemID id;
  // AddRecord bypasses the index manager. The temporary index still lists 10 entries while the
  // table holds 11.
  f.Table->Store().AddRecord(kSession, record.data(), id);
  EXPECT_EQ(f.IndexScan(temp).size(), 10u);
  manager.SynchronizeTemporaryIndexes(*f.Cursor, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(f.IndexScan(temp).size(), 11u);
  // After the rebuild the index records the record manager's table state. That equality is what
  // lets the third call report no change.
  EXPECT_EQ(static_cast<TQVNIndexDef*>(manager.IndexDefs().GetDefByObjectId(temp))->TableState(),
            f.Table->RecordManager().TableState());
  manager.SynchronizeTemporaryIndexes(*f.Cursor, changed);
  EXPECT_FALSE(changed);
}

TEST(IndexManager, MetadataKeepsOnlyStoredIndexes) {
  // BY_S carries the third member set to true, which the load must give back as Unique.
  TTableFixture f(TIndexes{{"BY_N", {"N"}}, {"BY_S", {"S"}, true}});
  // A temporary index exists at save time. The empty fixture g loads exactly two definitions, so
  // it was not written.
  f.Table->IndexManager().CreateTemporaryIndex(*f.Cursor, {"N"}, {"CASE"}, {"DESC"});
  TQVNMetadataWriter writer;
  f.Table->IndexManager().SaveMetadata(writer);
  TTableFixture g;
  TQVNMetadataReader reader(writer.Bytes());
  g.Table->IndexManager().LoadMetadata(reader);
  const TQVNIndexDefs& loaded = g.Table->IndexManager().IndexDefs();
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_TRUE(loaded.GetIndexDefByName("BY_S")->Unique());
}

}  // namespace
}  // namespace qvn::test
