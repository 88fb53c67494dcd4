// `qvn info FILE --tables`: each table's records, indexes and pages, and the
// pages of all tables together with the database's own adding up to the
// pages in use, before and after rows and BLOBs are deleted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/file/lock_type.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_test_session.h"
#include "tools/qvn/info_command.h"

namespace qvn {
namespace {

using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TDiskTestTable;
using test::TTestBytes;
using test::TTestRow;

std::string TestPath(const std::string& Name) {
  return std::string(QVN_TEST_TMP_DIR) + "/info_tables_" + Name;
}

// The pages of a new database that belong to no table: the first PFS and
// EAM pages, the system directory, the active-sessions file and the table list.
constexpr int64_t kDatabasePages = 5;

// The lines of one table's block ("records" -> "12"; an index line keyed
// "index NAME"), and the totals.
struct TTablesReport {
  std::map<std::string, std::map<std::string, std::string>> Tables;
  std::vector<std::string> Order;
  std::map<std::string, std::string> Totals;
};

TTablesReport ParseReport(const std::string& Text) {
  TTablesReport report;
  std::istringstream in(Text);
  std::string line, table;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (key == "table") {
      table = value;
      report.Order.push_back(value);
    } else if (key == "  index") {
      report.Tables[table]["index " + value.substr(0, value.find(' '))] = value.substr(value.find(' ') + 1);
    } else if (key.starts_with("  ")) {
      report.Tables[table][key.substr(2)] = value;
    } else if (key == "table_pages" || key == "pages_in_use" || key == "total_page_count") {
      report.Totals[key] = value;
    }
  }
  return report;
}

TTablesReport RunInfo(const std::string& Path) {
  std::ostringstream out, err;
  const int code = QVNInfoCommand({Path, "--tables"}, out, err);
  EXPECT_EQ(code, 0) << err.str();
  return ParseReport(out.str());
}

TTestBytes Bytes(size_t Size, int Seed) {
  TTestBytes b(Size);
  for (size_t i = 0; i < Size; ++i)
    b[i] = static_cast<uint8_t>((i * 131 + static_cast<size_t>(Seed) * 17) ^ (i >> 7));
  return b;
}

class InfoTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = TestPath("db.qvn");
    Database = std::make_unique<TDiskTestDatabase>(Path);
    Database->Data().ConnectSession(Session);
    TDiskTestTable a(Database->Data(), Session, "PUPILS");
    a.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"PHOTO", bftBlob, 0}},
             {{"PK_PUPILS", {"ID"}, true}, {"BY_NAME", {"NAME"}}});
    a.Open();
    for (int64_t id = 0; id < kRows; ++id) {
      TTestRow row{id, "pupil " + std::to_string(id)};
      // Every tenth row a value larger than a page, every third a small one.
      if (id % 10 == 0)
        row.push_back(Bytes(9000 + static_cast<size_t>(id), static_cast<int>(id)));
      else if (id % 3 == 0)
        row.push_back(Bytes(200, static_cast<int>(id)));
      ASSERT_TRUE(a.Insert(row));
      if (id % 3 == 0 || id % 10 == 0) ++BlobRows;
      RecordPageNos.insert(a.Cursor.FCurrentRecordID.PageNo);
    }
    a.Close();
    {
      TDiskTestTable b(Database->Data(), Session, "EMPTY");
      b.Create({{"X", bftSignedInt32, 0}});
    }
    // The tool connects on its own: this process lets go of the file first.
    Database->Data().DisconnectSession(Session);
  }
  void TearDown() override {
    Database.reset();
    std::filesystem::remove(Path);
  }

  static constexpr int64_t kRows = 400;
  std::string Path;
  std::unique_ptr<TDiskTestDatabase> Database;
  TDiskTestSession Session;
  std::set<int32_t> RecordPageNos;
  int64_t BlobRows = 0;
};

