// The values of expressions: each argument evaluated once, every result held
// in the type its node declares, DISTINCT aggregates, date differences, and
// failures of evaluation raised as engine errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expression.h"
#include "platform/os/locale.h"
#include "tests/engine/sql/expr/expr_test_util.h"

namespace qvn {
namespace {

using test::TTestRecordSource;

class ExpressionValueTest : public ::testing::Test {
 public:
  ExpressionValueTest()
      : FSource({{"id", aftInteger},
                 {"amount", aftDouble},
                 {"d", aftDate},
                 {"t", aftTime},
                 {"ts", aftDateTime},
                 {"x", aftInteger},
                 {"name", aftString, 10}}) {
    // Row 0 is full; row 1 has NULL amount, d, ts and x.
    size_t r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(1);
    FSource.Cell(r, "amount").SetAsDouble(100.5);
    FSource.Cell(r, "d").SetAsQVNDate(EncodeQVNDate(2022, 11, 20));
    FSource.Cell(r, "t").SetAsQVNTime(EncodeQVNTime(10, 0, 0, 0));
    FSource.Cell(r, "ts").SetAsQVNDateTime({EncodeQVNDate(2022, 11, 21), EncodeQVNTime(18, 0, 0, 0)});
    FSource.Cell(r, "x").SetAsInteger(1);
    FSource.Cell(r, "name").SetAsAnsiString("a");
    r = FSource.AddRow();
    FSource.Cell(r, "id").SetAsInteger(2);
    FSource.Cell(r, "t").SetAsQVNTime(0);
    FSource.Cell(r, "name").SetAsAnsiString("A");
  }

  // Parses Text as a value expression bound to the rows.
  void Parse(TQVNExpression& E, std::string_view Text) {
    TQVNLexer lex(Text, true, nullptr);
    ASSERT_TRUE(lex.GetNextCommand());
    E.ParseForValueExpression(lex);
    E.AssignRecordSource(&FSource);
  }

  // The value of Text on Row as text (or NULL); checks that the value has the
  // type the expression declares.
  std::string Eval(std::string_view Text, size_t Row = 0) {
    TQVNExpression e;
    Parse(e, Text);
    FSource.SetCurrent(Row);
    const TQVNVariant* v = e.GetValue(true);
    EXPECT_EQ(static_cast<int>(v->DataType()), static_cast<int>(AdvancedTypeToBaseType(e.GetDataType())))
        << Text << " row " << Row;
    return v->IsNull() ? "NULL" : v->AsAnsiString();
  }

  // Evaluating Text raises the engine error Code with Message.
  void ExpectEngineError(std::string_view Text, int32_t Code, const std::string& Message) {
    try {
      std::string v = Eval(Text);
      ADD_FAILURE() << Text << " gave " << v;
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, Code) << Text << ": " << e.what();
      EXPECT_EQ(e.Text(), Message) << Text;
    } catch (const std::exception& e) {
      ADD_FAILURE() << Text << " raised a failure that is not an engine error: " << e.what();
    }
  }

