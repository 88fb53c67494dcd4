/*
 * Checks how engine exceptions render their messages. A plain message gets its native code
 * appended, zero-padded to five digits; a formatted one gets it blank-padded. A pattern whose
 * arguments do not fit is kept unformatted, with a marker. FormatText cases cover width,
 * precision, index and star placeholders. EQVNEngineError looks its text up by code: -12 ignores
 * the given message, and an unknown code like -99 leaves the text empty.
 */
#include "engine/errors/exceptions.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(EQVNException, PlainMessageZeroPadsTheCode) {
  EQVNException e(30445, "Cannot open database - incorrect password");
  EXPECT_STREQ(e.what(), "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_EQ(e.NativeError, 30445);
  EXPECT_STREQ(EQVNException(2011, "x").what(), "x - Native error: 02011");
  // A negative code keeps its sign ahead of five zero-padded digits.
  EXPECT_STREQ(EQVNException(-5, "x").what(), "x - Native error: -00005");
}

TEST(EQVNException, FormattedMessageBlankPadsTheCode) {
  EQVNException e(2156, "Field name expected, but '%s' found at line %d, column %d", {"FROM", 3, 14});
  // Blank padding turns 2156 into " 2156", while 30364 already fills five places.
  EXPECT_STREQ(e.what(), "Field name expected, but 'FROM' found at line 3, column 14 - Native error:  2156");
  EXPECT_STREQ(EQVNException(30364, "n=%d", {7}).what(), "n=7 - Native error: 30364");
}

TEST(EQVNException, TooFewOrMismatchedArgumentsAreMarked) {
  struct Case {
    const char* Pattern;
    std::vector<TQVNFormatArg> Args;
  };
  // Too few arguments, an argument of the wrong kind for its placeholder, and a trailing bare %
  // all give the same marked message.
  for (const Case& c : {Case{"a %s and %d", {"x"}}, Case{"%d", {"text"}}, Case{"%s", {12}}, Case{"%f", {3}},
                        Case{"bad %", {}}}) {
    EQVNException e(10000, c.Pattern, c.Args);
    EXPECT_EQ(std::string(e.what()), std::string(c.Pattern) + " Arguments are invalid! - Native error: 10000")
        << c.Pattern;
  }
}

TEST(FormatText, PlaceholdersOfThePlatform) {
  struct Case {
    const char* Pattern;
    std::vector<TQVNFormatArg> Args;
    const char* Expected;
  };
  // %n groups thousands with two decimals by default. %1:s picks an argument by index, and the
  // next plain %s continues after the last index used. %* takes its width from an argument.
  // Surplus arguments are ignored.
  const Case cases[] = {
      {"%.5d|%5d|%-5d|", {42, 42, 42}, "00042|   42|42   |"},
      {"%.3d", {-7}, "-007"},
      {"%x %.4x", {255, 255}, "FF 00FF"},
      {"%u", {-1}, "4294967295"},
      {"%s|%5s|%-5s|%.2s", {"ab", "ab", "ab", "abc"}, "ab|   ab|ab   |ab"},
      {"%f %.3f %.0f", {1.5, 2.0, 2.5}, "1.50 2.000 2"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%n|%n|%.0n", {-1234.5, 123.0, -123456.0}, "-1,234.50|123.00|-123,456"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%g", {0.5}, "0.5"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d", {4, 7}, "   7"},
      {"100%%", {}, "100%"},
      {"extra %d", {1, 2, 3}, "extra 1"},
      {"%D %S", {1, "s"}, "1 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.Pattern, c.Args), c.Expected) << c.Pattern;
}

TEST(EQVNEngineError, MessagesOfTheCodeTable) {
  EXPECT_STREQ(EQVNEngineError(-12, "ignored").what(), "Quorvane Engine Error # -12 Record is locked");
  EXPECT_STREQ(EQVNEngineError(-8, "Key violation").what(), "Quorvane Engine Error # -8 Key violation");
  EXPECT_EQ(EQVNEngineError(-8, "Key violation").ErrorMessage(), "Key violation");
  EXPECT_STREQ(EQVNEngineError(-99, "ignored").what(), "Quorvane Engine Error # -99 ");
  EXPECT_EQ(EQVNEngineError(-4, "").ErrorMessage(),
            "Error updating record - record was modified by another process");
}

}  // namespace
}  // namespace qvn
