// Hostile input for the expression layer: expressions generated from the
// grammar and mutated copies of them are parsed and evaluated on rows with and
// without NULLs. Every failure must be an engine error; a crash or a memory
// fault stops the test under the sanitizers, and every text must be answered
// in bounded time. The seed is fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/lexer.h"
#include "platform/os/locale.h"
#include "tests/engine/sql/expr/expr_test_util.h"

namespace qvn {
namespace {

using test::TTestRecordSource;

// A small generator of its own (xorshift), so that the texts are the same
// with every standard library.
class TRandom {
 public:
  // The seed must not be zero, because a zero state stays zero under every shift and xor in Next.
  // The test passes either a nonzero constant or an environment seed ORed with 1.
  explicit TRandom(uint64_t Seed) : FState(Seed) {}
  // The returned number is also the new state, so each value depends only on the one before it. A
  // given seed therefore yields the same texts on every platform.
  uint64_t Next() {
    FState ^= FState << 13;
    FState ^= FState >> 7;
    FState ^= FState << 17;
    return FState;
  }
  // 0 .. N-1.
  size_t Below(size_t N) { return static_cast<size_t>(Next() % N); }
  // Below(100) yields 0..99, so Chance(30) is true for 30 of the 100 values. Chance(0) is never
  // true and Chance(100) is always true.
  bool Chance(size_t Percent) { return Below(100) < Percent; }
  // The array reference lets the template deduce N, so the index drawn by Below(N) always stays
  // inside the table.
  template <typename T, size_t N>
  const T& Pick(const T (&Items)[N]) {
    return Items[Below(N)];
  }

 private:
  // The whole state of the generator; nothing else feeds the sequence.
  uint64_t FState;
};

// Texts of the expression grammar. Below MinDepth only compound forms are
// chosen, so that an expression nests at least that deep.
class TExpressionGenerator {
 public:
  // The generator draws from the same stream as the test's own choices, so the texts depend on the
  // order of every draw. Random must outlive the generator.
  explicit TExpressionGenerator(TRandom& Random) : R(Random) {}

  // Starts a new text of about Nodes compound parts beside the ones that reach
  // the minimum depth.
  void Start(int Nodes) { FBudget = Nodes; }

  // Only the first operand of each part carries MinDepth on: one path of the
  // tree reaches it, the others stay small.
  std::string Condition(int Depth, int MinDepth) {
    // Past MaxDepth a comparison is forced. Its Value calls at Depth + 1 then return leaves, so
    // recursion ends a few levels below MaxDepth.
    if (Depth > MaxDepth) return Comparison(Depth, MinDepth);
    // Short-circuit matters here: the budget is only spent once MinDepth is reached, and Chance is
    // only drawn while the budget lasts. Once FBudget goes negative, every part at or past
    // MinDepth becomes a leaf.
    const bool leaf = Depth >= MinDepth && (--FBudget < 0 || R.Chance(30));
    // A leaf picks case 0 or 1; a compound picks 2..13. Cases 2 and 3 both give a comparison,
    // doubling its weight, and 13 falls to the default, a bare value used as a condition.
    switch (leaf ? R.Below(2) : 2 + R.Below(12)) {
      case 0:
        return R.Chance(50) ? "TRUE" : "FALSE";
      case 1:
        return R.Pick(Columns) + std::string(" IS NULL");
      case 2:
      case 3:
        return Comparison(Depth, MinDepth);
      case 4:
        return "NOT " + Condition(Depth + 1, MinDepth);
      case 5:
        // Only the left side keeps MinDepth; the right side may end at once, which keeps deep
        // texts narrow.
        return Condition(Depth + 1, MinDepth) + " AND " + Condition(Depth + 1, 0);
      case 6:
        return Condition(Depth + 1, MinDepth) + " OR " + Condition(Depth + 1, 0);
      case 7:
        return "(" + Condition(Depth + 1, MinDepth) + ")";
      case 8: {
        // Each test wraps its operand in parentheses, so the IS applies to the whole condition.
        static const char* const tests[] = {" IS TRUE", " IS NOT TRUE", " IS FALSE", " IS UNKNOWN",
                                            " IS NOT UNKNOWN"};
        return "(" + Condition(Depth + 1, MinDepth) + ")" + R.Pick(tests);
      }
      case 9: {
        // A NOT LIKE is chosen 30% of the time. An ESCAPE clause is added 20% of the time, with
        // '!' in 80% of those. Several patterns end in '!' or '\', so an escape with nothing after
        // it is also produced.
        std::string text = Value(Depth + 1, MinDepth) + (R.Chance(30) ? " NOT LIKE " : " LIKE ") + Pattern();
        if (R.Chance(20)) text += R.Chance(80) ? " ESCAPE '!'" : " ESCAPE '\\'";
        return text;
      }
      case 10:
        return Value(Depth + 1, MinDepth) + (R.Chance(30) ? " NOT BETWEEN " : " BETWEEN ") +
               Value(Depth + 1, 0) + " AND " + Value(Depth + 1, 0);
      case 11: {
        // The list holds 1 to 3 values; only the first carries MinDepth on.
        std::string text = Value(Depth + 1, MinDepth) + (R.Chance(30) ? " NOT IN (" : " IN (");
        for (size_t i = 0, n = 1 + R.Below(3); i < n; ++i)
          text += (i ? ", " : "") + Value(Depth + 1, i == 0 ? MinDepth : 0);
        return text + ")";
      }
      case 12:
        return Value(Depth + 1, MinDepth) + (R.Chance(50) ? " IS NOT NULL" : " IS NULL");
      default:
        return Value(Depth + 1, MinDepth);  // a row value standing alone
    }
  }

