#pragma once
// Runs an SQL script for a query: the text is scanned into commands, each
// command is parsed only after the one before it has run (so a table made
// by one command is there for the next), the rows the commands affected are
// summed, and the last command's result cursor is handed back. An error
// stops the script; the commands before it keep their effect.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/expr/lexer.h"
#include "engine/sql/expr/sql_params.h"
#include "engine/sql/query/sql_command.h"

namespace qvn {

class TQVNSQLQueryContext;
class TQVNLocalCursor;

class TQVNSQLProcessor {
 public:
  // Query is not owned and outlives the processor.
  explicit TQVNSQLProcessor(TQVNSQLQueryContext& Query);
  ~TQVNSQLProcessor();
  TQVNSQLProcessor(const TQVNSQLProcessor&) = delete;
  TQVNSQLProcessor& operator=(const TQVNSQLProcessor&) = delete;

  // Stores the text; nothing is parsed yet. A text of one statement is
  // parsed at its first run and, while the text stays the same, kept for the
  // runs after it: they only take the parameters' new values (see OpenQuery).
  void PrepareStatement(std::string_view SQLText) { FSqlText = SQLText; }
  // Runs the script; the last command's result cursor on its first record,
  // or null when it returns no rows. The cursor belongs to the processor and
  // lives until the next run.
  //
  // A script of one data statement or query that ran before with the same
  // text runs its kept parse again when every parameter has the type and
  // nullness it had then and the parse used them only as values; otherwise
  // (a changed text, a parameter that named a table or shaped the statement,
  // a sub-query, a failed run) the text is scanned and parsed anew. Tables
  // are found and checked at every run either way.
  TQVNLocalCursor* OpenQuery();
  // Runs the script, ignoring any result.
  void ExecuteQuery() { OpenQuery(); }
  // Lets the last command's result cursor go; the text, parameters, row
  // count and a parse that can run again stay for the next run.
  void CloseQuery();

  TQVNSQLParams& SQLParams() { return FSQLParams; }
  int64_t RowsAffected() const { return FRowsAffected; }
  bool ReadOnly() const { return FReadOnly; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  // The statement that ran last (null before a run); its result stays
  // until the next run.
  TQVNSQLCommand* LastCommand() const { return FQuery.get(); }

  // A caller that shows every command's result (a shell) hears of each
  // command once it has run, and of each command that failed; answering
  // true to a failure goes on with the next command instead of raising.
  // Scan errors of the whole text always raise.
  std::function<void(TQVNSQLCommand& Command)> OnCommandDone;
  std::function<bool(const std::exception& Error)> OnCommandError;

 private:
  // Runs the kept parse again into Result; false when it cannot be.
  bool RunParsedAgain(TQVNLocalCursor*& Result);
  // Whether the command just run (the script's only one) can be kept.
  bool CanKeepParse() const;
  TQVNLocalCursor* FirstResultRow();
  // Parses the next command into FQuery; false when none is left.
  bool ParseNextCommand();
  std::unique_ptr<TQVNSQLCommand> CreateCommand();
  // A query expression, with nothing left after it in the command.
  std::unique_ptr<TQVNSQLCommand> CreateQueryExpression();

  TQVNSQLQueryContext& QVNQuery;
  bool FReadOnly = true;
  bool FRequestLive = false;
  bool FInMemory = false;
  int64_t FRowsAffected = 0;
  std::unique_ptr<TQVNLexer> FLex;
  std::string FSqlText;
  TQVNSQLParams FSQLParams;
  std::unique_ptr<TQVNSQLCommand> FQuery;  // the command being run, or the last one run
  // A parse to run again: FQuery's, or the one CloseQuery set aside.
  std::unique_ptr<TQVNSQLCommand> FKeptQuery;
  bool FParseKept = false;
  std::string FParsedText;  // the text FLex scanned
  bool FParsedInMemory = false;
  bool FInnerQuery = false;  // FQuery holds a SELECT after its first token
};

}  // namespace qvn
