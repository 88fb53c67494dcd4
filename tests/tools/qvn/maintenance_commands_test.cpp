// `qvn compact`, `qvn repair` and `qvn rekey`: each keeps every row and
// index, reports failures as "Error: ..." with exit 1, and `qvn repair` of a
// file with a damaged record page keeps every row of the other pages and
// prints what it left out.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/little_endian.h"
#include "tests/support/file_bytes.h"
#include "tools/qvn/check_command.h"
#include "tools/qvn/compact_command.h"
#include "tools/qvn/info_command.h"
#include "tools/qvn/rekey_command.h"
#include "tools/qvn/repair_command.h"
#include "tools/qvn/sql_shell_command.h"

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int Code;
  std::string Out;
  std::string Err;
};

using TCommand = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

// Runs a command in process with string streams, so its output can be compared without starting a
// child program.
TRun RunCommand(TCommand Command, const std::vector<std::string>& Args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = Command(Args, out, err);
  return {code, out.str(), err.str()};
}

TRun Sql(const std::string& File, const std::string& Text, const std::string& Password = "") {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> args{File, "-c", Text};
  // --password is passed only when a password is given, so plain files are opened without one.
  if (!Password.empty()) args.insert(args.end(), {"--password", Password});
  const int code = QVNSqlCommand(args, in, out, err);
  return {code, out.str(), err.str()};
}

constexpr int kRows = 400;

class MaintenanceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(QVN_TEST_TMP_DIR) / "qvn_maintenance";
    fs::create_directories(dir);
  }

  std::string Filled(const std::string& Name) {
    const std::string file = (dir / Name).string();
    // A file or .tmp left by an earlier run is removed, so every test starts from a new database.
    fs::remove(file);
    fs::remove(file + ".tmp");
    // Each row holds id i, the text "row i" and the same BLOB literal, and the index byS covers s;
    // this is what the index queries in Contents rely on.
    std::string script = "create table a (id integer, s varchar(30), b blob); create index byS on a (s);";
    for (int i = 1; i <= kRows; ++i)
      script += "insert into a values (" + std::to_string(i) + ", 'row " + std::to_string(i) +
                "', MIMETOBIN('QUFBQUFB'));";
    EXPECT_EQ(Sql(file, script).Code, 0);
    return file;
  }

  // What the rows and the index answer.
  std::string Contents(const std::string& File, const std::string& Password = "") {
    // The first query gives "count|sum|count(b)"; for 400 rows the sum of ids 1..400 is 400*401/2
    // = 80200.
    const TRun run = Sql(File,
                         "select count(*), sum(id), count(b) from a; select id from a where s = 'row 7';"
                         "select count(*) from a where s >= 'row 3'",
                         Password);
    EXPECT_EQ(run.Code, 0) << run.Err;
    return run.Out;
  }

  // What `qvn check` says of every page, index and BLOB of the file.
  void ExpectSound(const std::string& File, const std::string& Password = "") {
    std::vector<std::string> args{File};
    if (!Password.empty()) args.insert(args.end(), {"--password", Password});
    const TRun run = RunCommand(QVNCheckCommand, args);
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
  }

  fs::path dir;
};