  // Operators and functions take primaries in places (a concatenation, the
  // text of POS); an operand in parentheses is one.
  std::string Operand(int Depth, int MinDepth) {
    // 20% of operands stay bare, which also produces texts where a compound value sits where a
    // primary is expected.
    if (R.Chance(20)) return Value(Depth, MinDepth);
    return "(" + Value(Depth, MinDepth) + ")";
  }

  std::string Value(int Depth, int MinDepth) {
    // Same rule as in Condition, but leaves are chosen with a 40% chance.
    if (Depth > MaxDepth || (Depth >= MinDepth && (--FBudget < 0 || R.Chance(40)))) return Leaf();
    // Cases 0..14 build compounds; 15 falls to the default leaf.
    switch (R.Below(16)) {
      case 0:
        return "(" + Value(Depth + 1, MinDepth) + ")";
      case 1: {
        static const char* const ops[] = {" + ", " - ", " * ", " / ", " || "};
        // Only the left operand carries MinDepth on, so a chain of operators nests on its left
        // side.
        return Operand(Depth + 1, MinDepth) + R.Pick(ops) + Operand(Depth + 1, 0);
      }
      case 2:
        return "-" + Operand(Depth + 1, MinDepth);
      case 3: {
        std::string text = "CASE";
        for (size_t i = 0, n = 1 + R.Below(2); i < n; ++i)
          text += " WHEN " + Condition(Depth + 1, i == 0 ? MinDepth : 0) + " THEN " + Value(Depth + 1, 0);
        if (R.Chance(60)) text += " ELSE " + Value(Depth + 1, 0);
        return text + " END";
      }
      case 4:
        // The simple CASE form always has exactly one WHEN and an ELSE.
        return "CASE " + Value(Depth + 1, MinDepth) + " WHEN " + Value(Depth + 1, 0) + " THEN " +
               Value(Depth + 1, 0) + " ELSE " + Value(Depth + 1, 0) + " END";
      case 5: {
        std::string text = "COALESCE(";
        for (size_t i = 0, n = 1 + R.Below(3); i < n; ++i)
          text += (i ? ", " : "") + Value(Depth + 1, i == 0 ? MinDepth : 0);
        return text + ")";
      }
      case 6: {
        static const char* const types[] = {"INTEGER",  "VARCHAR",   "VARCHAR(3)", "DATE",
                                            "TIME",     "TIMESTAMP", "DOUBLE",     "BOOLEAN",
                                            "SMALLINT", "BYTE",      "LARGEINT"};
        // Any value may be cast to any listed type, so conversions that cannot succeed, such as a
        // text to DATE, are expected to end in engine errors.
        return "CAST(" + Value(Depth + 1, MinDepth) + " AS " + R.Pick(types) + ")";
      }
      case 7: {
        static const char* const functions[] = {"ABS", "SQRT",  "LOG",   "EXP",  "CEIL",  "FLOOR", "SIGN",
                                                "SQR", "UPPER", "LOWER", "TRIM", "LTRIM", "RTRIM", "LENGTH"};
        return std::string(R.Pick(functions)) + "(" + Operand(Depth + 1, MinDepth) + ")";
      }
      case 8: {
        // The empty entry gives ROUND with one argument; the others add a precision and sometimes
        // a rounding mode keyword.
        static const char* const modes[] = {
            "", ", 2", ", -1", ", 1, HALFUP", ", 0, RNDDOWN", ", 3, HALFEVEN"};
        return "ROUND(" + Operand(Depth + 1, MinDepth) + R.Pick(modes) + ")";
      }
      case 9:
        return "POWER(" + Operand(Depth + 1, MinDepth) + ", " + Operand(Depth + 1, 0) + ")";
      case 10:
        // The FOR part is added in half of the cases, giving both forms of SUBSTRING.
        return "SUBSTRING(" + Operand(Depth + 1, MinDepth) + " FROM " + Operand(Depth + 1, 0) +
               (R.Chance(50) ? " FOR " + Operand(Depth + 1, 0) : std::string()) + ")";
      case 11:
        return "POS(" + Operand(Depth + 1, MinDepth) + " IN " + Operand(Depth + 1, 0) + ")";
      case 12: {
        static const char* const parts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
        return "EXTRACT(" + std::string(R.Pick(parts)) + " FROM " + Operand(Depth + 1, MinDepth) + ")";
      }
      case 13: {
        static const char* const formats[] = {
            "'DD.MM.YYYY'", "'YYYY-MM-DD HH24:MI:SS'", "'HH:MI'", "'MONTH DY'", "'YY'", "'x'"};
        // The last entry is a format string with no date parts in it.
        return "TOSTRING(" + Operand(Depth + 1, MinDepth) + ", " + R.Pick(formats) + ")";
      }
      case 14:
        return "TODATE(" + Operand(Depth + 1, MinDepth) + ", " +
               (R.Chance(50) ? "'DD.MM.YYYY'" : "'YYYY-MM-DD HH24:MI:SS'") + ")";
      default:
        return Leaf();
    }
  }

