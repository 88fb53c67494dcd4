// A native code names one error: every raise of EQVNException with a given
// code carries the same message, so that a code read in a report points to
// one kind of failure. The same error raised from two branches may share its
// code; two different errors may not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// Reads C++ tokens from a position of a source text: enough of the language
// for "name", "number", "literal" "literal" and punctuation.
class TTokenReader {
 public:
  TTokenReader(const std::string& Text, size_t At) : FText(Text), FAt(At) {}

  void SkipSpace() {
    while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt]))) ++FAt;
  }
  bool Take(char C) {
    SkipSpace();
    if (FAt >= FText.size() || FText[FAt] != C) return false;
    ++FAt;
    return true;
  }
  // A name or a (possibly negative) number; empty when neither comes next.
  std::string Word() {
    SkipSpace();
    const size_t start = FAt;
    if (FAt < FText.size() && FText[FAt] == '-') ++FAt;
    while (FAt < FText.size() &&
           (std::isalnum(static_cast<unsigned char>(FText[FAt])) || FText[FAt] == '_' || FText[FAt] == ':'))
      ++FAt;
    return FText.substr(start, FAt - start);
  }
  bool AtLiteral() {
    SkipSpace();
    return FAt < FText.size() && FText[FAt] == '"';
  }
  // Adjacent string literals ("a " "b") joined, quotes removed, escapes kept.
  std::string Literals() {
    std::string text;
    while (AtLiteral()) {
      ++FAt;
      while (FAt < FText.size() && FText[FAt] != '"') {
        if (FText[FAt] == '\\' && FAt + 1 < FText.size()) text += FText[FAt++];
        text += FText[FAt++];
      }
      ++FAt;
    }
    return text;
  }

 private:
  const std::string& FText;
  size_t FAt;
};

bool IsNumber(const std::string& Word) {
  const size_t digits = !Word.empty() && Word[0] == '-' ? 1 : 0;
  return Word.size() > digits && std::isdigit(static_cast<unsigned char>(Word[digits]));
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
    for (const auto& [name, source] : FTexts)
      ForEach(source, "constexpr ", [&](TTokenReader& r, size_t) {
        std::string last;
        for (std::string word = r.Word(); !word.empty(); word = r.Word()) last = word;
        if (r.Take('[') && !r.Take(']')) return;
        if (last.empty() || !r.Take('=')) return;
        if (r.AtLiteral()) {
          FMessages[last] = r.Literals();
        } else if (const std::string value = r.Word(); IsNumber(value) && r.Take(';')) {
          FCodes[last] = std::stoi(value);
        }
      });
  }

  // Every EQVNException(code, message ...) whose code and message are
  // literals or named constants; a code passed in by a caller is found at the
  // caller's own raise.
  void ReadRaiseSites() {
    for (const auto& [name, source] : FTexts)
      ForEach(source, "EQVNException(", [&](TTokenReader& r, size_t at) {
        const std::string codeText = r.Word();
        if (codeText.empty() || !r.Take(',')) return;
        int code;
        if (IsNumber(codeText))
          code = std::stoi(codeText);
        else if (FCodes.count(codeText))
          code = FCodes.at(codeText);
        else
          return;
        std::string message;
        if (r.AtLiteral()) {
          message = r.Literals();
        } else {
          message = r.Word();
          // A text built at run time is compared by its expression.
          if (FMessages.count(message)) message = FMessages.at(message);
        }
        const auto line =
            std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        FSites[code].push_back({message, name + ":" + std::to_string(line)});
      });
  }

  // Runs Read with a reader placed after each occurrence of Marker.
  template <class TRead>
  static void ForEach(const std::string& Source, const std::string& Marker, TRead&& Read) {
    for (size_t at = Source.find(Marker); at != std::string::npos; at = Source.find(Marker, at + 1)) {
      TTokenReader reader(Source, at + Marker.size());
      Read(reader, at);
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
