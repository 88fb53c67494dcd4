/*
 * Runs an SQL script one command at a time and, for a single reusable statement, keeps its parse
 * for the next run of the same text. OpenQuery first tries RunParsedAgain. Otherwise it lexes the
 * text anew, builds each command through CreateCommand, which dispatches on the first reserved
 * word, and executes it as a root statement while summing RowsAffected. OnCommandError may swallow
 * a failure and move on, and OnCommandDone sees each finished command. CloseQuery either parks the
 * statement in FKeptQuery with its result released, or destroys the statement and the lexer
 * together.
 */
#include "engine/sql/query/sql_processor.h"

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/param_uses.h"
#include "engine/sql/query/ddl_index.h"
#include "engine/sql/query/ddl_table.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_delete.h"
#include "engine/sql/query/sql_insert.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_transaction.h"
#include "engine/sql/query/sql_update.h"

namespace qvn {

TQVNSQLProcessor::TQVNSQLProcessor(TQVNSQLQueryContext& Query) : QVNQuery(Query) {}

TQVNSQLProcessor::~TQVNSQLProcessor() {
  // The commands read the lexer; they go first.
  FQuery.reset();
  FKeptQuery.reset();
  FLex.reset();
}

TQVNLocalCursor* TQVNSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  TQVNLocalCursor* again = nullptr;
  // A kept parse that ran again returns its result, or null after a swallowed error, with no new
  // lexing.
  if (RunParsedAgain(again)) return again;
  FParseKept = false;
  FQuery.reset();
  FKeptQuery.reset();
  FLex.reset();
  // The text and the in-memory mode are recorded so the next OpenQuery can tell whether the parse
  // still applies.
  FLex = std::make_unique<TQVNLexer>(FSqlText, false, &FSQLParams);
  FParsedText = FSqlText;
  FParsedInMemory = QVNQuery.InMemory();
  // A script with no commands is blank.
  if (FLex->NumCommands() == 0) throw EQVNException(QVNErrProcessorBlankScript, SBlankSQLCommand);
  for (;;) {
    try {
      if (!ParseNextCommand()) break;
      FQuery->ExecSQL(QVNQuery, true, nullptr, nullptr, FReadOnly, FRequestLive);
    } catch (const std::exception& e) {
      // When the handler accepts the error, the failed command is dropped and not counted, and
      // parsing goes on with the next command.
      if (!OnCommandError || !OnCommandError(e)) throw;
      FQuery.reset();
      continue;
    }
    FRowsAffected += FQuery->RowsAffected;
    if (OnCommandDone) OnCommandDone(*FQuery);
  }
  // This is decided only after the whole script; FQuery is then the last command, or null if that
  // command failed and the failure was swallowed.
  FParseKept = CanKeepParse();
  return FirstResultRow();
}