 private:
  // The test asks for at most 30 levels of MinDepth, which stays below this bound, so the forced
  // depth is always reachable.
  static constexpr int MaxDepth = 40;
  // These names match the fixture's columns one to one, so a generated field reference finds a
  // column unless a mutation changes it.
  static constexpr const char* Columns[] = {"id", "name", "d", "t", "ts", "amount", "flag", "u", "big", "w"};

  // Only the left side carries MinDepth on.
  std::string Comparison(int Depth, int MinDepth) {
    static const char* const ops[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    return Value(Depth + 1, MinDepth) + R.Pick(ops) + Value(Depth + 1, 0);
  }

  // Half of the leaves are columns, half literals. The literals include the int32 maximum and one
  // above it, the int64 maximum, a 20-digit number beyond int64, a double near its maximum, dates
  // at both ends of the calendar, an empty string, ROWNUM, and two strings with non-ASCII
  // characters.
  std::string Leaf() {
    static const char* const literals[] = {"0",
                                           "1",
                                           "-1",
                                           "7",
                                           "2147483647",
                                           "2147483648",
                                           "9223372036854775807",
                                           "99999999999999999999",
                                           "2.5",
                                           "1e308",
                                           "0.0",
                                           "'a'",
                                           "''",
                                           "'abc'",
                                           "'20.11.2022'",
                                           "'2022-11-20'",
                                           "'10:00:00'",
                                           "'A%'",
                                           "DATE '2022-11-20'",
                                           "DATE '0001-01-01'",
                                           "DATE '9999-12-31'",
                                           "TIME '00:00:00'",
                                           "TIME '23:59:59'",
                                           "TIMESTAMP '2022-11-20 10:30:00'",
                                           "NULL",
                                           "TRUE",
                                           "FALSE",
                                           "ROWNUM",
                                           "'\xC4\x8C'",
                                           "'a\u00ADb'"};
    return R.Chance(50) ? std::string(R.Pick(Columns)) : std::string(R.Pick(literals));
  }

  // One pattern is a column name rather than a constant, and some end in an escape character or
  // carry two wildcards.
  std::string Pattern() {
    static const char* const patterns[] = {"'%'", "'a%'", "'2%'", "'20%'", "'%a'", "'_'",   "'a!%'", "'a!'",
                                           "'!'", "'\\'", "'%%'", "'A_%'", "name", "'10%'", "'T%'",  "'1%'"};
    return R.Pick(patterns);
  }

  TRandom& R;
  // The number of compound parts left for the current text; Start resets it.
  int FBudget = 0;
};

// Changes a text at random: cuts, copies, swaps and foreign characters.
std::string Mutate(std::string Text, TRandom& R) {
  // The inserts are bits of the grammar, stray punctuation, comment starts and bytes that are not
  // valid UTF-8 on their own.
  static const char* const inserts[] = {
      "(",    ")",   "'",   ",",    " AND ", " OR ",   " NOT ",    " CASE ", " END ", " WHEN ",    " THEN ",
      " || ", " - ", " * ", "NULL", " IS ",  " LIKE ", " ESCAPE ", "\xFF",   "\xC3",  "\"",        "[",
      "]",    ".",   ";",   "--",   "/*",    ":",      "SELECT ",  "ALL",    "DATE",  " BETWEEN ", " IN "};
  // One to four edits are applied to each text, each at its own random position.
  for (size_t i = 0, n = 1 + R.Below(4); i < n; ++i) {
    // The position lies in 0..size, so an insert may append at the end; erase and insert accept a
    // position equal to the size.
    const size_t at = Text.empty() ? 0 : R.Below(Text.size() + 1);
    switch (R.Below(5)) {
      case 0:
        // Removes up to 7 characters; std::string::erase clamps the count at the end of the text.
        Text.erase(at, R.Below(8));
        break;
      case 1:
        Text.insert(at, inserts[R.Below(std::size(inserts))]);
        break;
      case 2:
        // Copies up to 19 characters from elsewhere in the text, repeating tokens or cutting them
        // in half.
        if (!Text.empty()) Text.insert(at, Text.substr(R.Below(Text.size()), R.Below(20)));
        break;
      case 3:
        // Any byte may be written, including zero, so embedded NUL characters reach the lexer.
        if (at < Text.size()) Text[at] = static_cast<char>(R.Below(256));
        break;
      default:
        // Truncates at the position; at 0 the text becomes empty.
        Text.resize(at);
        break;
    }
  }
  return Text;
}

class ExpressionFuzzTest : public ::testing::Test {
 public:
  // The column types cover integers, text, date, time, timestamp, double, boolean, byte, large
  // integer and wide text. The name and w columns carry a size.
  ExpressionFuzzTest()
      : FSource({{"id", aftInteger},
                 {"name", aftString, 20},
                 {"d", aftDate},
                 {"t", aftTime},
                 {"ts", aftDateTime},
                 {"amount", aftDouble},
                 {"flag", aftBoolean},
                 {"u", aftByte},
                 {"big", aftLargeint},
                 {"w", aftWideString, 10}}) {
    // A full row, a row of NULLs only, and a row of edge values.
    size_t r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(1);
    FSource.Cell(r, "name").SetAsAnsiString("Ana");
    FSource.Cell(r, "d").SetAsQVNDate(EncodeQVNDate(2022, 11, 20));
    FSource.Cell(r, "t").SetAsQVNTime(EncodeQVNTime(10, 0, 0, 0));
    FSource.Cell(r, "ts").SetAsQVNDateTime({EncodeQVNDate(2022, 11, 20), EncodeQVNTime(10, 30, 0, 0)});
    FSource.Cell(r, "amount").SetAsDouble(100.5);
    FSource.Cell(r, "flag").SetAsBoolean(true);
    FSource.Cell(r, "u").SetAsByte(5);
    FSource.Cell(r, "big").SetAsInt64(1);
    FSource.Cell(r, "w").SetAsWideString(u"Žaba");
    // This second row is left as AddRow made it, all NULL, so every operator also sees NULL
    // operands.
    FSource.AddRow();
    r = FSource.AddRow();
    // Written as -2147483647 - 1 so the int32 minimum is formed without a literal outside the int
    // range.
    FSource.Cell(r, "id").SetAsInteger(-2147483647 - 1);
    // The text holds a soft hyphen and the characters used as LIKE wildcards and escape.
    FSource.Cell(r, "name").SetAsAnsiString("a\u00ADb%_!");
    FSource.Cell(r, "d").SetAsQVNDate(EncodeQVNDate(1, 1, 1));
    FSource.Cell(r, "t").SetAsQVNTime(0);
    FSource.Cell(r, "ts").SetAsQVNDateTime({EncodeQVNDate(9999, 12, 31), EncodeQVNTime(23, 59, 59, 999)});
    FSource.Cell(r, "amount").SetAsDouble(-1e300);
    FSource.Cell(r, "flag").SetAsBoolean(false);
    FSource.Cell(r, "u").SetAsByte(255);
    FSource.Cell(r, "big").SetAsInt64(INT64_MIN);
    FSource.Cell(r, "w").SetAsWideString(u"\u00DF");
  }

