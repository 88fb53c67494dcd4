/*
 * A recursive-descent parser that turns the lexer's tokens into a tree of expression nodes, trying
 * each grammar alternative in turn. Rules return null to mean "not here" and rewind with
 * Mark/Restore, which move the lexer and reload FToken together; once a rule is committed by its
 * keyword or by an operator after a complete operand, a malformed part raises EQVNException with
 * the current line and column. Every node is built with the parser's case-insensitive and
 * partial-key flags. Nesting is counted through TDepthScope and Deeper against MaxExpressionDepth.
 * Value expressions are remembered per command by starting token, so a later retry of the same
 * tokens takes a copy from FCopier instead of a new parse.
 */
#include "engine/sql/expr/expression_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_aggregated.h"
#include "engine/sql/expr/expr_node_arithmetic.h"
#include "engine/sql/expr/expr_node_blob.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_case.h"
#include "engine/sql/expr/expr_node_cast.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expr_node_date_function.h"
#include "engine/sql/expr/expr_node_string_function.h"
#include "engine/sql/expr/expr_node_subquery.h"
#include "engine/sql/expr/expr_node_system.h"
#include "engine/sql/expr/param_uses.h"
#include "platform/os/sys_errors.h"

namespace qvn {
namespace {

using TNodePtr = TQVNExpressionParser::TNodePtr;

// Message templates for the Raise helpers, whose argument lists fill the placeholders in order:
// the expected text or function name, then the found token's text, line and column.
constexpr std::string_view STokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::string_view SArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
constexpr std::string_view SBooleanExpected =
    "Boolean expression expected, but '%s' found at line %d, column %d";
constexpr std::string_view SStringArgumentExpected =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";
constexpr std::string_view SDateFormatExpected =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
constexpr std::string_view SWhenExpected =
    "When Expression for CASE function expected, but '%s' found at line %d, column %d";
constexpr std::string_view SElseExpected =
    "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d";

// Type tests in the shape IsParamOf takes, a function of the parameter value's base type.
bool IsStringOrBlobType(TQVNBaseFieldType t) { return IsStringBaseType(t) || IsBlobBaseType(t); }
bool IsStringOrDateType(TQVNBaseFieldType t) { return IsStringBaseType(t) || IsDateTimeBaseType(t); }
bool IsLogicalType(TQVNBaseFieldType t) { return t == bftLogical; }
bool IsNumericType(TQVNBaseFieldType t) { return IsNumericBaseType(t); }
bool IsDateType(TQVNBaseFieldType t) { return IsDateTimeBaseType(t); }

// dynamic_cast gives null for every other node kind, so these helpers answer false for fields,
// operators and functions.
TQVNExprNodeConst* AsConst(TQVNExprNode* Node) { return dynamic_cast<TQVNExprNodeConst*>(Node); }
bool IsField(TQVNExprNode* Node) { return dynamic_cast<TQVNExprNodeField*>(Node) != nullptr; }
// A text constant counts whether or not it holds a value.
bool IsStringConst(TQVNExprNode* Node) {
  TQVNExprNodeConst* c = AsConst(Node);
  return c && IsStringBaseType(c->Value.DataType());
}
// A constant that holds no value, or one of a string or date type.
bool IsStringDateOrNullConst(TQVNExprNode* Node) {
  TQVNExprNodeConst* c = AsConst(Node);
  return c && (c->Value.IsNull() || IsStringOrDateType(c->Value.DataType()));
}
// A constant holding any value; a NULL constant or a non-constant node is not one.
bool IsConstWithValue(TQVNExprNode* Node) {
  TQVNExprNodeConst* c = AsConst(Node);
  return c && !c->Value.IsNull();
}

// A plain word that can name a column: not an operator.
bool IsNameWord(const TToken& Token) {
  // A bracketed name is always a name. A plain token is one unless it is empty or starts with an
  // operator character, so "+" or "<=" never reads as a column.
  if (Token.TokenType == tktBracketedString) return true;
  if (Token.TokenType != tktString || Token.Text.empty()) return false;
  return std::string_view("*=<>+-/|!").find(Token.Text[0]) == std::string_view::npos;
}

// Only the six comparison spellings map to an operator; "!=" or a reserved word gives doUNDEFINED.
TQVNDataOperator ComparisonOperator(const TToken& Token) {
  if (Token.TokenType != tktString) return doUNDEFINED;
  const std::string& t = Token.Text;
  if (t == "=") return doEQ;
  if (t == "<>") return doNE;
  if (t == ">") return doGT;
  if (t == "<") return doLT;
  if (t == ">=") return doGE;
  if (t == "<=") return doLE;
  return doUNDEFINED;
}

// The operator that gives the same answer with its operands swapped.
TQVNDataOperator MirrorOperator(TQVNDataOperator Op) {
  // Used when the operands of a comparison are swapped: 5 > x asks the same as x < 5. EQ and NE
  // are symmetric and come back unchanged.
  switch (Op) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return Op;
  }
}

// The number of UTF-8 characters in Text.
size_t CharacterCount(std::string_view Text) {
  // Counts every byte that is not a UTF-8 continuation byte (bit pattern 10xxxxxx). For example,
  // "aé" is three bytes, 'a' plus two for 'é', and gives 2.
  size_t n = 0;
  for (char c : Text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A typed literal of the right shape whose parts lie outside the calendar
// (month 13, hour 24) is no literal either.
template <typename TParse>
bool ParsesInCalendar(TParse Parse) {
  // Parse returns false for a text of the wrong shape. An EConvertError for out-of-range parts
  // becomes false as well, so both cases reach the same "expected" error.
  try {
    return Parse();
  } catch (const platform::EConvertError&) {
    return false;
  }
}

}  // namespace

// Loads the lexer's current token, so parsing starts wherever the caller left the lexer. The flags
// are copied into every node this parser builds.
TQVNExpressionParser::TQVNExpressionParser(TQVNLexer& Lexer, bool CaseInsensitive, bool PartialKey,
                                           bool InMemory)
    : L(Lexer), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey), FInMemory(InMemory) {
  L.GetCurrentToken(FToken);
}

// ---------------------------------------------------------------------------
// Tokens and errors

int32_t TQVNExpressionParser::Mark() const { return L.GetCurrentTokenNo(); }

// FToken always mirrors the lexer position, so a rewind also restores the token that the rules
// test.
void TQVNExpressionParser::Restore(int32_t TokenNo) { L.SetCurrentTokenNo(TokenNo, FToken); }

void TQVNExpressionParser::Advance() { L.GetNextToken(FToken); }

// Operators arrive as tktString tokens. A quoted '+' is tktQuotedString and never matches.
bool TQVNExpressionParser::IsOp(std::string_view Text) const {
  return FToken.TokenType == tktString && FToken.Text == Text;
}

// Only a parameter with a non-NULL value whose type passes Test qualifies. NULL parameters are
// left to NullLiteral.
bool TQVNExpressionParser::IsParamOf(bool (*Test)(TQVNBaseFieldType)) const {
  return FToken.TokenType == tktParameter && FToken.ParamValue && !FToken.ParamValue->IsNull() &&
         Test(FToken.ParamValue->DataType());
}

int32_t TQVNExpressionParser::TokenLine() const {
  if (!AtEnd()) return FToken.LineNum;
  TToken last;
  return L.GetTokenAt(L.NumTokens() - 1, last) ? last.LineNum : 1;
}

int32_t TQVNExpressionParser::TokenColumn() const {
  if (!AtEnd()) return FToken.ColumnNum;
  TToken last;
  return L.GetTokenAt(L.NumTokens() - 1, last) ? last.ColumnNum : 1;
}

// The message reads "Token '<What>' expected, but '<found>' found ...". At the end the found text
// is whatever FToken last held.
void TQVNExpressionParser::RaiseExpected(int32_t Code, std::string_view What) const {
  throw EQVNException(Code, STokenExpected, {What, FToken.Text, TokenLine(), TokenColumn()});
}

void TQVNExpressionParser::RaiseArgumentExpected(int32_t Code, std::string_view Function) const {
  throw EQVNException(Code, SArgumentExpected, {Function, TokenLine(), TokenColumn()});
}

// For templates that take the found text, then the line and column.
void TQVNExpressionParser::RaiseFound(int32_t Code, std::string_view Message) const {
  throw EQVNException(Code, Message, {FToken.Text, TokenLine(), TokenColumn()});
}

void TQVNExpressionParser::RaiseFoundFor(int32_t Code, std::string_view Message,
                                         std::string_view Function) const {
  throw EQVNException(Code, Message, {Function, FToken.Text, TokenLine(), TokenColumn()});
}

void TQVNExpressionParser::RaiseAt(int32_t Code, std::string_view Message) const {
  throw EQVNException(Code, Message, {TokenLine(), TokenColumn()});
}

// Consumes the token only after the type check passes; on failure it throws and consumes nothing.
void TQVNExpressionParser::Expect(TTokenType Type, int32_t Code, std::string_view What) {
  if (!IsType(Type)) RaiseExpected(Code, What);
  Advance();
}

void TQVNExpressionParser::ExpectWord(TReservedWord Word, int32_t Code) {
  if (!IsWord(Word)) RaiseExpected(Code, ReservedWordText(Word));
  Advance();
}

// Restores the depth when a rule returns.
class TQVNExpressionParser::TDepthScope {
 public:
  // The depth before this rule's own step is saved. The destructor restores it, undoing every
  // extra Deeper the rule made in its loops, also when an exception leaves the rule.
  explicit TDepthScope(TQVNExpressionParser& Parser) : P(Parser), FSaved(Parser.FDepth) { P.Deeper(); }
  ~TDepthScope() { P.FDepth = FSaved; }
  TDepthScope(const TDepthScope&) = delete;
  TDepthScope& operator=(const TDepthScope&) = delete;

