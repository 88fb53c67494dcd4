#include "engine/core/table/index_scan_conditions.h"

#include <optional>
#include <vector>

#include "engine/base/name_compare.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/expr/expr_node_comparison.h"
#include "engine/sql/expr/expr_node_string_function.h"
#include "engine/sql/expr/expression.h"
#include "engine/types/variant.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// A conjunct read as "column <operator> constant" (the constant on the left is
// mirrored), or "column IS [NOT] NULL" (no constant).
struct TColumnTerm {
  const TQVNExprNodeField* Field = nullptr;
  TQVNDataOperator Operator = doUNDEFINED;
  const TQVNVariant* Constant = nullptr;
  bool CaseInsensitive = false;
  bool ThreeValueLogic = false;
  bool Folded = false;   // UPPER or LOWER of the column
  bool Prefix = false;   // the column's text starts with the constant (LIKE 'abc%')
  bool InRange = false;  // one bound of a BETWEEN, which the range alone does not replace
};

TQVNDataOperator Mirrored(TQVNDataOperator Operator) {
  switch (Operator) {
    case doLT:
      return doGT;
    case doGT:
      return doLT;
    case doLE:
      return doGE;
    case doGE:
      return doLE;
    default:
      return Operator;
  }
}

bool IsRangeOperator(TQVNDataOperator Operator) {
  return Operator == doEQ || Operator == doLT || Operator == doGT || Operator == doLE || Operator == doGE;
}

// A field of the table searched; a field of an enclosing query's row may
// carry the name of one of its columns without being it.
const TQVNExprNodeField* TableField(const TQVNExprNode& Node) {
  auto* field = dynamic_cast<const TQVNExprNodeField*>(&Node);
  return field != nullptr && !field->IsOuterReference() ? field : nullptr;
}

// The field under a comparison side: the field itself, or UPPER/LOWER of it
// (Case tells which, doUNDEFINED for a bare field).
const TQVNExprNodeField* SideField(const TQVNExprNode& Side, TQVNDataOperator& Case) {
  Case = doUNDEFINED;
  if (dynamic_cast<const TQVNExprNodeField*>(&Side) != nullptr) return TableField(Side);
  if (dynamic_cast<const TQVNExprNodeStringFunction*>(&Side) == nullptr) return nullptr;
  if ((Side.Operator != doUPPER && Side.Operator != doLOWER) || Side.ChildCount() != 1) return nullptr;
  Case = Side.Operator;
  return TableField(Side.Child(0));
}

// UPPER(column) = 'ABC' holds for the same rows as column = 'ABC' ignoring
// case only when the constant already is upper case (LOWER likewise).
bool ConstantFitsCase(const TQVNVariant& Constant, TQVNDataOperator Case) {
  if (Case == doUNDEFINED) return true;
  if (Constant.IsNull() || !Constant.IsStringDataType()) return false;
  const std::string text = Constant.AsAnsiString();
  return text == (Case == doUPPER ? platform::Utf8UpperCase(text) : platform::Utf8LowerCase(text));
}

std::optional<TColumnTerm> ComparisonTerm(const TQVNExprNodeComparison& Node) {
  if (!IsRangeOperator(Node.Operator) || Node.Quantifier() != qUNDEFINED || Node.ChildCount() != 2)
    return std::nullopt;
  // A prefix comparison made from LIKE 'abc%' is the range of the texts that
  // start with 'abc'; any other partial comparison offers nothing.
  const bool likePrefix = Node.LikePattern().has_value() && Node.FPartialKey && Node.Operator == doEQ;
  if ((Node.FPartialKey || Node.LikePattern().has_value()) && !likePrefix) return std::nullopt;
  TColumnTerm term;
  term.Prefix = likePrefix;
  term.Operator = Node.Operator;
  term.ThreeValueLogic = Node.ThreeValueLogic();
  term.CaseInsensitive = Node.FCaseInsensitive;
  TQVNDataOperator fieldCase = doUNDEFINED;
  const TQVNExprNode* constant = &Node.Child(1);
  term.Field = SideField(Node.Child(0), fieldCase);
  if (term.Field == nullptr) {
    term.Field = SideField(Node.Child(1), fieldCase);
    constant = &Node.Child(0);
    term.Operator = Mirrored(Node.Operator);
  }
  if (term.Field == nullptr || dynamic_cast<const TQVNExprNodeConst*>(constant) == nullptr)
    return std::nullopt;
  term.Constant = &constant->Value;
  if (!ConstantFitsCase(*term.Constant, fieldCase)) return std::nullopt;
  // Both sides folded to one case compare as a case-insensitive comparison does.
  term.Folded = fieldCase != doUNDEFINED;
  if (term.Folded) term.CaseInsensitive = true;
  // With three-valued logic a comparison with NULL holds for no row.
  if (term.ThreeValueLogic && term.Constant->IsNull()) return std::nullopt;
  return term;
}