  // Parses Text as a condition and as a value and evaluates it on every row.
  // Returns the message of a failure that is not an engine error, or "".
  std::string Try(const std::string& Text, bool CaseInsensitive, bool PartialKey) {
    // The text is first parsed as a filter condition. Only when that ends without a non-engine
    // failure is it parsed again as a value expression.
    std::string failure = Run([&] {
      TQVNExpression e;
      e.ParseForFilter(&FSource, Text, CaseInsensitive, PartialKey);
      // Counted only when the parse returned without throwing.
      ++FParsed;
      EvaluateOnEveryRow(e);
    });
    if (!failure.empty()) return failure;
    return Run([&] {
      // A value expression is parsed from a lexer. Its command is taken first, and a text with no
      // command is skipped without failing.
      TQVNLexer lex(Text, true, nullptr);
      if (!lex.GetNextCommand()) return;
      TQVNExpression e;
      e.ParseForValueExpression(lex);
      if (!e.RootExprNode()) return;
      ++FParsed;
      // The value parse gets no record source, so the fixture's rows are attached before
      // evaluation.
      e.AssignRecordSource(&FSource);
      EvaluateOnEveryRow(e);
    });
  }

 private:
  // An EQVNException counts as a correct outcome and yields "". Any other exception is turned into
  // a failure message, so the caller only learns about failures outside the engine.
  template <typename TWork>
  static std::string Run(TWork Work) {
    try {
      Work();
    } catch (const EQVNException&) {
    } catch (const std::exception& e) {
      return std::string("non-engine error: ") + e.what();
    } catch (...) {
      return "unknown exception";
    }
    return "";
  }

