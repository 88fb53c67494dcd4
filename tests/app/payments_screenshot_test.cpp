// Runs the payments program in screenshot mode, from a folder that holds no
// spisak.qvn and from one that holds the six pupils, and checks its exit
// code, its error text and the picture.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/ucenici_fixture.h"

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

struct TRun {
  int ExitCode = -1;
  std::string Errors;
  std::string Png;
};

// Runs a copy of the program in Folder (so that only what the test put there
// lies beside it) and takes its picture.
TRun RunInFolder(const fs::path& Folder) {
  const fs::path exe = Folder / "payments";
  fs::copy_file(QVN_PAYMENTS_EXE, exe, fs::copy_options::overwrite_existing);
  const fs::path err = Folder / "stderr.txt";
  const std::string command =
      "cd '" + Folder.string() +
      "' && QT_QPA_PLATFORM=offscreen './payments' --screenshot shot.png >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  TRun run;
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  run.Errors = ReadFile(err);
  run.Png = ReadFile(Folder / "shot.png");
  return run;
}

fs::path FreshFolder(const std::string& Name) {
  const fs::path folder = fs::path(QVN_TEST_TMP_DIR) / Name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(PaymentsScreenshotTest, MissingDatabaseIsReportedAndTheWindowIsCaptured) {
  const fs::path folder = FreshFolder("payments_screenshot");
  const TRun run = RunInFolder(folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;

  const std::string message =
      "Database file '" + fs::canonical(folder).string() + "/spisak.qvn' does not exist";
  EXPECT_NE(run.Errors.find(message), std::string::npos) << run.Errors;

  const std::string& png = run.Png;
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(BigEndian32(png, 16), 366u);
  EXPECT_EQ(BigEndian32(png, 20), 307u);
}

// With spisak.qvn beside it the program opens the file at start and the grid
// paints its rows: text in the grid's row bands below the title row.
TEST(PaymentsScreenshotTest, TheGridShowsTheRowsOfTheFileBesideTheProgram) {
  const fs::path folder = FreshFolder("payments_screenshot_rows");
  qvn::app::test::WriteUcenici((folder / "spisak.qvn").string());
  const TRun run = RunInFolder(folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_EQ(run.Errors.find("spisak.qvn"), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Errors.find("Ucenici"), std::string::npos) << run.Errors;

  QImage picture;
  ASSERT_TRUE(picture.loadFromData(reinterpret_cast<const uchar*>(run.Png.data()),
                                   static_cast<int>(run.Png.size()), "PNG"));
  ASSERT_EQ(picture.size(), QSize(366, 307));
  // The grid lies at 8, 8 (321 x 134); its title row takes the top ~25 pixels.
  // Every 18-pixel band of the rows area holds text.
  int bandsWithText = 0;
  for (int top = 8 + 26; top + 18 <= 8 + 130; top += 18) {
    int dark = 0;
    for (int y = top; y < top + 18; ++y)
      for (int x = 8 + 14; x < 8 + 150; ++x) dark += qGray(picture.pixel(x, y)) < 110 ? 1 : 0;
    bandsWithText += dark > 0 ? 1 : 0;
  }
  EXPECT_GE(bandsWithText, 4) << "the grid's rows are painted";
}

}  // namespace
