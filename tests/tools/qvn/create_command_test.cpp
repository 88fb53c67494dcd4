/*
 * Tests the create command through RunCreate, which runs it in-process and answers the exit code
 * and, optionally, the error text. The tests check the file sizes for default and custom page
 * settings. When the tool is built, they also check the page layout through `info --pages` read
 * from a pipe. Other checks cover refusing an existing file unless --force is given, leaving no
 * temporaries and the exit codes: 2 for usage errors and 1 for engine failures.
 */
#include "tools/qvn/create_command.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace qvn {
namespace {

std::string TestPath(const std::string& Name) { return std::string(QVN_TEST_TMP_DIR) + "/qvncreate_" + Name; }

int64_t FileSize(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  // -1 for a file that cannot be opened, so a missing file never matches an expected size.
  return in ? static_cast<int64_t>(in.tellg()) : -1;
}

int RunCreate(const std::vector<std::string>& Args, std::string* ErrText = nullptr) {
  std::ostringstream out, err;
  int code = QVNCreateCommand(Args, out, err);
  if (ErrText) *ErrText = err.str();
  return code;
}

TEST(QVNCreateCommand, WritesTheDefaultDatabase) {
  std::string path = TestPath("default.qvn");
  // Removed first, so a file left by an earlier run does not trigger the existing-file refusal.
  std::remove(path.c_str());
  ASSERT_EQ(RunCreate({path}), 0);
  EXPECT_EQ(FileSize(path), 24956);
#ifdef QVN_TOOL_EXE
  std::string command = std::string(QVN_TOOL_EXE) + " info --pages " + path;
  // pclose is the deleter, so the pipe is closed on every exit from the test, including a failed
  // assertion.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  std::array<char, 256> chunk{};
  while (fgets(chunk.data(), chunk.size(), pipe.get())) text += chunk.data();
  for (const char* line :
       {"total_page_count: 6", "last_used_page_no: 4", "page 0: PFS Page", "page 1: EAM Page",
        "page 2: FileSystemDirectory Page", "page 3: ActiveSessionList Page", "page 4: TableList Page"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
#endif
  std::remove(path.c_str());
}

TEST(QVNCreateCommand, TakesPageSettingsAndAPassword) {
  std::string path = TestPath("settings.qvn");
  std::remove(path.c_str());
  ASSERT_EQ(RunCreate({path, "--page-size", "1024", "--extent", "4", "--max-connections", "20", "--password",
                       "pw", "--cipher", "blowfish"}),
            0);
  // With 1024-byte pages the expected size is 380 + 6 * 1024 = 6524 bytes.
  EXPECT_EQ(FileSize(path), 380 + 6 * 1024);
  std::remove(path.c_str());
}

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Names in the test folder that start like a temporary of the command's.
int LeftoverTemporaries(const std::string& Name) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QVN_TEST_TMP_DIR))
    if (entry.path().filename().string().starts_with(".qvncreate_" + Name)) ++count;
  return count;
}

// An existing file -- a text file, a read-only file -- is kept unless --force
// is given; a create that fails halfway, even with --force, leaves it as it was.
TEST(QVNCreateCommand, KeepsAnExistingFileUnlessForced) {
  // The same steps run twice, the second time with the file set to owner-read only, and the forced
  // create must still succeed on it.
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    std::string path = TestPath("existing.txt");
    std::filesystem::remove(path);
    { std::ofstream(path) << "not a database"; }
    if (readOnly) std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    std::string err;
    EXPECT_EQ(RunCreate({path}, &err), 1);
    EXPECT_NE(err.find("already exists"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(path), "not a database");

    // A page size of 30 passes argument parsing but fails in the engine (exit 1), which shows that
    // a failed forced create leaves the original content.
    EXPECT_EQ(RunCreate({path, "--force", "--page-size", "30"}, &err), 1);  // fails inside the engine
    EXPECT_NE(err.find("Native error"), std::string::npos) << err;
    EXPECT_EQ(ReadAll(path), "not a database");
    EXPECT_EQ(LeftoverTemporaries("existing.txt"), 0);

    ASSERT_EQ(RunCreate({path, "--force"}, &err), 0) << err;
    EXPECT_EQ(FileSize(path), 24956);
    EXPECT_EQ(LeftoverTemporaries("existing.txt"), 0);
    std::filesystem::remove(path);
  }
}

TEST(QVNCreateCommand, RefusesBadUsage) {
  std::string err;
  EXPECT_EQ(RunCreate({}, &err), 2);
  // Exit code 2 covers a zero page size, a flag without its value, an unknown cipher, a cipher
  // without a password and an unknown flag.
  EXPECT_EQ(RunCreate({TestPath("x"), "--page-size", "0"}), 2);
  EXPECT_EQ(RunCreate({TestPath("x"), "--page-size"}), 2);
  EXPECT_EQ(RunCreate({TestPath("x"), "--cipher", "rot13", "--password", "p"}), 2);
  EXPECT_EQ(RunCreate({TestPath("x"), "--cipher", "blowfish"}), 2);
  EXPECT_EQ(RunCreate({TestPath("x"), "--bogus"}), 2);
  EXPECT_EQ(RunCreate({TestPath("x"), "--page-size", "30"}, &err), 1);  // too small for a page header
  EXPECT_NE(err.find("Native error"), std::string::npos) << err;
}

}  // namespace
}  // namespace qvn