TEST_F(InfoTablesTest, ShowsEachTablesRecordsIndexesAndPages) {
  const TTablesReport report = RunInfo(Path);
  ASSERT_EQ(report.Order, (std::vector<std::string>{"PUPILS", "EMPTY"}));

  auto pupils = report.Tables.at("PUPILS");
  EXPECT_EQ(pupils["records"], std::to_string(kRows));
  EXPECT_TRUE(pupils["index PK_PUPILS"].starts_with("(ID) primary unique, pages: "))
      << pupils["index PK_PUPILS"];
  EXPECT_TRUE(pupils["index BY_NAME"].starts_with("(NAME), pages: ")) << pupils["index BY_NAME"];
  // 400 keys do not fit one 4096-byte page of names: the name index has levels.
  EXPECT_GT(std::stoll(pupils["index_pages"]), 2);
  EXPECT_EQ(pupils["record_pages"], std::to_string(RecordPageNos.size()));
  EXPECT_EQ(pupils["record_page_index_pages"], "1");
  // Each large value takes at least three pages (9000 bytes and more).
  EXPECT_GE(std::stoll(pupils["blob_pages"]), 3 * (kRows / 10));
  EXPECT_EQ(pupils["blob_page_index_pages"], "1");
  EXPECT_EQ(pupils["metadata_pages"], "1");
  EXPECT_EQ(pupils["most_updated_pages"], "1");
  // 12 bytes for each of 500 connection slots after the 10-byte file header.
  EXPECT_EQ(pupils["locks_pages"], "2");

  auto empty = report.Tables.at("EMPTY");
  EXPECT_EQ(empty["records"], "0");
  EXPECT_EQ(empty["record_pages"], "0");
  EXPECT_EQ(empty["blob_pages"], "0");
  EXPECT_EQ(empty["index_pages"], "0");
  EXPECT_EQ(empty["total_pages"], std::to_string(1 + 1 + 2 + std::stoll(empty["record_page_index_pages"])));

  EXPECT_EQ(std::stoll(report.Totals.at("pages_in_use")),
            std::stoll(report.Totals.at("table_pages")) + kDatabasePages);
}

TEST_F(InfoTablesTest, DeletedRowsAndBlobsLeaveThePagesInUseAccountedFor) {
  const TTablesReport before = RunInfo(Path);
  Database->Data().ConnectSession(Session);
  {
    TDiskTestTable a(Database->Data(), Session, "PUPILS");
    a.Open();
    for (int64_t id = 0; id < kRows; id += 2) ASSERT_TRUE(a.Delete(id));
  }
  Database->Data().DisconnectSession(Session);
  const TTablesReport after = RunInfo(Path);
  EXPECT_EQ(after.Tables.at("PUPILS").at("records"), std::to_string(kRows / 2));
  EXPECT_LT(std::stoll(after.Tables.at("PUPILS").at("blob_pages")),
            std::stoll(before.Tables.at("PUPILS").at("blob_pages")));
  EXPECT_EQ(std::stoll(after.Totals.at("pages_in_use")),
            std::stoll(after.Totals.at("table_pages")) + kDatabasePages);
}

TEST(InfoTables, AnEncryptedDatabaseIsCountedWithItsPassword) {
  const std::string path = TestPath("encrypted.qvn");
  {
    TQVNDiskDatabaseSettings settings;
    settings.Password = TQVNPassword{"secret", craBlowfish};
    TDiskTestDatabase db(path, settings);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    {
      TDiskTestTable t(db.Data(), session, "T");
      t.Create({{"ID", bftSignedInt32, 0}, {"DATA", bftBlob, 0}}, {{"PK_T", {"ID"}, true}});
      t.Open();
      for (int64_t id = 0; id < 20; ++id) ASSERT_TRUE(t.Insert({id, Bytes(id % 2 ? 100 : 5000, 1)}));
    }
    db.Data().DisconnectSession(session);
  }
  std::ostringstream out, err;
  ASSERT_EQ(QVNInfoCommand({path, "--password", "secret", "--tables"}, out, err), 0) << err.str();
  const TTablesReport report = ParseReport(out.str());
  EXPECT_EQ(report.Tables.at("T").at("records"), "20");
  // Ten values of 5000 bytes: a chain of two pages each.
  EXPECT_GE(std::stoll(report.Tables.at("T").at("blob_pages")), 20);
  EXPECT_EQ(std::stoll(report.Totals.at("pages_in_use")),
            std::stoll(report.Totals.at("table_pages")) + kDatabasePages);

  std::ostringstream wrongOut, wrongErr;
  EXPECT_EQ(QVNInfoCommand({path, "--password", "wrong", "--tables"}, wrongOut, wrongErr), 1);
  EXPECT_NE(wrongErr.str().find("incorrect password"), std::string::npos) << wrongErr.str();
  std::filesystem::remove(path);
}