std::optional<TColumnTerm> NullTestTerm(const TQVNExprNodeBoolean& Node) {
  if ((Node.Operator != doISNULL && Node.Operator != doISNOTNULL) || Node.ChildCount() != 1)
    return std::nullopt;
  const TQVNExprNodeField* field = TableField(Node.Child(0));
  if (field == nullptr) return std::nullopt;
  TColumnTerm term;
  term.Field = field;
  term.Operator = Node.Operator;
  return term;
}

std::optional<TColumnTerm> ConjunctTerm(const TQVNExprNode& Conjunct) {
  if (auto* comparison = dynamic_cast<const TQVNExprNodeComparison*>(&Conjunct))
    return ComparisonTerm(*comparison);
  if (auto* test = dynamic_cast<const TQVNExprNodeBoolean*>(&Conjunct)) return NullTestTerm(*test);
  return std::nullopt;
}

// "column BETWEEN low AND high" with two constants: the bounds column >= low
// and column <= high, compared ignoring case as BETWEEN compares.
std::vector<TColumnTerm> BetweenTerms(const TQVNExprNodeBoolean& Node) {
  if (Node.Operator != doBETWEEN || Node.ChildCount() != 3) return {};
  const TQVNExprNodeField* field = TableField(Node.Child(0));
  auto* low = dynamic_cast<const TQVNExprNodeConst*>(&Node.Child(1));
  auto* high = dynamic_cast<const TQVNExprNodeConst*>(&Node.Child(2));
  if (field == nullptr || low == nullptr || high == nullptr || low->Value.IsNull() || high->Value.IsNull())
    return {};
  std::vector<TColumnTerm> terms(2);
  for (TColumnTerm& term : terms) {
    term.Field = field;
    term.CaseInsensitive = true;
    term.ThreeValueLogic = true;
    term.InRange = true;
  }
  terms[0].Operator = doGE;
  terms[0].Constant = &low->Value;
  terms[1].Operator = doLE;
  terms[1].Constant = &high->Value;
  return terms;
}

// Every term a conjunct offers: one for a comparison or a NULL test, two for
// a BETWEEN.
std::vector<TColumnTerm> ConjunctTerms(const TQVNExprNode& Conjunct) {
  if (auto* between = dynamic_cast<const TQVNExprNodeBoolean*>(&Conjunct);
      between != nullptr && between->Operator == doBETWEEN)
    return BetweenTerms(*between);
  std::vector<TColumnTerm> terms;
  if (std::optional<TColumnTerm> term = ConjunctTerm(Conjunct)) terms.push_back(*term);
  return terms;
}

// Whether the comparison orders values as the column does: it compares in the
// common type of both sides, the index in the column's type. Within one family
// (numbers, texts, dates and times) an exactly converted constant sorts alike;
// a text against a number may compare as text ('10' < '9').
bool ComparesInColumnOrder(TQVNBaseFieldType Column, TQVNBaseFieldType Constant) {
  if (GetCommonDataType(Column, Constant, true) == Column) return true;
  return (IsNumericBaseType(Column) && IsNumericBaseType(Constant)) ||
         (IsStringBaseType(Column) && IsStringBaseType(Constant)) ||
         (IsDateTimeBaseType(Column) && IsDateTimeBaseType(Constant));
}

// Writes the term's constant into column FieldNo of Key as the column's type.
// False when the column cannot hold it exactly (2.5 for an INTEGER, a text
// that is no date for a DATE, a text as long as the column): the range would
// then not match the comparison, so the conjunct offers nothing.
bool WriteKeyValue(const TColumnTerm& Term, const TQVNFieldDef& Def, int32_t FieldNo,
                   std::vector<uint8_t>& Key) {
  if (Term.Constant == nullptr || Term.Constant->IsNull()) {
    SetFieldNull(Key.data(), FieldNo, true);
    return true;
  }
  if (!ComparesInColumnOrder(Def.BaseFieldType(), Term.Constant->DataType())) return false;
  try {
    if (IsStringBaseType(Def.BaseFieldType()) &&
        (!Term.Constant->IsStringDataType() || Term.Constant->StrLen() >= Def.FieldSize()))
      return false;
    TQVNVariant value(*Term.Constant);
    value.Cast(Def.BaseFieldType());
    if (value.IsNull()) return false;
    if (value.Compare(*Term.Constant, false, false, false) != cmprEqual) return false;
    if (!value.CopyDataToAddress(Key.data() + Def.MemoryOffset(), Def.MemoryDataSize())) return false;
  } catch (const EQVNException&) {
    return false;
  }
  SetFieldNull(Key.data(), FieldNo, false);
  return true;
}

