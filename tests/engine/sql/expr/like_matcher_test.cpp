/*
 * Tests MatchLikePattern, where '_' matches exactly one character and '%' matches any run, the
 * empty one included. A multi-byte character counts as one, and case folding reaches letters such
 * as 'Č' but does not equate 'a' with 'á'. An escape character makes the next pattern character
 * literal, an escape at the very end raises QVNErrLikeEscapeAtEnd, and long texts with many '%'
 * must finish quickly.
 */
#include "engine/sql/expr/like_matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"

namespace qvn {
namespace {

TEST(LikeMatcherTest, Patterns) {
  struct TCase {
    const char* Text;
    const char* Pattern;
    bool CaseInsensitive;
    bool Match;
  };
  const TCase cases[] = {
      {"abc", "abc", false, true},   {"abc", "ab", false, false},    {"abc", "a_c", false, true},
      {"ac", "a_c", false, false},   {"abc", "%", false, true},      {"", "%", false, true},
      {"", "_", false, false},       {"", "", false, true},          {"ab", "ab%%", false, true},
      {"ab", "%%ab%%", false, true}, {"abcbc", "a%bc", false, true}, {"abcb", "a%bc", false, false},
      {"ABC", "abc", false, false},  {"ABC", "abc", true, true},     {"ABC", "a%C", true, true},
      {"Čedo", "_edo", false, true}, {"ČEDO", "čedo", true, true},   {"ČEDO", "čedo", false, false},
      {"čaj", "č%", false, true},    {"žaba", "%ab_", false, true},  {"a", "á", true, false},
  };
  for (const TCase& c : cases) {
    // std::nullopt means the pattern has no escape character.
    EXPECT_EQ(MatchLikePattern(c.Text, c.Pattern, std::nullopt, c.CaseInsensitive), c.Match)
        << c.Text << " LIKE " << c.Pattern;
  }
}

TEST(LikeMatcherTest, EscapeMakesTheNextCharacterLiteral) {
  EXPECT_TRUE(MatchLikePattern("a%c", "a!%c", "!", false));
  EXPECT_FALSE(MatchLikePattern("abc", "a!%c", "!", false));
  EXPECT_TRUE(MatchLikePattern("a_c", "a!_c", "!", false));
  // A doubled escape matches the escape character itself, including at the end of the pattern.
  EXPECT_TRUE(MatchLikePattern("a!c", "a!!c", "!", false));
  EXPECT_TRUE(MatchLikePattern("a!", "a!!", "!", false));
  try {
    // A lone escape at the end is an error, not a literal '!'.
    MatchLikePattern("a!", "a!", "!", false);
    ADD_FAILURE() << "a pattern that ends in its escape character";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrLikeEscapeAtEnd);
    EXPECT_EQ(e.Text(), "Escape character '!' at the end of LIKE pattern 'a!'");
  }
  // A multi-byte escape works too: "čč" is a literal 'č' and "č%" a literal '%'.
  EXPECT_TRUE(MatchLikePattern("xčy", "xčč%", "č", false));
  EXPECT_FALSE(MatchLikePattern("xy", "xčč%", "č", false));
  EXPECT_TRUE(MatchLikePattern("x%y", "xč%y", "č", false));
}

TEST(LikeMatcherTest, ManyWildcardsDoNotBacktrackExponentially) {
  // 20000 'a's against fourteen "%a" parts and a final 'b': there is no 'b', so every split fails,
  // and this must still end promptly.
  std::string text(20000, 'a');
  EXPECT_FALSE(MatchLikePattern(text, "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", std::nullopt, false));
  EXPECT_TRUE(MatchLikePattern(text + "b", "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", std::nullopt, false));
}

}  // namespace
}  // namespace qvn