 private:
  TQVNExpressionParser& P;
  int32_t FSaved;
};

// Raises as soon as the depth passes MaxExpressionDepth. FDeepest keeps the highest depth reached,
// which ValueExpression records per remembered expression.
void TQVNExpressionParser::Deeper() {
  if (++FDepth > MaxExpressionDepth)
    RaiseAt(QVNErrExpressionTooDeep, "Expression is nested too deeply at line %d, column %d");
  FDeepest = std::max(FDeepest, FDepth);
}

// ---------------------------------------------------------------------------
// Node building

TNodePtr TQVNExpressionParser::MakeConst() const {
  // An empty constant with the parser's flags; the caller fills Value.
  return std::make_unique<TQVNExprNodeConst>(FCaseInsensitive, FPartialKey);
}

// Binds the constant to the current parameter token through the lexer's ParamUses. The caller
// still has to advance past the token.
TNodePtr TQVNExpressionParser::MakeParamConst() const {
  auto c = std::make_unique<TQVNExprNodeConst>(FCaseInsensitive, FPartialKey);
  c->BindParameter(L.ParamUses(), FToken.ParamValue);
  return c;
}

// Only doSUB gives an arithmetic node, which is negation with one child. NOT, IS NULL, TRUE and
// FALSE tests all become one-child Boolean nodes.
TNodePtr TQVNExpressionParser::MakeUnary(TQVNDataOperator Operator, TNodePtr Child) const {
  TNodePtr node;
  if (Operator == doSUB) {
    node = std::make_unique<TQVNExprNodeArithmetic>(Operator, FCaseInsensitive, FPartialKey);
  } else {
    node = MakeBoolean(Operator);
  }
  node->AddChild(std::move(Child));
  return node;
}

// The four arithmetic operators get an arithmetic node; anything else, such as AND or OR, gets a
// Boolean node with the two children in order.
TNodePtr TQVNExpressionParser::MakeBinary(TQVNDataOperator Operator, TNodePtr Left, TNodePtr Right) const {
  TNodePtr node;
  if (Operator == doADD || Operator == doSUB || Operator == doMUL || Operator == doDIV) {
    node = std::make_unique<TQVNExprNodeArithmetic>(Operator, FCaseInsensitive, FPartialKey);
  } else {
    node = MakeBoolean(Operator);
  }
  node->AddChild(std::move(Left));
  node->AddChild(std::move(Right));
  return node;
}

TNodePtr TQVNExpressionParser::MakeBoolean(TQVNDataOperator Operator) const {
  return std::make_unique<TQVNExprNodeBoolean>(Operator, FCaseInsensitive, FPartialKey);
}

TNodePtr TQVNExpressionParser::MakeComparison(TQVNDataOperator Operator, TNodePtr Left, TNodePtr Right) {
  // A field compared with a NULL text or date constant (an empty string is
  // NULL) asks whether the field is NULL.
  if (Operator == doEQ || Operator == doNE) {
    TQVNExprNode* field = nullptr;
    TQVNExprNodeConst* c = nullptr;
    if (IsField(Left.get())) {
      field = Left.get();
      c = AsConst(Right.get());
    } else if (IsField(Right.get())) {
      field = Right.get();
      c = AsConst(Left.get());
    }
    // The constant must be NULL and of a text or date type. The NULL keyword's constant is typed
    // bftSignedInt32, so "x = NULL" stays a comparison, while a NULL string parameter compared
    // with a field becomes IS NULL.
    if (field && c && c->Value.IsNull() && IsStringOrDateType(c->Value.DataType())) {
      return MakeUnary(Operator == doEQ ? doISNULL : doISNOTNULL,
                       field == Left.get() ? std::move(Left) : std::move(Right));
    }
  }
  // A text constant ending in '*' in a partial-key expression compares as a
  // prefix; the prefix goes to the right, which Compare measures.
  bool partial = false;
  // The text constant is moved to the right with the operator mirrored. For example, 'ab*' <= name
  // becomes name >= 'ab*', and then the prefix 'ab'.
  if (FPartialKey) {
    if (IsStringConst(Left.get()) && !IsStringConst(Right.get())) {
      std::swap(Left, Right);
      Operator = MirrorOperator(Operator);
    }
    if (IsStringConst(Right.get()) && !AsConst(Right.get())->Value.IsNull()) {
      TQVNVariant& v = AsConst(Right.get())->Value;
      std::string text = v.AsAnsiString();
      // The parameter's value decides whether a prefix comparison is built, so it is marked as
      // shaping the tree.
      if (AsConst(Right.get())->ParamSource() != nullptr) L.ParamUses()->MarkShaping();
      // 'Smi*' becomes 'Smi' with partial set. A text without a trailing '*' is compared whole.
      if (!text.empty() && text.back() == '*') {
        text.pop_back();
        v.SetAsAnsiString(text);
        partial = true;
      }
    }
  }
  // Three-valued logic is turned off for a field against a text, date or NULL constant, and for a
  // text constant against anything that is not a constant with a value. For example, name = 'x'
  // and price = NULL lose it, while x = 5 keeps it.
  bool threeValueLogic = true;
  if ((IsField(Left.get()) && IsStringDateOrNullConst(Right.get())) ||
      (IsField(Right.get()) && IsStringDateOrNullConst(Left.get()))) {
    threeValueLogic = false;
  } else if ((IsStringConst(Left.get()) && !IsConstWithValue(Right.get())) ||
             (IsStringConst(Right.get()) && !IsConstWithValue(Left.get()))) {
    threeValueLogic = false;
  }
  // qUNDEFINED because the right side is not a quantified sub-query.
  auto node = std::make_unique<TQVNExprNodeComparison>(Operator, threeValueLogic, qUNDEFINED,
                                                       FCaseInsensitive, partial);
  node->AddChild(std::move(Left));
  node->AddChild(std::move(Right));
  return node;
}

// ---------------------------------------------------------------------------
// Boolean grammar

TNodePtr TQVNExpressionParser::SearchCondition() {
  // a OR b OR c nests to the left as OR(OR(a, b), c). Each OR raises the depth by one, and the
  // scope gives it all back on return.
  TDepthScope scope(*this);
  TNodePtr left = BooleanTerm();
  // Nothing is consumed when no term starts here, so the caller may try other rules.
  if (!left) return nullptr;
  while (IsWord(rwOR)) {
    Deeper();
    Advance();
    TNodePtr right = BooleanTerm();
    // After OR the term is required; a missing one raises instead of backtracking.
    if (!right) RaiseFound(QVNErrSearchConditionOperand, SBooleanExpected);
    left = MakeBinary(doOR, std::move(left), std::move(right));
  }
  return left;
}

// AND is n-ary: a AND b AND c is one AND node with three children. A lone factor is returned
// without an AND node.
TNodePtr TQVNExpressionParser::BooleanTerm() {
  TNodePtr first = BooleanFactor();
  if (!first || !IsWord(rwAND)) return first;
  TNodePtr node = MakeBoolean(doAND);
  node->AddChild(std::move(first));
  while (IsWord(rwAND)) {
    Advance();
    TNodePtr next = BooleanFactor();
    if (!next) RaiseFound(QVNErrBooleanTermOperand, SBooleanExpected);
    node->AddChild(std::move(next));
  }
  return node;
}

// The mark lies before NOT, so a NOT that is not followed by a test is left unconsumed.
TNodePtr TQVNExpressionParser::BooleanFactor() {
  int32_t m = Mark();
  bool negated = IsWord(rwNOT);
  if (negated) Advance();
  TNodePtr test = BooleanTest();
  if (!test) {
    Restore(m);
    return nullptr;
  }
  return negated ? MakeUnary(doNOT, std::move(test)) : std::move(test);
}

// p IS [NOT] TRUE / FALSE / UNKNOWN. The truth tests are never NULL: a NULL p
// IS NOT TRUE and IS NOT FALSE.
TNodePtr TQVNExpressionParser::BooleanTest() {
  // The IS clause belongs to the truth test only here; PredicateAfterRowValue takes IS [NOT] NULL
  // first.
  TNodePtr p = BooleanPrimary();
  if (!p || !IsWord(rwIS)) return p;
  Advance();
  bool negated = IsWord(rwNOT);
  if (negated) Advance();
  TNodePtr result;
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    // IS NOT TRUE is built as NOT over the TRUE test, and IS NOT FALSE likewise.
    result = MakeUnary(IsWord(rwTRUE) ? doTRUE : doFALSE, std::move(p));
    if (negated) result = MakeUnary(doNOT, std::move(result));
  } else if (IsWord(rwUNKNOWN)) {
    // IS UNKNOWN is the NULL test on p.
    result = MakeUnary(negated ? doISNOTNULL : doISNULL, std::move(p));
  } else {
    RaiseExpected(QVNErrBooleanTestValue, "TRUE, FALSE or UNKNOWN");
  }
  // Consumes the TRUE, FALSE or UNKNOWN word.
  Advance();
  return result;
}

