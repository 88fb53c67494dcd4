/*
 * Recursive-descent parser for SELECT statements and for query expressions built with UNION,
 * EXCEPT, MINUS and INTERSECT. FToken caches the lexer's current token: Adv moves the lexer on by
 * one and reloads it. Whenever a nested object parses from the shared lexer (TQVNExpression,
 * TQVNSQLSelect, TQVNSQLUnion), Reload must follow so FToken matches where that parser stopped.
 * ParseSelect reads its clauses in a fixed order and then rewrites select-list aliases used in ON,
 * WHERE and HAVING conditions. Every syntax error is raised as an EQVNException carrying the
 * offending token's text, line and column.
 */
#include "engine/sql/query/select_parser.h"

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node.h"
#include "engine/sql/expr/param_uses.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/types/variant.h"

namespace qvn {

namespace {

const char* const SFoundAt = "%s expected, but '%s' found at line %d, column %d";

}  // namespace

TQVNSelectParser::TQVNSelectParser(TQVNLexer& Lex, TQVNSQLQueryContext& Query, bool InMemory)
    : L(Lex), FQuery(Query), FInMemory(InMemory) {
  // Parsing starts at whatever token the lexer is currently on, not at the first token.
  Reload();
}

void TQVNSelectParser::Reload() {
  // Past the last token, FToken is reset to a default token so that no stale text or type is left
  // from before.
  if (!L.GetCurrentToken(FToken)) FToken = TToken();
}

void TQVNSelectParser::Adv() {
  L.SetCurrentTokenNo(L.GetCurrentTokenNo() + 1);
  Reload();
}

bool TQVNSelectParser::IsName(bool AllowReserved, bool AllowParam) const {
  switch (FToken.TokenType) {
    // A plain word counts as a name only when it starts with a letter, an underscore or a byte of
    // 0x80 or above, so tokens such as "1abc" or "*" are rejected.
    case tktString:
      return !FToken.Text.empty() &&
             (std::isalpha(static_cast<unsigned char>(FToken.Text[0])) || FToken.Text[0] == '_' ||
              static_cast<unsigned char>(FToken.Text[0]) >= 0x80);
    case tktQuotedString:
    case tktBracketedString:
      return true;
    case tktReservedWord:
      return AllowReserved;
    case tktParameter:
      return AllowParam;
    default:
      return false;
  }
}

std::string TQVNSelectParser::NameText() const {
  // A parameter used as a name marks the statement as shaped by parameter values. A missing or
  // null value falls back to the token's own text.
  if (FToken.TokenType == tktParameter) L.ParamUses()->MarkShaping();
  if (FToken.TokenType == tktParameter && FToken.ParamValue != nullptr && !FToken.ParamValue->IsNull())
    return FToken.ParamValue->AsAnsiString();
  return FToken.Text;
}

int32_t TQVNSelectParser::Line() const {
  // Past the end, the position reported is that of the last token, or 0 when the lexer holds no
  // tokens; Column follows the same rule.
  if (!AtEnd()) return FToken.LineNum;
  TToken last;
  return L.GetTokenAt(L.NumTokens() - 1, last) ? last.LineNum : 0;
}

int32_t TQVNSelectParser::Column() const {
  if (!AtEnd()) return FToken.ColumnNum;
  TToken last;
  return L.GetTokenAt(L.NumTokens() - 1, last) ? last.ColumnNum : 0;
}

void TQVNSelectParser::RaiseFound(int32_t Code, std::string_view Message) const {
  throw EQVNException(Code, Message, {FToken.Text, Line(), Column()});
}

void TQVNSelectParser::RaiseTokenExpected(int32_t Code, std::string_view Expected) const {
  throw EQVNException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {std::string(Expected), FToken.Text, Line(), Column()});
}

// ---- query expressions --------------------------------------------------------------

