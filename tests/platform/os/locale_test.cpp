/*
 * Checks the process-wide format settings: their defaults, separators and day and month names,
 * restoring them through TFormatSettingsScope, translating POSIX strftime formats, and the
 * settings read from the C locale. It also checks Unicode collation with its tie-break, full case
 * mapping, and UTF-8 and UTF-16 conversion and truncation.
 */
#include "platform/os/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvn::platform {
namespace {

TEST(FormatSettings, DefaultsAndSeparators) {
  TFormatSettingsScope scope;
  EXPECT_EQ(ShortDateFormat(), "dd.MM.yyyy");
  EXPECT_EQ(DateSeparator(), '.');
  EXPECT_EQ(LongTimeFormat(), "hh:nn:ss");
  EXPECT_EQ(DecimalSeparator(), '.');
  SetShortDateFormat("M/d/yyyy");
  // Setting the short date format derives the date separator from it. Setting the separator
  // rewrites the separators inside the format.
  EXPECT_EQ(DateSeparator(), '/');
  SetDateSeparator('-');
  EXPECT_EQ(ShortDateFormat(), "M-d-yyyy");
  // Month names are indexed 1 to 12, and day names run from 1 for Monday to 7 for Sunday. An index
  // out of range gives an empty string.
  EXPECT_EQ(LongMonthName(1), "January");
  EXPECT_EQ(ShortMonthName(12), "Dec");
  EXPECT_EQ(LongDayName(1), "Monday");
  EXPECT_EQ(ShortDayName(7), "Sun");
  EXPECT_EQ(LongMonthName(13), "");
  EXPECT_EQ(LongDayName(0), "");
}

TEST(FormatSettings, ScopeRestoresTheSettings) {
  TFormatSettingsScope outer;
  {
    TFormatSettings s = DefaultFormatSettings();
    s.ShortDateFormat = "yyyy-MM-dd";
    s.DecimalSeparator = ',';
    // The inner scope installs s, and leaving it brings back what was there before. The outer
    // scope then restores whatever the test started with.
    TFormatSettingsScope inner(s);
    EXPECT_EQ(ShortDateFormat(), "yyyy-MM-dd");
    EXPECT_EQ(DecimalSeparator(), ',');
  }
  EXPECT_EQ(ShortDateFormat(), "dd.MM.yyyy");
  EXPECT_EQ(DecimalSeparator(), '.');
}

TEST(FormatSettings, PosixFormatsTranslateToPatternLetters) {
  struct Case {
    const char* Posix;
    const char* Pattern;
  };
  // %d, %m, %Y and %y map to letters, the '-' flag and %e drop the leading zero, and %F and %D
  // expand to their parts. An empty pattern means "cannot translate". That is the result for a
  // format lacking a numeric day, month or year, for one using %b or %x, for an empty format, and
  // for one with literal words.
  const Case dates[] = {
      {"%d.%m.%Y", "dd.MM.yyyy"},
      {"%m/%d/%Y", "MM/dd/yyyy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%F", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},
      {"%-d.%-m.%Y", "d.M.yyyy"},
      {"%e/%m/%y", "d/MM/yy"},
      {"%d %b %Y", ""},
      {"%Y", ""},
      {"%x", ""},
      {"", ""},
      {"%d de %m", ""},
  };
  for (const Case& c : dates) EXPECT_EQ(TranslatePosixDateFormat(c.Posix), c.Pattern) << c.Posix;
  EXPECT_EQ(TranslatePosixTimeFormat("%H:%M:%S"), "hh:nn:ss");
  EXPECT_EQ(TranslatePosixTimeFormat("%T"), "hh:nn:ss");
  // Twelve-hour formats do not translate.
  EXPECT_EQ(TranslatePosixTimeFormat("%r"), "");
  EXPECT_EQ(TranslatePosixTimeFormat("%I:%M:%S %p"), "");
}

TEST(FormatSettings, CLocaleGivesTheDefaults) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied now, because a later setenv may invalidate the pointer from getenv. LC_ALL
  // is then restored before any check runs.
  const std::string savedValue = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  const TFormatSettings s = UserFormatSettings();
  if (saved) {
    setenv("LC_ALL", savedValue.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  EXPECT_EQ(s.ShortDateFormat, "dd.MM.yyyy");
  // The array in the settings is zero-based, so index 4 is May, unlike LongMonthName(1).
  EXPECT_EQ(s.LongMonthNames[4], "May");
  EXPECT_EQ(s.DecimalSeparator, '.');
}

TEST(Collation, RootOrderIsTheSameForBothEncodings) {
  // Sorted by the root collation: case and accents are weaker than letters.
  const std::vector<std::string> ordered = {"a", "A", "á", "b", "B", "Bar", "bär", "z", "Ž"};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(CompareUtf8(ordered[i], ordered[i + 1], false), 0) << ordered[i] << " " << ordered[i + 1];
    EXPECT_GT(CompareUtf8(ordered[i + 1], ordered[i], false), 0);
    // Comparing the same texts as UTF-16 must agree with the UTF-8 order.
    EXPECT_LT(CompareUtf16(Utf8ToUtf16(ordered[i]), Utf8ToUtf16(ordered[i + 1]), false), 0);
  }
  EXPECT_EQ(CompareUtf8("abc", "abc", false), 0);
  EXPECT_LT(CompareUtf8("", "a", false), 0);
  EXPECT_LT(CompareUtf8("ab", "abc", false), 0);
}

TEST(Collation, IgnoreCaseStillSeesAccents) {
  // Ignoring case folds case only, so "resume" and "résumé" still differ.
  EXPECT_EQ(CompareUtf8("Čaša", "ČAŠA", true), 0);
  EXPECT_EQ(CompareUtf8("HELLO", "hello", true), 0);
  EXPECT_NE(CompareUtf8("HELLO", "hello", false), 0);
  EXPECT_NE(CompareUtf8("resume", "résumé", true), 0);
  EXPECT_EQ(CompareUtf16(u"ŽABA", u"žaba", true), 0);
}

TEST(Collation, OnlyIdenticalTextsAreEqual) {
  // Pairs the collation alone takes for equal: an ignored control character,
  // a zero-width space, a soft hyphen, two different ill-formed sequences.
  const std::pair<std::string, std::string> pairs[] = {
      {"ab", "a\u0001b"}, {"ab", "a\u200Bb"}, {"ab", "a\u00ADb"}, {"a\xFF!", "a\xFE!"}, {"AB", "a\u00ADB"}};
  for (const auto& [left, right] : pairs) {
    for (bool ignoreCase : {false, true}) {
      const int r = CompareUtf8(left, right, ignoreCase);
      EXPECT_NE(r, 0) << left << " " << right << " " << ignoreCase;
      EXPECT_EQ(CompareUtf8(right, left, ignoreCase), -r) << left << " " << right;
      const std::u16string l16 = Utf8ToUtf16(left);
      const std::u16string r16 = Utf8ToUtf16(right);
      // Both ill-formed UTF-8 sequences turn into U+FFFD in UTF-16, so the two results are
      // identical, and that pair is not compared again.
      if (l16 != r16) {
        const int r2 = CompareUtf16(l16, r16, ignoreCase);
        EXPECT_NE(r2, 0) << left << " " << right << " " << ignoreCase;
        EXPECT_EQ(CompareUtf16(r16, l16, ignoreCase), -r2);
      }
    }
  }
  // The tie-break never overrides the dictionary order, and ignoring case
  // still makes texts that differ only in case equal.
  EXPECT_LT(CompareUtf8("a\u00ADb", "ac", false), 0);
  EXPECT_GT(CompareUtf8("ac", "a\u0001b", true), 0);
  EXPECT_EQ(CompareUtf8("Čaša", "čAŠA", true), 0);
  // The ill-formed bytes match exactly, and only the case differs, so ignoring case makes the
  // texts equal.
  EXPECT_EQ(CompareUtf8("a\xFF!", "A\xFF!", true), 0);
}

TEST(Collation, WorksFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> results(4, 99);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &results] {
      int r = 0;
      // Each thread sums the same 200 comparisons, so every total must match. The starting value
      // 99 exposes a thread that never stored its result.
      for (int k = 0; k < 200; ++k) r += CompareUtf8("abc" + std::to_string(k), "abd", true);
      results[i] = r;
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, results[0]);
}