TNodePtr TQVNExpressionParser::BooleanPrimary() {
  // A predicate is tried first, so "(a) > 1" is a comparison. "(a > 1)" fails there because the
  // parenthesized value meets '>' rather than ')', and is read below as a parenthesized condition.
  if (TNodePtr p = Predicate()) return p;
  int32_t m = Mark();
  if (IsType(tktLeftParenthesis)) {
    Advance();
    TNodePtr inner = SearchCondition();
    if (inner && IsType(tktRightParenthesis)) {
      Advance();
      return inner;
    }
    // Rewinds to the '(' so that a bare row value can be tried from the same place.
    Restore(m);
  }
  // A row value without a predicate, such as a single column or a parenthesized value, stands as
  // the condition itself.
  return RowValue();
}

TNodePtr TQVNExpressionParser::Predicate() {
  // TRUE, FALSE and Boolean parameters are taken whole, before any comparison is tried.
  if (TNodePtr t = TruthLiteral()) return t;
  int32_t m = Mark();
  if (TNodePtr left = RowValue()) {
    if (TNodePtr p = PredicateAfterRowValue(left)) return p;
  }
  // A row value that no predicate followed is given back before EXISTS is tried.
  Restore(m);
  if (IsWord(rwEXISTS)) return ExistsPredicate();
  return nullptr;
}

// The predicates that begin with a row value. Left is taken only on success.
TNodePtr TQVNExpressionParser::PredicateAfterRowValue(TNodePtr& Left) {
  // A comparison operator commits nothing: a failed right side returns null and the caller
  // rewinds.
  TQVNDataOperator op = ComparisonOperator(FToken);
  if (op != doUNDEFINED) {
    Advance();
    // SOME is read as ANY.
    if (IsWord(rwALL) || IsWord(rwANY) || IsWord(rwSOME)) {
      TQVNQuantifier q = IsWord(rwALL) ? qALL : qANY;
      Advance();
      // The quantified sub-query must give one field, with any number of rows.
      TNodePtr sub = Subquery(true, false);
      if (!sub) return nullptr;
      // Quantified comparisons always use three-valued logic and never partial keys.
      auto node = std::make_unique<TQVNExprNodeComparison>(op, true, q, FCaseInsensitive, false);
      node->AddChild(std::move(Left));
      node->AddChild(std::move(sub));
      return node;
    }
    TNodePtr right = RowValue();
    if (!right) return nullptr;
    return MakeComparison(op, std::move(Left), std::move(right));
  }
  // afterLeft lies before any NOT, so a rewind returns NOT to the caller as well.
  bool negated = IsWord(rwNOT);
  int32_t afterLeft = Mark();
  if (negated) Advance();
  if (IsWord(rwLIKE)) return LikePredicate(Left, negated);
  if (IsWord(rwBETWEEN)) return BetweenPredicate(Left, negated);
  if (IsWord(rwIN)) return InPredicate(Left, negated);
  // Only IS [NOT] NULL is handled here. "IS TRUE" fails and is rewound, so BooleanTest can read
  // it.
  if (!negated && IsWord(rwIS)) {
    Advance();
    bool isNot = IsWord(rwNOT);
    if (isNot) Advance();
    if (IsWord(rwNULL)) {
      Advance();
      return MakeUnary(isNot ? doISNOTNULL : doISNULL, std::move(Left));
    }
  }
  Restore(afterLeft);
  return nullptr;
}

TNodePtr TQVNExpressionParser::LikePredicate(TNodePtr& Left, bool Negated) {
  // Consumes LIKE; the pattern is any row value.
  Advance();
  TNodePtr pattern = RowValue();
  if (!pattern) return nullptr;
  std::optional<std::string> escape;
  if (IsWord(rwESCAPE)) {
    Advance();
    // The escape character comes from the token's text, or from a parameter's value, which is then
    // marked as shaping the tree.
    std::string text = FToken.Text;
    if (IsType(tktParameter) && FToken.ParamValue) {
      text = FToken.ParamValue->AsAnsiString();
      L.ParamUses()->MarkShaping();
    }
    // The length is counted in UTF-8 characters, so a two-byte 'é' is accepted while "ab" or a
    // missing token raises.
    if (AtEnd() || CharacterCount(text) != 1) {
      RaiseAt(QVNErrLikeEscapeLength,
              "Invalid escape character length (should be a single character) at line %d, column %d");
    }
    escape = text;
    Advance();
  }
  TQVNExprNodeConst* c = AsConst(pattern.get());
  // Only a text compares as a prefix: a constant of another type is matched
  // by its text (a field's type is known only when it is bound; the prefix
  // comparison itself falls back to matching then).
  TQVNExprNodeConst* left = AsConst(Left.get());
  // A left side that is not a constant may be a text; only a non-NULL non-text constant rules the
  // rewrite out.
  const bool leftMayBeText = !left || left->Value.IsNull() || left->Value.IsStringDataType();
  // A pattern may be rewritten into a prefix comparison built from its text.
  if (c && c->ParamSource() != nullptr) L.ParamUses()->MarkShaping();
  // The prefix rewrite needs no ESCAPE clause and a non-NULL text constant as the pattern.
  if (!escape && leftMayBeText && c && IsStringBaseType(c->Value.DataType()) && !c->Value.IsNull()) {
    if (TNodePtr prefix = MakeLikePrefixComparison(Negated, Left, c->Value)) return prefix;
  }
  // The general LIKE node; it keeps the escape text when one was given.
  auto node =
      std::make_unique<TQVNExprNodeBoolean>(Negated ? doNOTLIKE : doLIKE, FCaseInsensitive, FPartialKey);
  if (escape) node->SetEscape(*escape);
  node->AddChild(std::move(Left));
  node->AddChild(std::move(pattern));
  return node;
}

// v LIKE 'abc%' (one '%', at the end, no '_') is the prefix comparison
// v = 'abc', which an index can serve.
TNodePtr TQVNExpressionParser::MakeLikePrefixComparison(bool Negated, TNodePtr& Left,
                                                        const TQVNVariant& Pattern) {
  // For example, 'abc%' becomes = 'abc', and NOT LIKE becomes <>. '%' alone is shorter than two
  // characters; 'a%c%' has a '%' before the end, and 'ab_%' has '_'. All three stay as LIKE.
  std::string text = Pattern.AsAnsiString();
  if (CharacterCount(text) < 2 || text.back() != '%') return nullptr;
  if (text.find('%') != text.size() - 1 || text.find('_') != std::string::npos) return nullptr;
  text.pop_back();
  TNodePtr prefix = MakeConst();
  prefix->Value.SetAsAnsiString(text);
  // The comparison has partial set and three-valued logic off.
  auto node = std::make_unique<TQVNExprNodeComparison>(Negated ? doNE : doEQ, false, qUNDEFINED,
                                                       FCaseInsensitive, true);
  // The original pattern is kept on the node beside the prefix constant.
  node->SetLikePattern(Pattern.AsAnsiString());
  node->AddChild(std::move(Left));
  node->AddChild(std::move(prefix));
  return node;
}