void TQVNSelectParser::ParseUnion(TQVNSQLUnion& U) {
  U.FRootNode = QueryExpression();
  if (IsWord(rwORDER)) {
    OrderBy(U.OrderBySpecs);
  } else if (U.FRootNode->NodeType != qetSelect) {
    // The last select's ORDER BY orders the whole expression.
    TQVNSQLSelect* last = U.FRootNode->LastSelect();
    if (last != nullptr) U.OrderBySpecs = std::move(last->OrderBySpecs);
    // The clear is explicit because a moved-from vector is left in an unspecified state, and the
    // last select must not also sort its own rows.
    if (last != nullptr) last->OrderBySpecs.clear();
  }
  // Only a single SELECT can pass an INTO target up to the union; in a compound expression any
  // INTO is an error.
  if (U.FRootNode->NodeType == qetSelect) {
    TQVNSQLSelect& s = *U.FRootNode->SelectCommand;
    U.IntoTable = s.IntoTable;
    U.IntoDatabase = s.IntoDatabase;
    U.IntoImmediate = s.IntoImmediate;
    U.IntoInMemory = s.IntoInMemory;
  } else if (U.FRootNode->HasInto()) {
    throw EQVNException(
        QVNErrUnionWithInto,
        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union "
        "select ...) instead");
  }
}

std::unique_ptr<TQVNQueryExprNode> TQVNSelectParser::QueryExpression() {
  // Because QueryTerm binds INTERSECT first, "A UNION B INTERSECT C" parses as A UNION (B
  // INTERSECT C).
  std::unique_ptr<TQVNQueryExprNode> node = QueryTerm();
  while (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
    // MINUS is read as EXCEPT.
    const TQVNQueryExprType type = IsWord(rwUNION) ? qetUnion : qetExcept;
    Adv();
    const bool all = IsWord(rwALL);
    if (all) Adv();
    bool corresponding = false;
    TQVNStringList fields;
    Corresponding(corresponding, fields);
    node->AddNode(type, QueryTerm(), std::move(fields), corresponding, all);
  }
  return node;
}

std::unique_ptr<TQVNQueryExprNode> TQVNSelectParser::QueryTerm() {
  std::unique_ptr<TQVNQueryExprNode> node = QueryPrimary();
  while (IsWord(rwINTERSECT)) {
    Adv();
    const bool all = IsWord(rwALL);
    if (all) Adv();
    bool corresponding = false;
    TQVNStringList fields;
    Corresponding(corresponding, fields);
    node->AddNode(qetIntersect, QueryPrimary(), std::move(fields), corresponding, all);
  }
  return node;
}

std::unique_ptr<TQVNQueryExprNode> TQVNSelectParser::QueryPrimary() {
  if (Tok().TokenType == tktLeftParenthesis) {
    Adv();
    std::unique_ptr<TQVNQueryExprNode> inner = QueryExpression();
    if (Tok().TokenType != tktRightParenthesis) RaiseTokenExpected(QVNErrQueryPrimaryExpected, ")");
    Adv();
    return inner;
  }
  if (!IsWord(rwSELECT)) RaiseTokenExpected(QVNErrQueryPrimaryExpected, "SELECT");
  auto node = std::make_unique<TQVNQueryExprNode>();
  // Constructing the select parses it from the shared lexer, so FToken has to be reloaded
  // afterwards.
  node->SelectCommand = std::make_unique<TQVNSQLSelect>(L, FQuery);
  Reload();
  return node;
}

void TQVNSelectParser::Corresponding(bool& IsCorresponding, TQVNStringList& Fields) {
  if (!IsWord(rwCORRESPONDING)) return;
  IsCorresponding = true;
  Adv();
  // CORRESPONDING without BY leaves Fields empty. The loop below also accepts an empty list, "BY
  // ()".
  if (!IsWord(rwBY)) return;
  Adv();
  if (Tok().TokenType != tktLeftParenthesis) RaiseTokenExpected(QVNErrCorrespondingParenExpected, "(");
  Adv();
  while (IsName(false, false)) {
    Fields.push_back(Tok().Text);
    Adv();
    if (Tok().TokenType != tktComma) break;
    Adv();
  }
  if (Tok().TokenType != tktRightParenthesis) RaiseTokenExpected(QVNErrCorrespondingParenExpected, ")");
  Adv();
}

