// A native code names one error: every raise of EQVNException with a given
// code carries the same message, so that a code read in a report points to
// one kind of failure. The same error raised from two branches may share its
// code; two different errors may not.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = QVN_SOURCE_DIR;

// Codes that the engine deliberately raises with different messages: none
// today; the same message raised from two branches needs no entry.
const std::set<int> kDeliberatelyShared = {};

std::string ReadText(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> EngineSources() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "engine"))
    if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
      files.push_back(entry.path());
  return files;
}

// Adjacent string literals ("a " "b") joined into one text, quotes removed.
std::string JoinLiterals(const std::string& Literals) {
  static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  std::string text;
  for (std::sregex_iterator it(Literals.begin(), Literals.end(), literal), end; it != end; ++it)
    text += (*it)[1];
  return text;
}

struct TRaiseSite {
  std::string Message;
  std::string Where;
};

class NativeCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& file : EngineSources()) FTexts[fs::relative(file, kRoot).string()] = ReadText(file);
    ReadConstants();
    ReadRaiseSites();
    ASSERT_GT(FSites.size(), 100u) << "no raise sites found";
  }

  // Named codes (constexpr int32_t QVNErrX = 30440;) and message texts
  // (constexpr std::string_view SNilPointer = "...";).
  void ReadConstants() {
    static const std::regex code(R"(constexpr\s+int32_t\s+(\w+)\s*=\s*(-?\d+)\s*;)");
    static const std::regex text(
        R"re(constexpr\s+[\w:]+\s+(\w+)(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    for (const auto& [name, source] : FTexts)
      ForEachMatchAt(source, "constexpr", code,
                     [&](const std::smatch& m, size_t) { FCodes[m[1]] = std::stoi(m[2]); });
    for (const auto& [name, source] : FTexts)
      ForEachMatchAt(source, "constexpr", text,
                     [&](const std::smatch& m, size_t) { FMessages[m[1]] = JoinLiterals(m[2]); });
  }

  // Every EQVNException(code, message ...) whose code and message are
  // literals or named constants; a code passed in by a caller is found at the
  // caller's own raise.
  void ReadRaiseSites() {
    static const std::regex raise(
        R"re(EQVNException\(\s*([A-Za-z_]\w*|-?\d+)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+|[A-Za-z_]\w*))re");
    for (const auto& [name, source] : FTexts)
      ForEachMatchAt(source, "EQVNException(", raise, [&](const std::smatch& m, size_t at) {
        const std::string codeText = m[1];
        const std::string messageText = m[2];
        int code;
        if (std::isalpha(static_cast<unsigned char>(codeText[0])) || codeText[0] == '_') {
          if (!FCodes.count(codeText)) return;
          code = FCodes.at(codeText);
        } else {
          code = std::stoi(codeText);
        }
        std::string message;
        if (messageText[0] == '"')
          message = JoinLiterals(messageText);
        else if (FMessages.count(messageText))
          message = FMessages.at(messageText);
        else
          message = messageText;  // a text built at run time: compared by its expression
        const auto line =
            std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        FSites[code].push_back({message, name + ":" + std::to_string(line)});
      });
  }

  // Runs Pattern where each occurrence of Marker starts, over the few lines
  // after it (a whole-file search is far slower).
  template <class TFound>
  static void ForEachMatchAt(const std::string& Source, const std::string& Marker, const std::regex& Pattern,
                             TFound&& Found) {
    for (size_t at = Source.find(Marker); at != std::string::npos; at = Source.find(Marker, at + 1)) {
      const std::string window = Source.substr(at, 800);
      std::smatch match;
      if (std::regex_search(window, match, Pattern, std::regex_constants::match_continuous)) Found(match, at);
    }
  }

  std::map<std::string, std::string> FTexts;
  std::map<std::string, int> FCodes;
  std::map<std::string, std::string> FMessages;
  std::map<int, std::vector<TRaiseSite>> FSites;
};

TEST_F(NativeCodes, EachCodeNamesOneError) {
  for (const auto& [code, sites] : FSites) {
    if (kDeliberatelyShared.count(code)) continue;
    for (const TRaiseSite& site : sites)
      EXPECT_EQ(site.Message, sites.front().Message)
          << "native code " << code << " is raised for two errors: at " << sites.front().Where << " and at "
          << site.Where;
  }
}

}  // namespace
}  // namespace qvn::test
