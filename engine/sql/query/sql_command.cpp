/*
 * Token-level helpers shared by SQL command parsers. TQVNSQLCommand holds the current token in
 * Token, read from the lexer at construction. It offers error raisers that place a message at the
 * current token or at the last token. It also parses index columns, table references, field lists,
 * field-reference lists, value expressions and WHERE clauses. The parse methods expect Token to
 * hold the first token of their construct and leave it on the token after it. Wherever a
 * TQVNExpression parses from the shared lexer, a ReadCurrentToken call follows it.
 */
#include "engine/sql/query/sql_command.h"

#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/param_uses.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_field_def.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/types/variant.h"

namespace qvn {

TQVNSQLCommand::TQVNSQLCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query) : LLex(Lex), LQuery(Query) {
  LLex.GetCurrentToken(Token);
}

TQVNSQLCommand::~TQVNSQLCommand() = default;

void TQVNSQLCommand::RaiseAtToken(int32_t Code, std::string_view Message) const {
  throw EQVNException(Code, Message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQVNSQLCommand::RaiseAtEnd(int32_t Code, std::string_view Message) const {
  TToken last;
  const bool any = LLex.GetTokenAt(LLex.NumTokens() - 1, last);
  throw EQVNException(Code, Message, {std::string(), any ? last.LineNum : 1, any ? last.ColumnNum : 1});
}

void TQVNSQLCommand::RaiseEndOfCommand(int32_t Code) const {
  TToken last;
  const bool any = LLex.GetTokenAt(LLex.NumTokens() - 1, last);
  throw EQVNException(Code, SUnexpectedEndOfCommand, {any ? last.LineNum : 1, any ? last.ColumnNum : 1});
}

void TQVNSQLCommand::RaiseTokenExpected(int32_t Code, std::string_view Expected) const {
  throw EQVNException(Code, STokenExpected,
                      {std::string(Expected), Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQVNSQLCommand::ExpectNextToken(int32_t Code) {
  // A false result from ReadNextToken is treated as the end of the command.
  if (!ReadNextToken()) RaiseEndOfCommand(Code);
}

void TQVNSQLCommand::ExpectNextToken(int32_t EndCode, TTokenTypes Types, std::string_view Message,
                                     int32_t TypeCode) {
  ExpectNextToken(EndCode);
  // A token of a type outside Types raises TypeCode, while a missing token raises EndCode.
  if (!Types.Contains(Token.TokenType)) RaiseAtToken(TypeCode, Message);
}

TSQLIndexField TQVNSQLCommand::ParseIndexColumn(int32_t EndCode) {
  if (!IsNameToken(false)) RaiseAtToken(QVNErrIndexFieldNameExpected, SFieldNameExpected);
  TSQLIndexField field;
  field.FieldName = Token.Text;
  // Modifiers may come in any order and may repeat, and the last one of each pair wins: "name DESC
  // NOCASE ASC" gives desc false and nocase true. Running out of tokens among the modifiers raises
  // EndCode.
  for (;;) {
    ExpectNextToken(EndCode);
    if (IsReservedWord(Token, rwASC)) {
      field.desc = false;
    } else if (IsReservedWord(Token, rwDESC)) {
      field.desc = true;
    } else if (IsReservedWord(Token, rwCASE)) {
      field.nocase = false;
    } else if (IsReservedWord(Token, rwNOCASE)) {
      field.nocase = true;
    } else {
      return field;
    }
  }
}

// Unlike IsTableNameToken, parameters are never names here, and plain words are accepted whatever
// their first character.
bool TQVNSQLCommand::IsNameToken(bool AllowReserved) const {
  switch (Token.TokenType) {
    case tktString:
    case tktQuotedString:
    case tktBracketedString:
      return true;
    case tktReservedWord:
      return AllowReserved;
    default:
      return false;
  }
}

namespace {

// The text a table or alias token names: a parameter gives its value, which
// then shapes the command (another value names another table).
std::string NameOfToken(TQVNLexer& Lex, const TToken& Token) {
  if (Token.TokenType == tktParameter) {
    Lex.ParamUses()->MarkShaping();
    // A missing or null parameter value gives an empty name.
    return Token.ParamValue != nullptr && !Token.ParamValue->IsNull() ? Token.ParamValue->AsAnsiString() : "";
  }
  return Token.Text;
}

bool IsTableNameToken(const TToken& Token) {
  switch (Token.TokenType) {
    case tktString:
    case tktQuotedString:
    case tktBracketedString:
    // Reserved words are always accepted as table names.
    case tktReservedWord:
    case tktParameter:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TQVNSQLCommand::ParseTableReference(TQVNSQLTableReference& Ref, const TQVNTableReferenceCodes& Codes) {
  int32_t nameCode = Codes.TableNameExpected;
  // MEMORY before the name marks the table as in-memory and switches the error code for a missing
  // name.
  if (IsReservedWord(Token, rwMEMORY)) {
    Ref.InMemory = true;
    ReadNextToken();
    nameCode = Codes.TableNameAfterMemory;
  }
  if (!IsTableNameToken(Token)) RaiseAtToken(nameCode, STableNameExpected);
  Ref.TableName = NameOfToken(LLex, Token);
  ReadNextToken();
  if (Token.TokenType == tktDot) {
    ReadNextToken();
    if (!IsTableNameToken(Token)) RaiseAtToken(Codes.TableNameAfterDot, STableNameExpected);
    // In "db.tbl" the first name moves to DatabaseName.
    Ref.DatabaseName = Ref.TableName;
    Ref.TableName = NameOfToken(LLex, Token);
    ReadNextToken();
  }
  // Without AS, a quoted string or a reserved word is not taken as an alias.
  if (Codes.AllowAlias) {
    if (IsReservedWord(Token, rwAS)) {
      ReadNextToken();
      if (Token.TokenType != tktString && Token.TokenType != tktQuotedString &&
          Token.TokenType != tktBracketedString && Token.TokenType != tktParameter)
        RaiseAtToken(Codes.AliasExpected, SFieldPseudonymExpected);
      Ref.Alias = NameOfToken(LLex, Token);
      ReadNextToken();
    } else if (Token.TokenType == tktString || Token.TokenType == tktBracketedString ||
               Token.TokenType == tktParameter) {
      Ref.Alias = NameOfToken(LLex, Token);
      ReadNextToken();
    }
  }
  if (IsReservedWord(Token, rwPASSWORD)) {
    ReadNextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAtToken(Codes.QuotedPasswordExpected, SQuotedPasswordExpected);
    Ref.Password = NameOfToken(LLex, Token);
    // HasPassword is set separately, so a password given as a null parameter (empty text) still
    // counts as given.
    Ref.HasPassword = true;
    ReadNextToken();
  }
}

void TQVNSQLCommand::ParseFieldList(TQVNStringList& List) {
  for (;;) {
    // A trailing comma, as in "a,", passes the check below and then raises here at the end of the
    // command.
    if (Token.TokenType == tktNone) RaiseAtEnd(QVNErrFieldListNameExpectedEnd, SFieldNameExpectedExpression);
    if (!IsNameToken(false)) RaiseAtToken(QVNErrFieldListNameExpected, SFieldNameExpectedExpression);
    List.push_back(Token.Text);
    ReadNextToken();
    if (Token.TokenType != tktComma) return;
    ReadNextToken();
    if (Token.TokenType != tktNone && !IsNameToken(false))
      RaiseAtToken(QVNErrFieldListUnexpectedToken, SUnexpectedToken);
  }
}

void TQVNSQLCommand::ParseFieldReferenceList(std::vector<TQVNSQLFieldReference>& List) {
  for (;;) {
    if (Token.TokenType == tktNone)
      RaiseAtEnd(QVNErrFieldRefListNameExpectedEnd, SFieldNameExpectedExpression);
    // The start token is copied before parsing because the expression moves the lexer on, and
    // errors should point at where the expression began.
    const TToken start = Token;
    TQVNExpression expr;
    expr.ParseForValueExpression(LLex);
    // Nothing parsed and a non-field expression, such as "a+1", are reported with different codes.
    if (!expr.RootExprNode())
      throw EQVNException(QVNErrFieldRefListNameExpected, SFieldNameExpectedExpression,
                          {start.Text, start.LineNum, start.ColumnNum});
    if (!expr.IsField())
      throw EQVNException(QVNErrFieldRefListNotField, SFieldNameExpectedExpression,
                          {start.Text, start.LineNum, start.ColumnNum});
    TQVNSQLFieldReference ref;
    expr.GetFieldInfo(ref.TableName, ref.FieldName);
    List.push_back(std::move(ref));
    ReadCurrentToken();
    if (Token.TokenType != tktComma) return;
    ReadNextToken();
    // An empty item, as in "a,,b" or "a,)", raises an unexpected-token error.
    if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis)
      RaiseAtToken(QVNErrFieldRefListUnexpectedToken, SUnexpectedToken);
  }
}

TQVNSQLCursorCommand::TQVNSQLCursorCommand(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNSQLCommand(Lex, Query) {}

TQVNSQLCursorCommand::~TQVNSQLCursorCommand() = default;

std::unique_ptr<TQVNExpression> TQVNSQLCommand::ParseValue() {
  const TToken start = Token;
  auto value = std::make_unique<TQVNExpression>();
  // The expression takes its in-memory setting from the query.
  value->SetInMemory(LQuery.InMemory());
  value->ParseForValueExpression(LLex);
  if (value->RootExprNode() == nullptr)
    throw EQVNException(QVNErrValueParse, SErrorParsingParameter,
                        {start.Text, start.LineNum, start.ColumnNum});
  ReadCurrentToken();
  return value;
}

std::unique_ptr<TQVNExpression> TQVNSQLCommand::ParseOptionalWhere() {
  // Without WHERE, null is returned and Token is left untouched, so callers must test the pointer.
  if (!IsReservedWord(Token, rwWHERE)) return nullptr;
  ReadNextToken();
  auto where = std::make_unique<TQVNExpression>();
  where->SetInMemory(LQuery.InMemory());
  where->ParseForBooleanExpression(LLex);
  ReadCurrentToken();
  return where;
}

}  // namespace qvn
