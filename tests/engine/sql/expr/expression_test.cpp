// Evaluation of expressions against a small in-memory row set.
#include "engine/sql/expr/expression.h"

#include <gtest/gtest.h>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_blob.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/types/types_errors.h"
#include "platform/os/locale.h"
#include "tests/engine/sql/expr/expr_test_util.h"

namespace qvn {
namespace {

using test::TTestRecordSource;

// Fixture for every test below: a seven-column record source filled with four rows, plus helpers
// that parse text into a TQVNExpression, move the source to a row and read the result. Members are
// built in declaration order, so FSettings exists before FSource is filled and is destroyed after
// it.
class ExpressionTest : public ::testing::Test {
 public:
  // The tests refer to rows by index 0 to 3, so the order of AddRow calls matters. Any cell left
  // unset reads as NULL, which the NULL cases below rely on.
  ExpressionTest()
      : FSource({{"id", aftInteger},
                 {"name", aftString, 20},
                 {"Datum1Uplate", aftDate},
                 {"t", aftTime},
                 {"amount", aftDouble},
                 {"flag", aftBoolean},
                 {"u", aftByte}}) {
    // Row 0: a full row; row 1: NULL amount; row 2: NULL name, date and flag;
    // row 3: a name outside ASCII and the same date as row 0.
    size_t r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(1);
    FSource.Cell(r, "name").SetAsAnsiString("Ana");
    FSource.Cell(r, "Datum1Uplate").SetAsQVNDate(EncodeQVNDate(2022, 11, 20));
    FSource.Cell(r, "t").SetAsQVNTime(EncodeQVNTime(10, 0, 0, 0));
    FSource.Cell(r, "amount").SetAsDouble(100.5);
    FSource.Cell(r, "flag").SetAsBoolean(true);
    FSource.Cell(r, "u").SetAsByte(5);
    // Row 1 also leaves t unset, besides amount.
    r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(2);
    FSource.Cell(r, "name").SetAsAnsiString("bob");
    FSource.Cell(r, "Datum1Uplate").SetAsQVNDate(EncodeQVNDate(2022, 11, 25));
    FSource.Cell(r, "flag").SetAsBoolean(false);
    FSource.Cell(r, "u").SetAsByte(3);
    // Row 2 sets only id and amount, so t and u are NULL here too.
    r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(3);
    FSource.Cell(r, "amount").SetAsDouble(7);
    r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(4);
    FSource.Cell(r, "name").SetAsAnsiString("Čedo");
    FSource.Cell(r, "Datum1Uplate").SetAsQVNDate(EncodeQVNDate(2022, 11, 20));
  }

  // The value of Text (a search condition) on Row: its text, or NULL.
  std::string Eval(std::string_view Text, size_t Row = 0) {
    // Eval parses the whole text as one search condition bound to FSource. GetNextCommand must
    // succeed before the parser can read tokens.
    TQVNExpression e;
    TQVNLexer lex(Text, false, &FParams);
    EXPECT_TRUE(lex.GetNextCommand());
    e.ParseForBooleanExpression(lex, &FSource);
    TToken rest;
    // Any token still unread means the parser stopped early and evaluated only a prefix of Text.
    // This check makes such a case fail instead of passing by luck.
    EXPECT_FALSE(lex.GetCurrentToken(rest)) << Text << ": left over " << rest.Text;
    FSource.SetCurrent(Row);
    // The row is chosen after parsing, so one parsed expression could serve any row. Passing true
    // keeps a NULL result as NULL; the KleeneLogic test shows that false gives a non-NULL value.
    // Boolean results read back as "True" or "False".
    const TQVNVariant* v = e.GetValue(true);
    return v->IsNull() ? "NULL" : v->AsAnsiString();
  }

  // The rows on which the filter text holds.
  std::vector<size_t> FilterRows(std::string_view Filter, bool CaseInsensitive = false) {
    // ParseForFilter binds the text to FSource and sets case handling through CaseInsensitive.
    // GetResult then reads NULL as false, so a row with a NULL outcome is never listed.
    TQVNExpression e;
    e.ParseForFilter(&FSource, Filter, CaseInsensitive, false);
    std::vector<size_t> rows;
    for (size_t r = 0; r < FSource.RowCount(); ++r) {
      FSource.SetCurrent(r);
      if (e.GetResult()) rows.push_back(r);
    }
    return rows;
  }

  // Passes only when Eval throws EQVNException with the given NativeError. The message is checked
  // only when one is passed. If Eval returns, the value it gave is recorded as a failure.
  // Exceptions of any other type propagate and fail the test.
  void ExpectError(std::string_view Text, int32_t Code, const std::string& Message = "") {
    try {
      std::string v = Eval(Text);
      ADD_FAILURE() << Text << " gave " << v;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, Code) << Text << ": " << e.what();
      if (!Message.empty()) {
        EXPECT_EQ(e.Text(), Message) << Text;
      }
    }
  }

