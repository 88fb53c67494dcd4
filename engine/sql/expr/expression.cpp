/*
 * Holds an expression tree under one root node and builds it in several ways. It can parse lexer
 * tokens as a boolean, value or row-subquery expression, parse a filter string, build field
 * equality comparisons for a locate, or test whether a default value is an expression. Each
 * builder replaces the previous root. The tree is then bound to a record source, which also
 * prepares its constants, and evaluated through GetValue or GetResult. Init, Accumulate and
 * SetCountAll are passed to the root for aggregates. Most other methods forward to the root and
 * return a neutral value when there is none.
 */
#include "engine/sql/expr/expression.h"

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_errors.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expression_parser.h"
#include "engine/sql/expr/record_source.h"

namespace qvn {
namespace {

constexpr std::string_view SUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

// Splits on ';' and upper-cases ASCII letters only. Empty segments are kept, so "a;;b" gives "A",
// "", "B", and an empty input gives one empty name.
std::vector<std::string> SplitFieldNames(std::string_view FieldNames) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t end = FieldNames.find(';', start);
    std::string name(
        FieldNames.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    names.push_back(std::move(name));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

}  // namespace

TQVNExpression::TQVNExpression() = default;

TQVNExpression::TQVNExpression(std::unique_ptr<TQVNExprNode> RootNode) : FRootExprNode(std::move(RootNode)) {}

TQVNExpression::~TQVNExpression() = default;

void TQVNExpression::CheckCurrentToken(TQVNLexer& Lexer, int32_t Code) const {
  TToken token;
  if (Lexer.GetCurrentToken(token)) return;
  TToken last;
  bool any = Lexer.GetTokenAt(Lexer.NumTokens() - 1, last);
  throw EQVNException(Code, SUnexpectedEnd, {any ? last.LineNum : 1, any ? last.ColumnNum : 1});
}

void TQVNExpression::ParseForBooleanExpression(TQVNLexer& Lexer, TQVNRecordSource* Source) {
  // The old tree is dropped first, so a failed parse leaves no root.
  FRootExprNode.reset();
  CheckCurrentToken(Lexer, QVNErrBooleanExpressionMissing);
  TQVNExpressionParser parser(Lexer, FCaseInsensitive, FPartialKey, FInMemory);
  FRootExprNode = parser.SearchCondition();
  if (!FRootExprNode) {
    throw EQVNException(QVNErrBooleanExpected,
                        "Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.TokenLine(), parser.TokenColumn()});
  }
  // Nested ANDs are flattened before binding, so the root's children become the top-level
  // conditions.
  MoveAndNodesToRoot();
  if (Source) AssignRecordSource(Source);
}

void TQVNExpression::ParseForValueExpression(TQVNLexer& Lexer) {
  FRootExprNode.reset();
  CheckCurrentToken(Lexer, QVNErrValueExpressionMissing);
  TQVNExpressionParser parser(Lexer, FCaseInsensitive, FPartialKey, FInMemory);
  // A null result is not reported here; ParseForDefaultValueExpression checks the root for it.
  FRootExprNode = parser.ValueExpression();
}

void TQVNExpression::ParseForRowSubqueryExpression(TQVNLexer& Lexer) {
  FRootExprNode.reset();
  CheckCurrentToken(Lexer, QVNErrRowSubqueryMissing);
  TQVNExpressionParser parser(Lexer, FCaseInsensitive, FPartialKey, FInMemory);
  FRootExprNode = parser.RowSubquery();
}

void TQVNExpression::ParseForFilter(TQVNRecordSource* Source, std::string_view Filter, bool CaseInsensitive,
                                    bool PartialKey) {
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  // The filter gets a lexer of its own; a blank filter has no command and raises an error.
  TQVNLexer lexer(Filter, false, nullptr);
  if (!lexer.GetNextCommand()) throw EQVNException(QVNErrBlankSQLCommand, "Blank SQL command");
  ParseForBooleanExpression(lexer, Source);
}

std::unique_ptr<TQVNExprNode> TQVNExpression::MakeFieldComparison(std::string_view FieldName,
                                                                  const TQVNVariant& Value,
                                                                  TQVNDataOperator Operator,
                                                                  TQVNRecordSource* Source) {
  auto field = std::make_unique<TQVNExprNodeField>("", std::string(FieldName), FCaseInsensitive, FPartialKey);
  if (Source) field->AssignRecordSource(Source);
  auto constant = std::make_unique<TQVNExprNodeConst>(FCaseInsensitive, FPartialKey);
  constant->Value.Assign(Value, true);
  // A date column can only be detected when a source is bound to the field. In that case a numeric
  // key is stored as a date-time holding the same number, so that it compares as a date.
  bool dateField = Source && IsDateTimeAdvancedType(field->GetDataType());
  if (dateField && !Value.IsNull() && IsNumericBaseType(Value.DataType())) {
    double dateTime = Value.AsDouble();
    constant->Value.Clear(bftUnknown);
    constant->Value.SetAsTDateTime(dateTime);
  }
  auto node =
      std::make_unique<TQVNExprNodeComparison>(Operator, false, qUNDEFINED, FCaseInsensitive, FPartialKey);
  node->AddChild(std::move(field));
  node->AddChild(std::move(constant));
  return node;
}

void TQVNExpression::ParseForLocate(TQVNRecordSource* Source, std::string_view FieldNames,
                                    const std::vector<TQVNVariant>& KeyValues, bool CaseInsensitive,
                                    bool PartialKey) {
  FRootExprNode.reset();
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  std::vector<std::string> names = SplitFieldNames(FieldNames);
  if (names.size() != KeyValues.size()) {
    throw EQVNException(QVNErrKeyValueCount,
                        "Count of FieldNames (%d) does not equal counts of KeyValues (%d)",
                        {names.size(), KeyValues.size()});
  }
  // One key is compared directly. Several keys are joined under one AND, so "ID;NAME" with two
  // values gives ID = v1 AND NAME = v2.
  if (names.size() == 1) {
    FRootExprNode = MakeFieldComparison(names[0], KeyValues[0], doEQ, Source);
  } else {
    FRootExprNode = std::make_unique<TQVNExprNodeBoolean>(doAND, FCaseInsensitive, FPartialKey);
    for (size_t i = 0; i < names.size(); ++i) {
      FRootExprNode->AddChild(MakeFieldComparison(names[i], KeyValues[i], doEQ, Source));
    }
  }
  // Constants are prepared only when there is a source, as in AssignRecordSource.
  if (Source) FRootExprNode->PrepareConstants();
}

void TQVNExpression::ParseForIsAnyRecordMatchCondition(TQVNRecordSource* Source, std::string_view FieldName,
                                                       const TQVNVariant& Value, TQVNDataOperator Operator) {
  // Record-match conditions always compare case-sensitively and without partial keys, whatever the
  // earlier settings were.
  FCaseInsensitive = false;
  FPartialKey = false;
  FRootExprNode = MakeFieldComparison(FieldName, Value, Operator, Source);
  if (Source) FRootExprNode->PrepareConstants();
}

bool TQVNExpression::ParseForDefaultValueExpression(std::string_view DefaultValue) {
  FRootExprNode.reset();
  try {
    TQVNLexer lexer(DefaultValue, true, nullptr);
    // A default value must consist of exactly one command.
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    ParseForValueExpression(lexer);
    TToken rest;
    // Success needs both a tree and no token left over after it.
    if (FRootExprNode && !lexer.GetCurrentToken(rest)) return true;
  } catch (const std::exception&) {
  }
  FRootExprNode.reset();
  return false;
}

bool TQVNExpression::IsDefaultValueExpression(const TQVNVariant& DefaultValue) {
  if (DefaultValue.IsNull() || !IsStringBaseType(DefaultValue.DataType())) return false;
  try {
    std::string text = DefaultValue.AsAnsiString();
    TQVNExpression e;
    // An expression that refers to a field cannot be evaluated on its own, so it is not treated as
    // a default-value expression.
    if (!e.ParseForDefaultValueExpression(text) || e.RootExprNode()->RefersToField()) return false;
    const TQVNVariant* value = e.GetValue(true);
    // The text counts as an expression only if its value is not NULL and reads back as different
    // text. For example, "5" evaluates to 5, which reads back as "5", so it is a plain value,
    // while "1+1" gives "2".
    return value && !value->IsNull() && value->AsAnsiString() != text;
  } catch (const std::exception&) {
    return false;
  }
}

void TQVNExpression::MoveAndNodesToRoot() {
  // Only a root AND is flattened.
  if (!FRootExprNode || FRootExprNode->Operator != doAND) return;
  auto& children = FRootExprNode->Children;
  // Children appended at the end are visited too, so nested ANDs dissolve fully.
  for (size_t i = 0; i < children.size();) {
    if (children[i]->Operator == doAND && dynamic_cast<TQVNExprNodeBoolean*>(children[i].get())) {
      std::unique_ptr<TQVNExprNode> inner = std::move(children[i]);
      // After the erase, i is not advanced, so the next child moves into slot i and is checked
      // next. AND(AND(a,b),c) becomes c, a, b, so the order of the conditions can change.
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      for (auto& c : inner->Children) children.push_back(std::move(c));
    } else {
      ++i;
    }
  }
}

bool TQVNExpression::IsEmpty() const {
  if (!FRootExprNode) return true;
  // There is no expression when there is no root, or when the root is a boolean node with no
  // children.
  return dynamic_cast<TQVNExprNodeBoolean*>(FRootExprNode.get()) && FRootExprNode->Children.empty();
}

bool TQVNExpression::IsField() const {
  return dynamic_cast<TQVNExprNodeField*>(FRootExprNode.get()) != nullptr;
}

bool TQVNExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  // Only the root and its direct children are checked for a field.
  for (const auto& c : FRootExprNode->Children)
    if (dynamic_cast<TQVNExprNodeField*>(c.get())) return true;
  return false;
}

void TQVNExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
  auto* field = dynamic_cast<TQVNExprNodeField*>(FRootExprNode.get());
  if (!field) throw EQVNException(QVNErrNodeIsNotField, "Node is not a field");
  TableName = field->TableName();
  FieldName = field->FieldName();
}

const TQVNVariant* TQVNExpression::GetValue(bool TrueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TQVNVariant& value = FRootExprNode->GetDataValue();
  // With TrueFalseNullLogic off, NULL reads as false. That false is held in FResult so the
  // returned pointer stays valid.
  if (value.IsNull() && !TrueFalseNullLogic) {
    FResult.SetAsBoolean(false);
    return &FResult;
  }
  return &value;
}

bool TQVNExpression::GetResult() {
  const TQVNVariant* value = GetValue(false);
  // Only a missing root gives a null pointer here, because GetValue(false) has already turned NULL
  // into false.
  if (!value) throw EQVNException(QVNErrExpressionValueIsNull, "Value is Null");
  return value->AsBoolean();
}

bool TQVNExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TQVNExpression::IsAggregatedCountAll() const {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}

void TQVNExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TQVNExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}

void TQVNExpression::SetCountAll(int64_t RecordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}

void TQVNExpression::AssignRecordSource(TQVNRecordSource* Source) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignRecordSource(Source);
  // Binding prepares constants only when the source is not null.
  if (Source) FRootExprNode->PrepareConstants();
}

TQVNAdvancedFieldType TQVNExpression::GetDataType() const {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TQVNExpression::GetDataSize() const { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TQVNExpression::GetPrecision() const { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

void TQVNExpression::ResetSubqueryFieldValues() {
  if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}

const TQVNVariant* TQVNExpression::GetSubqueryFieldValue(int32_t FieldNo) {
  return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(FieldNo) : nullptr;
}

}  // namespace qvn
