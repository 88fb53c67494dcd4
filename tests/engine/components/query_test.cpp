#include "engine/components/query.h"

#include <gtest/gtest.h>

#include "engine/components/components_errors.h"
#include "engine/errors/exceptions.h"
#include "platform/data/database_error.h"

namespace qvn {
namespace {

TEST(QueryTest, ChangingTheLinesReparsesAndKeepsSurvivingValues) {
  TQVNQuery query;
  query.SQL().Add("select * from ucenici");
  EXPECT_EQ(query.ParamCount(), 0);
  query.SQL().Add("where datum1uplate >= :pocetak and datum1uplate <=:kraj");
  ASSERT_EQ(query.ParamCount(), 2);
  query.ParamByName("pocetak").SetValue(platform::TVariant(std::string("20.11.2022")));
  query.ParamByName("kraj").SetValue(platform::TVariant(std::string("25.11.2022")));
  query.SQL().Add("ORDER by datum1uplate ASC");
  ASSERT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.ParamByName("pocetak").AsString(), "20.11.2022");
  EXPECT_EQ(query.ParamByName("kraj").AsString(), "25.11.2022");
  query.SQL().Clear();
  EXPECT_EQ(query.ParamCount(), 0);
  EXPECT_THROW(query.ParamByName("kraj"), platform::EDatabaseError);
}

TEST(QueryTest, AColonBetweenQuotedNamesIsNoParameter) {
  TQVNQuery query;
  query.SQL().Add("select \"a\":\"b\" from t where x = :p");
  ASSERT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.Params()[0].Name(), "p");
  EXPECT_EQ(query.Text(), "select \"a\":\"b\" from t where x = :p\n");
}

TEST(QueryTest, OpeningWithoutLinesOrDatabaseFails) {
  TQVNQuery query;
  query.SetName("QVNQuery1");
  try {
    query.Open();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNQuery1: DatabaseName property is blank");
  }
  query.SetDatabaseName("memory");
  EXPECT_TRUE(query.InMemory());
  try {
    query.Open();
    FAIL();
  } catch (const EQVNException& error) {
    EXPECT_EQ(error.NativeError, QVNErrNoSQLStatement);
  }
}

}  // namespace
}  // namespace qvn