TQVNLocalCursor* TQVNSQLProcessor::FirstResultRow() {
  // Only the last command's rows are returned: for an INSERT followed by a SELECT, the result is
  // the SELECT's rows.
  TQVNLocalCursor* cursor = FQuery ? FQuery->GetResultCursor() : nullptr;
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

// One statement that selects from or changes tables, with no query of its
// own inside (a sub-query keeps what it ran between runs), whose parameters
// all became plain constants.
bool TQVNSQLProcessor::CanKeepParse() const {
  return FQuery && FQuery->CanRunAgain() && !FInnerQuery && FLex->NumCommands() == 1 &&
         !FLex->ParamUses()->Shaping();
}

bool TQVNSQLProcessor::RunParsedAgain(TQVNLocalCursor*& Result) {
  // Reuse needs the same text and in-memory mode; only parameter values may differ.
  if (!FParseKept || FParsedText != FSqlText || FParsedInMemory != QVNQuery.InMemory()) return false;
  // Set again only when this run succeeds: a failed run may leave the
  // statement half done.
  FParseKept = false;
  // After CloseQuery the statement waits in FKeptQuery; without a CloseQuery it is still in
  // FQuery.
  if (!FQuery) FQuery = std::move(FKeptQuery);
  // When rebinding fails, OpenQuery goes on to parse the text anew, since FParseKept is already
  // false.
  if (!FQuery || !FLex->RebindParams(&FSQLParams)) return false;
  FLex->ParamUses()->Refresh();
  // Puts the lexer back at its only command before the statement runs again.
  FLex->Rewind();
  FLex->GetNextCommand();
  try {
    FQuery->ExecSQL(QVNQuery, true, nullptr, nullptr, FReadOnly, FRequestLive);
  } catch (const std::exception& e) {
    if (!OnCommandError || !OnCommandError(e)) throw;
    // The swallowed failure drops the statement; FParseKept stays false, so the next OpenQuery
    // parses anew.
    FQuery.reset();
    Result = nullptr;
    return true;
  }
  FRowsAffected += FQuery->RowsAffected;
  if (OnCommandDone) OnCommandDone(*FQuery);
  FParseKept = true;
  Result = FirstResultRow();
  return true;
}

void TQVNSQLProcessor::CloseQuery() {
  // A kept parse keeps the statement and the lexer, releasing only the result for RunParsedAgain.
  if (FParseKept && FQuery) {
    FQuery->ReleaseResult();
    FKeptQuery = std::move(FQuery);
    return;
  }
  // The command reads the lexer; it goes first.
  FQuery.reset();
  FKeptQuery.reset();
  FLex.reset();
  FParseKept = false;
}

bool TQVNSQLProcessor::ParseNextCommand() {
  if (!FLex->GetNextCommand()) return false;
  FQuery.reset();
  FInnerQuery = false;
  TToken token;
  // Tokens from index 1 on are scanned, so a leading SELECT does not count. Any later SELECT, as
  // in a sub-query or INSERT ... SELECT, stops CanKeepParse.
  for (int32_t i = 1; FLex->GetTokenAt(i, token); ++i)
    if (IsReservedWord(token, rwSELECT)) FInnerQuery = true;
  FQuery = CreateCommand();
  return true;
}

std::unique_ptr<TQVNSQLCommand> TQVNSQLProcessor::CreateCommand() {
  TToken token;
  if (!FLex->GetCurrentToken(token)) throw EQVNException(QVNErrProcessorBlankCommand, SBlankSQLCommand);
  const auto raise = [&token](int32_t Code, std::string_view Message) {
    throw EQVNException(Code, Message, {token.Text, token.LineNum, token.ColumnNum});
  };
  // A command that does not start with a reserved word must be a parenthesised query expression.
  if (token.TokenType != tktReservedWord) {
    if (token.TokenType != tktLeftParenthesis) raise(QVNErrSQLTokenExpectedNotWord, SSQLTokenExpected);
    return CreateQueryExpression();
  }
  // CREATE, DROP and ALTER name the kind of object in their second word.
  TToken second;
  const auto secondWord = [&](int32_t EndCode) {
    // The second word is looked at without moving on, so the statement built next parses from the
    // first word.
    if (FLex->LookNextToken(second)) return;
    TToken last;
    // When the command ends after its first word, the error points at the command's last token.
    FLex->GetTokenAt(FLex->NumTokens() - 1, last);
    throw EQVNException(EndCode, SUnexpectedEndOfCommand, {last.LineNum, last.ColumnNum});
  };
  // wrongKind always throws; its return type lets each case end with return wrongKind(...).
  const auto wrongKind = [&second](int32_t Code) -> std::unique_ptr<TQVNSQLCommand> {
    throw EQVNException(Code, SObjectTypeExpected, {second.Text, second.LineNum, second.ColumnNum});
  };
  switch (token.ReservedWord) {
    case rwSELECT:
      return CreateQueryExpression();
    case rwINSERT:
      return std::make_unique<TQVNSQLInsert>(*FLex, QVNQuery);
    case rwUPDATE:
      return std::make_unique<TQVNSQLUpdate>(*FLex, QVNQuery);
    case rwDELETE:
      return std::make_unique<TQVNSQLDelete>(*FLex, QVNQuery);
    case rwCREATE:
      secondWord(QVNErrCreateEndOfCommand);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TQVNDDLCreateTable>(*FLex, QVNQuery);
      if (IsReservedWord(second, rwUNIQUE) || IsReservedWord(second, rwINDEX))
        return std::make_unique<TQVNDDLCreateIndex>(*FLex, QVNQuery);
      return wrongKind(QVNErrCreateObjectTypeExpected);
    case rwDROP:
      secondWord(QVNErrDropEndOfCommand);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TQVNDDLDropTable>(*FLex, QVNQuery);
      if (IsReservedWord(second, rwINDEX)) return std::make_unique<TQVNDDLDropIndex>(*FLex, QVNQuery);
      return wrongKind(QVNErrDropObjectTypeExpected);
    case rwALTER:
      secondWord(QVNErrAlterEndOfCommand);
      if (IsReservedWord(second, rwTABLE)) return std::make_unique<TQVNDDLAlterTable>(*FLex, QVNQuery);
      return wrongKind(QVNErrAlterObjectTypeExpected);
    case rwRENAME:
      return std::make_unique<TQVNDDLRenameTable>(*FLex, QVNQuery);
    case rwTRUNCATE:
      return std::make_unique<TQVNDDLTruncateTable>(*FLex, QVNQuery);
    case rwSTART:
      return std::make_unique<TQVNSQLStartTransaction>(*FLex, QVNQuery);
    case rwCOMMIT:
      return std::make_unique<TQVNSQLCommit>(*FLex, QVNQuery);
    case rwROLLBACK:
      return std::make_unique<TQVNSQLRollback>(*FLex, QVNQuery);
    default:
      raise(QVNErrSQLTokenExpected, SSQLTokenExpected);
  }
  // Reached only after raise, which throws.
  return nullptr;
}

std::unique_ptr<TQVNSQLCommand> TQVNSQLProcessor::CreateQueryExpression() {
  // After the query is parsed, any token left in the command is an error; "(SELECT a FROM t) x"
  // fails on x.
  std::unique_ptr<TQVNSQLCommand> query = CreateSQLQueryExpression(*FLex, QVNQuery);
  TToken left;
  if (FLex->GetCurrentToken(left))
    throw EQVNException(QVNErrEndOfCommandExpected, SEndOfCommandExpected,
                        {left.Text, left.LineNum, left.ColumnNum});
  return query;
}

}  // namespace qvn