void TQVNSelectParser::OrderBy(std::vector<TQVNSQLOrderBySpec>& Specs) {
  Adv();
  if (!IsWord(rwBY)) RaiseTokenExpected(QVNErrOrderByExpected, "BY");
  Adv();
  int32_t code = QVNErrOrderByColumnExpected;
  for (;;) {
    const bool isInt = Tok().TokenType == tktInt;
    if (!isInt && !IsName(true, true))
      RaiseFound(code, "Field name expected, but '%s' found at line %d, column %d");
    TQVNSQLOrderBySpec spec;
    if (isInt) {
      // ORDER BY positions are one-based in SQL and stored zero-based: "ORDER BY 2" gives ColumnNo
      // 1. The digits are also kept as FieldName.
      spec.ColumnNo = std::stoi(Tok().Text) - 1;
      spec.FieldName = Tok().Text;
    } else {
      spec.FieldName = NameText();
    }
    Adv();
    if (Tok().TokenType == tktDot) {
      Adv();
      if (!IsName(true, true))
        RaiseFound(QVNErrOrderByColumnAfterDot, "Unexpected token '%s' found at line %d, column %d");
      // For "t.col", the first name becomes the table and ColumnNo is set to -1 to mark an order
      // by name.
      spec.TableName = spec.FieldName;
      spec.FieldName = NameText();
      spec.ColumnNo = -1;
      Adv();
    }
    if (IsWord(rwASC)) {
      Adv();
    } else if (IsWord(rwDESC)) {
      spec.Desc = true;
      Adv();
    }
    Specs.push_back(std::move(spec));
    if (Tok().TokenType != tktComma) break;
    Adv();
    // After the first key, a missing key is reported with the after-comma code instead.
    code = QVNErrOrderByColumnAfterComma;
  }
}

// ---- SELECT -----------------------------------------------------------------------------

