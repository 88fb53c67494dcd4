#include "engine/core/default_value_expression.h"

namespace qvn {

std::unique_ptr<TQVNDefaultValueExpression> BuildDefaultValueExpression(const TQVNVariant&) {
  // Without the SQL expression parser every default is taken as the constant it is.
  return nullptr;
}

}  // namespace qvn