// Inserts rows (one small or large BLOB each) in transactions of kBatch
// until the parent says "stop"; reports the rows committed after each commit.
constexpr int64_t kBatch = 3;

QVN_CHILD_TEST(InfoTablesChild, Writer) {
  TDiskTestDatabase db(test::ChildParameter("FILE"), {}, false);
  TDiskTestSession session(true);
  db.Data().ConnectSession(session);
  TDiskTestTable t(db.Data(), session, "T");
  t.Open();
  test::ReportToParent("ready");
  for (int64_t id = 0; !test::ParentSent("stop");) {
    session.Transaction = true;
    ASSERT_TRUE(t.Table().LockTable(session.ID, ltXIRW, 2250, 40, true));
    for (int64_t i = 0; i < kBatch; ++i, ++id) ASSERT_TRUE(t.Insert({id, Bytes(id % 4 ? 300 : 6000, 2)}));
    session.Transaction = false;
    db.Data().Commit(session.ID, false);
    test::ReportToParent("committed " + std::to_string(id));
  }
  t.Close();
  db.Data().DisconnectSession(session);
}

TEST(InfoTables, ATableAnotherProcessIsWritingIsCountedAtACommittedState) {
  const std::string path = TestPath("shared.qvn");
  {
    TDiskTestDatabase db(path);
    TDiskTestSession session;
    db.Data().ConnectSession(session);
    {
      TDiskTestTable t(db.Data(), session, "T");
      t.Create({{"ID", bftSignedInt32, 0}, {"DATA", bftBlob, 0}}, {{"PK_T", {"ID"}, true}});
    }
    db.Data().DisconnectSession(session);
  }
  test::TChildProcess writer("InfoTablesChild.Writer", {{"FILE", path}}, TestPath("writer.log"));
  ASSERT_TRUE(writer.WaitForLine("ready")) << writer.Log();
  int64_t committed = 0;
  auto readReports = [&] {
    while (std::optional<std::string> line = writer.NextLine(0))
      test::ParseReport(*line, "committed", committed);
  };
  for (int run = 0; run < 5; ++run) {
    readReports();
    const int64_t before = committed;
    std::ostringstream out, err;
    ASSERT_EQ(QVNInfoCommand({path, "--tables"}, out, err), 0) << err.str();
    readReports();
    // What was committed before the census began is there; a commit not
    // reported yet may be there too; nothing half of one.
    const int64_t records = std::stoll(ParseReport(out.str()).Tables.at("T").at("records"));
    EXPECT_GE(records, before);
    EXPECT_LE(records, committed + kBatch);
    EXPECT_EQ(records % kBatch, 0) << "a transaction counted in part";
  }
  writer.Send("stop");
  EXPECT_TRUE(writer.Wait()) << writer.Log();
  EXPECT_GT(committed, 0);
  std::filesystem::remove(path);
}

TEST(InfoTables, AFileThatIsNotADatabaseFailsWithTheEnginesMessage) {
  const std::string path = TestPath("not_a_database.bin");
  {
    std::ofstream out(path);
    out << std::string(5000, 'x');
  }
  std::ostringstream out, err;
  EXPECT_EQ(QVNInfoCommand({path, "--tables"}, out, err), 1);
  EXPECT_FALSE(err.str().empty());
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qvn