void TQVNSelectParser::ParseSelect(TQVNSQLSelect& S) {
  if (AtEnd()) throw EQVNException(QVNErrSelectBlankCommand, "Blank SQL command");
  if (!IsWord(rwSELECT))
    RaiseFound(QVNErrSelectTokenExpected, "SQL token expected, but '%s' found at line %d, column %d");
  Adv();
  if (IsWord(rwALL)) {
    Adv();
  } else if (IsWord(rwDISTINCT)) {
    S.Distinct = true;
    Adv();
  }
  // For "TOP 10, 5", TopRowCount becomes 10 and FirstRowNo 5. A parameter is accepted only when
  // bound to a non-null integer, and it is marked as shaping the statement.
  if (IsWord(rwTOP)) {
    Adv();
    auto number = [&](int32_t Code) {
      int64_t n = 0;
      if (Tok().TokenType == tktInt) {
        n = std::stoll(Tok().Text);
      } else if (Tok().TokenType == tktParameter && Tok().ParamValue != nullptr &&
                 !Tok().ParamValue->IsNull() && IsIntegerBaseType(Tok().ParamValue->DataType())) {
        n = Tok().ParamValue->AsInt64();
        L.ParamUses()->MarkShaping();
      } else {
        RaiseFound(Code, "Integer expected, but '%s' found at line %d, column %d");
      }
      Adv();
      // The count is narrowed to int32_t.
      return static_cast<int32_t>(n);
    };
    S.TopRowCount = number(QVNErrTopCountExpected);
    if (Tok().TokenType == tktComma) {
      Adv();
      S.FirstRowNo = number(QVNErrTopFirstRowExpected);
    }
  }
  SelectList(S);
  Into(S);
  if (!IsWord(rwFROM)) RaiseTokenExpected(QVNErrFromExpected, "FROM");
  Adv();
  // At least one table reference is required after FROM; each comma-separated one carries its own
  // join chain.
  S.FromTables.push_back(TableReference(QVNErrFromTableExpected));
  while (Tok().TokenType == tktComma) {
    Adv();
    S.FromTables.push_back(TableReference(QVNErrFromTableAfterCommaExpected));
  }
  if (IsWord(rwWHERE)) {
    Adv();
    S.SearchCondition = Condition();
  }
  if (IsWord(rwGROUP)) GroupBy(S);
  if (IsWord(rwHAVING)) {
    Adv();
    S.HavingCondition = Condition();
  }
  if (IsWord(rwORDER)) OrderBy(S.OrderBySpecs);
  // Aliases are rewritten only when the select list is not "*". An explicit stack walks every
  // table reference depth-first through LeftTable and RightTable to reach each ON condition, and
  // WHERE and HAVING follow; ORDER BY is not rewritten here.
  if (!S.AllFields) {
    std::vector<TQVNTableReference*> refs;
    for (auto& r : S.FromTables) refs.push_back(r.get());
    while (!refs.empty()) {
      TQVNTableReference* r = refs.back();
      refs.pop_back();
      if (r->SearchCondition && r->SearchCondition->RootExprNode() != nullptr) {
        // The root is released and set back because ReplaceAliases may replace the root node
        // itself.
        auto root = r->SearchCondition->ReleaseRootExprNode();
        ReplaceAliases(S, root);
        r->SearchCondition->SetRootExprNode(std::move(root));
      }
      if (r->LeftTable) refs.push_back(r->LeftTable.get());
      if (r->RightTable) refs.push_back(r->RightTable.get());
    }
    for (TQVNExpression* e : {S.SearchCondition.get(), S.HavingCondition.get()}) {
      if (e == nullptr || e->RootExprNode() == nullptr) continue;
      auto root = e->ReleaseRootExprNode();
      ReplaceAliases(S, root);
      e->SetRootExprNode(std::move(root));
    }
  }
}

void TQVNSelectParser::ReplaceAliases(const TQVNSQLSelect& S, std::unique_ptr<TQVNExprNode>& Node) const {
  // A field node is replaced by the first plain column item whose alias matches and whose table
  // also matches when the reference names one. For example, "SELECT price AS p FROM t WHERE p > 5"
  // makes the WHERE read price. Non-field nodes recurse into their children.
  if (auto* field = dynamic_cast<TQVNExprNodeField*>(Node.get())) {
    for (const TQVNSelectListItem& item : S.SelectList) {
      if (item.IsExpression || item.AllFields || item.Pseudonym.empty()) continue;
      if (!QVNSameName(item.Pseudonym, field->FieldName())) continue;
      if (!field->TableName().empty() && !QVNSameName(field->TableName(), item.TableName)) continue;
      Node = std::make_unique<TQVNExprNodeField>(item.TableName, item.FieldName, Node->FCaseInsensitive,
                                                 Node->FPartialKey);
      return;
    }
    return;
  }
  for (auto& child : Node->Children) ReplaceAliases(S, child);
}

