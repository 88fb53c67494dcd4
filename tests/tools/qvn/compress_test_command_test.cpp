/*
 * Checks the compress-test command, run in-process with string streams for its output and errors.
 * A fixed text sample is written to the test folder, and each data line of the report is split
 * into whitespace-separated fields and checked. The first test expects exactly nine algorithm and
 * level lines, each of which shrinks the sample and round-trips "ok". The second expects exit code
 * 2 for missing arguments, a zero block size or a missing file.
 */
#include "tools/qvn/compress_test_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qvn {
namespace {

std::string WriteSample(const std::string& Name, size_t Size) {
  std::string path = std::string(QVN_TEST_TMP_DIR) + "/compress_" + Name;
  const char* words[] = {"the ", "pupil ", "paid ", "on ", "a ", "date ", "amount ", "first "};
  std::string text;
  // Fixed seed, so every run writes the same bytes; the high bits (x >> 16) pick one of the eight
  // words, since the low bits of this kind of generator repeat quickly.
  uint32_t x = 12345;
  while (text.size() < Size) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 8];
  }
  // The last word is cut so the file is exactly Size bytes, which the test compares against the
  // reported "50000".
  text.resize(Size);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::vector<std::vector<std::string>> DataLines(const std::string& Text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    // Blank lines and '#' header lines are dropped, so only data rows remain for field checks.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    lines.push_back(fields);
  }
  return lines;
}

TEST(CompressTestCommand, OneLinePerAlgorithmAndModeWithMatchingRoundTrips) {
  std::string path = WriteSample("text", 50000);
  std::ostringstream out, err;
  ASSERT_EQ(QVNCompressTestCommand({path, "--block", "16384"}, out, err), 0) << err.str();
  EXPECT_EQ(out.str().rfind("#", 0), 0u) << "the first line is a header starting with '#'";

  std::map<std::string, int> seen;
  for (const auto& f : DataLines(out.str())) {
    ASSERT_EQ(f.size(), 8u);
    EXPECT_TRUE(f[0] == "zlib" || f[0] == "bzip" || f[0] == "ppm") << f[0];
    EXPECT_TRUE(f[1] == "1" || f[1] == "5" || f[1] == "9") << f[1];
    EXPECT_EQ(f[2], "50000");
    EXPECT_LT(std::stoll(f[3]), 50000) << "repetitive text must shrink";
    EXPECT_EQ(f[7], "ok");
    ++seen[f[0] + f[1]];
  }
  // The keys join algorithm and level, e.g. "zlib1"; three algorithms times three levels gives
  // nine, so a missing combination lowers the count.
  EXPECT_EQ(seen.size(), 9u);
}

TEST(CompressTestCommand, BadUsageAndMissingFileExitTwo) {
  std::ostringstream out, err;
  EXPECT_EQ(QVNCompressTestCommand({}, out, err), 2);
  EXPECT_EQ(QVNCompressTestCommand({WriteSample("small", 100), "--block", "0"}, out, err), 2);
  EXPECT_EQ(QVNCompressTestCommand({std::string(QVN_TEST_TMP_DIR) + "/no_such_file"}, out, err), 2);
  // err is shared by all three calls, so this only shows that at least one of them wrote an error.
  EXPECT_FALSE(err.str().empty());
}

}  // namespace
}  // namespace qvn