// The BETWEEN word is consumed. RowValue never consumes AND, so AND here is read as the separator;
// the children are value, low and high.
TNodePtr TQVNExpressionParser::BetweenPredicate(TNodePtr& Left, bool Negated) {
  Advance();
  TNodePtr low = RowValue();
  // A missing AND or bound returns null, and the caller rewinds.
  if (!low || !IsWord(rwAND)) return nullptr;
  Advance();
  TNodePtr high = RowValue();
  if (!high) return nullptr;
  TNodePtr node = MakeBoolean(Negated ? doNOTBETWEEN : doBETWEEN);
  node->AddChild(std::move(Left));
  node->AddChild(std::move(low));
  node->AddChild(std::move(high));
  return node;
}

// IN needs '(' right after it, or the predicate fails without raising.
TNodePtr TQVNExpressionParser::InPredicate(TNodePtr& Left, bool Negated) {
  Advance();
  if (!IsType(tktLeftParenthesis)) return nullptr;
  Advance();
  TNodePtr node = MakeBoolean(Negated ? doNOTIN : doIN);
  // IN (SELECT ...) takes a one-field sub-query with any number of rows.
  if (IsWord(rwSELECT)) {
    TNodePtr sub = Subquery(true, false);
    if (!sub || !IsType(tktRightParenthesis)) return nullptr;
    Advance();
    node->AddChild(std::move(Left));
    node->AddChild(std::move(sub));
    return node;
  }
  // The items are collected before Left is moved, so Left stays with the caller until the list
  // closes with ')'.
  std::vector<TNodePtr> items;
  for (;;) {
    TNodePtr item = ValueExpression();
    if (!item) return nullptr;
    items.push_back(std::move(item));
    if (IsType(tktRightParenthesis)) break;
    if (!IsType(tktComma)) return nullptr;
    Advance();
  }
  // Consumes the closing ')'.
  Advance();
  node->AddChild(std::move(Left));
  for (TNodePtr& item : items) node->AddChild(std::move(item));
  return node;
}

// Consumes EXISTS. Unlike Subquery this is committed, so a missing SELECT or ')' raises.
TNodePtr TQVNExpressionParser::ExistsPredicate() {
  Advance();
  // Parentheses before SELECT are counted so that the same number can be closed after the
  // sub-query's tokens.
  int32_t opened = 0;
  while (IsType(tktLeftParenthesis)) {
    ++opened;
    Advance();
  }
  if (!IsWord(rwSELECT)) RaiseExpected(QVNErrExistsSelectExpected, "SELECT");
  int32_t start = Mark();
  // Only the token range is kept; the sub-query is not parsed here.
  int32_t end = SkipSelectTokens();
  for (int32_t i = 0; i < opened; ++i) {
    if (!IsType(tktRightParenthesis))
      RaiseAt(QVNErrExistsCloseParen, "Missing symbol ')' at line %d, column %d");
    Advance();
  }
  // EXISTS puts no limit on fields or rows.
  TNodePtr sub = std::make_unique<TQVNExprNodeSubquery>(L.CurrentCommandNo(), start, end, false, false,
                                                        FCaseInsensitive, FPartialKey);
  TNodePtr node = MakeBoolean(doEXISTS);
  node->AddChild(std::move(sub));
  return node;
}

// A sub-query here must give one field and one row. NULL is tried before the general value
// expression.
TNodePtr TQVNExpressionParser::RowValue() {
  if (TNodePtr s = Subquery(true, true)) return s;
  if (TNodePtr n = NullLiteral()) return n;
  return ValueExpression();
}

TNodePtr TQVNExpressionParser::TruthLiteral() {
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    TNodePtr c = MakeConst();
    c->Value.SetAsBoolean(IsWord(rwTRUE));
    Advance();
    return c;
  }
  // A Boolean parameter with a value is a truth literal.
  if (IsParamOf(IsLogicalType)) {
    TNodePtr c = MakeParamConst();
    Advance();
    return c;
  }
  return nullptr;
}

