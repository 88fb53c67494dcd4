#pragma once
// The key conditions that the conjuncts of an expression offer on a table's
// indexes, so that a record search can read an index range instead of every
// record. Only what the index range guarantees exactly is offered: a
// conjunct whose rows the range would not reproduce offers nothing.

#include <cstdint>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/scan_search_condition.h"
#include "engine/sql/expr/data_operator.h"

namespace qvn {

class TQVNExpression;
class TQVNExprNode;

// The conjuncts of an expression: the children of an AND root, else the root
// itself (nothing under OR or NOT). None for an empty expression.
std::vector<TQVNExprNode*> ExpressionConjuncts(const TQVNExpression& Expression);

// Appends to Offered one key condition on the first column of an index for
// every conjunct of Expression that can serve as one. Each condition owns a
// memory record (FieldDefs' memory record size) whose first index column
// holds the key and whose other columns are NULL; it is marked as created from
// the expression and names Expression and the conjunct as its parents. Never
// raises for a constant that does not convert: that conjunct offers nothing.
void OfferIndexScanConditions(TQVNExpression& Expression, const TQVNIndexDefs& IndexDefs,
                              const TQVNFieldDefs& FieldDefs, int32_t SessionID,
                              std::vector<TQVNScanSearchCondition>& Offered);

// Extends an equality on the leading KeyFieldCount columns of IndexDef by the
// next column when a conjunct of Expression pins it (= a constant, or IS
// NULL); true when it did. The conjunct joins the condition's parents.
bool ExtendIndexScanCondition(TQVNExpression& Expression, const TQVNIndexDef& IndexDef,
                              const TQVNFieldDefs& FieldDefs, TQVNScanSearchCondition& Condition);

// "column <operator> constant" read off one conjunct (a BETWEEN gives two),
// with the constant written exactly in the column's type, as an index key
// would hold it.
struct TQVNColumnConstantTest {
  int32_t FieldNo = -1;
  TQVNDataOperator Operator = doUNDEFINED;  // doEQ, doLT, doLE, doGT or doGE
  std::vector<uint8_t> Value;               // the column's memory form
  bool CaseInsensitive = false;             // texts compare ignoring case
};

// The tests every row the expression accepts passes: one for each conjunct
// (or BETWEEN bound) that compares a column of the table (by name in
// FieldDefs, never an outer query's) with a constant that the column holds
// exactly, in the column's own order. A conjunct that does not fit offers
// nothing.
std::vector<TQVNColumnConstantTest> ColumnConstantTests(const TQVNExpression& Expression,
                                                        const TQVNFieldDefs& FieldDefs);

// Whether the conjunct may be taken out of its expression while an index
// range made from it is scanned. A three-valued "column < c" (or <=) is
// false for a NULL column, yet its range runs up to the NULL keys, which sort
// first in an ascending index and last in a descending one; such a conjunct
// stays in the expression, which then drops the NULL rows the range brings.
bool CanExtractConjunct(const TQVNExprNode& Conjunct);

}  // namespace qvn