  // Each step may fail with an engine error on its own; the others still run.
  void EvaluateOnEveryRow(TQVNExpression& Expression) {
    // Every query runs in its own Step, so an error in the type or size does not hide a fault in
    // evaluation.
    Step([&] { Expression.GetDataType(); });
    Step([&] { Expression.GetDataSize(); });
    // Aggregated expressions follow the order Init, Accumulate once per row, then one GetValue.
    // They are not evaluated per row; the return skips the loop below.
    if (Expression.IsAggregated()) {
      Step([&] {
        Expression.Init();
        for (size_t r = 0; r < FSource.RowCount(); ++r) {
          FSource.SetCurrent(r);
          Expression.Accumulate();
        }
        Expression.GetValue(true);
      });
      return;
    }
    for (size_t r = 0; r < FSource.RowCount(); ++r) {
      FSource.SetCurrent(r);
      // GetValue runs with each row current; a non-NULL result is also converted to text to
      // exercise the conversions.
      Step([&] {
        const TQVNVariant* v = Expression.GetValue(true);
        if (!v->IsNull()) v->AsAnsiString();
      });
      Step([&] { Expression.GetResult(); });
    }
  }

  // Engine errors are swallowed here, but other exceptions escape to Run, which reports them.
  template <typename TWork>
  void Step(TWork Work) {
    try {
      Work();
    } catch (const EQVNException&) {
    }
  }

