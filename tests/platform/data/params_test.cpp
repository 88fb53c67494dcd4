/*
 * Checks the SQL parameter layer. FindSQLParamNames pulls named parameters out of query text, and
 * TParams builds its list from that text. The tests then cover how setters bind values and set
 * types, how a lookup of a missing name fails, and how values carry over from one list to another.
 * Each test builds its own TParams, so no state is shared between tests.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include "platform/data/component.h"
#include "platform/data/database_error.h"

namespace qvn::platform {
namespace {

TEST(ParamsTest, ParserFindsNamedParametersOutsideQuotes) {
  // Each case pairs SQL text with the names expected in order of first appearance. A colon inside
  // a quoted literal, a quoted identifier, a comment or a double-colon cast is not a parameter,
  // and neither is a lone colon. A double-quoted name after a colon keeps its spaces.
  struct Case {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from ucenici where datum1uplate >= :pocetak and datum1uplate <=:kraj", {"pocetak", "kraj"}},
      {"select :a, :b, :A from t", {"a", "b"}},  // each name once, case-insensitive
      {"select ':quoted' from t where x = :x", {"x"}},
      {"select \"a:b\" from t", {}},
      {"select x::integer from t", {}},
      {"update t set a=:v1,b=:v_2", {"v1", "v_2"}},
      {"select * from t where a = :\"my param\"", {"my param"}},
      {"select 'it''s :not' from t where :yes = 1", {"yes"}},
      {"select a -- :comment\n from t where b = :b /* :c */", {"b"}},
      {"select : from t", {}},
      {"select 'unterminated :x", {}},
      {"where name = :ime\xC4\x87", {"ime\xC4\x87"}},
  };
  // Streaming c.sql into the failure message shows which case broke.
  for (const Case& c : cases) EXPECT_EQ(FindSQLParamNames(c.sql), c.names) << c.sql;
}

TEST(ParamsTest, ParseSqlCreatesParametersAndLeavesTheTextAlone) {
  TParams params;
  const std::string sql = "select * from t where a >= :pocetak and a <= :kraj";
  // ParseSQL returns the text unchanged. Its second argument decides whether parameters are
  // created: the `none` list, parsed with false, stays empty.
  EXPECT_EQ(params.ParseSQL(sql, true), sql);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].Name(), "pocetak");
  EXPECT_EQ(params[0].DataType(), ftUnknown);
  EXPECT_EQ(params[0].ParamType(), ptUnknown);
  EXPECT_TRUE(params[0].IsNull());
  EXPECT_FALSE(params[0].Bound());
  TParams none;
  none.ParseSQL(sql, false);
  EXPECT_EQ(none.Count(), 0);
}

TEST(ParamsTest, SettersBindAndTypeTheParameter) {
  TParams params;
  params.ParseSQL(":a :b :c", true);
  // The lookup of "A" finds parameter "a", so ParamByName ignores case. Setting a string both
  // binds the parameter and types it ftString.
  params.ParamByName("A").SetAsString("20.11.2022");
  EXPECT_EQ(params[0].DataType(), ftString);
  EXPECT_TRUE(params[0].Bound());
  EXPECT_EQ(params[0].Value(), TVariant("20.11.2022"));
  params[1].SetValue(TVariant(7));
  EXPECT_EQ(params[1].DataType(), ftInteger);
  // Once SetValue has typed the parameter ftInteger, a later double value leaves DataType as it
  // was.
  params[1].SetValue(TVariant(1.5));  // a known type stays
  EXPECT_EQ(params[1].DataType(), ftInteger);
  params[2].SetAsDate(44885);
  EXPECT_EQ(params[2].DataType(), ftDate);
  // Clear nulls the value but keeps the date type.
  params[2].Clear();
  EXPECT_TRUE(params[2].IsNull());
  EXPECT_EQ(params[2].DataType(), ftDate);
}

TEST(ParamsTest, UnknownParameterNamesTheOwner) {
  TComponent query;
  query.SetName("QVNQuery1");
  TParams params(&query);
  try {
    params.ParamByName("missing");
    FAIL();
  } catch (const EDatabaseError& error) {
    // The error text is prefixed with the owner component's name.
    EXPECT_STREQ(error.what(), "QVNQuery1: Parameter 'missing' not found");
  }
  // FindParam is the lookup that does not throw: it returns nullptr instead of raising
  // EDatabaseError.
  EXPECT_EQ(params.FindParam("missing"), nullptr);
}

TEST(ParamsTest, AssignValuesKeepsValuesOfNamesThatRemain) {
  TParams old;
  old.ParseSQL("select :pocetak, :kraj", true);
  old.ParamByName("pocetak").SetAsString("20.11.2022");
  old.ParamByName("kraj").SetAsString("25.11.2022");
  TParams renewed;
  renewed.ParseSQL("select :POCETAK, :novi", true);
  // AssignValues matches names without regard to case and copies value and type, but keeps its own
  // spelling of the name. A name that the old list lacks stays null.
  renewed.AssignValues(old);
  EXPECT_EQ(renewed[0].Name(), "POCETAK");  // the new text's spelling stays
  EXPECT_EQ(renewed[0].AsString(), "20.11.2022");
  EXPECT_EQ(renewed[0].DataType(), ftString);
  EXPECT_TRUE(renewed[1].IsNull());

  TParams copy;
  // Assign copies the whole list: its count, its values and each bound flag.
  copy.Assign(old);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[1].AsString(), "25.11.2022");
  EXPECT_TRUE(copy[1].Bound());
}

}  // namespace
}  // namespace qvn::platform
