// Generated queries run on this engine and on SQLite over the same integer
// tables with NULLs, compared as sorted sets of rows.
//
// The generator keeps to what both dialects mean alike. It avoids only the
// documented differences of this dialect:
// - IN with a list of values ignores NULL items (no NULL constant in lists);
// - a scalar sub-query of more than one row is an error here (scalar
//   sub-queries are aggregates);
// - a grouped query may show only GROUP BY columns and aggregates;
// - AVG and division give floating values formatted apart (not generated);
// - EXCEPT ALL and INTERSECT ALL, which SQLite lacks;
// - TOP, whose rows among equal sort keys either engine may choose;
// - a comma between FROM items binds looser than JOIN (SQLite: alike).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/sql/query/query_test_support.h"

namespace qvn::test {
namespace {

struct TTable {
  std::string Name;
  std::vector<std::string> Columns;
};

class TGenerator {
 public:
  TGenerator(uint32_t Seed, std::vector<TTable> Tables) : FRandom(Seed), FTables(std::move(Tables)) {}

  std::string Query() {
    switch (Pick(10)) {
      case 0:
      case 1:
        return SetOperation();
      default:
        return Select(0);
    }
  }

 private:
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  bool Chance(int Percent) { return Pick(100) < Percent; }
  std::string Constant() { return std::to_string(Pick(7) - 1); }

  struct TScope {
    std::vector<std::pair<std::string, const TTable*>> Tables;  // alias and table
  };

  std::string Column(const TScope& S) {
    const auto& [alias, table] = S.Tables[static_cast<size_t>(Pick(static_cast<int>(S.Tables.size())))];
    return alias + "." + table->Columns[static_cast<size_t>(Pick(static_cast<int>(table->Columns.size())))];
  }

  std::string Value(const TScope& S) { return Chance(60) ? Column(S) : Constant(); }

  std::string Predicate(const TScope& S, int Depth) {
    static const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const int kind = Pick(Depth < 2 ? 10 : 6);
    switch (kind) {
      case 0:
      case 1:
      case 2:
        return Column(S) + " " + ops[Pick(6)] + " " + Value(S);
      case 3:
        return Column(S) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 4:
        return Column(S) + (Chance(30) ? " NOT" : "") + " IN (" + Constant() + ", " + Constant() + ")";
      case 5:
        return Column(S) + " BETWEEN " + Constant() + " AND " + Constant();
      case 6:
        return "(" + Predicate(S, Depth + 1) + (Chance(50) ? " AND " : " OR ") + Predicate(S, Depth + 1) +
               ")";
      case 7:
        return "NOT (" + Predicate(S, Depth + 1) + ")";
      case 8: {
        // IN, or a quantified comparison, against a sub-query.
        const std::string sub = SubSelectColumn(S, Depth);
        if (Chance(50)) return Column(S) + (Chance(30) ? " NOT IN " : " IN ") + sub;
        return "EXISTS " + SubSelectRows(S, Depth);
      }
      default:
        return Column(S) + " " + ops[Pick(6)] + " " + ScalarSubquery(S, Depth);
    }
  }

  // FROM over one to three tables, with joins and conditions. An ON
  // condition names only the tables of its join (those since the last comma).
  // A comma binds looser than JOIN here but not in SQLite, so a joined item
  // after a comma is put in parentheses.
  std::string From(TScope& S) {
    std::vector<std::string> items;
    std::string from;
    TScope segment;
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      const TTable* t = &FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
      const std::string alias = "t" + std::to_string(FAliasNo++);
      if (i == 0) {
        from = t->Name + " " + alias;
        S.Tables.emplace_back(alias, t);
        segment.Tables.emplace_back(alias, t);
        continue;
      }
      if (Chance(30)) {
        items.push_back(from);
        from = t->Name + " " + alias;
        S.Tables.emplace_back(alias, t);
        segment.Tables.assign(1, {alias, t});
        continue;
      }
      static const char* const joins[] = {" JOIN ",       " INNER JOIN ", " LEFT JOIN ", " LEFT OUTER JOIN ",
                                          " RIGHT JOIN ", " FULL JOIN ",  " CROSS JOIN "};
      const int j = Pick(7);
      TScope pair = segment;
      pair.Tables.emplace_back(alias, t);
      const std::string left = Column(segment);
      const std::string right =
          alias + "." + t->Columns[static_cast<size_t>(Pick(static_cast<int>(t->Columns.size())))];
      from += joins[j] + t->Name + " " + alias;
      if (j != 6) {
        from += " ON " + left + " = " + right;
        if (Chance(30)) from += " AND " + Predicate(pair, 2);
      }
      S.Tables.emplace_back(alias, t);
      segment.Tables = pair.Tables;
    }
    items.push_back(from);
    std::string all = items[0];
    for (size_t i = 1; i < items.size(); ++i)
      all += items[i].find(" JOIN ") == std::string::npos ? ", " + items[i] : ", (" + items[i] + ")";
    return all;
  }

  std::string Select(int Depth) {
    TScope s;
    const std::string from = From(s);
    std::string where;
    if (Chance(70)) where = " WHERE " + Predicate(s, Depth + 1);
    if (Chance(30)) {
      // Grouped: GROUP BY columns and aggregates only.
      const std::string g = Column(s);
      std::string list = g;
      static const char* const aggs[] = {"COUNT(*)", "COUNT", "SUM", "MIN", "MAX"};
      const int n = 1 + Pick(2);
      for (int i = 0; i < n; ++i) {
        const int a = Pick(5);
        list += ", ";
        list += a == 0 ? std::string(aggs[0])
                       : std::string(aggs[a]) + "(" + (Chance(20) ? "DISTINCT " : "") + Column(s) + ")";
      }
      std::string having;
      if (Chance(30)) having = " HAVING COUNT(*) > " + std::to_string(Pick(3));
      return "SELECT " + list + " FROM " + from + where + " GROUP BY " + g + having;
    }
    std::string list;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i)
      list += (i ? ", " : "") + (Chance(85) ? Column(s) : Column(s) + " + " + Constant());
    return std::string("SELECT ") + (Chance(25) ? "DISTINCT " : "") + list + " FROM " + from + where +
           (Chance(30) ? " ORDER BY 1" : "");
  }