void TQVNSelectParser::SelectList(TQVNSQLSelect& S) {
  // A lone "*" ends the list, so "*, x" later fails at the FROM check.
  if (IsOp("*")) {
    S.AllFields = true;
    Adv();
    return;
  }
  bool firstItem = true;
  for (;;) {
    TQVNSelectListItem item;
    TToken next, after;
    const int32_t here = L.GetCurrentTokenNo();
    // "t.*" is detected by peeking two tokens ahead: a name, a dot, then a plain token whose text
    // is "*".
    if (IsName(false, false) && L.GetTokenAt(here + 1, next) && next.TokenType == tktDot &&
        L.GetTokenAt(here + 2, after) && after.TokenType == tktString && after.Text == "*") {
      item.TableName = Tok().Text;
      item.AllFields = true;
      Adv();
      Adv();
      Adv();
    } else {
      auto e = std::make_shared<TQVNExpression>();
      e->SetInMemory(FInMemory);
      // At the end nothing is parsed, so the root stays null and the error below is raised.
      if (!AtEnd()) e->ParseForValueExpression(L);
      Reload();
      if (e->RootExprNode() == nullptr) {
        if (firstItem)
          RaiseFound(QVNErrSelectFieldListExpected,
                     "Field list expected, but '%s' found at line %d, column %d");
        RaiseFound(QVNErrSelectFieldNameExpected,
                   "Field name expected, but '%s' found at line %d, column %d");
      }
      if (IsWord(rwAS)) {
        Adv();
        if (!IsName(false, false))
          RaiseFound(QVNErrSelectPseudonymExpected,
                     "Field pseudonym expected, but '%s' found at line %d, column %d");
        item.Pseudonym = Tok().Text;
        Adv();
      } else if (IsName(false, false)) {
        item.Pseudonym = Tok().Text;
        Adv();
      }
      if (e->IsField()) {
        e->GetFieldInfo(item.TableName, item.FieldName);
        // A plain column that repeats an earlier one is made an expression item so it gives its
        // own column. Without an alias it takes the first free name FieldName_n: in "SELECT a, a,
        // a" the second becomes a_1 and the third a_2.
        bool duplicated = false;
        for (const TQVNSelectListItem& earlier : S.SelectList)
          if (!earlier.IsExpression && !earlier.AllFields && QVNSameName(earlier.TableName, item.TableName) &&
              QVNSameName(earlier.FieldName, item.FieldName))
            duplicated = true;
        if (duplicated) {
          item.IsExpression = true;
          item.IsDuplicatedField = true;
          item.ValueExpr = e;
          if (item.Pseudonym.empty()) {
            for (int n = 1;; ++n) {
              const std::string name = item.FieldName + "_" + std::to_string(n);
              bool used = false;
              for (const TQVNSelectListItem& o : S.SelectList)
                if (QVNSameName(o.FieldName, name) || QVNSameName(o.Pseudonym, name)) used = true;
              if (!used) {
                item.Pseudonym = name;
                break;
              }
            }
          }
        }
      } else {
        item.IsExpression = true;
        item.ValueExpr = e;
      }
    }
    S.SelectList.push_back(std::move(item));
    firstItem = false;
    if (Tok().TokenType != tktComma) break;
    Adv();
  }
}

void TQVNSelectParser::Into(TQVNSQLSelect& S) {
  if (!IsWord(rwINTO)) return;
  Adv();
  // MEMORY, optionally followed by IMMEDIATE, comes before the table name.
  if (IsWord(rwMEMORY)) {
    S.IntoInMemory = true;
    Adv();
    if (IsWord(rwIMMEDIATE)) {
      S.IntoImmediate = true;
      Adv();
    }
  }
  if (!IsName(true, true))
    RaiseFound(QVNErrIntoTableExpected, "Table name expected, but '%s' found at line %d, column %d");
  S.IntoTable = NameText();
  Adv();
  if (Tok().TokenType == tktDot) {
    Adv();
    if (!IsName(true, true))
      RaiseFound(QVNErrIntoTableAfterDotExpected,
                 "Table name expected, but '%s' found at line %d, column %d");
    // In "INTO db.tbl" the first name moves to IntoDatabase.
    S.IntoDatabase = S.IntoTable;
    S.IntoTable = NameText();
    Adv();
  }
}

std::unique_ptr<TQVNExpression> TQVNSelectParser::Condition() {
  auto e = std::make_unique<TQVNExpression>();
  e->SetInMemory(FInMemory);
  e->ParseForBooleanExpression(L);
  Reload();
  return e;
}

