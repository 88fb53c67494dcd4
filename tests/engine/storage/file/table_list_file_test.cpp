/*
 * Checks the table list file, which stores the database's table names in order, each with four
 * numbers. Each test creates a fresh database file named after the test and opens it through a
 * disk page manager. It then reads the table list's first page from the loaded system directory. A
 * handle must OpenFile that page and then Load it before use. AddTable, RemoveTable and
 * RenameTable change only the handle's copy in memory until Save and ApplyChanges under the system
 * session. After that, another handle on the same manager can read the changes.
 */
#include "engine/storage/file/table_list_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/system_directory.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

// FPath carries the test's name, so tests never share a database file; FListPage stays -1 until
// SetUp reads it from the directory.
struct TTableListTest : ::testing::Test {
  std::string FPath;
  TQVNDiskPageManager pm;
  int32_t FListPage = -1;

  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/table_list_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
    QVNCreateDatabaseFile(FPath, {});
    bool readOnly = false, repair = false, multiUser = true;
    pm.OpenDatabase(FPath, {}, readOnly, repair, false, multiUser);
    TQVNSystemDirectory directory(pm);
    directory.LoadDirectory();
    // Every handle in a test opens this same page, which is how two handles see one list.
    FListPage = directory.GetFileFirstPageNo(dbftTablesList);
  }
  void TearDown() override {
    pm.CloseDatabase();
    std::remove(FPath.c_str());
  }
  // OpenFile must come before Load; a Load on a handle that was never opened fails with
  // QVNErrTableListClosed.
  void Open(TQVNTableListFile& List) {
    List.OpenFile(FListPage);
    List.Load();
  }
  // Save alone is not enough for another handle to read the change; ApplyChanges for the system
  // session is what makes it visible.
  void SaveAndApply(TQVNTableListFile& List) {
    List.Save();
    pm.ApplyChanges(QVNSystemSessionID);
  }
  // GetTablesList reads the file again rather than the handle's copy in memory, as the third test
  // shows.
  std::vector<std::string> Names(TQVNTableListFile& List) {
    std::vector<std::string> names;
    List.GetTablesList(names);
    return names;
  }
};

TEST_F(TTableListTest, TablesAreFoundIgnoringCaseAndKeepTheirOrderThroughRemoveAndRename) {
  TQVNTableListFile list(pm);
  Open(list);
  EXPECT_TRUE(Names(list).empty());
  // The numbers come back from OpenTable as id, meta, mostUpdated, locks: "Ucenici" added with 11,
  // 21, 31, 41 is read back as exactly that vector.
  list.AddTable(11, "Ucenici", 21, 31, 41);
  list.AddTable(12, "Čas", 22, 32, 42);
  list.AddTable(13, "Uplate", 23, 33, 43);
  SaveAndApply(list);

  TQVNTableListFile other(pm);
  Open(other);
  EXPECT_EQ(Names(other), (std::vector<std::string>{"Ucenici", "Čas", "Uplate"}));
  int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
  other.OpenTable("UCENICI", id, meta, mostUpdated, locks);
  EXPECT_EQ((std::vector<int32_t>{id, meta, mostUpdated, locks}), (std::vector<int32_t>{11, 21, 31, 41}));
  // Case is ignored beyond ASCII too: "čAS" finds "Čas".
  other.OpenTable("čAS", id, meta, mostUpdated, locks);
  EXPECT_EQ((std::vector<int32_t>{id, meta, mostUpdated, locks}), (std::vector<int32_t>{12, 22, 32, 42}));
  EXPECT_TRUE(other.TableExists("uplate"));
  // A prefix of a stored name is not a match.
  EXPECT_FALSE(other.TableExists("Uplat"));

  other.RemoveTable("ucenici");
  other.RenameTable("UPLATE", "Placanja");
  SaveAndApply(other);
  // list loaded before the other handle's changes, yet Names shows them. The removed entry is gone
  // and the renamed one keeps its place after "Čas".
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Čas", "Placanja"}));
  list.OpenTable("placanja", id, meta, mostUpdated, locks);
  EXPECT_EQ((std::vector<int32_t>{id, meta, mostUpdated, locks}), (std::vector<int32_t>{13, 23, 33, 43}));
}