  platform::TFormatSettingsScope FSettings;
  TTestRecordSource FSource;
  // This parameter list is empty. Every Eval lexer gets it, so a text that names a parameter finds
  // none here.
  TQVNSQLParams FParams;
};

// Row indexes the fixture's rows. Result is the exact string Eval returns: "True", "False" or
// "NULL".
struct TEvalCase {
  const char* Text;
  size_t Row;
  const char* Result;
};

// The member pointer lets one loop run any list of cases. EXPECT_EQ does not stop the loop, so
// every failing case is reported with its text and row.
void RunCases(ExpressionTest* Test, std::initializer_list<TEvalCase> Cases,
              std::string (ExpressionTest::*Eval)(std::string_view, size_t)) {
  for (const TEvalCase& c : Cases)
    EXPECT_EQ((Test->*Eval)(c.Text, c.Row), c.Result) << c.Text << " row " << c.Row;
}

// The macro uses this, so it works only inside a TEST_F body of this fixture.
#define EXPECT_CASES(...) RunCases(this, {__VA_ARGS__}, &ExpressionTest::Eval)

// Comparisons against a text constant never yield NULL: with name NULL on row 2, name <= 'c' holds
// and name > 'a' does not. Comparisons against numbers do yield NULL. In the last case, row 0
// gives 100.5 >= 1 * 100, which is True.
TEST_F(ExpressionTest, ComparisonsAndNulls) {
  EXPECT_CASES({"id = 1", 0, "True"}, {"id = 1", 1, "False"},
               // A field against a text constant compares without three-valued logic:
               // a NULL sorts below every value.
               {"name = 'Ana'", 2, "False"}, {"name <> 'Ana'", 2, "True"}, {"name <= 'c'", 2, "True"},
               {"name > 'a'", 2, "False"},
               // x = NULL (the word) is true where x is NULL.
               {"name = NULL", 2, "True"}, {"name = NULL", 0, "False"}, {"amount = NULL", 1, "True"},
               // x = '' asks whether x is NULL.
               {"name = ''", 2, "True"}, {"name <> ''", 2, "False"}, {"'' IS NULL", 0, "True"},
               // Against a number three-valued logic holds.
               {"amount > 5", 1, "NULL"}, {"amount <> 5", 1, "NULL"}, {"amount > 5", 0, "True"},
               {"NULL = NULL", 0, "NULL"}, {"1 = 1", 0, "True"}, {"2 >= 3", 0, "False"}, {"u > 4", 0, "True"},
               {"amount >= id * 100", 0, "True"});
}

// = and LIKE respect case, while IN and BETWEEN do not. Row 0's 'Ana' lies BETWEEN 'a' AND 'b'
// only when case is ignored, since 'A' sorts before 'a' in a case-sensitive order.
TEST_F(ExpressionTest, CaseSensitivity) {
  EXPECT_CASES({"name = 'ana'", 0, "False"}, {"'a' = 'A'", 0, "False"}, {"name LIKE 'an%'", 0, "False"},
               {"name LIKE 'a_a'", 0, "False"}, {"name IN ('ana', 'x')", 0, "True"},
               {"'a' IN ('A')", 0, "True"}, {"'b' BETWEEN 'A' AND 'C'", 0, "True"},
               {"name BETWEEN 'a' AND 'b'", 0, "True"});
  // A filter may ignore case.
  EXPECT_EQ(FilterRows("name = 'ANA'", true), std::vector<size_t>{0});
  // Without the flag, the same filter matches no row, not even row 0.
  EXPECT_EQ(FilterRows("name = 'ANA'", false), std::vector<size_t>{});
}

// A NULL in an IN list does not make a miss unknown: id 2 IN (1, NULL) is False and NOT IN is
// True. A NULL left side or a NULL BETWEEN bound does give NULL. The IS TRUE, IS FALSE and IS
// UNKNOWN tests always give True or False, even on row 2, where flag is NULL.
TEST_F(ExpressionTest, InBetweenAndTruthTests) {
  EXPECT_CASES(
      {"id IN (1, NULL)", 0, "True"}, {"id IN (1, NULL)", 1, "False"}, {"id NOT IN (1, NULL)", 1, "True"},
      {"amount IN (1, 2)", 1, "NULL"}, {"amount NOT IN (1, 2)", 1, "NULL"}, {"id IN (5, 4, 3)", 2, "True"},
      {"amount BETWEEN 1 AND 200", 1, "NULL"}, {"amount BETWEEN 1 AND 200", 0, "True"},
      {"id NOT BETWEEN 2 AND 3", 0, "True"}, {"id BETWEEN 2 AND 3", 2, "True"},
      {"id BETWEEN 1 AND NULL", 0, "NULL"}, {"flag IS TRUE", 2, "False"}, {"flag IS NOT TRUE", 2, "True"},
      {"flag IS FALSE", 1, "True"}, {"flag IS FALSE", 2, "False"}, {"flag IS NOT FALSE", 2, "True"},
      {"flag IS NOT FALSE", 1, "False"}, {"flag IS UNKNOWN", 2, "True"}, {"flag IS NOT UNKNOWN", 2, "False"},
      {"flag IS TRUE", 0, "True"}, {"(amount > 5) IS NOT TRUE", 1, "True"}, {"name IS NULL", 2, "True"},
      {"name IS NOT NULL", 0, "True"});
}

// FALSE decides AND and TRUE decides OR, from either side, even when the other side is NULL. Every
// other mix with a NULL stays NULL.
TEST_F(ExpressionTest, KleeneLogic) {
  EXPECT_CASES({"flag AND FALSE", 2, "False"}, {"flag AND TRUE", 2, "NULL"}, {"FALSE AND flag", 2, "False"},
               {"flag OR TRUE", 2, "True"}, {"flag OR FALSE", 2, "NULL"}, {"NOT flag", 2, "NULL"},
               {"NOT flag", 1, "True"}, {"flag AND id = 1", 0, "True"}, {"flag OR id = 3", 1, "False"},
               {"amount > 5 OR id = 2", 1, "True"}, {"amount > 5 AND id = 2", 1, "NULL"});
  // A NULL result reads as false unless asked for.
  TQVNExpression e;
  // On row 1, amount is NULL, so the condition is unknown. GetResult reports false, GetValue(true)
  // gives NULL and GetValue(false) gives a non-NULL value.
  e.ParseForFilter(&FSource, "amount > 5", false, false);
  FSource.SetCurrent(1);
  EXPECT_FALSE(e.GetResult());
  EXPECT_TRUE(e.GetValue(true)->IsNull());
  EXPECT_FALSE(e.GetValue(false)->IsNull());
}

// The two long texts give 3000 characters against twelve % wildcards. They check that the matcher
// finishes in reasonable time and answers correctly both when the final b is missing and when it
// is present.
TEST_F(ExpressionTest, Like) {
  std::string many(3000, 'a');
  std::string slow = "'" + many + "' LIKE '%a%a%a%a%a%a%a%a%a%a%a%a%b'";
  std::string slowMatch = "'" + many + "b' LIKE '%a%a%a%a%a%a%a%a%a%a%a%a%b'";
  // Some edge cases here: NULL LIKE '%' is True, and so is name LIKE '%' on row 2. Runs of % act
  // as one. An integer is matched by its text. A NULL pattern gives NULL.
  EXPECT_CASES({"NULL LIKE '%'", 0, "True"}, {"'abc' LIKE 'a_c'", 0, "True"}, {"'abc' LIKE 'a_'", 0, "False"},
               {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", 0, "True"}, {"'abc' LIKE 'a\\%c' ESCAPE '\\'", 0, "False"},
               {"'a_c' LIKE 'a!_c' ESCAPE '!'", 0, "True"}, {"'ab' LIKE 'ab%%'", 0, "True"},
               {"'ab' LIKE 'ab%%%'", 0, "True"}, {"'' LIKE '%%'", 0, "True"}, {"'abc' LIKE '%'", 0, "True"},
               {"'abc' LIKE '%c'", 0, "True"}, {"'abcabc' LIKE '%b%c'", 0, "True"},
               {"'abc' LIKE 'ab'", 0, "False"}, {"name LIKE '%n%'", 0, "True"}, {"name LIKE 'A%'", 0, "True"},
               {"name LIKE '_edo'", 3, "True"}, {"name NOT LIKE '%n%'", 2, "True"},
               {"name LIKE '%'", 2, "True"}, {"name LIKE name", 0, "True"}, {"'x' LIKE name", 2, "NULL"},
               {"id LIKE '1%'", 0, "True"}, {slow.c_str(), 0, "False"}, {slowMatch.c_str(), 0, "True"});
  // A boolean left side is refused with an error; the function is named LIKE in the message.
  ExpectError("flag LIKE 1", QVNErrNonStringArgument, "Non-string argument in function 'LIKE'");
}

// For each of the three characters, in both case modes, equality must find no row, and exactly one
// of < and > must hold. The comparison of the two empty() results expresses that exactly-one rule.
TEST_F(ExpressionTest, TextsEqualUnderTheCollationAreStillDifferent) {
  // A control character, a zero-width space and a soft hyphen weigh nothing
  // in the collation; the texts still differ, in either case mode.
  for (const char* other : {"'a\u0001b'", "'a\u200Bb'", "'a\u00ADb'"}) {
    for (bool ignoreCase : {false, true}) {
      const std::string equal = "'ab' = " + std::string(other);
      EXPECT_TRUE(FilterRows(equal, ignoreCase).empty()) << equal << " " << ignoreCase;
      const std::string lower = "'ab' < " + std::string(other);
      const std::string greater = "'ab' > " + std::string(other);
      EXPECT_NE(FilterRows(lower, ignoreCase).empty(), FilterRows(greater, ignoreCase).empty()) << other;
    }
  }
  // The condition uses no field, so when it holds it holds on all four rows.
  EXPECT_EQ(FilterRows("'AB' = 'ab'", true).size(), 4u);
  EXPECT_EQ(FilterRows("name = 'ANA'", true), std::vector<size_t>{0});
  // Comparing with the rows of "1 = 1" means the condition must hold on every row.
  EXPECT_EQ(FilterRows("'a\u00ADb' < 'ac'"), FilterRows("1 = 1"));
}

// v LIKE 'p%' is answered by a prefix comparison and v LIKE 'p%%' by the
// pattern matcher; the two must agree on every value, NULL and error alike.
TEST_F(ExpressionTest, LikePrefixAgreesWithTheMatcher) {
  // Turns a filter into a string of matching row indexes, or into "error" plus the native code.
  // This way a thrown error must also match between the two pattern forms.
  auto outcome = [this](const std::string& Filter, bool IgnoreCase) {
    try {
      std::string rows;
      for (size_t r : FilterRows(Filter, IgnoreCase)) rows += std::to_string(r) + " ";
      return rows;
    } catch (const EQVNException& e) {
      return "error " + std::to_string(e.NativeError);
    }
  };
  // The left sides cover every column type of the fixture, text constants in both cases, a date
  // constant and a text holding a soft hyphen.
  const char* lefts[] = {"name", "Datum1Uplate",      "id",        "amount", "t", "flag", "'ab'",
                         "'AB'", "DATE '2022-11-20'", "'a\u00ADb'"};
  // The prefixes include digits and a colon, to probe the text of dates and times, an upper-case
  // letter for the case modes, and a soft hyphen.
  const char* prefixes[] = {"a", "A", "2", "20", "10", "10:", "T", "a\u00ADb", "ab", "ana"};
  for (const char* left : lefts) {
    for (const char* prefix : prefixes) {
      for (const char* op : {" LIKE '", " NOT LIKE '"}) {
        for (bool ignoreCase : {false, true}) {
          const std::string text = std::string(left) + op + prefix;
          // Each left side is paired with each prefix, operator and case mode: 10 × 10 × 2 × 2
          // gives 400 checks. The only difference between the two sides is the doubled %.
          EXPECT_EQ(outcome(text + "%'", ignoreCase), outcome(text + "%%'", ignoreCase))
              << text << "%' " << ignoreCase;
        }
      }
    }
  }
  // A date is matched by its text.
  EXPECT_EQ(FilterRows("Datum1Uplate LIKE '20%'"), (std::vector<size_t>{0, 3}));
  // Rows 0 and 3 (the 20th) match '20%' and row 1 (the 25th) does not, so the date's text starts
  // with the day. Row 2's NULL date ends up in the NOT LIKE rows.
  EXPECT_EQ(FilterRows("Datum1Uplate NOT LIKE '20%'"), (std::vector<size_t>{1, 2}));
  // On row 0, the date text both starts and ends with 2.
  EXPECT_CASES({"DATE '2022-11-20' LIKE '20%'", 0, "True"}, {"Datum1Uplate LIKE '2%2'", 0, "True"},
               {"id LIKE '2%'", 1, "True"}, {"id LIKE '2%'", 0, "False"});
}

// An escape character that ends the pattern escapes nothing and raises an error, whether the
// pattern is a constant or is compared with a field.
TEST_F(ExpressionTest, EscapeCharacterEndingThePatternIsAnError) {
  ExpectError("'a\\' LIKE 'a\\' ESCAPE '\\'", QVNErrLikeEscapeAtEnd,
              "Escape character '\\' at the end of LIKE pattern 'a\\'");
  ExpectError("name LIKE 'x!' ESCAPE '!'", QVNErrLikeEscapeAtEnd);
  // In SQL terms the pattern is a followed by two backslashes, so the escape applies to the second
  // backslash and matches one literal backslash.
  EXPECT_CASES({"'a\\' LIKE 'a\\\\' ESCAPE '\\'", 0, "True"});
}

// LENGTH of NULL is 0, and LENGTH counts characters: 'Čedo' gives 4. SUBSTRING treats start 0 like
// 1 and gives NULL past the end. POS is 1-based, gives 0 when nothing is found and NULL for a NULL
// text. || skips a NULL side. + binds tighter than ||, so 1 + 2 || 'x' becomes '12x'. A text + a
// number concatenates.
TEST_F(ExpressionTest, StringFunctions) {
  EXPECT_CASES({"LENGTH(name) = 0", 2, "True"}, {"LENGTH(name) = 4", 3, "True"},
               {"SUBSTRING('abcdef' FROM 3) = 'cdef'", 0, "True"},
               {"SUBSTRING('abcdef', 0, 2) = 'ab'", 0, "True"},
               {"SUBSTRING('abcdef', 5, 10) = 'ef'", 0, "True"}, {"SUBSTRING('abc', 4) IS NULL", 0, "True"},
               {"SUBSTRING(name, 1, 1) = 'Č'", 3, "True"}, {"SUBSTRING(name FROM 2 FOR 2) = 'ed'", 3, "True"},
               {"POS('c', 'abc') = 3", 0, "True"}, {"POS('z' IN 'abc') = 0", 0, "True"},
               {"POS('d', name) = 3", 3, "True"}, {"POS('a', name) IS NULL", 2, "True"},
               {"UPPER('čaj') = 'ČAJ'", 0, "True"}, {"LOWER(name) = 'ana'", 0, "True"},
               {"UPPER(name) IS NULL", 2, "True"}, {"TRIM('  x  ') = 'x'", 0, "True"},
               {"LTRIM('  x  ') = 'x  '", 0, "True"}, {"RTRIM('  x  ') = '  x'", 0, "True"},
               {"'a' || name = 'a'", 2, "True"}, {"name || '!' = 'Ana!'", 0, "True"},
               {"1 + 2 || 'x' = '12x'", 0, "True"}, {"name + 1 = 'Ana1'", 0, "True"});
}

// Integer division truncates toward zero: -7 / 2 is -3. u is a byte holding 5, yet u - 10 gives
// -5, so results are not kept in the byte range. Chained - and + group from the left: 10 - 3 + 2
// is 9.
TEST_F(ExpressionTest, Arithmetic) {
  EXPECT_CASES({"7 / 2 = 3", 0, "True"}, {"-7 / 2 = -3", 0, "True"}, {"7.0 / 2 = 3.5", 0, "True"},
               {"2 * 3 + 1 = 7", 0, "True"}, {"10 - 3 - 2 = 5", 0, "True"}, {"10 - 3 + 2 = 9", 0, "True"},
               {"u - 10 = -5", 0, "True"}, {"u - u = 0", 0, "True"}, {"u - 3 = 2", 0, "True"},
               {"-u = -5", 0, "True"}, {"amount + 1 IS NULL", 1, "True"}, {"amount * 2 = 201", 0, "True"});
  // An integer division by zero raises an error instead of returning a value.
  ExpectError("7 / 0 = 1", QVNErrDivision);
}

// A number added to or subtracted from a date or timestamp counts days. Going back two days from
// 2024-03-01 lands on 2024-02-28, passing the leap day. Date minus date gives days: 2022-11-20
// minus 2022-11-01 is 19. Time minus time gives a time: 10:00 minus 08:30 is 01:30.
TEST_F(ExpressionTest, DateAndTimeArithmetic) {
  EXPECT_CASES(
      {"TOSTRING(Datum1Uplate - 1 - 1, 'YYYY-MM-DD') = '2022-11-18'", 0, "True"},
      {"TOSTRING(Datum1Uplate - 7 + 1, 'YYYY-MM-DD') = '2022-11-14'", 0, "True"},
      {"TOSTRING(TIMESTAMP '2024-03-01 10:00:00' - 1 - 1, 'YYYY-MM-DD HH24:NN') = '2024-02-28 10:00'", 0,
       "True"},
      {"Datum1Uplate - DATE '2022-11-01' = 19", 0, "True"},
      {"TOSTRING(t - TIME '08:30:00', 'HH24:NN') = '01:30'", 0, "True"},
      {"TOSTRING(DATE '2024-02-28' + 1, 'DD.MM.YYYY') = '29.02.2024'", 0, "True"},
      {"SYSDATE - 1 - 1 < SYSDATE - 1", 0, "True"}, {"CURRENT_DATE <= SYSDATE", 0, "True"});
}

// RAND(n) yields an integer from 0 to n - 1, so RAND(1) is always 0. An n of zero or below raises
// an error. Every function here passes a NULL argument through as NULL.
TEST_F(ExpressionTest, MathFunctions) {
  EXPECT_CASES({"ABS(-5) = 5", 0, "True"}, {"ABS(u) = 5", 0, "True"}, {"ABS(-2.5) = 2.5", 0, "True"},
               {"SQR(3) = 9", 0, "True"}, {"SIGN(-2.5) = -1", 0, "True"}, {"SIGN(0) = 0", 0, "True"},
               {"CEIL(1.2) = 2", 0, "True"}, {"FLOOR(-1.2) = -2", 0, "True"}, {"SQRT(16) = 4", 0, "True"},
               {"POWER(2, 10) = 1024", 0, "True"}, {"EXP(0) = 1", 0, "True"}, {"LOG(1) = 0", 0, "True"},
               {"COS(0) = 1", 0, "True"}, {"SIN(0) = 0", 0, "True"}, {"ATAN(0) = 0", 0, "True"},
               {"ACOS(1) = 0", 0, "True"}, {"ASIN(0) = 0", 0, "True"}, {"ABS(amount) IS NULL", 1, "True"},
               {"SQRT(amount) IS NULL", 1, "True"}, {"RAND(10) BETWEEN 0 AND 9", 0, "True"},
               {"RAND(1) = 0", 0, "True"});
  // A negative square root raises an error instead of giving NaN.
  ExpectError("SQRT(-1) = 1", QVNErrFunctionInvalidResult, "Invalid argument in function 'SQRT'");
  ExpectError("RAND(0) = 0", QVNErrMathFunctionArgument, "Invalid argument in function 'RAND': 0");
  ExpectError("RAND(-1) = 0", QVNErrMathFunctionArgument);
  // 1e12 is too large for CEIL's result, which raises an overflow error.
  ExpectError("CEIL(1e12) = 0", QVNErrFunctionOverflow, "Overflow in function 'CEIL'");
}

// The default mode rounds halves to even: 2.5 gives 2, 3.5 gives 4, 1250 at -2 digits gives 1200
// and 1350 gives 1400. HALFPOS and HALFNEG send halves toward plus or minus infinity. RNDUP moves
// away from zero (-2.1 gives -3) and RNDDOWN toward zero (-2.7 gives -2). Digit counts of 300 and
// -300 are still accepted.
TEST_F(ExpressionTest, Round) {
  EXPECT_CASES({"ROUND(2.5) = 2", 0, "True"}, {"ROUND(3.5) = 4", 0, "True"}, {"ROUND(-2.5) = -2", 0, "True"},
               {"ROUND(2.345, 2, HALFUP) = 2.35", 0, "True"}, {"ROUND(2.345, 2) = 2.34", 0, "True"},
               {"ROUND(-2.5, 0, HALFUP) = -3", 0, "True"}, {"ROUND(1234, -2) = 1200", 0, "True"},
               {"ROUND(1250, -2) = 1200", 0, "True"}, {"ROUND(1350, -2) = 1400", 0, "True"},
               {"ROUND(2.5, 0, HALFDOWN) = 2", 0, "True"}, {"ROUND(2.5, 0, HALFPOS) = 3", 0, "True"},
               {"ROUND(-2.5, 0, HALFPOS) = -2", 0, "True"}, {"ROUND(-2.5, 0, HALFNEG) = -3", 0, "True"},
               {"ROUND(-2.7, 0, RNDNEG) = -3", 0, "True"}, {"ROUND(2.1, 0, RNDPOS) = 3", 0, "True"},
               {"ROUND(-2.7, 0, RNDDOWN) = -2", 0, "True"}, {"ROUND(-2.1, 0, RNDUP) = -3", 0, "True"},
               {"ROUND(2.0, 0, RNDUP) = 2", 0, "True"}, {"ROUND(amount, 1) IS NULL", 1, "True"},
               {"ROUND(1.5, 300) = 1.5", 0, "True"}, {"ROUND(1.5, -300) = 0", 0, "True"});
  // 309 digits is out of range, and so are both 32-bit extremes.
  ExpectError("ROUND(1.5, 309) = 1", QVNErrRoundDigitsOutOfRange,
              "Number of digits out of range in function 'ROUND': 309");
  ExpectError("ROUND(1.5, 2147483647) = 1", QVNErrRoundDigitsOutOfRange);
  ExpectError("ROUND(1.5, -2147483647 - 1) = 1", QVNErrRoundDigitsOutOfRange);
}

// CAST to INTEGER truncates 1.9 to 1, and VARCHAR(1) cuts '12' to '1'. The comma form CAST(id,
// VARCHAR) is accepted too. A simple CASE matches a NULL operand with WHEN NULL and compares text
// without case: 'Ana' matches 'ANA'. A missing ELSE gives NULL. COALESCE takes the first non-NULL
// value: on row 1 that is id, 2.
TEST_F(ExpressionTest, CastAndCase) {
  EXPECT_CASES({"CAST('12' AS INTEGER) + 1 = 13", 0, "True"}, {"CAST(12 AS VARCHAR(1)) = '1'", 0, "True"},
               {"CAST(1.9 AS INTEGER) = 1", 0, "True"}, {"CAST(NULL AS INTEGER) IS NULL", 0, "True"},
               {"CAST('2024-01-31' AS DATE) = DATE '2024-01-31'", 0, "True"},
               {"CAST(name AS CHAR(2)) = 'Č'", 3, "True"}, {"CAST(id, VARCHAR) || 'x' = '1x'", 0, "True"},
               {"CASE id WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END = 'one'", 0, "True"},
               {"CASE id WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END = 'two'", 1, "True"},
               {"CASE id WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END = 'many'", 2, "True"},
               {"CASE name WHEN NULL THEN 'none' END = 'none'", 2, "True"},
               {"CASE name WHEN 'ANA' THEN 1 ELSE 0 END = 1", 0, "True"},
               {"CASE WHEN amount > 50 THEN 'big' END IS NULL", 1, "True"},
               {"CASE WHEN amount > 50 THEN 'big' ELSE 'small' END = 'small'", 2, "True"},
               {"COALESCE(amount, id, 0) = 2", 1, "True"}, {"COALESCE(name, 'none') = 'none'", 2, "True"});
  // A text that does not convert raises an error instead of giving NULL.
  ExpectError("CAST('abc' AS INTEGER) = 1", QVNErrCastFailed);
}

// The format may follow a comma or FROM. TODATE with an AMPM format gives a time: 07:30 PM becomes
// 19:30:00. TOSTRING, TODATE and EXTRACT all pass a NULL argument through as NULL.
TEST_F(ExpressionTest, DateFunctions) {
  EXPECT_CASES(
      {"TOSTRING(Datum1Uplate, 'DD.MM.YYYY') = '20.11.2022'", 0, "True"},
      {"TOSTRING(Datum1Uplate FROM 'YYYY') = '2022'", 0, "True"},
      {"TOSTRING(Datum1Uplate, 'DD') IS NULL", 2, "True"},
      {"TOSTRING(TODATE('05.03.2024', 'DD.MM.YYYY'), 'YYYY-MM-DD') = '2024-03-05'", 0, "True"},
      {"TODATE('05.03.2024', 'DD.MM.YYYY') = DATE '2024-03-05'", 0, "True"},
      {"TODATE('07:30 PM', 'HH12:NN AMPM') = TIME '19:30:00'", 0, "True"},
      {"TODATE(name, 'DD') IS NULL", 2, "True"}, {"EXTRACT(YEAR FROM Datum1Uplate) = 2022", 0, "True"},
      {"EXTRACT(MONTH FROM Datum1Uplate) = 11", 0, "True"},
      {"EXTRACT(DAY FROM Datum1Uplate) = 20", 0, "True"},
      {"EXTRACT(HOUR FROM TIMESTAMP '2024-01-01 13:45:10') = 13", 0, "True"},
      {"EXTRACT(MINUTE FROM t) = 0", 0, "True"}, {"EXTRACT(SECOND FROM TIME '01:02:03') = 3", 0, "True"},
      {"EXTRACT(YEAR FROM Datum1Uplate) IS NULL", 2, "True"},
      {"EXTRACT(YEAR FROM SYSDATE) > 2000", 0, "True"});
}

TEST_F(ExpressionTest, PaymentsWindowFilterAndQueryCondition) {
  // A date field compared with text accepts both the short date format and ISO form, and matches
  // rows 0 and 3.
  EXPECT_EQ(FilterRows("Datum1Uplate ='20.11.2022'"), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(FilterRows("Datum1Uplate ='2022-11-20'"), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(FilterRows("Datum1Uplate ='21.11.2022'"), std::vector<size_t>{});
  // The text is read with the current short date format, so 11/25/2022 matches row 1 only after
  // the switch. The old format is set back for the rest of the test.
  platform::SetShortDateFormat("MM/dd/yyyy");
  EXPECT_EQ(FilterRows("Datum1Uplate ='11/25/2022'"), std::vector<size_t>{1});
  platform::SetShortDateFormat("dd.MM.yyyy");

  TQVNSQLParams params;
  TQVNSQLParam* from = params.AddCreated();
  from->Name = "pocetak";
  from->SetAsAnsiString("20.11.2022");
  TQVNSQLParam* to = params.AddCreated();
  to->Name = "kraj";
  to->SetAsAnsiString("24.11.2022");
  auto rangeRows = [&]() {
    // The lexer gets the two named parameters; the field is written in lower case and still found.
    // The lambda parses anew on each call, so each call sees the parameters' current text.
    TQVNLexer lex("datum1uplate >= :pocetak and datum1uplate <=:kraj", false, &params);
    lex.GetNextCommand();
    TQVNExpression e;
    e.ParseForBooleanExpression(lex, &FSource);
    std::vector<size_t> rows;
    for (size_t r = 0; r < FSource.RowCount(); ++r) {
      FSource.SetCurrent(r);
      if (e.GetResult()) rows.push_back(r);
    }
    return rows;
  };
  EXPECT_EQ(rangeRows(), (std::vector<size_t>{0, 3}));  // the NULL date passes <= but fails >=
  to->SetAsAnsiString("25.11.2022");
  // Moving the upper bound to the 25th takes in row 1.
  EXPECT_EQ(rangeRows(), (std::vector<size_t>{0, 1, 3}));
  from->SetAsAnsiString("26.11.2022");
  // A lower bound after the upper bound leaves no row.
  EXPECT_EQ(rangeRows(), std::vector<size_t>{});
}

// Each ParseForLocate replaces the previous condition, and the current row stays at 0 throughout.
// Field names are separated by semicolons and found regardless of case. With the fourth argument
// true, 'ANA' matches 'Ana'. With the fifth true, 'An' matches as a prefix.
TEST_F(ExpressionTest, LocateAndRecordMatch) {
  TQVNExpression e;
  std::vector<TQVNVariant> keys(2);
  keys[0].SetAsInteger(1);
  keys[1].SetAsAnsiString("ANA");
  e.ParseForLocate(&FSource, "ID;Name", keys, true, false);
  FSource.SetCurrent(0);
  EXPECT_TRUE(e.GetResult());
  e.ParseForLocate(&FSource, "ID;Name", keys, false, false);
  EXPECT_FALSE(e.GetResult());

  std::vector<TQVNVariant> prefix(1);
  prefix[0].SetAsAnsiString("An");
  e.ParseForLocate(&FSource, "name", prefix, false, true);
  EXPECT_TRUE(e.GetResult());
  e.ParseForLocate(&FSource, "name", prefix, false, false);
  EXPECT_FALSE(e.GetResult());

  std::vector<TQVNVariant> date(1);
  date[0].SetAsDouble(44885.0);  // 2022-11-20 as a platform date-time
  // A double key is compared as a date-time against the date field.
  e.ParseForLocate(&FSource, "Datum1Uplate", date, false, false);
  EXPECT_TRUE(e.GetResult());

  try {
    // Three field names against two keys raise the count error before any comparison happens.
    e.ParseForLocate(&FSource, "id;name;amount", keys, false, false);
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.NativeError, QVNErrKeyValueCount);
    EXPECT_EQ(ex.Text(), "Count of FieldNames (3) does not equal counts of KeyValues (2)");
  }

  TQVNVariant two;
  two.SetAsInteger(2);
  // The match condition here is id >= 2, so row 0 fails and row 1 holds.
  e.ParseForIsAnyRecordMatchCondition(&FSource, "id", two, doGE);
  FSource.SetCurrent(0);
  EXPECT_FALSE(e.GetResult());
  FSource.SetCurrent(1);
  EXPECT_TRUE(e.GetResult());
}

TEST_F(ExpressionTest, FieldsMustExist) {
  TQVNExpression e;
  try {
    // An unknown field fails at parse time, and the message names it with its qualifier.
    e.ParseForFilter(&FSource, "t1.nosuch = 1", false, false);
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.NativeError, QVNErrExprFieldNotFound);
    EXPECT_EQ(ex.Text(), "Field 't1.nosuch' not found");
  }
  TQVNExpression unbound;
  // With no record source, parsing succeeds but evaluation raises QVNErrNoRecordSource.
  TQVNLexer lex("id = 1", true, nullptr);
  lex.GetNextCommand();
  unbound.ParseForBooleanExpression(lex);
  try {
    unbound.GetResult();
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.NativeError, QVNErrNoRecordSource);
  }
  TQVNExpression empty;
  try {
    // Asking a never-parsed expression for a result raises an error instead of returning false.
    empty.GetResult();
    ADD_FAILURE();
  } catch (const EQVNException& ex) {
    EXPECT_EQ(ex.Text(), "Value is Null");
  }
}

// Aggregates, subqueries and LASTAUTOINC parse as parts of a plain condition but raise their own
// error once evaluated. COUNT(*) is reported as COUNTALL.
TEST_F(ExpressionTest, QueryOnlyNodesRaiseUntilAQueryRunsThem) {
  ExpectError("COUNT(*) > 1", QVNErrAggregateOutsideGroupedQuery,
              "Aggregate function 'COUNTALL' is allowed only in a grouped query");
  ExpectError("SUM(amount) > 1", QVNErrAggregateOutsideGroupedQuery);
  ExpectError("EXISTS (SELECT 1 FROM t)", QVNErrSubqueryOutsideQuery,
              "Subquery cannot be evaluated outside a query");
  ExpectError("id IN (SELECT id FROM t)", QVNErrSubqueryOutsideQuery);
  ExpectError("id > ALL (SELECT id FROM t)", QVNErrSubqueryOutsideQuery);
  ExpectError("id = (SELECT max(id) FROM t)", QVNErrSubqueryOutsideQuery);
  ExpectError("LASTAUTOINC(t, id) > 1", QVNErrFunctionOutsideQuery);
}

// Each case parses, binds the source, calls Init, calls Accumulate once per row, and then reads
// the value. NULLs are skipped: SUM(amount) is 100.5 + 7 = 107.5, and COUNT(amount) is 2, while
// COUNT(*) counts all 4 rows. AVG(id) is 10 / 4 = 2.5.
TEST_F(ExpressionTest, AggregatesAccumulateTheRowsOfAGroup) {
  struct TAgg {
    const char* Text;
    const char* Result;
  };
  const TAgg cases[] = {{"SUM(amount)", "107.5"}, {"COUNT(amount)", "2"},  {"COUNT(*)", "4"},
                        {"MIN(name)", "Ana"},     {"MAX(name)", "Čedo"},   {"AVG(id)", "2.5"},
                        {"SUM(id)", "10"},        {"MAX(amount)", "100.5"}};
  for (const TAgg& c : cases) {
    TQVNLexer lex(c.Text, true, nullptr);
    lex.GetNextCommand();
    TQVNExpression e;
    e.ParseForValueExpression(lex);
    e.AssignRecordSource(&FSource);
    // IsAggregated is checked after the source is bound, and before the accumulation starts.
    ASSERT_TRUE(e.IsAggregated());
    e.Init();
    for (size_t r = 0; r < FSource.RowCount(); ++r) {
      FSource.SetCurrent(r);
      e.Accumulate();
    }
    EXPECT_EQ(e.GetValue(true)->AsAnsiString(), c.Result) << c.Text;
    // A second Init starts an empty group. Only COUNT gives a non-NULL value then; rfind with
    // position 0 tests for the COUNT prefix.
    e.Init();  // an empty group
    EXPECT_EQ(e.GetValue(true)->IsNull(), std::string(c.Text).rfind("COUNT", 0) != 0) << c.Text;
  }
}

// ROWNUM needs no record source and goes up by one on each GetValue call: 1, then 2.
TEST_F(ExpressionTest, RowNumAndMimeToBin) {
  TQVNLexer lex("ROWNUM", true, nullptr);
  lex.GetNextCommand();
  TQVNExpression e;
  e.ParseForValueExpression(lex);
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 1);
  EXPECT_EQ(e.GetValue(true)->AsInteger(), 2);
  EXPECT_EQ(DecodeMime64("QUJD"), "ABC");
  // Line breaks inside the input are skipped, and trailing = padding is accepted.
  EXPECT_EQ(DecodeMime64("QU\r\nJDRA=="), "ABCD");
  TQVNExpression blob;
  // ParseForDefaultValueExpression takes the text directly and reports success. MIMETOBIN yields a
  // blob value.
  ASSERT_TRUE(blob.ParseForDefaultValueExpression("MIMETOBIN('QUJD')"));
  const TQVNVariant* v = blob.GetValue(true);
  EXPECT_EQ(v->DataType(), bftBlob);
  EXPECT_EQ(v->AsAnsiString(), "ABC");
}