TNodePtr TQVNExpressionParser::NullLiteral() {
  if (IsWord(rwNULL)) {
    TNodePtr c = MakeConst();
    // The NULL keyword is typed bftSignedInt32, which keeps MakeComparison's NULL-text rewrite
    // from applying to it.
    c->Value.Clear(bftSignedInt32);
    Advance();
    return c;
  }
  // A NULL parameter keeps its declared type, and gets bftSignedInt32 when that type is unknown.
  if (IsType(tktParameter) && FToken.ParamValue && FToken.ParamValue->IsNull()) {
    TNodePtr c = MakeConst();
    TQVNBaseFieldType type = FToken.ParamValue->DataType();
    c->Value.Clear(type == bftUnknown ? bftSignedInt32 : type);
    Advance();
    return c;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Sub-queries

TNodePtr TQVNExpressionParser::RowSubquery() { return Subquery(false, false); }

// Never raises: without SELECT, or without the closing parentheses, it rewinds to before the first
// '('. For "((SELECT a FROM t))", opened is 2, the skip stops at the first ')', and the loop
// consumes both.
TNodePtr TQVNExpressionParser::Subquery(bool MustHaveOneField, bool MustHaveOneRow) {
  int32_t m = Mark();
  int32_t opened = 0;
  while (IsType(tktLeftParenthesis)) {
    ++opened;
    Advance();
  }
  // Any '(' already consumed is given back.
  if (!IsWord(rwSELECT)) {
    Restore(m);
    return nullptr;
  }
  int32_t start = Mark();
  // start is the SELECT token; end is where the skip stopped.
  int32_t end = SkipSelectTokens();
  for (int32_t i = 0; i < opened; ++i) {
    if (!IsType(tktRightParenthesis)) {
      Restore(m);
      return nullptr;
    }
    Advance();
  }
  // The node holds the command number and the token range, not a parsed tree.
  return std::make_unique<TQVNExprNodeSubquery>(L.CurrentCommandNo(), start, end, MustHaveOneField,
                                                MustHaveOneRow, FCaseInsensitive, FPartialKey);
}

// Steps from SELECT over the sub-query's tokens: up to the ')' that closes a
// parenthesis opened before it, or the end of the command. Returns the token
// number where it stopped.
int32_t TQVNExpressionParser::SkipSelectTokens() {
  // Parentheses inside the sub-query are balanced. In "(SELECT MAX(x) FROM t)", the ')' after x
  // closes depth 1, so the skip stops at the last ')'.
  int32_t depth = 0;
  while (!AtEnd()) {
    if (IsType(tktLeftParenthesis)) {
      ++depth;
    } else if (IsType(tktRightParenthesis)) {
      // Only a ')' at depth 0 ends the sub-query; the end of the command ends it too.
      if (depth == 0) break;
      --depth;
    }
    Advance();
  }
  return Mark();
}

// ---------------------------------------------------------------------------
// Value expressions

TNodePtr TQVNExpressionParser::ValueExpression() {
  // The mark is taken before anything else, and the memory is keyed on it.
  TDepthScope scope(*this);
  const int32_t m = Mark();
  // Token numbers belong to one command, so the remembered results are dropped when the command
  // changes.
  if (L.CurrentCommandNo() != FValueExpressionCommand) {
    FValueExpressionAt.clear();
    FValueExpressionCommand = L.CurrentCommandNo();
  }
  auto known = FValueExpressionAt.find(m);
  // Deeper down than before, the parse could now exceed the bound; it is
  // repeated then, so that it fails where it did without the memory.
  if (known != FValueExpressionAt.end() && FDepth + known->second.Depth <= MaxExpressionDepth) {
    // A remembered failure: the depth it reached is counted again, and it fails without parsing.
    if (!known->second.Tree) {
      FDeepest = std::max(FDeepest, FDepth + known->second.Depth);
      return nullptr;
    }
    // When the copy cannot be made, the code falls through to a fresh parse.
    if (TNodePtr copy = ParsedValueExpression(m)) return copy;
  }
  // FDeepest is reset to the current depth, so that afterwards FDeepest - FDepth is how far this
  // expression went below its start. The outer maximum is merged back right after.
  const int32_t outerDeepest = FDeepest;
  FDeepest = FDepth;
  TNodePtr node = ValueExpressionAlternatives();
  // For example, a parse started at depth 3 that reached 7 is stored with Depth 4. A later hit at
  // depth 5 is used only while 5 + 4 stays within MaxExpressionDepth.
  TParsedValue parsed{m, FDeepest - FDepth, nullptr};
  FDeepest = std::max(outerDeepest, FDeepest);
  if (node) {
    parsed.End = Mark();
    // A single node read from a token or two is parsed again as fast as it
    // is copied.
    if (node->ChildCount() == 0 && parsed.End - m <= 2) return node;
    // The caller gets the built node and the memory keeps a copy. A null copy means this tree
    // cannot be copied, and then nothing is stored.
    parsed.Tree = FCopier.Copy(*node);
    if (!parsed.Tree) return node;
  } else {
    // A failure rewinds and is stored with a null Tree.
    Restore(m);
  }
  // insert_or_assign replaces an entry left by an earlier parse from the same token, such as one
  // that was parsed again because of the depth bound.
  FValueExpressionAt.insert_or_assign(m, std::move(parsed));
  return node;
}

// A copy of the value expression remembered at TokenNo, with the position
// moved past it; null when it cannot be copied.
TNodePtr TQVNExpressionParser::ParsedValueExpression(int32_t TokenNo) {
  const TParsedValue& parsed = FValueExpressionAt.at(TokenNo);
  TNodePtr copy = FCopier.Copy(*parsed.Tree);
  if (!copy) return nullptr;
  FDeepest = std::max(FDeepest, FDepth + parsed.Depth);
  Restore(parsed.End);
  return copy;
}

// A bare date-time primary needs no alternative of its own: the numeric
// expression takes it, and a concatenation when '||' follows it.
TNodePtr TQVNExpressionParser::ValueExpressionAlternatives() {
  // Numeric comes first. It refuses text constants and a trailing '||', which sends "'a' || b" on
  // to the string alternatives.
  if (TNodePtr n = NumericExpression()) return n;
  if (TNodePtr d = StringMinusDateTime()) return d;
  if (TNodePtr s = StringExpression()) return s;
  // TRUE, FALSE and NULL are values too, tried after the arithmetic and text forms.
  if (TNodePtr t = TruthLiteral()) return t;
  if (TNodePtr n = NullLiteral()) return n;
  return MimeToBin();
}

// Terms joined by + and -, from left to right: a - b + c is (a - b) + c.
TNodePtr TQVNExpressionParser::NumericExpression() {
  TDepthScope scope(*this);
  int32_t m = Mark();
  TNodePtr left = NumericTerm();
  if (!left) return nullptr;
  // For example, a + b + c gives ADD(a, b, c), and a + b - c + d gives ADD(SUB(ADD(a, b), c), d).
  TQVNExprNode* openAdd = nullptr;  // the doADD built here that further '+' terms join
  while (IsOp("+") || IsOp("-")) {
    bool minus = IsOp("-");
    Advance();
    TNodePtr right = NumericTerm();
    if (!right) {
      Restore(m);
      return nullptr;
    }
    // Each new binary node deepens the left-nested tree by a level.
    if (minus) {
      Deeper();
      left = MakeBinary(doSUB, std::move(left), std::move(right));
      openAdd = nullptr;
    } else if (openAdd == left.get()) {
      left->AddChild(std::move(right));
    } else {
      Deeper();
      left = MakeBinary(doADD, std::move(left), std::move(right));
      openAdd = left.get();
    }
  }
  // A '||' after the terms makes the whole text a concatenation. The parse gives up from m so that
  // StringExpression reads it again, as with "1 + 2 || 'x'".
  if (IsOp("||")) {
    Restore(m);
    return nullptr;
  }
  return left;
}

TNodePtr TQVNExpressionParser::NumericTerm() {
  TDepthScope scope(*this);
  int32_t m = Mark();
  // '*' and '/' nest to the left with one depth level each. A missing factor after an operator
  // rewinds the whole term.
  TNodePtr left = NumericFactor();
  if (!left) return nullptr;
  while (IsOp("*") || IsOp("/")) {
    TQVNDataOperator op = IsOp("*") ? doMUL : doDIV;
    Deeper();
    Advance();
    TNodePtr right = NumericFactor();
    if (!right) {
      Restore(m);
      return nullptr;
    }
    left = MakeBinary(op, std::move(left), std::move(right));
  }
  return left;
}

TNodePtr TQVNExpressionParser::NumericFactor() {
  int32_t m = Mark();
  // A leading '-' becomes one-child SUB negation; a leading '+' is dropped.
  bool minus = IsOp("-");
  if (minus || IsOp("+")) Advance();
  TNodePtr primary = NumericPrimary();
  if (!primary) {
    Restore(m);
    return nullptr;
  }
  return minus ? MakeUnary(doSUB, std::move(primary)) : std::move(primary);
}

// Text constants fall through to the string expression; dates take part in
// arithmetic (SYSDATE - 1, DATE '2024-01-31' + 7).
TNodePtr TQVNExpressionParser::NumericPrimary() {
  int32_t m = Mark();
  if (TNodePtr v = ValuePrimary()) {
    TQVNExprNodeConst* c = AsConst(v.get());
    // Text and blob constants, quoted strings or such parameters, are refused. A field passes
    // because its type is not known until it is bound.
    if (c && IsStringOrBlobType(c->Value.DataType())) {
      Restore(m);
      return nullptr;
    }
    return v;
  }
  // Numeric functions come next, then date-time primaries, so SYSDATE - 1 is arithmetic.
  if (TNodePtr f = NumericFunction()) return f;
  return DateTimePrimary();
}

TNodePtr TQVNExpressionParser::StringExpression() {
  TDepthScope scope(*this);
  int32_t m = Mark();
  TNodePtr first = StringPrimary();
  // '+' also concatenates here. All operands go into one CONCAT node, and a lone primary is
  // returned as it is.
  if (!first || !(IsOp("||") || IsOp("+"))) return first;
  auto node = std::make_unique<TQVNExprNodeStringFunction>(doCONCAT, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(first));
  while (IsOp("||") || IsOp("+")) {
    Advance();
    TNodePtr next = StringPrimary();
    if (!next) {
      Restore(m);
      return nullptr;
    }
    node->AddChild(std::move(next));
  }
  return node;
}

TNodePtr TQVNExpressionParser::StringPrimary() {
  // Value primaries include numbers and fields, so 1 || 'a' parses as a concatenation.
  if (TNodePtr v = ValuePrimary()) return v;
  if (TNodePtr f = StringFunction()) return f;
  return DateTimePrimary();
}

// A text minus a date-time: '2024-01-31' - SYSDATE.
TNodePtr TQVNExpressionParser::StringMinusDateTime() {
  int32_t m = Mark();
  TNodePtr s = StringExpression();
  // Only a date-time primary may follow the '-'. "'x' - 1" fails here and is rewound.
  if (s && IsOp("-")) {
    Advance();
    if (TNodePtr d = DateTimePrimary()) return MakeBinary(doSUB, std::move(s), std::move(d));
  }
  Restore(m);
  return nullptr;
}

TNodePtr TQVNExpressionParser::ValuePrimary() {
  // Literal comes before ColumnReference. DATE, TIME and TIMESTAMP are reserved words, which
  // ColumnReference never takes first.
  if (TNodePtr n = Literal()) return n;
  if (TNodePtr n = ColumnReference()) return n;
  if (TNodePtr n = Aggregate()) return n;
  // This sub-query must give one field, with any number of rows.
  if (TNodePtr n = Subquery(true, false)) return n;
  if (TNodePtr n = Coalesce()) return n;
  if (TNodePtr n = Case()) return n;
  // A parenthesized value is tried after the sub-query, so "(SELECT" is read as a sub-query.
  if (TNodePtr n = ParenthesizedValue()) return n;
  return Cast();
}

TNodePtr TQVNExpressionParser::Literal() {
  // Both integer and float tokens go through NumberLiteral.
  if (IsType(tktInt) || IsType(tktFloat)) return NumberLiteral();
  // Quoted text becomes an AnsiString constant. Numeric, text and blob parameters with a value are
  // bound instead.
  if (IsParamOf(IsNumericType) || IsType(tktQuotedString) || IsParamOf(IsStringOrBlobType)) {
    TNodePtr c = IsType(tktQuotedString) ? MakeConst() : MakeParamConst();
    if (IsType(tktQuotedString)) c->Value.SetAsAnsiString(FToken.Text);
    Advance();
    return c;
  }
  return TypedLiteral();
}

// An integer is 32-bit below 2147483647 and 64-bit above; one too large for
// 64 bits becomes a double.
TNodePtr TQVNExpressionParser::NumberLiteral() {
  TNodePtr c = MakeConst();
  const std::string& text = FToken.Text;
  const char* end = text.data() + text.size();
  if (IsType(tktInt)) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec == std::errc() && ptr == end) {
      // The comparison is strict, so "2147483647" itself is stored as Int64.
      if (v < 2147483647) {
        c->Value.SetAsInteger(static_cast<int32_t>(v));
      } else {
        c->Value.SetAsInt64(v);
      }
      Advance();
      return c;
    }
  }
  // Float tokens, and integer text that does not fit 64 bits, are read as doubles. For example,
  // "99999999999999999999" becomes 1e20.
  double d = 0;
  auto [ptr, ec] = std::from_chars(text.data(), end, d);
  if (ec != std::errc() || ptr != end) {
    RaiseFound(QVNErrInvalidNumericConstant, "Invalid numeric constant '%s' at line %d, column %d");
  }
  c->Value.SetAsDouble(d);
  Advance();
  return c;
}