void TQVNSelectParser::GroupBy(TQVNSQLSelect& S) {
  Adv();
  if (!IsWord(rwBY)) RaiseTokenExpected(QVNErrGroupByExpected, "BY");
  Adv();
  for (;;) {
    // The start token's text and position are saved before parsing so that the error points at the
    // start of the expression.
    const std::string start = Tok().Text;
    const int32_t line = Line(), column = Column();
    TQVNExpression e;
    if (!AtEnd()) e.ParseForValueExpression(L);
    Reload();
    // Only plain column references are allowed: "GROUP BY a+1" raises.
    if (!e.IsField())
      throw EQVNException(QVNErrFieldRefListNotField,
                          "Field name expected, but expression '%s...' found at line %d, column %d",
                          {start, line, column});
    std::string table, field;
    e.GetFieldInfo(table, field);
    S.GroupByFields.Append(table, field);
    if (Tok().TokenType != tktComma) break;
    Adv();
  }
}

// ---- FROM ---------------------------------------------------------------------------------

std::unique_ptr<TQVNTableReference> TQVNSelectParser::TableReference(int32_t MissingCode) {
  std::unique_ptr<TQVNTableReference> ref = TablePrimary(MissingCode);
  JoinTail(ref);
  return ref;
}

std::unique_ptr<TQVNTableReference> TQVNSelectParser::TablePrimary(int32_t MissingCode) {
  // After AS, a name or a parameter is required. Without AS, only a plain name, a bracketed string
  // or a parameter becomes the alias. Reserved words such as WHERE or JOIN are therefore not
  // mistaken for aliases.
  auto alias = [&](TQVNTableReference& R) {
    if (IsWord(rwAS)) {
      Adv();
      if (!IsName(false, true))
        RaiseFound(QVNErrRefAliasExpected, "Field pseudonym expected, but '%s' found at line %d, column %d");
      R.Pseudonym = NameText();
      Adv();
    } else if ((Tok().TokenType == tktString && IsName(false, false)) ||
               Tok().TokenType == tktBracketedString || Tok().TokenType == tktParameter) {
      R.Pseudonym = NameText();
      Adv();
    }
  };
  if (Tok().TokenType == tktLeftParenthesis) {
    TToken next;
    // The token after "(" is peeked before advancing, to tell a subquery from a parenthesised
    // table reference or join.
    L.GetTokenAt(L.GetCurrentTokenNo() + 1, next);
    Adv();
    if (IsReservedWord(next, rwSELECT)) {
      auto ref = std::make_unique<TQVNTableReference>();
      ref->TableType = attSubQuery;
      // Constructing the union parses the subquery from the shared lexer; Reload resyncs FToken
      // afterwards.
      ref->SubQuery = std::make_unique<TQVNSQLUnion>(L, FQuery);
      Reload();
      if (Tok().TokenType != tktRightParenthesis) RaiseTokenExpected(QVNErrParenReferenceExpected, ")");
      Adv();
      alias(*ref);
      return ref;
    }
    if (AtEnd())
      RaiseFound(QVNErrParenReferenceExpected, "Field name expected, but '%s' found at line %d, column %d");
    std::unique_ptr<TQVNTableReference> inner = TableReference(QVNErrParenReferenceExpected);
    if (Tok().TokenType != tktRightParenthesis) RaiseTokenExpected(QVNErrParenReferenceExpected, ")");
    Adv();
    // A parenthesised join takes no alias, but a single table in parentheses can be aliased after
    // ")".
    if (inner->TableType != attJoinedTable) alias(*inner);
    return inner;
  }
  auto ref = std::make_unique<TQVNTableReference>();
  ref->InMemory = FInMemory;
  // A MEMORY prefix marks the table as in-memory and switches the error code used for a missing
  // name.
  if (IsWord(rwMEMORY)) {
    ref->InMemory = true;
    Adv();
    MissingCode = QVNErrFromTableAfterMemoryExpected;
  }
  if (!IsName(true, true))
    RaiseFound(MissingCode, "Table name expected, but '%s' found at line %d, column %d");
  ref->TableName = NameText();
  Adv();
  if (Tok().TokenType == tktDot) {
    Adv();
    if (!IsName(true, true))
      RaiseFound(QVNErrFromTableAfterDotExpected,
                 "Table name expected, but '%s' found at line %d, column %d");
    ref->DatabaseName = ref->TableName;
    ref->TableName = NameText();
    Adv();
  }
  alias(*ref);
  if (IsWord(rwPASSWORD)) {
    Adv();
    // The password must be a quoted string or a parameter; a parameter's value is taken through
    // NameText.
    if (Tok().TokenType != tktQuotedString && Tok().TokenType != tktParameter)
      RaiseFound(
          QVNErrRefQuotedPasswordExpected,
          "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    ref->Password = NameText();
    Adv();
  }
  return ref;
}

// Each pass reads at most one join onto Ref, and the loop ends at the first token that starts no
// join.
void TQVNSelectParser::JoinTail(std::unique_ptr<TQVNTableReference>& Ref) {
  for (;;) {
    bool natural = false;
    TQVNJoinType type = ajtInner;
    bool sawKeyword = false;
    // A join keyword must be followed by another keyword.
    auto step = [&](int32_t Code) {
      Adv();
      sawKeyword = true;
      if (!IsReservedWord(Tok(), rwNone))
        RaiseFound(Code, "Unexpected token '%s' found at line %d, column %d");
    };
    if (IsWord(rwNATURAL)) {
      natural = true;
      step(QVNErrJoinNaturalUnexpected);
    }
    if (IsWord(rwCROSS)) {
      type = ajtCross;
      step(QVNErrJoinCrossUnexpected);
    } else if (IsWord(rwINNER)) {
      step(QVNErrJoinInnerUnexpected);
    } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
      type = IsWord(rwLEFT) ? ajtLeftOuter : IsWord(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
      step(type == ajtLeftOuter    ? QVNErrJoinLeftUnexpected
           : type == ajtRightOuter ? QVNErrJoinRightUnexpected
                                   : QVNErrJoinFullUnexpected);
      if (IsWord(rwOUTER)) step(QVNErrJoinOuterUnexpected);
    }
    if (!IsWord(rwJOIN)) {
      // A join keyword without JOIN, as in "LEFT OUTER WHERE", raises; with no keyword at all, the
      // table reference simply ends.
      if (sawKeyword) RaiseTokenExpected(QVNErrJoinKeywordExpected, "JOIN");
      return;
    }
    Adv();
    if (AtEnd())
      RaiseFound(QVNErrJoinTableExpected, "Table name expected, but '%s' found at line %d, column %d");
    std::unique_ptr<TQVNTableReference> right = TablePrimary(QVNErrJoinTableExpected);
    std::unique_ptr<TQVNExpression> on;
    TQVNStringList fields;
    // Without ON or USING, both the condition and the field list stay empty, as in a CROSS or
    // NATURAL join.
    if (IsWord(rwON)) {
      Adv();
      on = Condition();
    } else if (IsWord(rwUSING)) {
      Adv();
      if (Tok().TokenType != tktLeftParenthesis) RaiseTokenExpected(QVNErrUsingParenExpected, "(");
      Adv();
      while (IsName(false, false)) {
        fields.push_back(Tok().Text);
        Adv();
        if (Tok().TokenType != tktComma) break;
        Adv();
      }
      if (Tok().TokenType != tktRightParenthesis) RaiseTokenExpected(QVNErrUsingParenExpected, ")");
      Adv();
    }
    Ref->MakeJoin(std::move(right), type, std::move(on), std::move(fields), natural);
  }
}

}  // namespace qvn
