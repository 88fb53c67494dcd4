// `qvn check`: a sound database with several tables, indexes and BLOBs,
// after inserts, updates and deletes, passes; a byte changed on purpose in a
// record page, an index page, a page index, a BLOB page or a free-space page
// is reported with its page number and the tool exits 1. Each damage is made
// twice: as it is (the page's checksum finds it) and on a page whose
// checksum is switched off as an older writer leaves it, so that the
// structural checks behind the checksum are shown to find it too. Then
// `qvn repair` gives a file that passes, with every row kept that did not
// lie on the damaged page.
//
// The tool runs as a process, as a user runs it; the pages to damage are
// found through the checker's own map of the file.

#include "tools/qvn/check_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/engines/database_checker.h"
#include "engine/storage/file/database_format.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using test::TDiskTestDatabase;
using test::TDiskTestSession;
using test::TDiskTestTable;
using test::TTestBytes;
using test::TTestRow;

const fs::path kDir = fs::path(QVN_TEST_TMP_DIR) / "check_command";

struct TToolRun {
  int ExitCode = -1;
  std::string Output;
};

std::string ReadText(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `qvn ARGS` as a process; its standard output and error together.
TToolRun RunTool(const std::string& Args) {
#ifndef QVN_TOOL_EXE
  return {};
#else
  const fs::path out = kDir / "tool.out";
  const std::string command =
      "'" + std::string(QVN_TOOL_EXE) + "' " + Args + " > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  TToolRun run;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Output = ReadText(out);
  return run;
#endif
}

TTestBytes Bytes(size_t Size, int64_t Seed) {
  TTestBytes b(Size);
  for (size_t i = 0; i < Size; ++i)
    b[i] = static_cast<uint8_t>((i * 131 + static_cast<size_t>(Seed) * 17) ^ (i >> 7) ^ (i * i >> 3));
  return b;
}

// Whether Text names page PageNo ("page 12", "Page 12", not "page 123").
bool NamesPage(const std::string& Text, int32_t PageNo) {
  std::string lower = Text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string name = "page " + std::to_string(PageNo);
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (end == lower.size() || !std::isdigit(static_cast<unsigned char>(lower[end]))) return true;
  }
  return false;
}

// Rows by their key (column 0).
std::map<int64_t, TTestRow> RowsByKey(const std::vector<TTestRow>& Rows) {
  std::map<int64_t, TTestRow> byKey;
  for (const TTestRow& row : Rows) byKey[std::get<int64_t>(row[0])] = row;
  return byKey;
}

// Where each row of a table lies: its record page and the pages of its BLOB.
struct TRowPlace {
  int32_t RecordPage = -1;
  std::set<int32_t> BlobPages;
};