// The column of the term when it is column ColumnNo of IndexDef and the
// index can serve it; null otherwise.
const TQVNFieldDef* ServedColumn(const TColumnTerm& Term, const TQVNIndexDef& IndexDef, int32_t ColumnNo,
                                 const TQVNFieldDefs& FieldDefs, int32_t& FieldNo) {
  const TQVNIndexColumn& column = IndexDef.GetIndexColumn(ColumnNo);
  if (!QVNSameName(column.FieldName(), Term.Field->FieldName())) return nullptr;
  FieldNo = -1;
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i)
    if (QVNSameName(FieldDefs.GetFieldDef(i)->Name(), column.FieldName())) {
      FieldNo = i;
      break;
    }
  if (FieldNo < 0) return nullptr;
  const TQVNFieldDef* def = FieldDefs.GetFieldDef(FieldNo);
  if (IsBlobBaseType(def->BaseFieldType())) return nullptr;
  // UPPER and LOWER of a number or a date compare its text, and so does LIKE.
  if ((Term.Folded || Term.Prefix) && !IsStringBaseType(def->BaseFieldType())) return nullptr;
  const bool isCompare = Term.Operator != doISNULL && Term.Operator != doISNOTNULL;
  if (isCompare && IsStringBaseType(def->BaseFieldType()) && column.CaseInsensitive() != Term.CaseInsensitive)
    return nullptr;
  return def;
}

TQVNSearchCondition SearchConditionOf(TQVNDataOperator Operator, bool Descending) {
  switch (Operator) {
    case doEQ:
    case doISNULL:
      return scEqual;
    case doGT:
    case doISNOTNULL:
      return Descending ? scLower : scGreater;
    case doLT:
      return Descending ? scGreater : scLower;
    case doGE:
      return Descending ? scLowerEqual : scGreaterEqual;
    case doLE:
      return Descending ? scGreaterEqual : scLowerEqual;
    default:
      return scNone;
  }
}

std::vector<uint8_t> NullKey(const TQVNFieldDefs& FieldDefs) {
  std::vector<uint8_t> key(static_cast<size_t>(FieldDefs.GetMemoryRecordBufferSize()), 0);
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) SetFieldNull(key.data(), i, true);
  return key;
}

bool IsTemporaryOfAnotherSession(const TQVNIndexDef& IndexDef, int32_t SessionID) {
  return IndexDef.Temporary() && IndexDef.SessionID() != SessionID;
}

// One key condition for the term on every index whose first column serves it.
void OfferTerm(const TColumnTerm& Term, TQVNExpression& Expression, TQVNExprNode& Conjunct,
               const TQVNIndexDefs& IndexDefs, const TQVNFieldDefs& FieldDefs, int32_t SessionID,
               std::vector<TQVNScanSearchCondition>& Offered) {
  for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
    const TQVNIndexDef& index = *IndexDefs.GetIndexDef(i);
    if (index.ColumnCount() == 0 || IsTemporaryOfAnotherSession(index, SessionID)) continue;
    int32_t fieldNo = -1;
    const TQVNFieldDef* def = ServedColumn(Term, index, 0, FieldDefs, fieldNo);
    if (def == nullptr) continue;
    std::vector<uint8_t> key = NullKey(FieldDefs);
    if (!WriteKeyValue(Term, *def, fieldNo, key)) continue;
    TQVNScanSearchCondition condition;
    condition.Condition = SearchConditionOf(Term.Operator, index.GetIndexColumn(0).Descending());
    condition.SetKeyRecordBuffer(key.data(), static_cast<int32_t>(key.size()));
    condition.KeyFieldCount = 1;
    condition.IndexID = index.ObjectID();
    condition.PartialCompare = Term.Prefix;
    condition.CreatedFromExpression = true;
    condition.ParentExpressions.push_back(&Expression);
    condition.ParentExpressionNodes.push_back(&Conjunct);
    Offered.push_back(std::move(condition));
  }
}

}  // namespace

std::vector<TQVNExprNode*> ExpressionConjuncts(const TQVNExpression& Expression) {
  std::vector<TQVNExprNode*> conjuncts;
  TQVNExprNode* root = Expression.RootExprNode();
  if (root == nullptr) return conjuncts;
  if (root->Operator == doAND && dynamic_cast<TQVNExprNodeBoolean*>(root) != nullptr) {
    for (auto& child : root->Children) conjuncts.push_back(child.get());
  } else {
    conjuncts.push_back(root);
  }
  return conjuncts;
}

