// A long script through `qvn sql`: tens of thousands of statements run in
// memory that does not grow with their number. The tool runs as a child
// process twice, with a short and a long script of the same statements,
// and the peak memory of the two runs must be close.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

#ifdef QVN_TOOL_EXE
struct TRun {
  int ExitStatus = -1;
  long PeakKB = 0;
  std::string Output;
};

// Runs `qvn sql DB` with Script on standard input.
TRun RunScript(const std::string& Name, int Statements) {
  const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "sql_memory";
  fs::create_directories(dir);
  const fs::path db = dir / (Name + ".qvn");
  const fs::path script = dir / (Name + ".sql");
  const fs::path out = dir / (Name + ".out");
  fs::remove(db);
  {
    std::ofstream s(script);
    s << "create table memory m (a integer, b varchar(20));\ninsert into memory m values (0, 'x');\n";
    for (int i = 0; i < Statements; ++i)
      s << "update memory m set a = a + 1, b = 'row " << i % 97 << "' where a >= 0;\n";
    s << "select a from memory m;\n";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(script.c_str(), O_RDONLY);
    const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    // Freed memory is handed back at once, so that the peak shows what stays.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=1", 1);
    execl(QVN_TOOL_EXE, "qvn", "sql", db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  TRun run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) run.ExitStatus = WEXITSTATUS(status);
  run.PeakKB = usage.ru_maxrss;
  std::ifstream result(out);
  std::stringstream text;
  text << result.rdbuf();
  run.Output = text.str();
  return run;
}
#endif

TEST(SqlMemoryTest, MemoryDoesNotGrowWithTheNumberOfStatements) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#else
  const TRun shortRun = RunScript("short", 2000);
  const TRun longRun = RunScript("long", 30000);
  ASSERT_EQ(shortRun.ExitStatus, 0) << shortRun.Output;
  ASSERT_EQ(longRun.ExitStatus, 0) << longRun.Output;
  EXPECT_EQ(shortRun.Output, "2000\n");
  EXPECT_EQ(longRun.Output, "30000\n");
  // 28000 more statements: a leak of even a few hundred bytes each shows.
  EXPECT_LT(longRun.PeakKB - shortRun.PeakKB, 8 * 1024)
      << shortRun.PeakKB << " KB against " << longRun.PeakKB;
#endif
}

}  // namespace
}  // namespace qvn::test