// The database every case starts from, made once: three tables with
// indexes, small and large BLOBs, then updates and deletes so that pages were
// freed and taken again.
class CheckCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kDir);
    SoundPath = (kDir / "sound.qvn").string();
    TDiskTestDatabase database(SoundPath);
    TDiskTestSession session;
    database.Data().ConnectSession(session);
    {
      TDiskTestTable pupils(database.Data(), session, "PUPILS");
      pupils.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 30}, {"PHOTO", bftBlob, 0}},
                    {{"PK_PUPILS", {"ID"}, true}, {"BY_NAME", {"NAME"}}});
      pupils.Open();
      for (int64_t id = 0; id < kPupils; ++id) {
        TTestRow row{id, "pupil " + std::to_string(id)};
        // Every tenth row a value larger than a page, every third a small one.
        if (id % 10 == 0)
          row.push_back(Bytes(9000 + static_cast<size_t>(id), id));
        else if (id % 3 == 0)
          row.push_back(Bytes(200 + static_cast<size_t>(id), id));
        ASSERT_TRUE(pupils.Insert(row));
      }
      for (int64_t id = 3; id < kPupils; id += 7) ASSERT_TRUE(pupils.Delete(id));
      // The helper's update writes the row afresh and forgets a stored BLOB's
      // location (which would leak it): only rows without a BLOB get one.
      for (int64_t id = 1; id < kPupils; id += 11)
        if (id % 7 != 3 && id % 3 != 0 && id % 10 != 0) {
          ASSERT_TRUE(pupils.Update(id, {id, "renamed " + std::to_string(id), Bytes(300, id + 1)}));
        }
      pupils.Close();
    }
    {
      TDiskTestTable notes(database.Data(), session, "NOTES");
      notes.Create({{"ID", bftSignedInt32, 0}, {"TEXT", bftVarchar, 100}}, {{"PK_NOTES", {"ID"}, true}});
      notes.Open();
      for (int64_t id = 0; id < 200; ++id) ASSERT_TRUE(notes.Insert({id, std::string(60, 'a' + id % 26)}));
      for (int64_t id = 0; id < 200; id += 2) ASSERT_TRUE(notes.Delete(id));
      notes.Close();
    }
    {
      TDiskTestTable empty(database.Data(), session, "EMPTY");
      empty.Create({{"X", bftSignedInt32, 0}});
    }
    database.Data().DisconnectSession(session);
  }

  // The rows of a table, read in process (the file must not be in use).
  static std::vector<TTestRow> ReadRows(const std::string& Path, const std::string& Table) {
    TDiskTestDatabase database(Path, {}, false);
    TDiskTestSession session;
    database.Data().ConnectSession(session);
    std::vector<TTestRow> rows;
    {
      TDiskTestTable table(database.Data(), session, Table);
      table.Open();
      rows = table.Scan();
      table.Close();
    }
    database.Data().DisconnectSession(session);
    return rows;
  }

  // Each row's record page and BLOB page (by key), from the sound file.
  static std::map<int64_t, TRowPlace> RowPlaces(const std::string& Table) {
    TDiskTestDatabase database(SoundPath, {}, false);
    TDiskTestSession session;
    database.Data().ConnectSession(session);
    std::map<int64_t, TRowPlace> places;
    {
      TDiskTestTable table(database.Data(), session, Table);
      table.Open();
      table.Cursor.SetFirstPosition();
      const bool hasBlob = table.FieldCount() > 2 && IsBlobBaseType(table.Field(2).BaseFieldType());
      while (table.Table().GetRecordBuffer(table.Cursor, grmNext) == grrOK) {
        int32_t id = 0;
        std::memcpy(&id, table.Cursor.FCurrentRecordBuffer + table.Field(0).MemoryOffset(), 4);
        TRowPlace& place = places[id];
        place.RecordPage = table.Cursor.FCurrentRecordID.PageNo;
        if (!hasBlob || IsFieldNull(table.Cursor.FCurrentRecordBuffer, 2)) continue;
        const TQVNPageItemID blob =
            ReadBlobLocation(table.Cursor.FCurrentRecordBuffer + table.Field(2).MemoryOffset());
        place.BlobPages.insert(blob.PageNo);
      }
      table.Close();
    }
    database.Data().DisconnectSession(session);
    return places;
  }

  static constexpr int64_t kPupils = 400;
  static std::string SoundPath;
};

std::string CheckCommandTest::SoundPath;

TEST_F(CheckCommandTest, SoundDatabasePasses) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#endif
  const TToolRun run = RunTool("check '" + SoundPath + "'");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("no problems found (3 tables, "), std::string::npos) << run.Output;

  // Every page in use was claimed by exactly one structure; the tables'
  // pages were all found.
  const TQVNCheckReport report = TQVNDatabaseChecker(SoundPath, {}).Run();
  EXPECT_TRUE(report.Clean());
  EXPECT_EQ(report.Records, kPupils - (kPupils - 3 + 6) / 7 + 100);
  EXPECT_EQ(report.Indexes, 3);
  for (TQVNCheckPageRole role : {cprRecord, cprRecordPageIndex, cprBlob, cprBlobPageIndex, cprIndex})
    EXPECT_FALSE(report.PagesOf(role, "PUPILS").empty()) << role;
  EXPECT_TRUE(report.PagesOf(cprRecord, "EMPTY").empty());
}

TEST_F(CheckCommandTest, BadUsageAndMissingFile) {
  std::ostringstream out, err;
  EXPECT_EQ(QVNCheckCommand({}, out, err), 2);
  EXPECT_EQ(QVNCheckCommand({"a.qvn", "--bogus"}, out, err), 2);
  const int code = QVNCheckCommand({(kDir / "missing.qvn").string()}, out, err);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.str().find("cannot be opened"), std::string::npos) << out.str();
}

// One damage: which page (the first or last of a role's pages), which data
// byte of it is changed, and whether the page's checksum is switched off.
struct TDamage {
  std::string Name;
  TQVNCheckPageRole Role;
  std::string Table;
  std::string Owner;  // index name, when the role needs one
  bool LastPage;
  int32_t DataOffset;
  bool WithoutChecksum;
};

std::string PrintDamage(const ::testing::TestParamInfo<TDamage>& Info) { return Info.param.Name; }