  platform::TFormatSettingsScope FSettings;
  TTestRecordSource FSource;
};

TEST_F(ExpressionValueTest, CoalesceEvaluatesEachArgumentOnce) {
  // ROWNUM counts its evaluations, so a second evaluation shows in the value;
  // nested COALESCE would double the count at every level.
  std::string nested = "ROWNUM";
  for (int i = 0; i < 12; ++i) nested = "COALESCE(" + nested + ", 0)";
  for (const std::string& text : {std::string("COALESCE(ROWNUM, 0)"), nested}) {
    TQVNExpression e;
    Parse(e, text);
    for (int32_t expected = 1; expected <= 3; ++expected)
      EXPECT_EQ(e.GetValue(true)->AsInteger(), expected) << text;
  }
}

TEST_F(ExpressionValueTest, ResultsHaveTheTypeTheyDeclare) {
  struct TCase {
    const char* Text;
    size_t Row;
    const char* Result;
  };
  const TCase cases[] = {
      // CASE and COALESCE give their common type, whichever branch is taken.
      {"COALESCE(amount, 7) / 2", 1, "3.5"},
      {"COALESCE(amount, 7) / 2", 0, "50.25"},
      {"CASE WHEN id = 1 THEN 7 ELSE 2.5 END / 2", 0, "3.5"},
      {"CASE WHEN id = 1 THEN d ELSE 'x' END", 0, "20.11.2022"},
      {"CASE WHEN id = 1 THEN d ELSE 'x' END", 1, "x"},
      {"CASE id WHEN 5 THEN 1.5 END", 0, "NULL"},
      {"COALESCE(d, ts)", 0, "20.11.2022"},
      {"COALESCE(d, ts)", 1, "NULL"},
      // A NULL result takes no part in the common type.
      {"CASE WHEN id = 1 THEN NULL ELSE TRUE END", 1, "True"},
      {"CASE WHEN id = 1 THEN NULL ELSE TRUE END", 0, "NULL"},
      {"COALESCE(NULL, d)", 0, "20.11.2022"},
      {"CASE WHEN id = 1 THEN NULL END", 0, "NULL"},
      // String functions of values that are not strings give text.
      {"SUBSTRING(12345, 2, 2)", 0, "23"},
      {"SUBSTRING(12345 FROM 9)", 0, "NULL"},
      {"UPPER(123)", 0, "123"},
      {"LOWER(d)", 0, "20.11.2022"},
      {"TRIM(amount)", 0, "100.5"},
      {"UPPER(x)", 1, "NULL"},
      // A date-and-time pattern always gives a date-time; it reads as before.
      {"TODATE('05.03.2024 10:30', 'DD.MM.YYYY HH24:NN')", 0, "05.03.2024 10:30:00"},
      {"TODATE('05.03.2024 00:00', 'DD.MM.YYYY HH24:NN')", 0, "05.03.2024"},
      {"TODATE('00.00.0000 07:30', 'DD.MM.YYYY HH24:NN')", 0, "07:30:00"},
      {"TODATE('00.00.0000 00:00', 'DD.MM.YYYY HH24:NN')", 0, "00:00:00"},
      {"TODATE('05.03.2024', 'DD.MM.YYYY')", 0, "05.03.2024"},
      // A date pattern without a day reads the platform's day 0.
      {"TODATE('2024-03', 'YYYY-MM')", 0, "30.12.1899"},
      {"TODATE('07:30', 'HH24:NN')", 0, "07:30:00"},
      // Date differences count days.
      {"d - DATE '2022-11-01'", 0, "19"},
      {"d - DATE '2022-11-01'", 1, "NULL"},
      {"DATE '2024-03-01' - DATE '2024-03-10'", 0, "-9"},
      {"CAST(DATE '2024-03-01' - DATE '2024-03-10' AS VARCHAR)", 0, "-9"},
      {"TIMESTAMP '2024-03-02 18:00:00' - TIMESTAMP '2024-03-01 06:00:00'", 0, "1.5"},
      {"ts - d", 0, "1.75"},
      {"d - ts", 0, "-1.75"},
      {"ts - d", 1, "NULL"},
      {"(d - DATE '2022-11-01') / 2", 0, "9"},
      // Dates still move by days; times still subtract as times.
      {"d - 1", 0, "19.11.2022"},
      {"t - TIME '08:30:00'", 0, "01:30:00"},
      // Midnight is written in date-and-time form too.
      {"CAST(CAST(TIME '00:00:00' AS DATETIME) AS VARCHAR)", 0, "00:00:00"},
      {"CAST(CAST(t AS DATETIME) AS VARCHAR)", 1, "00:00:00"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Eval(c.Text, c.Row), c.Result) << c.Text << " row " << c.Row;
}

TEST_F(ExpressionValueTest, DeclaredTypesOfTextAndDateResults) {
  struct TCase {
    const char* Text;
    TQVNAdvancedFieldType Type;
    int32_t Size;
  };
  const TCase cases[] = {{"SUBSTRING(12345, 2, 2)", aftString, 11},
                         {"UPPER(amount)", aftString, 26},
                         {"LOWER(d)", aftString, 26},
                         {"UPPER(name)", aftString, 10},
                         {"TODATE(name, 'DD.MM.YYYY HH24:NN')", aftDateTime, 0},
                         {"d - DATE '2022-11-01'", aftInteger, 0},
                         {"ts - ts", aftDouble, 0},
                         {"d - 1", aftDate, 0},
                         {"CASE WHEN id = 1 THEN d ELSE 'x' END", aftString, 26}};
  for (const TCase& c : cases) {
    TQVNExpression e;
    Parse(e, c.Text);
    EXPECT_EQ(e.GetDataType(), c.Type) << c.Text;
    EXPECT_EQ(e.GetDataSize(), c.Size) << c.Text;
  }
}

TEST_F(ExpressionValueTest, DistinctAggregatesTakeEachValueOnce) {
  // x over 1, 2, 2, 3, 3, 3, NULL.
  TTestRecordSource rows({{"x", aftInteger}, {"name", aftString, 10}});
  const int values[] = {1, 2, 2, 3, 3, 3, 0};
  const char* names[] = {"a", "A", "a", "b", "b", "b", ""};
  for (size_t i = 0; i < 7; ++i) {
    size_t r = rows.AddRow();
    if (values[i]) rows.Cell(r, "x").SetAsInteger(values[i]);
    rows.Cell(r, "name").SetAsAnsiString(names[i]);
  }
  struct TCase {
    const char* Text;
    const char* Result;
  };
  const TCase cases[] = {{"COUNT(DISTINCT x)", "3"},
                         {"SUM(DISTINCT x)", "6"},
                         {"AVG(DISTINCT x)", "2"},
                         {"COUNT(x)", "6"},
                         {"SUM(x)", "14"},
                         {"MAX(DISTINCT x)", "3"},
                         {"COUNT(DISTINCT name)", "3"},
                         {"COUNT(DISTINCT x) + SUM(DISTINCT x)", "9"}};
  for (const TCase& c : cases) {
    TQVNLexer lex(c.Text, true, nullptr);
    ASSERT_TRUE(lex.GetNextCommand());
    TQVNExpression e;
    e.ParseForValueExpression(lex);
    e.AssignRecordSource(&rows);
    // Two groups over the same rows: the values of one group do not hide
    // those of the next.
    for (int group = 0; group < 2; ++group) {
      e.Init();
      for (size_t r = 0; r < rows.RowCount(); ++r) {
        rows.SetCurrent(r);
        e.Accumulate();
      }
      EXPECT_EQ(e.GetValue(true)->AsAnsiString(), c.Result) << c.Text << " group " << group;
    }
  }
}

TEST_F(ExpressionValueTest, DatesMovedOffTheCalendarFailWhereTheyMove) {
  ExpectEngineError("DATE '0001-01-01' - 1", QVNErrDateOutOfRangeInOperator,
                    "Date out of range in numeric operator '-'");
  ExpectEngineError("TOSTRING(DATE '0001-01-01' - 1, 'YYYY')", QVNErrDateOutOfRangeInOperator,
                    "Date out of range in numeric operator '-'");
  ExpectEngineError("DATE '9999-12-31' + 1", QVNErrDateOutOfRangeInOperator,
                    "Date out of range in numeric operator '+'");
  ExpectEngineError("TIMESTAMP '9999-12-31 18:00:00' + TIMESTAMP '0001-01-01 12:00:00'",
                    QVNErrDateOutOfRangeInOperator, "Date out of range in numeric operator '+'");
  ExpectEngineError("-d", QVNErrDateOutOfRangeInOperator, "Date out of range in numeric operator '-'");
  EXPECT_EQ(Eval("DATE '0001-01-02' - 1"), "01.01.0001");
  EXPECT_EQ(Eval("DATE '9999-12-31' - DATE '0001-01-01'"), "3652058");
}

TEST_F(ExpressionValueTest, FailuresOfEvaluationAreEngineErrors) {
  ExpectEngineError("EXTRACT(YEAR FROM t)", QVNErrExtractFromType,
                    "Cannot extract YEAR from a value of type 'TIME'");
  // A time shorter than the days of the calendar is no date either.
  ExpectEngineError("EXTRACT(DAY FROM TIME '00:00:01')", QVNErrExtractFromType,
                    "Cannot extract DAY from a value of type 'TIME'");
  ExpectEngineError("EXTRACT(YEAR FROM CAST(0 AS DATE))", QVNErrExtractInvalidArgument,
                    "Invalid argument in function 'EXTRACT': Invalid argument to date decode");
  ExpectEngineError("TOSTRING(CAST(0 AS DATE), 'YYYY')", QVNErrToStringInvalidArgument,
                    "Invalid argument in function 'TOSTRING': Invalid argument to date decode");
  ExpectEngineError("TODATE('x', 'DD.MM.YYYY')", QVNErrToDateInvalidArgument,
                    "Invalid argument in function 'TODATE': 'x' is not a valid integer value");
  ExpectEngineError("TODATE('31.02.2024', 'DD.MM.YYYY')", QVNErrToDateInvalidArgument,
                    "Invalid argument in function 'TODATE': Invalid argument to date encode");
  ExpectEngineError("TODATE('25:00', 'HH24:NN')", QVNErrToDateInvalidArgument,
                    "Invalid argument in function 'TODATE': Invalid argument to time encode");
  ExpectEngineError("TODATE('07:30 XM', 'HH24:NN AMPM')", QVNErrAmPmExpected,
                    "AM/PM word expected, but 'XM' found");
  // The time parts of a time and the date parts of a date still read.
  EXPECT_EQ(Eval("EXTRACT(HOUR FROM t)"), "10");
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM ts)"), "2022");
}

}  // namespace
}  // namespace qvn
