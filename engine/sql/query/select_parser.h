#pragma once
// The grammar of query expressions and SELECT statements, read from the
// lexer's current token into the statement objects.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/lexer.h"
#include "engine/sql/query/sql_select.h"

namespace qvn {

class TQVNSelectParser {
 public:
  TQVNSelectParser(TQVNLexer& Lex, TQVNSQLQueryContext& Query, bool InMemory);

  void ParseSelect(TQVNSQLSelect& Select);
  void ParseUnion(TQVNSQLUnion& Union);

 private:
  const TToken& Tok() const { return FToken; }
  bool AtEnd() const { return FToken.TokenType == tktNone; }
  void Adv();
  void Reload();
  bool IsWord(TReservedWord Word) const { return IsReservedWord(FToken, Word); }
  bool IsOp(std::string_view Text) const { return FToken.TokenType == tktString && FToken.Text == Text; }
  // A name: plain word, quoted or bracketed string, and the kinds allowed.
  bool IsName(bool AllowReserved, bool AllowParam) const;
  std::string NameText() const;
  int32_t Line() const;
  int32_t Column() const;
  // Message with the current token's text, line and column.
  [[noreturn]] void RaiseFound(int32_t Code, std::string_view Message) const;
  // "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void RaiseTokenExpected(int32_t Code, std::string_view Expected) const;

  std::unique_ptr<TQVNQueryExprNode> QueryExpression();
  std::unique_ptr<TQVNQueryExprNode> QueryTerm();
  std::unique_ptr<TQVNQueryExprNode> QueryPrimary();
  void Corresponding(bool& IsCorresponding, TQVNStringList& Fields);
  void OrderBy(std::vector<TQVNSQLOrderBySpec>& Specs);

  void SelectList(TQVNSQLSelect& S);
  void Into(TQVNSQLSelect& S);
  std::unique_ptr<TQVNTableReference> TableReference(int32_t MissingCode);
  std::unique_ptr<TQVNTableReference> TablePrimary(int32_t MissingCode);
  void JoinTail(std::unique_ptr<TQVNTableReference>& Ref);
  std::unique_ptr<TQVNExpression> Condition();
  void GroupBy(TQVNSQLSelect& S);
  // Column references to a plain column's alias become that column.
  void ReplaceAliases(const TQVNSQLSelect& S, std::unique_ptr<TQVNExprNode>& Node) const;

  TQVNLexer& L;
  TQVNSQLQueryContext& FQuery;
  bool FInMemory;
  TToken FToken;
};

}  // namespace qvn