void OfferIndexScanConditions(TQVNExpression& Expression, const TQVNIndexDefs& IndexDefs,
                              const TQVNFieldDefs& FieldDefs, int32_t SessionID,
                              std::vector<TQVNScanSearchCondition>& Offered) {
  for (TQVNExprNode* conjunct : ExpressionConjuncts(Expression))
    for (const TColumnTerm& term : ConjunctTerms(*conjunct))
      OfferTerm(term, Expression, *conjunct, IndexDefs, FieldDefs, SessionID, Offered);
}

bool ExtendIndexScanCondition(TQVNExpression& Expression, const TQVNIndexDef& IndexDef,
                              const TQVNFieldDefs& FieldDefs, TQVNScanSearchCondition& Condition) {
  const int32_t next = Condition.KeyFieldCount;
  if (Condition.Condition != scEqual || Condition.PartialCompare || next < 1 ||
      next >= IndexDef.ColumnCount() || Condition.KeyRecordBuffer == nullptr ||
      Condition.KeyRecordBufferSize != FieldDefs.GetMemoryRecordBufferSize())
    return false;
  for (TQVNExprNode* conjunct : ExpressionConjuncts(Expression)) {
    const std::optional<TColumnTerm> term = ConjunctTerm(*conjunct);
    if (!term || term->Prefix || (term->Operator != doEQ && term->Operator != doISNULL)) continue;
    int32_t fieldNo = -1;
    const TQVNFieldDef* def = ServedColumn(*term, IndexDef, next, FieldDefs, fieldNo);
    if (def == nullptr) continue;
    std::vector<uint8_t> key(Condition.KeyRecordBuffer,
                             Condition.KeyRecordBuffer + Condition.KeyRecordBufferSize);
    if (!WriteKeyValue(*term, *def, fieldNo, key)) continue;
    // A buffer lent by the caller is never written: the condition takes its own.
    TQVNScanSearchCondition extended(Condition);
    extended.SetKeyRecordBuffer(key.data(), static_cast<int32_t>(key.size()));
    extended.KeyFieldCount = next + 1;
    extended.ParentExpressions.push_back(&Expression);
    extended.ParentExpressionNodes.push_back(conjunct);
    Condition = extended;
    return true;
  }
  return false;
}

std::vector<TQVNColumnConstantTest> ColumnConstantTests(const TQVNExpression& Expression,
                                                        const TQVNFieldDefs& FieldDefs) {
  std::vector<TQVNColumnConstantTest> tests;
  for (TQVNExprNode* conjunct : ExpressionConjuncts(Expression))
    for (const TColumnTerm& term : ConjunctTerms(*conjunct)) {
      if (term.Prefix || term.Folded || term.Constant == nullptr || term.Constant->IsNull() ||
          !IsRangeOperator(term.Operator))
        continue;
      int32_t fieldNo = -1;
      for (int32_t i = 0; i < FieldDefs.GetCount() && fieldNo < 0; ++i)
        if (QVNSameName(FieldDefs.GetFieldDef(i)->Name(), term.Field->FieldName())) fieldNo = i;
      if (fieldNo < 0) continue;
      const TQVNFieldDef* def = FieldDefs.GetFieldDef(fieldNo);
      if (IsBlobBaseType(def->BaseFieldType())) continue;
      std::vector<uint8_t> record = NullKey(FieldDefs);
      if (!WriteKeyValue(term, *def, fieldNo, record)) continue;
      TQVNColumnConstantTest test;
      test.FieldNo = fieldNo;
      test.Operator = term.Operator;
      test.CaseInsensitive = term.CaseInsensitive;
      test.Value.assign(record.begin() + def->MemoryOffset(),
                        record.begin() + def->MemoryOffset() + def->MemoryDataSize());
      tests.push_back(std::move(test));
    }
  return tests;
}

bool CanExtractConjunct(const TQVNExprNode& Conjunct) {
  // A BETWEEN offers two bounds, either of which may be the one scanned.
  if (auto* between = dynamic_cast<const TQVNExprNodeBoolean*>(&Conjunct))
    return between->Operator != doBETWEEN;
  auto* comparison = dynamic_cast<const TQVNExprNodeComparison*>(&Conjunct);
  if (comparison == nullptr) return true;
  const std::optional<TColumnTerm> term = ComparisonTerm(*comparison);
  // LIKE matches by its own rules; its prefix range only narrows the records it tests.
  if (term && term->Prefix) return false;
  if (!comparison->ThreeValueLogic()) return true;
  return !term || (term->Operator != doLT && term->Operator != doLE);
}

}  // namespace qvn