  // Declared before FSource, so it is built before the rows are filled and destroyed after them.
  platform::TFormatSettingsScope FSettings;
  TTestRecordSource FSource;

 public:
  // Both parses of one text may raise this counter, so it can grow by two per text.
  size_t FParsed = 0;  // parses that gave a tree, as a condition or as a value
};

TEST_F(ExpressionFuzzTest, HostileExpressionsFailOnlyWithEngineErrors) {
  // QVN_FUZZ_SEED explores other texts; the test itself runs one fixed seed.
  const char* seed = std::getenv("QVN_FUZZ_SEED");
  // Without the variable a fixed nonzero seed is used. With it, strtoull reads the seed and the OR
  // with 1 keeps it nonzero, since "0" would otherwise stop the generator.
  TRandom random(seed ? std::strtoull(seed, nullptr, 10) | 1 : 0x5EED0015ULL);
  TExpressionGenerator generator(random);
  constexpr int Texts = 6000;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> failures;
  size_t deepTexts = 0;
  for (int i = 0; i < Texts; ++i) {
    // Every fourth text nests more than 20 levels deep.
    const int minDepth = i % 4 == 0 ? 21 + static_cast<int>(random.Below(10)) : 0;
    // The budget of 0..39 compound parts limits breadth; depth comes from minDepth.
    generator.Start(static_cast<int>(random.Below(40)));
    std::string text = random.Chance(50) ? generator.Condition(0, minDepth) : generator.Value(0, minDepth);
    const bool mutated = random.Chance(50);
    if (mutated) text = Mutate(text, random);
    const size_t parsedBefore = FParsed;
    const auto before = std::chrono::steady_clock::now();
    // Case-insensitive comparison is picked 30% of the time and partial keys 20%.
    const std::string failure = Try(text, random.Chance(30), random.Chance(20));
    if (!failure.empty()) failures.push_back(failure + " in: " + text);
    // Only deep texts left as generated and parsed at least once count. With 1500 deep texts of
    // which about half stay unmutated, more than 250 is expected.
    if (minDepth > 0 && !mutated && FParsed > parsedBefore) ++deepTexts;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // Each text must be answered in under five seconds, which catches parsing or evaluation with
    // runaway cost.
    EXPECT_LT(seconds, 5.0) << "slow: " << text;
    // A bounded run: a machine much slower than expected tests fewer texts.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
  }
  // The texts reach the evaluation, deep ones too.
  EXPECT_GT(deepTexts, 250u);
  // More than 3000 of the 6000 parses must produce a tree, so the mutations do not make almost
  // every text fail at the parser.
  EXPECT_GT(FParsed, static_cast<size_t>(Texts) / 2);
  // At most 20 failures are printed; the count check below still fails for all of them.
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u);
}

}  // namespace
}  // namespace qvn
