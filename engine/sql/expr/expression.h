#pragma once
// An expression: one tree of nodes built from SQL tokens, evaluated against
// the current record of a record source.
//
// The same parser serves SQL clauses (a lexer positioned on the expression),
// table filters and locates (text or values given by a dataset) and column
// defaults. Typical use:
//
//   TQVNExpression e;
//   e.ParseForFilter(&source, "Datum1Uplate ='20.11.2022'", false, false);
//   for each record: ... if (e.GetResult()) keep it;
//
//   TQVNExpression d;                                // a column default
//   if (d.ParseForDefaultValueExpression("NOW")) value = *d.GetValue(true);

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/expr_node.h"
#include "engine/sql/expr/lexer.h"

namespace qvn {

class TQVNRecordSource;

class TQVNExpression {
 public:
  TQVNExpression();
  explicit TQVNExpression(std::unique_ptr<TQVNExprNode> RootNode);
  ~TQVNExpression();
  TQVNExpression(const TQVNExpression&) = delete;
  TQVNExpression& operator=(const TQVNExpression&) = delete;

  // Flags given to the nodes built by the next parse. A new expression is
  // case-sensitive, without partial keys, with three-valued logic.
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  bool PartialKey() const { return FPartialKey; }
  void SetPartialKey(bool Value) { FPartialKey = Value; }
  bool ThreeValueLogic() const { return F3ValueLogic; }
  void SetThreeValueLogic(bool Value) { F3ValueLogic = Value; }
  // Tables named by LASTAUTOINC are in-memory tables.
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string Value) { FSessionName = std::move(Value); }

  // A search condition from the lexer's current token; the conjunction at the
  // top is flattened (MoveAndNodesToRoot) and, with a Source, the tree is
  // bound to it at once. Tokens after the condition are left for the caller.
  // Raises "Unexpected end of SQL command ..." (30118) without a token and
  // "Boolean expression expected ..." (30066) when no condition starts there.
  void ParseForBooleanExpression(TQVNLexer& Lexer, TQVNRecordSource* Source = nullptr);
  // One value expression from the lexer's current token; the root stays empty
  // when none starts there (the caller reports). 30136 without a token.
  void ParseForValueExpression(TQVNLexer& Lexer);
  // A sub-query as the root (UPDATE ... SET (a, b) = (SELECT ...)). 30497
  // without a token.
  void ParseForRowSubqueryExpression(TQVNLexer& Lexer);
  // A dataset's filter text: parameters are enabled but none exist, so ':x'
  // fails; "Blank SQL command" (30119) for a text without a command. Tokens
  // after a complete condition are ignored.
  void ParseForFilter(TQVNRecordSource* Source, std::string_view Filter, bool CaseInsensitive,
                      bool PartialKey);
  // field1 = value1 AND field2 = value2 ... for the ';'-separated FieldNames;
  // "Count of FieldNames (%d) does not equal counts of KeyValues (%d)"
  // (30112) when the counts differ. A number given for a date, time or
  // date-time field is a platform date-time.
  void ParseForLocate(TQVNRecordSource* Source, std::string_view FieldNames,
                      const std::vector<TQVNVariant>& KeyValues, bool CaseInsensitive, bool PartialKey);
  // field <Operator> Value, without partial key, case-insensitivity or
  // three-valued logic.
  void ParseForIsAnyRecordMatchCondition(TQVNRecordSource* Source, std::string_view FieldName,
                                         const TQVNVariant& Value, TQVNDataOperator Operator);
  // The text as a value expression with parameters disabled; true only when it
  // parsed, held one command and nothing was left over. Never raises.
  bool ParseForDefaultValueExpression(std::string_view DefaultValue);
  // Whether a column's stored default is an expression to evaluate rather than
  // a plain value: a non-NULL text that parses as a value expression, refers
  // to no column, evaluates to a value, and whose value's text differs from the
  // default's own text ("5" and "abc" are plain values; "1+1", "NOW" and
  // "\"text\"" are expressions). Never raises.
  static bool IsDefaultValueExpression(const TQVNVariant& DefaultValue);

  // An AND root absorbs the children of its AND children: one flat conjunction.
  void MoveAndNodesToRoot();
  // No root, or a Boolean root without children.
  bool IsEmpty() const;
  bool IsField() const;
  // The root or one of its direct children is a field reference.
  bool IsFieldsExpression() const;
  // The qualifier and name of a field root; "Node is not a field" (30198) otherwise.
  void GetFieldInfo(std::string& TableName, std::string& FieldName) const;

  // The root's value for the current record, or null without a root. A NULL
  // result reads as false unless TrueFalseNullLogic is set.
  const TQVNVariant* GetValue(bool TrueFalseNullLogic);
  // GetValue(false) as a Boolean; "Value is Null" (30110) without a root.
  bool GetResult();

  // Passed to the root.
  bool IsAggregated() const;
  bool IsAggregatedCountAll() const;
  void Init();
  void Accumulate();
  void SetCountAll(int64_t RecordCount);
  // Binds every field reference to Source, then prepares the constants.
  void AssignRecordSource(TQVNRecordSource* Source);
  TQVNAdvancedFieldType GetDataType() const;
  int32_t GetDataSize() const;
  int32_t GetPrecision() const;
  void ResetSubqueryFieldValues();
  const TQVNVariant* GetSubqueryFieldValue(int32_t FieldNo);

  TQVNExprNode* RootExprNode() const { return FRootExprNode.get(); }
  std::unique_ptr<TQVNExprNode> ReleaseRootExprNode() { return std::move(FRootExprNode); }
  void SetRootExprNode(std::unique_ptr<TQVNExprNode> Root) { FRootExprNode = std::move(Root); }

 private:
  void CheckCurrentToken(TQVNLexer& Lexer, int32_t Code) const;
  std::unique_ptr<TQVNExprNode> MakeFieldComparison(std::string_view FieldName, const TQVNVariant& Value,
                                                    TQVNDataOperator Operator, TQVNRecordSource* Source);

  std::unique_ptr<TQVNExprNode> FRootExprNode;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;
  TQVNVariant FResult;  // GetValue's answer when a NULL reads as false
};

}  // namespace qvn
