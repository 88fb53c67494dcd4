// The SQL acceptance suite: every sql_scripts/NAME.sql runs through
// `qvn sql` on a new database, and what the tool writes (results on standard
// output, "Error: ..." lines on standard error, in the order written) must
// equal sql_scripts/NAME.expected. The exit status is 1 exactly when a
// statement failed. The expected texts follow the dialect's rules; they were
// written from those rules, not taken from the tool's output.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const fs::path kScripts = fs::path(QVN_SOURCE_DIR) / "tests/tools/qvn/sql_scripts";

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kScripts))
    if (entry.path().extension() == ".sql") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SqlScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlScriptTest, ToolWritesTheExpectedTranscript) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#else
  const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "sql_scripts";
  fs::create_directories(dir);
  const fs::path db = dir / (GetParam() + ".qvn");
  const fs::path out = dir / (GetParam() + ".out");
  fs::remove(db);
  // The scripts read their side files from their own folder.
  const std::string command = "cd '" + kScripts.string() + "' && '" + std::string(QVN_TOOL_EXE) + "' sql '" +
                              db.string() + "' < '" + GetParam() + ".sql' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  const std::string transcript = ReadFile(out);
  EXPECT_EQ(transcript, ReadFile(kScripts / (GetParam() + ".expected")));
  EXPECT_EQ(WEXITSTATUS(status), transcript.find("Error: ") != std::string::npos ? 1 : 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScriptTest, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

}  // namespace
}  // namespace qvn::test
