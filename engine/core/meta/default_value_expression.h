#pragma once
// Column defaults that are expressions (an arithmetic expression, a date
// function) rather than constants, evaluated anew for every inserted record.

#include <memory>

namespace qvn {

class TQVNVariant;

class TQVNDefaultValueExpression {
 public:
  virtual ~TQVNDefaultValueExpression() = default;
  // Sets Result to the expression's value now.
  virtual void Evaluate(TQVNVariant& Result) = 0;
};

// The expression of a default value, or none when the default is a constant:
// a NULL or non-text value, text that is no default-value expression, one that
// refers to a column or yields no value, or one whose value reads back as the
// default's own text ('abc', '5').
std::unique_ptr<TQVNDefaultValueExpression> BuildDefaultValueExpression(const TQVNVariant& DefaultValue);

}  // namespace qvn
