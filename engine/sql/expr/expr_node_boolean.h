#pragma once
// Boolean operators and predicates: NOT, AND, OR, IN, EXISTS, BETWEEN, LIKE,
// IS [NOT] NULL, and the truth tests IS TRUE (doTRUE) and IS FALSE (doFALSE).

#include <optional>
#include <string>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeSubquery;

class TQVNExprNodeBoolean final : public TQVNExprNode {
 public:
  TQVNExprNodeBoolean(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return 0; }

  // LIKE: the escape character, one character (UTF-8).
  void SetEscape(std::string Escape) { EscapeStr = std::move(Escape); }
  const std::optional<std::string>& Escape() const { return EscapeStr; }

 private:
  void EvaluateNot();
  void EvaluateAnd();
  void EvaluateOr();
  void EvaluateIn();
  void EvaluateInSubquery(TQVNExprNodeSubquery& Sub);
  void EvaluateExists();
  void EvaluateBetween();
  void EvaluateLike();
  void EvaluateTruthTest();
  void SetResult(bool Result);
  void NegateUnlessNull();

  TQVNVariant TempVal;
  std::optional<std::string> EscapeStr;
};

}  // namespace qvn
