/*
 * Tests the `info` command of the qvn tool, mostly by running the built tool through a shell and
 * reading its stdout, stderr and exit code. MakeDatabase builds a small three-page database with a
 * page manager and can shift it behind filler bytes. ParseLines turns "key: value" lines into a
 * map, so whole reports can be compared at once. The cases cover a shifted prologue, password
 * checks, engine error messages, agreement with the engine's repair flag, and usage exit codes.
 */
#include "tools/qvn/info_command.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"

namespace qvn {
namespace {

std::string TestPath(const std::string& Name) { return std::string(QVN_TEST_TMP_DIR) + "/info_" + Name; }

// A database with pages 0..2 typed PFS, EAM and system directory, optionally
// behind Prefix bytes of other content.
void MakeDatabase(const std::string& Path, size_t Prefix = 0, const TQVNPassword& Password = {}) {
  {
    // The page manager lives in its own block, so it is destroyed and the file closed before the
    // prefix step reopens and rewrites the file.
    TQVNDiskPageManager pm;
    // The page size 1024 and extent size 4 set here come back as page_size and
    // page_count_in_extent in the expected report.
    pm.CreateAndOpenDatabase(Path, Password, 1024, 4);
    // Three pages match total_page_count 3 and the three page headers written below.
    pm.ExtendFile(3);
    pm.DBHeader().LastUsedPageNo = 2;
    pm.DBHeader().State = 17;
    pm.WriteDBHeader();
    const uint16_t types[] = {ptPFS, ptEAM, ptFileSystemDirectory};
    for (int32_t page = 0; page < 3; ++page) {
      TQVNDiskPageHeader header;
      header.PageType = types[page];
      std::array<uint8_t, QVNPageHeaderSize> bytes{};
      EncodePageHeader(header, bytes);
      pm.WritePageRegion(bytes, page, 0);
    }
    // Two calls raise the object counter twice, which the report shows as last_object_id 2.
    pm.GetNextObjectID();
    pm.GetNextObjectID();
    pm.CloseDatabase();
  }
  if (Prefix == 0) return;
  // The whole database is read into memory first, because the truncating open below empties the
  // file.
  std::ifstream in(Path, std::ios::binary);
  std::vector<char> db((std::istreambuf_iterator<char>(in)), {});
  in.close();
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  // The database is rewritten after Prefix bytes of 'Z'; with Prefix 5000 the tool must report
  // base_offset 5000.
  out << std::string(Prefix, 'Z');
  out.write(db.data(), static_cast<std::streamsize>(db.size()));
}

struct TRun {
  int ExitCode;
  std::string Out;
  std::string Err;
};

// Runs the qvn tool as a separate program.
TRun RunTool(const std::string& Arguments) {
  std::string errPath = TestPath("stderr.txt");
  // popen captures only stdout, so stderr is redirected to a file and read back after the process
  // ends.
  std::string command = std::string(QVN_TOOL_EXE) + " " + Arguments + " 2>" + errPath;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  std::ifstream err(errPath);
  std::string errText((std::istreambuf_iterator<char>(err)), {});
  // An exit by signal yields -1, so a crash never matches an expected exit code.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, errText};
}

// Each line is split at its first ": "; lines without one are dropped, and a repeated key keeps
// its last value.
std::map<std::string, std::string> ParseLines(const std::string& Text) {
  std::map<std::string, std::string> values;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(": ");
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

TEST(QvnInfo, ShowsThePrologueOfADatabaseBehindOtherContent) {
  std::string path = TestPath("behind.qvn");
  MakeDatabase(path, 5000);
  TRun run = RunTool("info " + path + " --pages");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::map<std::string, std::string> v = ParseLines(run.Out);
  const std::map<std::string, std::string> expected = {
      {"base_offset", "5000"},
      {"signature", "QU0RVANEDATABASE"},
      {"header_size", "76"},
      {"version", "3"},
      {"page_size", "1024"},
      {"page_count_in_extent", "4"},
      {"total_page_count", "3"},
      {"last_used_page_no", "2"},
      {"state", "17"},
      {"write_changes_state", "2"},
      {"repair_needed", "false"},
      {"encrypted", "false"},
      {"crypto_algorithm", "none"},
      {"crypto_header_size", "280"},
      {"locked_bytes_size", "20"},
      {"last_object_id", "2"},
      {"first_page_offset", "5380"},
      {"page 0", "PFS Page"},
      {"page 1", "EAM Page"},
      {"page 2", "FileSystemDirectory Page"},
  };
  // first_page_offset 5380 is the 5000-byte prefix plus 380, the same distance at which the repair
  // test finds the pages.
  EXPECT_EQ(v, expected) << run.Out;
  std::remove(path.c_str());
}

TEST(QvnInfo, ChecksThePasswordOfAnEncryptedDatabase) {
  std::string path = TestPath("encrypted.qvn");
  MakeDatabase(path, 0, TQVNPassword{"pw", craBlowfish});
  TRun plain = RunTool("info " + path);
  ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
  EXPECT_EQ(ParseLines(plain.Out)["encrypted"], "true");
  EXPECT_EQ(ParseLines(plain.Out)["crypto_algorithm"], "blowfish");
  // The right password also exits 0; only the wrong one below fails.
  EXPECT_EQ(RunTool("info " + path + " --password pw").ExitCode, 0);
  TRun wrong = RunTool("info " + path + " --password nope");
  EXPECT_EQ(wrong.ExitCode, 1);
  EXPECT_EQ(wrong.Out, "");
  EXPECT_EQ(wrong.Err, "Cannot open database - incorrect password - Native error: 30445\n");
  std::remove(path.c_str());
}

TEST(QvnInfo, FailuresPrintTheEnginesMessage) {
  std::string path = TestPath("foreign.bin");
  { std::ofstream(path) << std::string(200, 'x'); }
  TRun foreign = RunTool("info " + path);
  EXPECT_EQ(foreign.ExitCode, 1);
  EXPECT_EQ(foreign.Err,
            "Invalid file format. Found signature: 'xxxxxxxxxxxxxxxx', expected: 'QU0RVANEDATABASE' - Native "
            "error: "
            "30440\n");

  TRun missing = RunTool("info " + TestPath("missing.qvn"));
  EXPECT_EQ(missing.ExitCode, 1);
  // rfind with position 0 returning 0 means the message begins with the given text.
  EXPECT_EQ(missing.Err.rfind("Cannot open file:'", 0), 0u) << missing.Err;

  // Pages the header promises but the file lacks.
  MakeDatabase(path);
  // Byte 30 is overwritten with 9, so the header promises 9 pages while the file still holds 3.
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(30) << '\x09';  // 9 pages
  TRun cut = RunTool("info " + path + " --pages");
  EXPECT_EQ(cut.ExitCode, 1);
  // Page 2 is printed before the failure, so pages are written out one at a time and output stops
  // at the first unreadable page.
  EXPECT_NE(cut.Out.find("page 2: FileSystemDirectory Page"), std::string::npos);
  EXPECT_EQ(cut.Err.rfind("Cannot Read from file", 0), 0u) << cut.Err;
  std::remove(path.c_str());
}

// The repair flag is the engine's: a file cut short after the prologue, or
// anywhere inside its pages, needs repair by the open's reckoning and by info's.
TEST(QvnInfo, RepairNeededAgreesWithTheEnginesOpen) {
  std::string path = TestPath("cut.qvn");
  // 380 keeps no pages, 380+1024+100 ends inside page 1, and 380+3*1024 is the full file; only the
  // last one must not need repair.
  for (int64_t keep : {int64_t{380}, int64_t{380 + 1024 + 100}, int64_t{380 + 3 * 1024}}) {
    SCOPED_TRACE(keep);
    MakeDatabase(path);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(keep));
    bool readOnly = true, repair = false, multiUser = false;
    {
      TQVNDiskPageManager pm;
      // OpenDatabase writes its repair verdict into repair, which serves as the reference for
      // info's repair_needed line.
      pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
      pm.CloseDatabase();
    }
    EXPECT_EQ(repair, keep < 380 + 3 * 1024);
    TRun run = RunTool("info " + path);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ParseLines(run.Out)["repair_needed"], repair ? "true" : "false");
  }
  std::remove(path.c_str());
}

TEST(QvnInfo, UsageAndHelp) {
  std::ostringstream out, err;
  // Exit code 2 marks bad usage: no arguments, two file arguments, or --password with no value.
  EXPECT_EQ(QVNInfoCommand({}, out, err), 2);
  EXPECT_EQ(QVNInfoCommand({"a", "b"}, out, err), 2);
  EXPECT_EQ(QVNInfoCommand({"a", "--password"}, out, err), 2);
  TRun help = RunTool("help");
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("info FILE [--password P] [--pages]"), std::string::npos);
  // An unknown subcommand exits 2, like bad arguments.
  EXPECT_EQ(RunTool("no-such-command").ExitCode, 2);
}

}  // namespace
}  // namespace qvn
