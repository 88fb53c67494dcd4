#pragma once
// The recursive-descent parser of expressions.
//
// Rules that try alternatives remember the lexer's token number and go back to
// it when an alternative does not match; such a failure builds nothing and
// raises nothing. Errors are raised only once a keyword has committed the
// parser to one construct (CAST, CASE, a function name ...), with the line and
// column of the token where the parse stopped.
//
// Precedence, loosest first: OR; AND; NOT; IS [NOT] TRUE/FALSE/UNKNOWN;
// predicates; value expressions (+ - over * / over the sign over primaries,
// or a concatenation of primaries joined by || or +). Everything is
// left-associative.

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/sql/expr/expr_node.h"
#include "engine/sql/expr/expr_tree_copier.h"
#include "engine/sql/expr/lexer.h"

namespace qvn {

class TQVNExpressionParser {
 public:
  // The deepest tree a text may give; deeper ones raise "Expression is nested
  // too deeply at line %d, column %d" (30734).
  static constexpr int32_t MaxExpressionDepth = 1000;

  using TNodePtr = std::unique_ptr<TQVNExprNode>;

  // Reads Lexer from its current token of its current command. The flags are
  // given to every node built.
  TQVNExpressionParser(TQVNLexer& Lexer, bool CaseInsensitive, bool PartialKey, bool InMemory);

  // Each returns the tree, or null when the tokens at the current position do
  // not form one (the position is then unchanged). Tokens after the construct
  // are left for the caller.
  TNodePtr SearchCondition();
  TNodePtr ValueExpression();
  // A sub-query at the current position, not limited to one row or column.
  TNodePtr RowSubquery();

  // The current token (tktNone past the end of the command).
  const TToken& Token() const { return FToken; }
  // The position reported for the current token; past the end of a command,
  // the position of its last token.
  int32_t TokenLine() const;
  int32_t TokenColumn() const;

  // Builds the comparison Left op Right with the rewrites of a comparison
  // (NULL constants, three-valued logic, partial keys).
  TNodePtr MakeComparison(TQVNDataOperator Operator, TNodePtr Left, TNodePtr Right);

 private:
  // Token handling.
  int32_t Mark() const;
  void Restore(int32_t TokenNo);
  void Advance();
  bool AtEnd() const { return FToken.TokenType == tktNone; }
  bool IsWord(TReservedWord Word) const { return IsReservedWord(FToken, Word); }
  bool IsOp(std::string_view Text) const;
  bool IsType(TTokenType Type) const { return FToken.TokenType == Type; }
  bool IsParamOf(bool (*Test)(TQVNBaseFieldType)) const;

  // Errors at the current token.
  [[noreturn]] void RaiseExpected(int32_t Code, std::string_view What) const;
  [[noreturn]] void RaiseArgumentExpected(int32_t Code, std::string_view Function) const;
  [[noreturn]] void RaiseFound(int32_t Code, std::string_view Message) const;
  [[noreturn]] void RaiseFoundFor(int32_t Code, std::string_view Message, std::string_view Function) const;
  [[noreturn]] void RaiseAt(int32_t Code, std::string_view Message) const;
  void Expect(TTokenType Type, int32_t Code, std::string_view What);
  void ExpectWord(TReservedWord Word, int32_t Code);

  // Boolean grammar.
  TNodePtr BooleanTerm();
  TNodePtr BooleanFactor();
  TNodePtr BooleanTest();
  TNodePtr BooleanPrimary();
  TNodePtr Predicate();
  TNodePtr PredicateAfterRowValue(TNodePtr& Left);
  TNodePtr LikePredicate(TNodePtr& Left, bool Negated);
  TNodePtr BetweenPredicate(TNodePtr& Left, bool Negated);
  TNodePtr InPredicate(TNodePtr& Left, bool Negated);
  TNodePtr ExistsPredicate();
  TNodePtr RowValue();
  TNodePtr TruthLiteral();
  TNodePtr NullLiteral();

  // Sub-queries: any number of '(' then SELECT; the same number of ')' must
  // follow the SELECT's own tokens.
  TNodePtr Subquery(bool MustHaveOneField, bool MustHaveOneRow);
  int32_t SkipSelectTokens();

  // Value grammar.
  TNodePtr ParsedValueExpression(int32_t TokenNo);
  TNodePtr ValueExpressionAlternatives();
  TNodePtr NumericExpression();
  TNodePtr NumericTerm();
  TNodePtr NumericFactor();
  TNodePtr NumericPrimary();
  TNodePtr StringExpression();
  TNodePtr StringPrimary();
  TNodePtr StringMinusDateTime();
  TNodePtr ValuePrimary();
  TNodePtr Literal();
  TNodePtr NumberLiteral();
  TNodePtr TypedLiteral();
  TNodePtr ColumnReference();
  TNodePtr Aggregate();
  TNodePtr ParenthesizedValue();
  TNodePtr Cast();
  TNodePtr Coalesce();
  TNodePtr Case();
  TNodePtr SearchedCase();
  TNodePtr SimpleCase();
  TNodePtr MimeToBin();

  // Functions.
  TNodePtr NumericFunction();
  TNodePtr PositionFunction();
  TNodePtr ExtractFunction();
  TNodePtr LengthFunction();
  TNodePtr LastAutoIncFunction();
  TNodePtr MathFunction();
  TNodePtr PowerFunction();
  TNodePtr RoundFunction();
  TNodePtr StringFunction();
  TNodePtr CaseOrTrimFunction();
  TNodePtr SubstringFunction();
  TNodePtr ToStringFunction();
  TNodePtr DateTimePrimary();
  TNodePtr ToDateFunction();

  // Node building.
  TNodePtr MakeConst() const;
  // A constant standing for the current parameter token's value.
  TNodePtr MakeParamConst() const;
  TNodePtr MakeUnary(TQVNDataOperator Operator, TNodePtr Child) const;
  TNodePtr MakeBinary(TQVNDataOperator Operator, TNodePtr Left, TNodePtr Right) const;
  TNodePtr MakeBoolean(TQVNDataOperator Operator) const;
  TNodePtr MakeLikePrefixComparison(bool Negated, TNodePtr& Left, const TQVNVariant& Pattern);

  TQVNLexer& L;
  TToken FToken;
  bool FCaseInsensitive;
  bool FPartialKey;
  bool FInMemory;
  // What a value expression parsed at a token number gave. The outcome does
  // not depend on what the caller wanted, so the alternatives that try the
  // same tokens again reuse it: every text parses in time linear in its length
  // (backtracking alone would repeat the nested parts once per alternative,
  // exponentially in the nesting).
  struct TParsedValue {
    int32_t End;    // the token number after it
    int32_t Depth;  // how much deeper than its start the parse went
    TNodePtr Tree;  // null: no value expression starts there
  };
  std::unordered_map<int32_t, TParsedValue> FValueExpressionAt;
  int32_t FValueExpressionCommand = -1;  // the command the token numbers belong to
  TQVNExprTreeCopier FCopier;
  // How deep the tree under construction is on the current path: nested rules
  // and chains of binary operators. Bounded, so that neither parsing nor
  // evaluating nor freeing a tree can exhaust the stack.
  int32_t FDepth = 0;
  int32_t FDeepest = 0;  // the largest FDepth reached
  class TDepthScope;
  void Deeper();
};

}  // namespace qvn