TNodePtr TQVNExpressionParser::TypedLiteral() {
  // A typed literal needs its keyword followed by a quoted string.
  if (!IsWord(rwDATE) && !IsWord(rwTIME) && !IsWord(rwTIMESTAMP)) return nullptr;
  TReservedWord word = FToken.ReservedWord;
  Advance();
  if (!IsType(tktQuotedString)) {
    if (word == rwDATE) {
      RaiseFound(QVNErrDateLiteralExpected,
                 "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d");
    }
    // TIME and TIMESTAMP share the "HH:MM:SS" message but raise with different codes.
    RaiseFound(word == rwTIME ? QVNErrTimeLiteralExpected : QVNErrTimestampLiteralExpected,
               "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d");
  }
  TNodePtr c = MakeConst();
  const std::string& text = FToken.Text;
  if (word == rwDATE) {
    int32_t date = 0;
    // A wrong shape and out-of-calendar parts both raise, naming the expected format.
    if (!ParsesInCalendar([&] { return TryParseQVNDate(text, date); }))
      RaiseExpected(QVNErrInvalidDateLiteral, "YYYY-MM-DD");
    c->Value.SetAsQVNDate(date);
  } else if (word == rwTIME) {
    int32_t time = 0;
    if (!ParsesInCalendar([&] { return TryParseQVNTime(text, time); }))
      RaiseExpected(QVNErrInvalidTimeLiteral, "HH:MM:SS");
    c->Value.SetAsQVNTime(time);
  } else {
    TQVNDateTime dt;
    if (!ParsesInCalendar([&] { return TryParseQVNDateTime(text, dt); })) {
      RaiseExpected(QVNErrInvalidTimestampLiteral, "YYYY-MM-DD HH:MM:SS");
    }
    c->Value.SetAsQVNDateTime(dt);
  }
  Advance();
  return c;
}

// name, qualifier.name; never a reserved word first, never before '('.
TNodePtr TQVNExpressionParser::ColumnReference() {
  // The first part may not be a reserved word. After the dot a reserved word is allowed, as in
  // t.DATE.
  if (!IsNameWord(FToken)) return nullptr;
  int32_t m = Mark();
  std::string qualifier;
  std::string name = FToken.Text;
  Advance();
  if (IsType(tktDot)) {
    Advance();
    // A dot without a name after it gives the whole reference back.
    if (!IsNameWord(FToken) && !IsType(tktReservedWord)) {
      Restore(m);
      return nullptr;
    }
    qualifier = std::move(name);
    name = FToken.Text;
    Advance();
  }
  // A name before '(' is a function call, not a column.
  if (IsType(tktLeftParenthesis)) {
    Restore(m);
    return nullptr;
  }
  return std::make_unique<TQVNExprNodeField>(std::move(qualifier), std::move(name), FCaseInsensitive,
                                             FPartialKey);
}