TEST(CaseMapping, FullUnicodeRules) {
  // ß uppercases to SS, so the result is longer than the input. Case folding makes "MASSE" and
  // "maße" equal.
  EXPECT_EQ(Utf8UpperCase("straße čž"), "STRASSE ČŽ");
  EXPECT_EQ(Utf8LowerCase("ĆEVAPI ABC"), "ćevapi abc");
  EXPECT_EQ(Utf16UpperCase(u"đak"), u"ĐAK");
  EXPECT_EQ(Utf16LowerCase(u"ĐAK"), u"đak");
  EXPECT_EQ(Utf8FoldCase("MASSE"), Utf8FoldCase("maße"));
  EXPECT_EQ(Utf16FoldCase(u"ABC"), u"abc");
  EXPECT_TRUE(SameText("Ucenici", "UCENICI"));
  EXPECT_TRUE(SameText("Šifra", "ŠIFRA"));
  // SameText ignores case but not accents.
  EXPECT_FALSE(SameText("Sifra", "Šifra"));
  EXPECT_EQ(Utf8UpperCase(""), "");
}

TEST(Encodings, ConversionsAndRoundTrips) {
  const std::string text = "Učenici 😀";
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Učenici 😀");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  std::string back;
  EXPECT_TRUE(TryUtf16ToUtf8(wide, back));
  EXPECT_EQ(back, text);
  // The literal is split so that "b" is not read as another hex digit of the escape. The lone
  // surrogate D800 is ill-formed UTF-16.
  const std::u16string lone =
      u"a\xD800"
      u"b";
  EXPECT_FALSE(TryUtf16ToUtf8(lone, back));
  // The Try form refuses the lone surrogate. The plain form writes U+FFFD in its place, as EF BF
  // BD.
  EXPECT_EQ(Utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8ToUtf16("a\xFF"), u"a\xFFFD");
  EXPECT_TRUE(IsValidUtf8(text));
  // A two-byte lead byte with nothing after it is not valid UTF-8.
  EXPECT_FALSE(IsValidUtf8("\xC3"));
}

TEST(Encodings, TruncationNeverSplitsACharacter) {
  const std::string text = "ač😀b";  // 1 + 2 + 4 + 1 bytes
  struct Case {
    size_t Max;
    std::string_view Expected;
  };
  // Max counts bytes, and a character that does not fit whole is dropped. At 6, "ač" takes 3 bytes
  // and only 3 of the emoji's 4 bytes would fit, so the result stays "ač".
  const Case cases[] = {{0, ""},   {1, "a"},   {2, "a"},    {3, "ač"},    {4, "ač"},
                        {6, "ač"}, {7, "ač😀"}, {8, "ač😀b"}, {100, "ač😀b"}};
  for (const Case& c : cases) EXPECT_EQ(Utf8Truncate(text, c.Max), c.Expected) << c.Max;
  const std::u16string wide = u"a😀b";  // 1 + 2 + 1 units
  EXPECT_EQ(Utf16Truncate(wide, 1), u"a");
  EXPECT_EQ(Utf16Truncate(wide, 2), u"a");
  // UTF-16 truncation counts code units, so a surrogate pair needs room for both units.
  EXPECT_EQ(Utf16Truncate(wide, 3), u"a😀");
}

}  // namespace
}  // namespace qvn::platform