class CheckDamageTest : public CheckCommandTest, public ::testing::WithParamInterface<TDamage> {
 protected:
  // A copy of the sound file with the damage made; answers the page.
  int32_t MakeDamagedCopy(const std::string& Path) {
    const TDamage& damage = GetParam();
    const TQVNCheckReport report = TQVNDatabaseChecker(SoundPath, {}).Run();
    const std::vector<int32_t> pages = report.PagesOf(damage.Role, damage.Table, damage.Owner);
    EXPECT_FALSE(pages.empty());
    if (pages.empty()) return -1;
    const int32_t pageNo = damage.LastPage ? pages.back() : pages.front();
    std::vector<uint8_t> bytes = test::ReadFileBytes(SoundPath);
    const int64_t page = TQVNPrologueLayout::Standard(0).OffsetToFirstPage + int64_t{pageNo} * 4096;
    bytes[static_cast<size_t>(page + QVNPageHeaderSize + damage.DataOffset)] ^= 0x5A;
    if (damage.WithoutChecksum) bytes[static_cast<size_t>(page + QVNPageCRCTypeOffset)] = QVNPageCRCTypeNone;
    test::WriteFileBytes(Path, bytes);
    return pageNo;
  }
};

TEST_P(CheckDamageTest, DamageIsReportedWithItsPage) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#endif
  const std::string path = (kDir / (GetParam().Name + ".qvn")).string();
  const int32_t pageNo = MakeDamagedCopy(path);
  ASSERT_GE(pageNo, 0);
  const TToolRun run = RunTool("check '" + path + "'");
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  EXPECT_NE(run.Output.find("problem"), std::string::npos) << run.Output;
  EXPECT_TRUE(NamesPage(run.Output, pageNo)) << "page " << pageNo << ":\n" << run.Output;
}

TEST_P(CheckDamageTest, RepairGivesASoundFileKeepingUndamagedRows) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#endif
  const std::string path = (kDir / (GetParam().Name + "_repaired.qvn")).string();
  const int32_t pageNo = MakeDamagedCopy(path);
  ASSERT_GE(pageNo, 0);
  const TToolRun repair = RunTool("repair '" + path + "'");
  ASSERT_EQ(repair.ExitCode, 0) << repair.Output;
  const TToolRun check = RunTool("check '" + path + "'");
  EXPECT_EQ(check.ExitCode, 0) << check.Output;

  // Every row that lay wholly off the damaged page is there, unchanged.
  for (const std::string table : {"PUPILS", "NOTES"}) {
    const std::map<int64_t, TRowPlace> places = RowPlaces(table);
    const std::map<int64_t, TTestRow> before = RowsByKey(ReadRows(SoundPath, table));
    const std::map<int64_t, TTestRow> after = RowsByKey(ReadRows(path, table));
    int64_t kept = 0;
    for (const auto& [id, row] : before) {
      const TRowPlace& place = places.at(id);
      if (place.RecordPage == pageNo || place.BlobPages.count(pageNo) != 0) continue;
      auto it = after.find(id);
      ASSERT_NE(it, after.end()) << table << " row " << id << " is lost";
      EXPECT_EQ(it->second, row) << table << " row " << id << " changed";
      ++kept;
    }
    EXPECT_GT(kept, 0) << table;
  }
}

// Data offsets: a record page's slot bitmap starts at 0; an index page's
// first entry at 18 (its key's first value byte at 19); a page index entry's
// count at 22; the first BLOB page is the first page of row 0's large value
// (the first BLOB stored), whose stored bytes start at 32 and whose page
// list's length is at 28 (its bytes are stored plain, so only the page's
// checksum finds a change among them); a PFS page's bits for pages 0..7 at 0.
const TDamage kDamages[] = {
    {"RecordPage", cprRecord, "PUPILS", "", false, 0, false},
    {"RecordPageBitmap", cprRecord, "PUPILS", "", false, 0, true},
    {"RecordPageOfOtherTable", cprRecord, "NOTES", "", true, 0, true},
    {"IndexPage", cprIndex, "PUPILS", "BY_NAME", false, 19, false},
    {"IndexKey", cprIndex, "PUPILS", "BY_NAME", true, 19, true},
    {"PrimaryIndexKey", cprIndex, "PUPILS", "PK_PUPILS", true, 20, true},
    {"RecordPageIndex", cprRecordPageIndex, "PUPILS", "", false, 22, false},
    {"RecordPageIndexCount", cprRecordPageIndex, "PUPILS", "", false, 22, true},
    {"BlobPage", cprBlob, "PUPILS", "", false, 40, false},
    {"BlobChain", cprBlob, "PUPILS", "", false, 28, true},
    {"BlobPageIndexCount", cprBlobPageIndex, "PUPILS", "", false, 22, true},
    {"FreeSpacePage", cprFreeSpace, "", "", false, 0, false},
    {"FreeSpaceBits", cprFreeSpace, "", "", false, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Damages, CheckDamageTest, ::testing::ValuesIn(kDamages), PrintDamage);

}  // namespace
}  // namespace qvn