TNodePtr TQVNExpressionParser::Aggregate() {
  TQVNDataOperator op;
  if (IsWord(rwCOUNT)) {
    op = doCOUNT;
  } else if (IsWord(rwAVG)) {
    op = doAVG;
  } else if (IsWord(rwMAX)) {
    op = doMAX;
  } else if (IsWord(rwMIN)) {
    op = doMIN;
  } else if (IsWord(rwSUM)) {
    op = doSUM;
  } else {
    return nullptr;
  }
  std::string name(ReservedWordText(FToken.ReservedWord));
  Advance();
  bool distinct = IsWord(rwDISTINCT);
  if (distinct) Advance();
  Expect(tktLeftParenthesis, QVNErrAggregateOpenParen, "(");
  // COUNT(*) becomes COUNTALL, but only when no DISTINCT came before the '('.
  if (op == doCOUNT && !distinct && IsOp("*")) {
    Advance();
    Expect(tktRightParenthesis, QVNErrCountAllCloseParen, ")");
    return std::make_unique<TQVNExprNodeAggregated>(doCOUNTALL, false, FCaseInsensitive, FPartialKey);
  }
  // DISTINCT is accepted before or after the '('.
  if (!distinct && IsWord(rwDISTINCT)) {
    distinct = true;
    Advance();
  }
  TNodePtr arg = ValueExpression();
  if (!arg) RaiseArgumentExpected(QVNErrAggregateArgument, name);
  Expect(tktRightParenthesis, QVNErrAggregateCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeAggregated>(op, distinct, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVNExpressionParser::ParenthesizedValue() {
  // When the inside is not a value followed by ')', the '(' is given back so that BooleanPrimary
  // can try a parenthesized condition.
  if (!IsType(tktLeftParenthesis)) return nullptr;
  int32_t m = Mark();
  Advance();
  TNodePtr inner = ValueExpression();
  if (inner && IsType(tktRightParenthesis)) {
    Advance();
    return inner;
  }
  Restore(m);
  return nullptr;
}

TNodePtr TQVNExpressionParser::Cast() {
  if (!IsWord(rwCAST)) return nullptr;
  Advance();
  Expect(tktLeftParenthesis, QVNErrCastOpenParen, "(");
  // NULL is tried directly so that CAST(NULL AS ...) parses.
  TNodePtr value = NullLiteral();
  if (!value) value = ValueExpression();
  if (!value) RaiseArgumentExpected(QVNErrCastArgument, "CAST");
  // A ',' is accepted in place of AS.
  if (!IsType(tktComma) && !IsWord(rwAS)) RaiseExpected(QVNErrCastAsExpected, ",' or 'AS");
  Advance();
  if (AtEnd()) RaiseExpected(QVNErrCastTypeExpected, "data type");
  // The type is looked up from the token's text, and only cast targets are accepted.
  TQVNAdvancedFieldType type = SqlNameToAdvancedType(FToken.Text);
  if (!IsCastTargetAdvancedType(type)) {
    throw EQVNException(QVNErrCastUnknownType, "Cannot convert an expression to specified type: '%s'",
                        {FToken.Text});
  }
  Advance();
  auto node = std::make_unique<TQVNExprNodeCast>(type, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(value));
  // An optional size in parentheses is a numeric expression, stored apart from the children.
  if (IsType(tktLeftParenthesis)) {
    Advance();
    TNodePtr size = NumericExpression();
    if (!size) RaiseArgumentExpected(QVNErrCastSizeArgument, "CAST");
    Expect(tktRightParenthesis, QVNErrCastSizeCloseParen, ")");
    node->SetCastSizeNode(std::move(size));
  }
  Expect(tktRightParenthesis, QVNErrCastCloseParen, ")");
  return node;
}

TNodePtr TQVNExpressionParser::Coalesce() {
  if (!IsWord(rwCOALESCE)) return nullptr;
  Advance();
  Expect(tktLeftParenthesis, QVNErrCoalesceOpenParen, "(");
  // COALESCE is a CASE node marked as coalesce. It needs at least one argument, and the arguments
  // are separated by commas.
  auto node = std::make_unique<TQVNExprNodeCase>(FCaseInsensitive, FPartialKey);
  node->SetCoalesce();
  // The copier that ValueExpression uses for remembered trees is told about this node.
  FCopier.DescribeCase(node.get(), true, false, false);
  for (;;) {
    TNodePtr arg = ValueExpression();
    if (!arg) RaiseAt(QVNErrCoalesceArguments, "COALESCE arguments are missing at line %d, column %d");
    node->AddCoalesceNode(std::move(arg));
    if (!IsType(tktComma)) break;
    Advance();
  }
  Expect(tktRightParenthesis, QVNErrCoalesceCloseParen, ")");
  return node;
}

TNodePtr TQVNExpressionParser::Case() {
  // CASE is committed once its keyword is read.
  if (!IsWord(rwCASE)) return nullptr;
  Advance();
  // WHEN right after CASE gives the searched form; anything else is the input of the simple form.
  return IsWord(rwWHEN) ? SearchedCase() : SimpleCase();
}

TNodePtr TQVNExpressionParser::SearchedCase() {
  // Each WHEN adds a condition with its result, and an ELSE is optional. Every part is required
  // once its keyword is read.
  auto node = std::make_unique<TQVNExprNodeCase>(FCaseInsensitive, FPartialKey);
  if (!IsWord(rwWHEN)) RaiseExpected(QVNErrSearchedCaseWhenExpected, "WHEN");
  while (IsWord(rwWHEN)) {
    Advance();
    TNodePtr condition = SearchCondition();
    if (!condition)
      RaiseFound(QVNErrSearchedCaseCondition,
                 "Search Condition for CASE function expected, but '%s' found at line %d, column %d");
    ExpectWord(rwTHEN, QVNErrSearchedCaseThenExpected);
    TNodePtr result = ValueExpression();
    if (!result) RaiseFound(QVNErrSearchedCaseWhenResult, SWhenExpected);
    node->AddWhen(std::move(condition), std::move(result));
  }
  if (IsWord(rwELSE)) {
    Advance();
    TNodePtr result = ValueExpression();
    if (!result) RaiseFound(QVNErrSearchedCaseElseResult, SElseExpected);
    node->SetElseResult(std::move(result));
  }
  ExpectWord(rwEND, QVNErrSearchedCaseEndExpected);
  // The copier gets the final form once END is read, with the last flag taken from the parity of
  // the child count.
  FCopier.DescribeCase(node.get(), false, false, node->ChildCount() % 2 == 1);
  return node;
}

TNodePtr TQVNExpressionParser::SimpleCase() {
  auto node = std::make_unique<TQVNExprNodeCase>(FCaseInsensitive, FPartialKey);
  // The input value comes first; each WHEN then gives a value with its result.
  TNodePtr input = ValueExpression();
  if (!input)
    RaiseFound(QVNErrSimpleCaseInput,
               "Input expression for CASE function expected, but '%s' found at line %d, column %d");
  node->SetInputExpression(std::move(input));
  if (!IsWord(rwWHEN)) RaiseExpected(QVNErrSimpleCaseWhenExpected, "WHEN");
  while (IsWord(rwWHEN)) {
    Advance();
    TNodePtr when = ValueExpression();
    if (!when) RaiseFound(QVNErrSimpleCaseWhenValue, SWhenExpected);
    ExpectWord(rwTHEN, QVNErrSimpleCaseThenExpected);
    TNodePtr result = ValueExpression();
    if (!result) RaiseFound(QVNErrSimpleCaseWhenValue, SWhenExpected);
    node->AddWhen(std::move(when), std::move(result));
  }
  if (IsWord(rwELSE)) {
    Advance();
    TNodePtr result = ValueExpression();
    if (!result) RaiseFound(QVNErrSimpleCaseElseResult, SElseExpected);
    node->SetElseResult(std::move(result));
  }
  ExpectWord(rwEND, QVNErrSimpleCaseEndExpected);
  // The parity test here is the opposite of the searched form's.
  FCopier.DescribeCase(node.get(), false, true, node->ChildCount() % 2 == 0);
  return node;
}

TNodePtr TQVNExpressionParser::MimeToBin() {
  if (!IsWord(rwMIMETOBIN)) return nullptr;
  Advance();
  Expect(tktLeftParenthesis, QVNErrMimeToBinOpenParen, "(");
  // The argument must be one quoted string, stored as a text constant child of the blob node.
  if (!IsType(tktQuotedString)) RaiseFoundFor(QVNErrMimeToBinArgument, SStringArgumentExpected, "MIMETOBIN");
  TNodePtr text = MakeConst();
  text->Value.SetAsAnsiString(FToken.Text);
  Advance();
  Expect(tktRightParenthesis, QVNErrMimeToBinCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeBlob>(FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(text));
  return node;
}

// ---------------------------------------------------------------------------
// Numeric functions

TNodePtr TQVNExpressionParser::NumericFunction() {
  // POSITION and POS build the same node.
  if (IsWord(rwPOSITION) || IsWord(rwPOS)) return PositionFunction();
  if (IsWord(rwEXTRACT)) return ExtractFunction();
  if (IsWord(rwLENGTH)) return LengthFunction();
  if (IsWord(rwLAST_AUTOINC)) return LastAutoIncFunction();
  // ROWNUM takes no parentheses.
  if (IsWord(rwROWNUM)) {
    Advance();
    return std::make_unique<TQVNExprNodeSystem>(doROWNUM, FCaseInsensitive, FPartialKey);
  }
  if (IsWord(rwPOWER)) return PowerFunction();
  if (IsWord(rwROUND)) return RoundFunction();
  return MathFunction();
}

TNodePtr TQVNExpressionParser::PositionFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrPositionOpenParen, "(");
  TNodePtr sub = StringExpression();
  if (!sub) RaiseArgumentExpected(QVNErrPositionSubstring, "POS");
  // POS(sub, text) and POSITION(sub IN text) are both accepted; the substring is the first child.
  if (!IsType(tktComma) && !IsWord(rwIN)) RaiseExpected(QVNErrPositionInExpected, ",' or 'IN");
  Advance();
  TNodePtr text = StringExpression();
  if (!text) RaiseArgumentExpected(QVNErrPositionText, "POS");
  Expect(tktRightParenthesis, QVNErrPositionCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeStringFunction>(doPOS, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(sub));
  node->AddChild(std::move(text));
  return node;
}

TNodePtr TQVNExpressionParser::ExtractFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrExtractOpenParen, "(");
  constexpr std::string_view parts = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  // The part must be a reserved word, and one of the six listed.
  if (!IsType(tktReservedWord)) RaiseExpected(QVNErrExtractPartExpected, parts);
  TQVNDateTimeExtractField field;
  switch (FToken.ReservedWord) {
    case rwYEAR:
      field = dtefYear;
      break;
    case rwMONTH:
      field = dtefMonth;
      break;
    case rwDAY:
      field = dtefDay;
      break;
    case rwHOUR:
      field = dtefHour;
      break;
    case rwMINUTE:
      field = dtefMinute;
      break;
    case rwSECOND:
      field = dtefSecond;
      break;
    default:
      // Any other word raises, so field is always set after the switch.
      RaiseExpected(QVNErrExtractUnknownPart, parts);
  }
  Advance();
  ExpectWord(rwFROM, QVNErrExtractFromExpected);
  // Any value expression, so that EXTRACT(YEAR FROM SYSDATE) reads as written.
  TNodePtr value = ValueExpression();
  if (!value) RaiseArgumentExpected(QVNErrExtractValueExpected, "EXTRACT");
  Expect(tktRightParenthesis, QVNErrExtractCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeDateFunction>(doEXTRACT, FCaseInsensitive, FPartialKey);
  node->SetExtractField(field);
  node->AddChild(std::move(value));
  return node;
}

TNodePtr TQVNExpressionParser::LengthFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrLengthOpenParen, "(");
  TNodePtr arg = StringExpression();
  if (!arg) RaiseArgumentExpected(QVNErrLengthArgument, "LENGTH");
  Expect(tktRightParenthesis, QVNErrLengthCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeStringFunction>(doLENGTH, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVNExpressionParser::LastAutoIncFunction() {
  // LAST_AUTOINC(table [MEMORY], column). The table may be quoted; the column may also be a
  // reserved word.
  Advance();
  Expect(tktLeftParenthesis, QVNErrLastAutoIncOpenParen, "(");
  if (!IsNameWord(FToken) && !IsType(tktQuotedString))
    RaiseExpected(QVNErrLastAutoIncTableName, "table name");
  std::string table = FToken.Text;
  Advance();
  // MEMORY after the table name forces an in-memory table; otherwise the parser's FInMemory
  // decides.
  bool inMemory = FInMemory;
  if (IsWord(rwMEMORY)) {
    inMemory = true;
    Advance();
  }
  Expect(tktComma, QVNErrLastAutoIncComma, ",");
  if (!IsNameWord(FToken) && !IsType(tktQuotedString) && !IsType(tktReservedWord)) {
    RaiseExpected(QVNErrLastAutoIncColumnName, "column name");
  }
  std::string column = FToken.Text;
  Advance();
  Expect(tktRightParenthesis, QVNErrLastAutoIncCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeSystem>(doLASTAUTOINC, FCaseInsensitive, FPartialKey);
  node->SetAutoIncColumn(std::move(table), std::move(column), inMemory);
  return node;
}

TNodePtr TQVNExpressionParser::MathFunction() {
  TQVNDataOperator op;
  // Only a reserved word from the list is taken; anything else returns null without consuming a
  // token.
  switch (FToken.TokenType == tktReservedWord ? FToken.ReservedWord : rwNone) {
    case rwABS:
      op = doABS;
      break;
    case rwACOS:
      op = doACOS;
      break;
    case rwASIN:
      op = doASIN;
      break;
    case rwATAN:
      op = doATAN;
      break;
    case rwCEIL:
      op = doCEIL;
      break;
    case rwCOS:
      op = doCOS;
      break;
    case rwEXP:
      op = doEXP;
      break;
    case rwFLOOR:
      op = doFLOOR;
      break;
    case rwLOG:
      op = doLOG;
      break;
    case rwRAND:
      op = doRAND;
      break;
    case rwSIGN:
      op = doSIGN;
      break;
    case rwSIN:
      op = doSIN;
      break;
    case rwSQR:
      op = doSQR;
      break;
    case rwSQRT:
      op = doSQRT;
      break;
    default:
      return nullptr;
  }
  // The token's own text is kept for error messages.
  std::string name = FToken.Text;
  Advance();
  Expect(tktLeftParenthesis, QVNErrMathOpenParen, "(");
  TNodePtr arg = NumericExpression();
  if (!arg) RaiseArgumentExpected(QVNErrMathArgument, name);
  Expect(tktRightParenthesis, QVNErrMathCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeArithmetic>(op, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVNExpressionParser::PowerFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrPowerOpenParen, "(");
  TNodePtr base = NumericExpression();
  if (!base) RaiseArgumentExpected(QVNErrPowerBase, "POWER");
  // POWER needs exactly two numeric arguments separated by a comma.
  if (!IsType(tktComma))
    RaiseAt(QVNErrPowerComma, "comma (\",\") expected but not found at line %d, column %d");
  Advance();
  TNodePtr exponent = NumericExpression();
  if (!exponent) RaiseArgumentExpected(QVNErrPowerExponent, "POWER");
  Expect(tktRightParenthesis, QVNErrPowerCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeArithmetic>(doPOWER, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(base));
  node->AddChild(std::move(exponent));
  return node;
}

// ROUND(x [, digits [, mode]]): the mode is one of the rounding words, kept
// as an integer constant holding the word's value.
TNodePtr TQVNExpressionParser::RoundFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrRoundOpenParen, "(");
  auto node = std::make_unique<TQVNExprNodeArithmetic>(doROUND, FCaseInsensitive, FPartialKey);
  TNodePtr value = NumericExpression();
  if (!value) RaiseArgumentExpected(QVNErrRoundValue, "ROUND");
  node->AddChild(std::move(value));
  if (IsType(tktComma)) {
    Advance();
    TNodePtr digits = NumericExpression();
    if (!digits) RaiseArgumentExpected(QVNErrRoundDigits, "ROUND");
    node->AddChild(std::move(digits));
    if (IsType(tktComma)) {
      Advance();
      // The range test counts on HALFEVEN through RNDUP lying next to each other among the
      // reserved words.
      if (!IsType(tktReservedWord) || FToken.ReservedWord < rwHALFEVEN || FToken.ReservedWord > rwRNDUP) {
        RaiseExpected(QVNErrRoundModeExpected,
                      "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP");
      }
      TNodePtr mode = MakeConst();
      // The mode is stored as the reserved word's own value in an integer constant.
      mode->Value.SetAsInteger(FToken.ReservedWord);
      node->AddChild(std::move(mode));
      Advance();
    }
  }
  Expect(tktRightParenthesis, QVNErrRoundCloseParen, ")");
  return node;
}

// ---------------------------------------------------------------------------
// String functions

TNodePtr TQVNExpressionParser::StringFunction() {
  if (TNodePtr n = CaseOrTrimFunction()) return n;
  if (IsWord(rwSUBSTRING)) return SubstringFunction();
  if (IsWord(rwTOSTRING)) return ToStringFunction();
  return nullptr;
}

TNodePtr TQVNExpressionParser::CaseOrTrimFunction() {
  TQVNDataOperator op;
  // The UPPER, LOWER and TRIM words map to string operators; other tokens return null untouched.
  switch (FToken.TokenType == tktReservedWord ? FToken.ReservedWord : rwNone) {
    case rwUPPER:
      op = doUPPER;
      break;
    case rwLOWER:
      op = doLOWER;
      break;
    case rwTRIM:
      op = doTRIM;
      break;
    case rwLTRIM:
      op = doLTRIM;
      break;
    case rwRTRIM:
      op = doRTRIM;
      break;
    default:
      return nullptr;
  }
  std::string name = FToken.Text;
  Advance();
  Expect(tktLeftParenthesis, QVNErrCaseOrTrimOpenParen, "(");
  TNodePtr arg = StringExpression();
  if (!arg) RaiseFoundFor(QVNErrCaseOrTrimArgument, SStringArgumentExpected, name);
  Expect(tktRightParenthesis, QVNErrCaseOrTrimCloseParen, ")");
  auto node = std::make_unique<TQVNExprNodeStringFunction>(op, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(arg));
  return node;
}

TNodePtr TQVNExpressionParser::SubstringFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrSubstringOpenParen, "(");
  TNodePtr text = StringExpression();
  if (!text) RaiseArgumentExpected(QVNErrSubstringText, "SUBSTRING");
  // SUBSTRING(t, s[, n]) and SUBSTRING(t FROM s [FOR n]) both parse, and mixed separators such as
  // ',' then FOR are accepted too.
  if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(QVNErrSubstringFromExpected, ",' or 'from");
  Advance();
  TNodePtr start = NumericExpression();
  if (!start) RaiseArgumentExpected(QVNErrSubstringStart, "SUBSTRING");
  auto node = std::make_unique<TQVNExprNodeStringFunction>(doSUBSTRING, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(text));
  node->AddChild(std::move(start));
  // Without a length, the node has two children: text and start.
  if (IsType(tktRightParenthesis)) {
    Advance();
    return node;
  }
  // A third argument is the length, the third child.
  if (!IsType(tktComma) && !IsWord(rwFOR)) RaiseExpected(QVNErrSubstringForExpected, ")' or ',' or 'FOR");
  Advance();
  TNodePtr length = NumericExpression();
  if (!length) RaiseArgumentExpected(QVNErrSubstringLength, "SUBSTRING");
  node->AddChild(std::move(length));
  Expect(tktRightParenthesis, QVNErrSubstringCloseParen, ")");
  return node;
}

TNodePtr TQVNExpressionParser::ToStringFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrToStringOpenParen, "(");
  TNodePtr value = ValueExpression();
  if (!value) RaiseArgumentExpected(QVNErrToStringValue, "TOSTRING");
  if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(QVNErrToStringFromExpected, ",' or 'FROM");
  Advance();
  // The format must be a literal quoted string, stored on the node and not as a child.
  if (!IsType(tktQuotedString)) RaiseFound(QVNErrToStringFormat, SDateFormatExpected);
  auto node = std::make_unique<TQVNExprNodeDateFunction>(doTOSTRING, FCaseInsensitive, FPartialKey);
  node->SetDateFormat(FToken.Text);
  // The copier is told the format that was read.
  FCopier.DescribeDateFunction(node.get(), FToken.Text);
  Advance();
  Expect(tktRightParenthesis, QVNErrToStringCloseParen, ")");
  node->AddChild(std::move(value));
  return node;
}