// One file goes through a plain compact, a compact with new geometry, two rekeys, decryption and a
// repair, and its query answers must match the first ones each time.
TEST_F(MaintenanceCommandsTest, CompactRekeyAndRepairKeepTheRows) {
  const std::string file = Filled("keep.qvn");
  const std::string before = Contents(file);
  EXPECT_EQ(before.substr(0, before.find('\n')), "400|80200|400");

  TRun run = RunCommand(QVNCompactCommand, {file});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("compacted " + file + ": ", 0), 0u) << run.Out;
  EXPECT_EQ(run.Err, "");  // no progress line off a terminal
  EXPECT_EQ(Contents(file), before);
  ExpectSound(file);

  // The new page size and extent size are checked through info; --max-connections is only accepted
  // here.
  run = RunCommand(QVNCompactCommand,
                   {file, "--page-size", "8192", "--extent-pages", "4", "--max-connections", "9"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  run = RunCommand(QVNInfoCommand, {file});
  EXPECT_NE(run.Out.find("page_size: 8192\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("page_count_in_extent: 4\n"), std::string::npos) << run.Out;
  EXPECT_EQ(Contents(file), before);
  ExpectSound(file);

  for (const char* cipher : {"twofish_256", "des_triple"}) {
    SCOPED_TRACE(cipher);
    // The first pass opens the plain file with an empty password; the second opens it with
    // "twofish_256", which the first pass set as the new password. Each cipher name is also used
    // as its own password.
    run = RunCommand(QVNRekeyCommand,
                     {file, "--password", cipher == std::string("twofish_256") ? "" : "twofish_256",
                      "--new-password", cipher, "--cipher", cipher});
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "rekeyed " + file + ": " + cipher + "\n");
    EXPECT_EQ(Contents(file, cipher), before);
    ExpectSound(file, cipher);
    // After a rekey, a wrong password makes the SQL command exit 1.
    EXPECT_EQ(Sql(file, "select count(*) from a", "wrong").Code, 1);
  }
  // An empty new password gives a file that is no longer encrypted, reported as "not encrypted".
  run = RunCommand(QVNRekeyCommand, {file, "--password", "des_triple", "--new-password", ""});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "rekeyed " + file + ": not encrypted\n");
  EXPECT_EQ(Contents(file), before);
  ExpectSound(file);

  run = RunCommand(QVNRepairCommand, {file});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(Contents(file), before);
  ExpectSound(file);
  // Repair must leave no .tmp file behind.
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST_F(MaintenanceCommandsTest, FailuresAndBadUsage) {
  const std::string missing = (dir / "missing.qvn").string();
  fs::remove(missing);
  struct Case {
    TCommand Command;
    std::vector<std::string> Args;
    int Code;
  };
  const std::string file = Filled("usage.qvn");
  // The last two rekey cases depend on their order: the first one opens the plain file with any
  // password and sets "x", so the second one's "wrong" no longer matches. Contents below therefore
  // needs "x".
  const Case cases[] = {
      {QVNCompactCommand, {}, 2},
      {QVNCompactCommand, {file, "--page-size", "big"}, 2},
      {QVNCompactCommand, {missing}, 1},
      {QVNCompactCommand, {file, "--max-connections", "0"}, 1},
      {QVNRepairCommand, {}, 2},
      {QVNRepairCommand, {missing}, 1},
      {QVNRekeyCommand, {file}, 2},
      {QVNRekeyCommand, {file, "--new-password", "x", "--cipher", "rot13"}, 2},
      {QVNRekeyCommand, {file, "--password", "wrong", "--new-password", "x"}, 0},  // a plain file takes any
      {QVNRekeyCommand, {file, "--password", "wrong", "--new-password", "y"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const TRun run = RunCommand(c.Command, c.Args);
    EXPECT_EQ(run.Code, c.Code) << run.Err;
    // Only runtime failures, with code 1, must print a message that begins with "Error: "; usage
    // errors exit 2.
    if (c.Code == 1) {
      EXPECT_EQ(run.Err.rfind("Error: ", 0), 0u) << run.Err;
    }
  }
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  // The first 14 characters are "400|80200|400" and its newline, so every row and BLOB survived
  // the failed rekeys.
  EXPECT_EQ(Contents(file, "x").substr(0, 14), "400|80200|400\n");
}

// Page-type values that DamagePage compares against the 16-bit field at byte 8 of each page.
constexpr int16_t kRecordPage = 10;
constexpr int16_t kBlobPage = 11;

// Sets the type of the N-th page (from 0) of type Type to one no page has.
void DamagePage(const std::string& File, int16_t Type, int N) {
  std::ostringstream out, err;
  ASSERT_EQ(QVNInfoCommand({File}, out, err), 0);
  const std::string info = out.str();
  // The value is read with stoll from just after "Key: ", so parsing stops at the newline that
  // ends it.
  const auto field = [&](const std::string& Key) {
    const size_t at = info.find(Key + ": ");
    return std::stoll(info.substr(at + Key.size() + 2));
  };
  const int64_t first = field("first_page_offset");
  const int64_t pageSize = field("page_size");
  std::vector<uint8_t> bytes = ReadFileBytes(File);
  // Only whole pages from first_page_offset onward are scanned; a partial tail is skipped.
  for (int64_t at = first; at + pageSize <= static_cast<int64_t>(bytes.size()); at += pageSize) {
    // N is decremented only on pages of the wanted type, so with N = 1 the first match is skipped
    // and the second one is damaged.
    if (GetLEInt16(bytes, static_cast<size_t>(at + 8)) != Type || N-- > 0) continue;
    PutLEInt16(bytes, static_cast<size_t>(at + 8), 0x5A5A);
    WriteFileBytes(File, bytes);
    return;
  }
  FAIL() << "no such page";
}

TEST_F(MaintenanceCommandsTest, RepairOfADamagedRecordPageKeepsTheOtherPages) {
#ifndef QVN_TOOL_EXE
  // The test needs the built tool, because it runs repair as a separate program and reads its
  // combined output.
  GTEST_SKIP() << "the qvn tool is not built";
#else
  const std::string file = Filled("damaged.qvn");
  // The second record page is damaged, so rows on the first page stay readable.
  DamagePage(file, kRecordPage, 1);
  const std::string out = (dir / "repair.out").string();
  // The paths are quoted and stderr joins stdout in one file, so the "left out" message is found
  // wherever it is printed.
  const std::string command =
      "'" + std::string(QVN_TOOL_EXE) + "' repair '" + file + "' > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("records could not be read and were left out"), std::string::npos) << log.str();

  // The first page's rows and the last pages' rows are all there; the index
  // agrees with the rows; a second repair finds nothing wrong.
  const TRun counts = Sql(file,
                          "select count(*) from a; select count(*) from a where id <= 40 or id > 300;"
                          "select count(*) from a where s = 'row 7' or s = 'row 399'");
  ASSERT_EQ(counts.Code, 0) << counts.Err;
  std::istringstream lines(counts.Out);
  int kept = 0, ends = 0, indexed = 0;
  lines >> kept >> ends >> indexed;
  // Some rows but not all must be lost, since only one record page was damaged.
  EXPECT_GT(kept, kRows / 2);
  EXPECT_LT(kept, kRows);
  // Ids 1..40 give 40 rows and ids 301..400 give 100 rows, 140 in all, so these rows must all
  // survive.
  EXPECT_EQ(ends, 140);
  // Both index lookups must find their row, so the index was rebuilt to match the kept rows.
  EXPECT_EQ(indexed, 2);
  // A second repair prints nothing, so the first one left no damage behind.
  const TRun again = RunCommand(QVNRepairCommand, {file});
  EXPECT_EQ(again.Code, 0);
  EXPECT_EQ(again.Out, "");
#endif
}

TEST_F(MaintenanceCommandsTest, RepairOfADamagedBlobPageKeepsEveryRow) {
  const std::string file = Filled("damaged_blob.qvn");
  // The first BLOB page is damaged; rows stay, but the BLOBs stored on that page turn into nulls.
  DamagePage(file, kBlobPage, 0);
  const TRun run = RunCommand(QVNRepairCommand, {file});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_NE(run.Out.find("field 'b' was copied with Null value"), std::string::npos) << run.Out;
  const TRun counts =
      Sql(file, "select count(*), sum(id), count(b) from a; select id from a where s = 'row 7'");
  ASSERT_EQ(counts.Code, 0) << counts.Err;
  std::istringstream lines(counts.Out);
  std::string totals;
  int seven = 0;
  // The first line "400|80200|N" is read as a single token, and the id that matches 'row 7' comes
  // next.
  lines >> totals >> seven;
  // The first 10 characters, "400|80200|", show that every row is still there; the rest is
  // count(b), which must now be under 400.
  EXPECT_EQ(totals.substr(0, 10), "400|80200|");
  EXPECT_LT(std::stoi(totals.substr(10)), kRows);
  EXPECT_EQ(seven, 7);
  // After the first repair, a second one reports nothing left out.
  EXPECT_EQ(RunCommand(QVNRepairCommand, {file}).Out, "");
}

}  // namespace
}  // namespace qvn::test
