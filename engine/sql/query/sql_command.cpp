#include "engine/sql/query/sql_command.h"

#include "engine/session/cursor.h"

namespace qvn {

TQVNSQLCommand::TQVNSQLCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : LLex(Lex), LQuery(Query) {
  LLex.GetCurrentToken(Token);
}

TQVNSQLCommand::~TQVNSQLCommand() = default;

TQVNSQLCursorCommand::TQVNSQLCursorCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNSQLCommand(Lex, Query) {}

TQVNSQLCursorCommand::~TQVNSQLCursorCommand() = default;

}  // namespace qvn
