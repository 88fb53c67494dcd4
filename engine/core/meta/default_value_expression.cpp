/*
 * Wraps a SQL expression parsed from a column default's text so that it can be evaluated again for
 * each inserted record. BuildDefaultValueExpression returns null unless the variant passes
 * IsDefaultValueExpression and its text parses.
 */
#include "engine/core/meta/default_value_expression.h"

#include "engine/sql/expr/expression.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

class TSqlDefaultValueExpression : public TQVNDefaultValueExpression {
 public:
  bool Parse(std::string_view Text) { return FExpression.ParseForDefaultValueExpression(Text); }

  void Evaluate(TQVNVariant& Result) override {
    const TQVNVariant* value = FExpression.GetValue(true);
    // When there is no value, Result is cleared but keeps its own data type, so the caller gets an
    // empty value of the type it asked for.
    if (value == nullptr) {
      Result.Clear(Result.DataType());
      return;
    }
    Result.Assign(*value, true);
  }

 private:
  TQVNExpression FExpression;
};

}  // namespace

std::unique_ptr<TQVNDefaultValueExpression> BuildDefaultValueExpression(const TQVNVariant& DefaultValue) {
  if (!TQVNExpression::IsDefaultValueExpression(DefaultValue)) return nullptr;
  auto expression = std::make_unique<TSqlDefaultValueExpression>();
  if (!expression->Parse(DefaultValue.AsAnsiString())) return nullptr;
  return expression;
}

}  // namespace qvn
