// Runs the payments program in screenshot mode, from a folder that holds no
// spisak.qvn, and checks its exit code, its error text and the picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t BigEndian32(const std::string& Bytes, size_t Offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(Bytes.at(Offset + i));
  return value;
}

TEST(PaymentsScreenshotTest, MissingDatabaseIsReportedAndTheWindowIsCaptured) {
  const fs::path folder = fs::path(QVN_TEST_TMP_DIR) / "payments_screenshot";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A copy of the program, so that nothing else lies beside it.
  const fs::path exe = folder / "payments";
  fs::copy_file(QVN_PAYMENTS_EXE, exe);
  const fs::path shot = folder / "shot.png";
  const fs::path err = folder / "stderr.txt";
  const std::string command =
      "cd '" + folder.string() +
      "' && QT_QPA_PLATFORM=offscreen './payments' --screenshot shot.png >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);

  const std::string message =
      "Database file '" + fs::canonical(folder).string() + "/spisak.qvn' does not exist";
  EXPECT_NE(ReadFile(err).find(message), std::string::npos) << ReadFile(err);

  const std::string png = ReadFile(shot);
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(BigEndian32(png, 16), 366u);
  EXPECT_EQ(BigEndian32(png, 20), 307u);
}

}  // namespace
