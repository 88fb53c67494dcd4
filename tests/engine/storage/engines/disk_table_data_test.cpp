// Disk tables end to end in one process: tables created, filled, changed,
// closed and found again in the file; structure changes that give every
// page back; transactions and sessions kept apart; exclusive opens; the
// check a cursor makes before it changes a record; encryption; repair.

#include "engine/storage/engines/disk_table_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_record_manager.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TDiskTestTable;
using test::TTestBytes;
using test::TTestRow;

std::string TestFile(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/" + Name;
}

TTestRow Row(int64_t ID, const std::string& Name, int64_t Amount) { return {ID, Name, Amount}; }

const std::vector<test::TTestField> kFields = {
    {"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"AMOUNT", bftSignedInt32, 0}};
const std::vector<test::TTestIndex> kIndexes = {{"PK_T", {"ID"}, true}, {"BY_NAME", {"NAME"}}};

// A database file with one session connected (single-user unless asked).
class DiskTableTest : public ::testing::Test {
 protected:
  void Connect(bool MultiUser = false) {
    Session.WishMultiUser = MultiUser;
    Db->Data().ConnectSession(Session);
  }
  void SetUp() override {
    Db = std::make_unique<TDiskTestDatabase>(
        TestFile(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".qvn"));
  }
  void TearDown() override {
    Tables.clear();
    if (Session.ID >= 0) Db->Data().DisconnectSession(Session);
  }
  TDiskTestTable& Table(const std::string& Name, TDiskTestSession* Owner = nullptr) {
    Tables.push_back(std::make_unique<TDiskTestTable>(Db->Data(), Owner ? *Owner : Session, Name));
    return *Tables.back();
  }
  TQVNDiskPageManager& Pages() { return *Db->Data().DiskPageManager(); }
  // Pages in use: allocated minus free.
  int32_t UsedPages() {
    TQVNDatabaseFreeSpaceManager& space = Pages().FreeSpaceManager();
    const int32_t total = Pages().PageCount();
    int32_t used = 0;
    for (int32_t p = 0; p < total; ++p) used += !space.IsFreeSpacePage(p) && space.IsPageUsed(p);
    return used;
  }

  std::unique_ptr<TDiskTestDatabase> Db;
  TDiskTestSession Session;
  std::vector<std::unique_ptr<TDiskTestTable>> Tables;
};

TEST_F(DiskTableTest, RowsSurviveCloseAndReopenWithIndexesAndAutoIncrement) {
  Connect();
  {
    TDiskTestTable& t = Table("T");
    t.Create({{"ID", bftSignedInt32, 0, true}, {"NAME", bftVarchar, 30}, {"AMOUNT", bftSignedInt32, 0}},
             {{"PK_T", {"ID"}, true}, {"BY_NAME", {"NAME"}}});
    t.Open();
    for (const char* name : {"kilo", "alpha", "mike", "echo"})
      ASSERT_TRUE(t.Insert({{}, std::string(name), 5}));
    EXPECT_EQ(t.Table().LastAutoincValue(0, &Session), 4);
    t.Close();
  }
  // Everything comes back from the file: another database object, a new session.
  Db->Data().DisconnectSession(Session);
  Db->Reopen();
  Connect();
  TDiskTestTable& t = Table("t");  // names ignore case
  t.Open();
  EXPECT_EQ(t.Count(), 4);
  const std::vector<TTestRow> byName = t.Scan("BY_NAME");
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName[0], Row(2, "alpha", 5));
  EXPECT_EQ(byName[3], Row(3, "mike", 5));
  ASSERT_TRUE(t.Insert({{}, std::string("zulu"), 1}));
  EXPECT_EQ(t.Scan("PK_T").back(), Row(5, "zulu", 1));
}

}  // namespace
}  // namespace qvn
