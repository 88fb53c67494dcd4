// Holds the source tree to the layer table of ARCHITECTURE.md: includes point
// only down to the folders a row lists, and each folder's CMakeLists.txt
// declares exactly the libraries of the folders it includes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

// One table row: its layer number, folder, library name and the folders it may include.
struct TLayerRow {
  int Layer = 0;
  std::string Folder;
  std::string Library;
  std::set<std::string> MayInclude;
};

const fs::path kRoot = QVN_SOURCE_DIR;

std::string ReadText(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Trimmed cells between bars, e.g. "| 1 | x | `a` |" gives "1", "x", "`a`"; text before the first
// bar is dropped and the trailing bar adds no empty cell. Only spaces are trimmed.
std::vector<std::string> SplitCells(const std::string& Line) {
  std::vector<std::string> cells;
  std::stringstream parts(Line);
  std::string cell;
  std::getline(parts, cell, '|');  // before the first bar
  while (std::getline(parts, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

// The `quoted` names of a table cell.
std::vector<std::string> Quoted(const std::string& Cell) {
  std::vector<std::string> names;
  // Each backtick pair yields one name, e.g. "`a`, `b`" gives "a" and "b"; an unmatched last
  // backtick is ignored.
  for (size_t open = Cell.find('`'); open != std::string::npos; open = Cell.find('`', open + 1)) {
    const size_t close = Cell.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(Cell.substr(open + 1, close - open - 1));
    open = close;
  }
  return names;
}

// The rows of the layer table: lines whose first cell is a layer number.
std::map<std::string, TLayerRow> ReadLayerTable(const std::string& Markdown) {
  std::map<std::string, TLayerRow> rows;
  std::stringstream lines(Markdown);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '|') continue;
    const std::vector<std::string> cells = SplitCells(line);
    // Needs at least six cells and a leading digit, which skips the header and the "---" separator
    // row. The cells used are 0 (layer), 2 (folder), 3 (library) and 5 (allowed folders).
    if (cells.size() < 6 || cells[0].empty() || !std::isdigit(static_cast<unsigned char>(cells[0][0])))
      continue;
    TLayerRow row;
    row.Layer = std::stoi(cells[0]);
    // at(0) throws std::out_of_range when a table row's folder or library cell has no quoted name.
    row.Folder = Quoted(cells[2]).at(0);
    row.Library = Quoted(cells[3]).at(0);
    for (const std::string& folder : Quoted(cells[5])) row.MayInclude.insert(folder);
    // A second row for the same folder replaces the first.
    rows[row.Folder] = row;
  }
  return rows;
}

bool IsSource(const fs::path& Path) { return Path.extension() == ".h" || Path.extension() == ".cpp"; }

std::vector<fs::path> SourcesOf(const std::string& Folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(kRoot / Folder)) return files;
  // Only files directly in the folder are listed; subfolders have rows of their own.
  for (const auto& entry : fs::directory_iterator(kRoot / Folder))
    if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
  // Sorted so failures are reported in a stable order.
  std::sort(files.begin(), files.end());
  return files;
}

// The headers a source's #include "..." lines name, each with its folder.
std::vector<std::pair<std::string, std::string>> IncludedFolders(const fs::path& Source) {
  std::vector<std::pair<std::string, std::string>> found;
  std::ifstream in(Source);
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    const size_t open = line.find('"', word);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string header = line.substr(open + 1, close - open - 1);
    // The folder is the header's parent path, e.g. "engine/session/cursor.h" gives
    // "engine/session". Angle-bracket includes have no quote and are skipped, and a header without
    // a slash gives an empty folder.
    found.emplace_back(header, fs::path(header).parent_path().string());
  }
  return found;
}

// The name of a folder's qvn_library(...) call and the qvn_ libraries it
// names after DEPENDS.
std::pair<std::string, std::set<std::string>> DeclaredLibrary(const std::string& Folder) {
  const std::string text = ReadText(kRoot / Folder / "CMakeLists.txt");
  // A missing CMakeLists.txt reads as empty text and gives an empty name and set.
  const size_t call = text.find("qvn_library(");
  if (call == std::string::npos) return {};
  const size_t open = call + std::string("qvn_library(").size();
  // Reads only up to the first ')', e.g. "qvn_library(session DEPENDS qvn_core EXCLUDE x)" gives
  // "qvn_session" and {"qvn_core"}. Words after EXCLUDE and names not starting with qvn_ are not
  // counted.
  std::stringstream words(text.substr(open, text.find(')', open) - open));
  std::string word;
  words >> word;
  const std::string name = "qvn_" + word;
  std::set<std::string> depends;
  bool inDepends = false;
  while (words >> word) {
    if (word == "DEPENDS" || word == "EXCLUDE")
      inDepends = word == "DEPENDS";
    else if (inDepends && word.rfind("qvn_", 0) == 0)
      depends.insert(word);
  }
  return {name, depends};
}

class LayerTable : public ::testing::Test {
 protected:
  void SetUp() override {
    FRows = ReadLayerTable(ReadText(kRoot / "ARCHITECTURE.md"));
    // Fewer than eleven rows means the table was not found or its format changed, so every test
    // stops here.
    ASSERT_GT(FRows.size(), 10u) << "the layer table of ARCHITECTURE.md was not found";
  }
  std::map<std::string, TLayerRow> FRows;
};

TEST_F(LayerTable, ListsOnlyLowerLayers) {
  for (const auto& [folder, row] : FRows)
    for (const std::string& lower : row.MayInclude) {
      // Stops this test before FRows.at would throw for a folder without a row.
      ASSERT_TRUE(FRows.count(lower)) << folder << " lists " << lower << ", which has no row";
      EXPECT_LT(FRows.at(lower).Layer, row.Layer)
          << folder << " lists " << lower << " on layer " << FRows.at(lower).Layer;
    }
}

TEST_F(LayerTable, EverySourceFolderHasARow) {
  for (const char* top : {"engine", "platform", "app", "tools"})
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      // The folder relative to the root must match a table folder exactly, e.g. "engine/session".
      const std::string folder = fs::relative(entry.path().parent_path(), kRoot).string();
      EXPECT_TRUE(FRows.count(folder)) << entry.path() << " is in a folder without a layer";
    }
}

// Includes within a source's own folder are always allowed.
TEST_F(LayerTable, IncludesPointOnlyToListedFolders) {
  for (const auto& [folder, row] : FRows)
    for (const fs::path& source : SourcesOf(folder))
      for (const auto& [header, included] : IncludedFolders(source))
        EXPECT_TRUE(included == folder || row.MayInclude.count(included))
            << fs::relative(source, kRoot).string() << " includes \"" << header << "\": " << folder
            << " may not include " << included;
}

TEST_F(LayerTable, LibrariesDeclareExactlyWhatTheyInclude) {
  for (const auto& [folder, row] : FRows) {
    // Folders without a CMakeLists.txt are not checked.
    if (!fs::exists(kRoot / folder / "CMakeLists.txt")) continue;
    std::set<std::string> used;
    for (const fs::path& source : SourcesOf(folder))
      for (const auto& [header, included] : IncludedFolders(source))
        if (included != folder && FRows.count(included)) used.insert(FRows.at(included).Library);
    const auto [name, declared] = DeclaredLibrary(folder);
    EXPECT_EQ(name, row.Library) << folder;
    // Set equality: both an undeclared library and a declared one that is not included fail.
    EXPECT_EQ(declared, used) << folder << "/CMakeLists.txt declares other qvn_ libraries than it includes";
  }
}

}  // namespace
}  // namespace qvn::test
