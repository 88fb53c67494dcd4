// Mutated SQL texts fed to the statement processor: whatever the text, the
// processor answers with rows or with an engine error, never with a crash,
// another kind of exception or a hang. The seeds are the acceptance scripts
// and a few statements of every kind; the mutations cut, repeat, swap and
// splice tokens and characters.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/sql_processor.h"

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

// The statements of the acceptance scripts, without their dot commands.
std::vector<std::string> SeedTexts() {
  // The fixed statements reach every statement kind even when the script directory holds few
  // scripts. Several entries hold more than one statement, separated by semicolons.
  std::vector<std::string> seeds = {
      "create table f1 (id autoinc(integer, increment 2) primary key, s varchar(10) not null default 'x', "
      "d date, m memo, b varbytes(4), unique index (s desc nocase))",
      "insert into f1 (s, d) values ('a', date '2024-01-02'), ('b', null); insert into f1 (s) select s from "
      "f1",
      "update f1 set s = s + 'z', d = d + 1 where id > 1 and s like 'a%' escape '\\'",
      "update f1 set (s, d) = (select s, d from f1 x where x.id = f1.id)",
      "delete from f1 where id in (select id from f1 where s is not null)",
      "select top 2, 1 distinct s, count(*) from f1 a left join f1 b on a.id = b.id group by s having "
      "count(*) > 0 "
      "order by 2 desc",
      "select * from f1 union all select * from f1 except select * from f1 where id = 1",
      "alter table f1 add (if not exists e integer minvalue -5 maxvalue 5); alter table f1 rename column e "
      "to g; "
      "alter table f1 drop column g",
      "create index fi on f1 (s asc case); drop index f1.fi; rename table f1 to f2; truncate table f2; "
      "drop table if exists f2",
      "start transaction; insert into f1 (s) values ('t'); rollback; commit flush",
  };
  const fs::path scripts = fs::path(QVN_SOURCE_DIR) / "tests/tools/qvn/sql_scripts";
  // Each .sql script in the directory becomes one seed holding all of its statement lines. Files
  // with other extensions are skipped, and the seeds follow the order of the directory listing.
  for (const auto& entry : fs::directory_iterator(scripts)) {
    if (entry.path().extension() != ".sql") continue;
    std::ifstream in(entry.path());
    std::string line, text;
    // Lines starting with a dot are shell commands, not SQL, so they are dropped. Every kept line
    // gets its newline back, so a line comment still ends where it did.
    while (std::getline(in, line))
      if (!line.starts_with(".")) text += line + "\n";
    seeds.push_back(text);
  }
  return seeds;
}

// The fragments are punctuation, keywords, a whole subquery, quoted and unbalanced literals,
// comment openers and closers, parameter markers and numbers the parser may not hold. Each is
// inserted with a space on both sides, so it lands as a token of its own.
const std::vector<std::string> kSplices = {"(",
                                           ")",
                                           ",",
                                           ";",
                                           "'",
                                           "\"",
                                           "[",
                                           "]",
                                           ".",
                                           "*",
                                           "select",
                                           "from",
                                           "where",
                                           "null",
                                           "not",
                                           "in",
                                           "exists",
                                           "(select 1 from f1)",
                                           "values",
                                           "set",
                                           "table",
                                           "index",
                                           "1e309",
                                           "-9223372036854775808",
                                           "99999999999999999999",
                                           "''",
                                           "'x''y'",
                                           ":p",
                                           "?",
                                           "--",
                                           "/*",
                                           "*/",
                                           "date '2024-13-40'",
                                           "autoinc(",
                                           "default",
                                           "primary key",
                                           "union",
                                           "join",
                                           "on",
                                           "group by",
                                           "order by",
                                           "having",
                                           "top",
                                           "distinct",
                                           "memory",
                                           "as"};

std::string Mutate(const std::string& Seed, std::mt19937& Random) {
  std::string text = Seed;
  // Each of the one to four edits draws a position and a run of 1 to 12 characters that never
  // passes the end. With the text "select 1" and position 6, the length is 1 or 2.
  const int steps = 1 + static_cast<int>(Random() % 4);
  // The loop stops once an edit empties the text, since every edit needs a position inside it. An
  // empty seed comes back empty.
  for (int s = 0; s < steps && !text.empty(); ++s) {
    const size_t at = Random() % text.size();
    const size_t length = 1 + Random() % std::min<size_t>(12, text.size() - at);
    switch (Random() % 5) {
      case 0:
        text.erase(at, length);
        break;
      case 1:
        text.insert(at, " " + kSplices[Random() % kSplices.size()] + " ");
        break;
      case 2:
        // Copies the run in front of itself: at position 7 of "select 1", a length of 1 gives
        // "select 11".
        text.insert(at, text.substr(at, length));
        break;
      case 3:
        // Overwrites one character with a printable ASCII character, 32 to 126.
        text[at] = static_cast<char>(32 + Random() % 95);
        break;
      default:
        // Truncates at the position, cutting off the rest of the statement or script.
        text.resize(at);
    }
  }
  return text;
}

// Deletes each table the session lists through a cursor of its own, so tables made by mutated
// create statements neither pile up nor clash with later texts.
void DropAllTables(TQVNLocalSession& Session) {
  TQVNStringList tables;
  Session.GetTablesList(tables);
  for (const std::string& name : tables) {
    TQVNLocalCursor cursor(Session);
    cursor.FTableName = name;
    cursor.DeleteTable();
  }
}

TEST(SqlFuzzTest, EveryMutatedTextEndsInRowsOrAnEngineError) {
  TQVNLocalSession session("MEMORY", "");
  session.SetConnected(true);
  const std::vector<std::string> seeds = SeedTexts();
  // A fixed seed draws the same texts on every run, so a failure reported with its text can be run
  // again.
  std::mt19937 random(20261215);
  int engineErrors = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = Mutate(seeds[random() % seeds.size()], random);
    const auto start = std::chrono::steady_clock::now();
    {
      // A fresh context and processor for each text carry no parse or result state over from the
      // text before. The block destroys them before the transaction and the tables are cleared.
      TQVNLocalSQLQueryContext context(session);
      TQVNSQLProcessor processor(context);
      processor.PrepareStatement(text);
      try {
        if (TQVNLocalCursor* cursor = processor.OpenQuery()) {
          // Every row is fetched, so errors raised while producing rows are caught as well as
          // those raised when the query opens.
          while (cursor->GetRecordBuffer(grmNext) == grrOK) {
          }
        }
      } catch (const EQVNException&) {
        // Both engine exception types count as an expected outcome. Any other std::exception is
        // reported together with the text that raised it.
        ++engineErrors;
      } catch (const EQVNEngineError&) {
        ++engineErrors;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not an engine error: " << e.what() << "\nfor:\n" << text;
      }
    }
    // A mutated text may start a transaction and stop before ending it. Rolling it back keeps the
    // next text from running inside it, where structure changes are refused.
    if (session.InTransaction()) session.Rollback();
    // A generous bound: a hang, not a slow run, is what it catches.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << text;
    // Clears the tables after every 50th text, when i is 49, 99 and so on.
    if (i % 50 == 49) DropAllTables(session);
  }
  DropAllTables(session);
  // The mutations reach the errors, not only the happy paths.
  EXPECT_GT(engineErrors, 100);
}

}  // namespace
}  // namespace qvn::test
