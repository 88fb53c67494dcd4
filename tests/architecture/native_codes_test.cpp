// A native code names one error: every raise of EQVNException with a given
// code carries the same message, so that a code read in a report points to
// one kind of failure. The same error raised from two branches may share its
// code; two different errors may not. Codes live as named constants in one
// header per layer (engine/<layer>/<layer>_errors.h, tools/qvn/tool_errors.h):
// a raise names its code, and two names never stand for one number, which
// also covers the codes handed to stream reads and parser checks, whose
// messages are built elsewhere.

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

// Codes that the engine deliberately raises with different messages (the
// same message raised from two branches needs no entry), each documented
// for both errors.
const std::set<int> kDeliberatelyShared = {
    30447, 30448,  // the storage layer; the table component's copy
    30461, 30463,  // the disk page manager's page settings and count; a blank COMMIT or ROLLBACK
    30456,         // reading an object id; a compaction that stopped
};

// Numbers that two named errors carry. Stored files and reports already hold
// them, so they stay; a new code takes a number of its own.
const std::set<int> kNumbersOfTwoErrors = {
    20034,                // a B-tree page's right link; a query without a statement
    30316, 30317, 30318,  // unique-constraint record items; an unknown constraint type
    30319, 30320,         // unique-constraint record items; a duplicate key of a primary or unique constraint
    30447,                // an invalid page number; a table copied onto itself
    30448,                // the password control block's cipher; a copy onto an existing table
    30450,                // reading the database header; a copy whose new table cannot be created
    30453,         // writing the crypto header; a column of no size in CREATE TABLE or a table component
    20223, 20224,  // a read lock around record numbers; a write statement's table lock
    20225,         // a read lock checking a record; a query's table lock
    30457, 30459, 30460,  // writes of object ids and page regions, an unopened database; START TRANSACTION
    30461, 30463,         // page settings and page count; a blank COMMIT or ROLLBACK
    30456,                // reading an object id; a compaction that stopped
};

std::string ReadText(const fs::path& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sources that raise engine failures: the engine and the tools.
std::vector<fs::path> EngineSources() {
  std::vector<fs::path> files;
  for (const char* folder : {"engine", "tools"})
    for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder))
      if (entry.is_regular_file() && (entry.path().extension() == ".h" || entry.path().extension() == ".cpp"))
        files.push_back(entry.path());
  return files;
}

bool IsErrorsHeader(const std::string& Name) { return Name.ends_with("_errors.h"); }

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
          if (last.starts_with("QVNErr")) FCodeHomes[last].push_back(name);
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
        const auto line =
            std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        if (IsNumber(codeText)) {
          FNumberedRaises.push_back(name + ":" + std::to_string(line));
          code = std::stoi(codeText);
        } else if (FCodes.count(codeText)) {
          code = FCodes.at(codeText);
        } else {
          return;
        }
        std::string message;
        if (r.AtLiteral()) {
          message = r.Literals();
        } else {
          message = r.Word();
          // A text built at run time is compared by its expression.
          if (FMessages.count(message)) message = FMessages.at(message);
        }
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
  // Where each QVNErr name is defined, and raises that write their code as a number.
  std::map<std::string, std::vector<std::string>> FCodeHomes;
  std::vector<std::string> FNumberedRaises;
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

TEST_F(NativeCodes, RaisesNameTheirCodes) {
  for (const std::string& site : FNumberedRaises)
    ADD_FAILURE() << "a raise writes its native code as a number at " << site
                  << "; name it in its layer's errors header";
}

TEST_F(NativeCodes, EachNamedCodeHasOneHomeAndOneNumber) {
  std::map<int, std::vector<std::string>> namesOfNumber;
  for (const auto& [name, homes] : FCodeHomes) {
    EXPECT_EQ(homes.size(), 1u) << name << " is defined in " << homes.size() << " places, first "
                                << homes.front();
    EXPECT_TRUE(IsErrorsHeader(homes.front()))
        << name << " is defined outside an errors header, in " << homes.front();
    namesOfNumber[FCodes.at(name)].push_back(name);
  }
  ASSERT_GT(namesOfNumber.size(), 400u) << "the errors headers were not found";
  for (const auto& [code, names] : namesOfNumber) {
    if (kNumbersOfTwoErrors.count(code)) continue;
    EXPECT_EQ(names.size(), 1u) << "native code " << code << " is named both " << names.front() << " and "
                                << names.back();
  }
}

}  // namespace
}  // namespace qvn::test