// ---------------------------------------------------------------------------
// Date-time primaries

TNodePtr TQVNExpressionParser::DateTimePrimary() {
  TQVNDataOperator op = doUNDEFINED;
  // SYSDATE, NOW and CURRENT_TIMESTAMP build the same node.
  if (IsWord(rwSYSDATE) || IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP)) {
    op = doSYSDATE;
  } else if (IsWord(rwCURRENT_TIME)) {
    op = doCURRENT_TIME;
  } else if (IsWord(rwCURRENT_DATE)) {
    op = doCURRENT_DATE;
  }
  if (op != doUNDEFINED) {
    Advance();
    return std::make_unique<TQVNExprNodeDateFunction>(op, FCaseInsensitive, FPartialKey);
  }
  if (IsWord(rwTODATE)) return ToDateFunction();
  // A date-typed parameter with a value counts as a date-time primary.
  if (IsParamOf(IsDateType)) {
    TNodePtr c = MakeParamConst();
    Advance();
    return c;
  }
  return nullptr;
}

TNodePtr TQVNExpressionParser::ToDateFunction() {
  Advance();
  Expect(tktLeftParenthesis, QVNErrToDateOpenParen, "(");
  TNodePtr text = StringExpression();
  if (!text) RaiseArgumentExpected(QVNErrToDateText, "TODATE");
  Expect(tktComma, QVNErrToDateComma, ",");
  // TODATE(text, 'format') takes only a comma and a literal format string.
  if (!IsType(tktQuotedString)) RaiseFound(QVNErrToDateFormat, SDateFormatExpected);
  auto node = std::make_unique<TQVNExprNodeDateFunction>(doTODATE, FCaseInsensitive, FPartialKey);
  node->SetDateFormat(FToken.Text);
  FCopier.DescribeDateFunction(node.get(), FToken.Text);
  Advance();
  Expect(tktRightParenthesis, QVNErrToDateCloseParen, ")");
  node->AddChild(std::move(text));
  return node;
}

}  // namespace qvn