TEST_F(TTableListTest, DuplicateAndUnknownNamesAndASecondOpenAreRefused) {
  TQVNTableListFile list(pm);
  Open(list);
  list.AddTable(1, "Ucenici", 2, 3, 4);
  ExpectCode([&] { list.AddTable(5, "UCENICI", 6, 7, 8); }, QVNErrTableExists,
             "Cannot create table. Table 'UCENICI' already exists");
  int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
  ExpectCode([&] { list.OpenTable("Nema", id, meta, mostUpdated, locks); }, QVNErrOpenUnknownTable,
             "Table 'Nema' does not exist.");
  ExpectCode([&] { list.RemoveTable("Nema"); }, QVNErrRemoveUnknownTable, "Table 'Nema' does not exist.");
  ExpectCode([&] { list.RenameTable("Nema", "Ima"); }, QVNErrRenameUnknownTable,
             "Table 'Nema' does not exist.");
  // The refused second OpenFile leaves the loaded item in place.
  ExpectCode([&] { list.OpenFile(FListPage); }, QVNErrTableListOpened, "Table list file already opened.");
  EXPECT_EQ(list.Items().size(), 1u);

  TQVNTableListFile closed(pm);
  ExpectCode([&] { closed.Load(); }, QVNErrTableListClosed);
}

TEST_F(TTableListTest, GetTablesListSeesWhatAnotherHandleSavedMeanwhile) {
  TQVNTableListFile first(pm), second(pm);
  Open(first);
  Open(second);
  first.AddTable(1, "A", 2, 3, 4);
  SaveAndApply(first);
  // The other handle's list in memory is the one it loaded ...
  EXPECT_FALSE(second.TableExists("A"));
  // ... until it lists the tables, which reads the file again.
  EXPECT_EQ(Names(second), std::vector<std::string>{"A"});
  EXPECT_TRUE(second.TableExists("A"));
}

TEST_F(TTableListTest, NamesAreCutTo255BytesNeverInsideACharacter) {
  TQVNTableListFile list(pm);
  Open(list);
  const std::string longest(255, 'x');
  // "č" is two bytes in UTF-8, so 254 + 2 = 256. A cut at 255 would fall inside it, so the whole
  // character is dropped and 254 bytes remain.
  const std::string split = std::string(254, 'y') + "č";  // 256 bytes: the last character would be split
  list.AddTable(1, longest + "tail", 2, 3, 4);
  list.AddTable(2, split, 5, 6, 7);
  SaveAndApply(list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{longest, std::string(254, 'y')}));
  // The cut form is what a later name is compared with.
  ExpectCode([&] { list.AddTable(3, longest + "other", 8, 9, 10); }, QVNErrTableExists);
}

TEST_F(TTableListTest, AStreamThatIsNotAWholeNumberOfItemsIsDamage) {
  TQVNInternalDBTransactedAccessFile raw(pm, ptTableList);
  raw.OpenFile(FListPage);
  // None of 1, 271, 273 or 549 is a whole multiple of the 272-byte item.
  for (size_t size : {size_t{1}, size_t{271}, size_t{273}, size_t{2 * 272 + 5}}) {
    // The raw transacted file replaces the list's whole stream with bytes of value 3.
    raw.WriteFile(QVNSystemSessionID, std::vector<uint8_t>(size, 3), acaNone, 0);
    pm.ApplyChanges(QVNSystemSessionID);
    TQVNTableListFile list(pm);
    list.OpenFile(FListPage);
    ExpectCode([&] { list.Load(); }, QVNErrTableListSize);
  }
  // A whole item of any bytes is read within its bounds.
  raw.WriteFile(QVNSystemSessionID, std::vector<uint8_t>(272, 0xFF), acaNone, 0);
  pm.ApplyChanges(QVNSystemSessionID);
  TQVNTableListFile list(pm);
  Open(list);
  ASSERT_EQ(list.Items().size(), 1u);
  // Even an item filled with 0xFF yields a name of at most 255 bytes.
  EXPECT_EQ(list.Items()[0].TableName, std::string(255, '\xFF'));
}

}  // namespace
}  // namespace qvn