  // A sub-query of one column, correlated or not.
  std::string SubSelectColumn(const TScope& Outer, int Depth) {
    TScope s;
    const TTable* t = &FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
    const std::string alias = "t" + std::to_string(FAliasNo++);
    s.Tables.emplace_back(alias, t);
    std::string q = "(SELECT " + Column(s) + " FROM " + t->Name + " " + alias;
    if (Chance(60)) q += " WHERE " + Correlated(s, Outer, Depth);
    return q + ")";
  }
  std::string SubSelectRows(const TScope& Outer, int Depth) {
    TScope s;
    const TTable* t = &FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
    const std::string alias = "t" + std::to_string(FAliasNo++);
    s.Tables.emplace_back(alias, t);
    return "(SELECT * FROM " + t->Name + " " + alias + " WHERE " + Correlated(s, Outer, Depth) + ")";
  }
  std::string ScalarSubquery(const TScope& Outer, int Depth) {
    TScope s;
    const TTable* t = &FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
    const std::string alias = "t" + std::to_string(FAliasNo++);
    s.Tables.emplace_back(alias, t);
    static const char* const aggs[] = {"MIN", "MAX", "COUNT", "SUM"};
    std::string q =
        std::string("(SELECT ") + aggs[Pick(4)] + "(" + Column(s) + ") FROM " + t->Name + " " + alias;
    if (Chance(60)) q += " WHERE " + Correlated(s, Outer, Depth);
    return q + ")";
  }
  // A condition of the sub-query, sometimes on the outer row.
  std::string Correlated(const TScope& Inner, const TScope& Outer, int Depth) {
    if (Chance(50)) {
      static const char* const ops[] = {"=", "<", ">"};
      return Column(Inner) + " " + ops[Pick(3)] + " " + Column(Outer);
    }
    return Predicate(Inner, Depth + 2);
  }

  std::string SetOperation() {
    // Both sides give the same number of columns.
    const int n = 1 + Pick(2);
    auto side = [&] {
      TScope s;
      const std::string from = From(s);
      std::string list;
      for (int i = 0; i < n; ++i) list += (i ? ", " : "") + Column(s);
      std::string where = Chance(50) ? " WHERE " + Predicate(s, 2) : "";
      return "SELECT " + list + " FROM " + from + where;
    };
    static const char* const ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
    return side() + ops[Pick(4)] + side();
  }

  std::mt19937 FRandom;
  std::vector<TTable> FTables;
  int FAliasNo = 0;
};

std::vector<TRow> SQLiteRows(sqlite3* Db, const std::string& SQL, std::string& Error) {
  std::vector<TRow> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(Db, SQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    Error = sqlite3_errmsg(Db);
    return rows;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    TRow row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row.push_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Show(const std::vector<TRow>& Rows) {
  std::string s;
  for (const TRow& r : Rows) {
    s += "(";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? "," : "") + r[i];
    s += ") ";
  }
  return s;
}

TEST(SelectDifferentialTest, GeneratedQueriesAgreeWithSQLite) {
  TMemoryQueryContext context;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  std::mt19937 data(20);
  std::vector<TTable> tables;
  for (const char* base : {"DA", "DB", "DC"}) {
    TTable t{UniqueTableName(base), {"ID", "X", "Y"}};
    std::vector<TColumn> columns;
    for (const std::string& c : t.Columns) columns.push_back({c, aftInteger});
    std::vector<TRow> rows;
    const int count = 4 + static_cast<int>(data() % 8);
    std::string create = "CREATE TABLE " + t.Name + " (ID INTEGER, X INTEGER, Y INTEGER)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      TRow row;
      for (size_t c = 0; c < t.Columns.size(); ++c)
        row.push_back(data() % 5 == 0 ? "NULL" : std::to_string(static_cast<int>(data() % 6) - 1));
      rows.push_back(row);
      const std::string insert =
          "INSERT INTO " + t.Name + " VALUES (" + row[0] + ", " + row[1] + ", " + row[2] + ")";
      sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
    }
    CreateTable(context, t.Name, columns, rows);
    tables.push_back(t);
  }
  TGenerator generator(7, tables);
  int compared = 0, failures = 0;
  for (int i = 0; i < 2000 && failures < 10; ++i) {
    const std::string sql = generator.Query();
    std::string error;
    const std::vector<TRow> expected = SQLiteRows(db, sql, error);
    ASSERT_TRUE(error.empty()) << sql << ": " << error;
    std::vector<TRow> actual;
    try {
      TQueryRun run(context, sql);
      actual = run.Rows();
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << "\n  raised: " << e.what();
      ++failures;
      continue;
    }
    std::sort(actual.begin(), actual.end());
    if (actual != expected) {
      ADD_FAILURE() << sql << "\n  ours:   " << Show(actual) << "\n  sqlite: " << Show(expected);
      ++failures;
    }
    ++compared;
  }
  sqlite3_close(db);
  EXPECT_EQ(failures, 0);
  EXPECT_GE(compared, 1990);
}

}  // namespace
}  // namespace qvn::test