// Each type is read after AssignRecordSource, since field types come from the source. ROUND gives
// an integer without digits and a double with them. ABS keeps a byte a byte. SUM of integers
// widens to largeint. EXTRACT gives a word.
TEST_F(ExpressionTest, ResultTypes) {
  struct TType {
    const char* Text;
    TQVNAdvancedFieldType Type;
  };
  const TType cases[] = {{"id + 1", aftInteger},
                         {"amount * 2", aftDouble},
                         {"name || 'x'", aftString},
                         {"LENGTH(name)", aftInteger},
                         {"ROUND(amount)", aftInteger},
                         {"ROUND(amount, 1)", aftDouble},
                         {"SQRT(id)", aftDouble},
                         {"ABS(u)", aftByte},
                         {"SYSDATE", aftDateTime},
                         {"CURRENT_DATE", aftDate},
                         {"CURRENT_TIME", aftTime},
                         {"TOSTRING(Datum1Uplate, 'DD.MM.YYYY')", aftString},
                         {"TODATE(name, 'DD.MM.YYYY')", aftDate},
                         {"EXTRACT(DAY FROM Datum1Uplate)", aftWord},
                         {"CAST(id AS VARCHAR(5))", aftString},
                         {"COUNT(*)", aftInteger},
                         {"SUM(id)", aftLargeint},
                         {"SUM(amount)", aftDouble},
                         {"AVG(id)", aftDouble},
                         {"MIN(name)", aftString}};
  for (const TType& c : cases) {
    TQVNLexer lex(c.Text, true, nullptr);
    lex.GetNextCommand();
    TQVNExpression e;
    e.ParseForValueExpression(lex);
    e.AssignRecordSource(&FSource);
    EXPECT_EQ(e.GetDataType(), c.Type) << c.Text;
  }
  TQVNExpression condition;
  condition.ParseForFilter(&FSource, "id = 1 AND name LIKE '%a'", false, false);
  // A filter condition has a boolean type even when it combines a comparison with LIKE.
  EXPECT_EQ(condition.GetDataType(), aftBoolean);
  TQVNLexer lex("CAST(id AS VARCHAR)", true, nullptr);
  lex.GetNextCommand();
  TQVNExpression e;
  e.ParseForValueExpression(lex);
  e.AssignRecordSource(&FSource);
  // A CAST to VARCHAR with no length takes the size the engine picks for an integer, 11 here.
  EXPECT_EQ(e.GetDataSize(), 11);
}

}  // namespace
}  // namespace qvn
