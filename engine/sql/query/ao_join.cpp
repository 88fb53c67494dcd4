/*
 * Joins two child operators in either a streamed form or a stored sort-merge form. When the result
 * needs no DISTINCT, order or row limits, Execute loads one input into a build side, the smaller
 * one when both sizes are known, and pairs each row of the other (probe) input with its equal-key
 * partners as the caller steps through First and Next. If the build side refuses a row under its
 * memory share, the stored form is used instead. The stored form copies both inputs with their
 * join keys in common types in front, sorts each on those keys, merges them and writes every
 * joined row into the result table. RowValue reads the current pair either from the probe and
 * build rows or through the FCurLeft and FCurRight pointers that Matches and Emit set.
 */
#include "engine/sql/query/ao_join.h"

#include <algorithm>

#include "engine/errors/exceptions.h"
#include "engine/sql/expr/expr_node_boolean.h"
#include "engine/sql/query/ao_operators.h"
#include "engine/sql/query/join_build_side.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/storage/engines/temporary_file.h"

namespace qvn {

// ---- join -------------------------------------------------------------------------------

TQVNAOJoin::TQVNAOJoin(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Left,
                       std::unique_ptr<TQVNAO> Right, TQVNJoinType JoinType)
    : TQVNAO(Query), FJoinType(JoinType) {
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
  for (TQVNAO* side : {FLeftAO.get(), FRightAO.get()})
    for (int32_t i = 0; i < side->FieldCount(); ++i) {
      // The join's columns are the left's and then the right's, each a plain link to the side's
      // column i, so field numbers below the left count belong to the left; expression columns
      // become plain links because the side computes them itself.
      TQVNFieldLink l = side->Link(i);
      l.AO = side;
      l.FieldNo = i;
      l.IsExpression = false;
      l.Expr.reset();
      FFieldLinks.push_back(std::move(l));
    }
}

void TQVNAOJoin::AddKey(int32_t LeftFieldNo, int32_t RightFieldNo) {
  FLeftKeys.push_back(LeftFieldNo);
  FRightKeys.push_back(RightFieldNo);
  // An equality key turns a cross join into an inner one; other join types are left as they are.
  if (FJoinType == ajtCross) FJoinType = ajtInner;
}

void TQVNAOJoin::AddJoinCondition(std::unique_ptr<TQVNExprNode> Conjunct) {
  if (!FJoinCondition) {
    FJoinCondition = std::make_unique<TQVNExpression>(std::move(Conjunct));
    return;
  }
  // Each call wraps the existing condition and the new conjunct in a new AND node, nesting one
  // level deeper per conjunct.
  auto conj = std::make_unique<TQVNExprNodeBoolean>(doAND, false, false);
  conj->AddChild(FJoinCondition->ReleaseRootExprNode());
  conj->AddChild(std::move(Conjunct));
  FJoinCondition->SetRootExprNode(std::move(conj));
}

void TQVNAOJoin::PrepareBindings() {
  if (FFilterExpr) Bind(*FFilterExpr, *this);
  // Both the filter and the join condition bind to this operator, so they read the joined row
  // through RowValue.
  if (FJoinCondition) Bind(*FJoinCondition, *this);
  // Each pair of join columns compares in the type the comparison of the
  // two would use, and both inputs are sorted in that type.
  FKeyTypes.clear();
  for (size_t i = 0; i < FLeftKeys.size(); ++i) {
    const TQVNBaseFieldType l = AdvancedTypeToBaseType(FLeftAO->Link(FLeftKeys[i]).FieldType);
    const TQVNBaseFieldType r = AdvancedTypeToBaseType(FRightAO->Link(FRightKeys[i]).FieldType);
    TQVNBaseFieldType common = l == r ? l : GetCommonDataType(l, r, true);
    // With no common type, the keys compare as varchar.
    if (common == bftUnknown) common = bftVarchar;
    FKeyTypes.push_back(common);
  }
  FKeyCount = FLeftKeys.size();
}

TQVNAOJoin::~TQVNAOJoin() = default;

void TQVNAOJoin::ReadKeys(TQVNAO& Side, const std::vector<int32_t>& Keys, TRow& Into) const {
  Into.resize(Keys.size());
  for (size_t i = 0; i < Keys.size(); ++i) {
    TQVNVariant& key = Into[i];
    Side.GetFieldValue(Keys[i], key);
    // A NULL key stays NULL, and a value already in the key type needs no cast.
    if (key.IsNull() || key.DataType() == FKeyTypes[i]) continue;
    try {
      key.Cast(FKeyTypes[i]);
    } catch (const EQVNException&) {
      key.Clear(FKeyTypes[i]);  // a value with no form in the common type meets nothing
    }
  }
}

void TQVNAOJoin::RowValue(int32_t FieldNo, TQVNVariant& Value) const {
  const int32_t leftCount = FLeftAO->FieldCount();
  const bool fromLeft = FieldNo < leftCount;
  const int32_t col = fromLeft ? FieldNo : FieldNo - leftCount;
  if (FStreaming) {
    // In the streamed form, a probe-side column comes from the probe input's current row, or is a
    // typed NULL while unmatched build rows are output.
    if (fromLeft != FBuildIsLeft) {
      if (FProbePresent)
        FProbe->GetFieldValue(col, Value);
      else
        Value.Clear(AdvancedTypeToBaseType(Link(FieldNo).FieldType));
    } else if (FBuildRow >= 0) {
      // FBuildRow -1 marks a probe row padded with NULLs for the build side.
      Value = FBuild->Value(FBuildRow, col);
    } else {
      Value.Clear(AdvancedTypeToBaseType(Link(FieldNo).FieldType));
    }
    return;
  }
  const TRow* row = fromLeft ? FCurLeft : FCurRight;
  if (row == nullptr) {
    Value.Clear(AdvancedTypeToBaseType(Link(FieldNo).FieldType));
    return;
  }
  // Stored rows begin with the FKeyCount key columns, so a side's column col sits at
  // FKeyCount+col; with one key, column 0 is at position 1.
  Value = (*row)[FKeyCount + static_cast<size_t>(col)];
}

// ---- the streamed form ----------------------------------------------------------------------

namespace {

// The rows an input will give, when that is known without reading it: a
// whole table's record count or a stored result's row count.
int64_t KnownRowCount(TQVNAO& Side) {
  // A table gives its record count only when unfiltered; otherwise its size is unknown until it is
  // read.
  if (Side.IsTable()) return static_cast<TQVNAOTable&>(Side).Unfiltered() ? Side.GetRecordCount() : -1;
  // A streaming join counts by running the whole join, so its size counts as unknown here.
  if (auto* join = dynamic_cast<TQVNAOJoin*>(&Side); join != nullptr && join->Streams()) return -1;
  return Side.GetRecordCount();
}

}  // namespace

void TQVNAOJoin::Execute() {
  ExecuteChildren();
  PrepareBindings();
  FStreaming = false;
  FBuild.reset();
  // Rows that must be de-duplicated, ordered or counted off are stored.
  const bool shaped = Distinct || !OrderFields.empty() || TopRowCount >= 0 || FirstRowNo > 1;
  // The streamed form is tried first; when the build side refuses a row, BuildSmallerSide returns
  // false and the join is materialised instead.
  if (!shaped && BuildSmallerSide()) {
    FStreaming = true;
    FMaterialized = false;
    // Phase Done makes Eof true until First starts the probe.
    FPhase = TPhase::Done;
    return;
  }
  Materialize();
}

bool TQVNAOJoin::BuildSmallerSide() {
  const int64_t leftRows = KnownRowCount(*FLeftAO);
  const int64_t rightRows = KnownRowCount(*FRightAO);
  // The left is built only when both counts are known and the left is strictly smaller; otherwise
  // the right is. Example: 10 left rows and 1000 right rows build the left, and an unknown count
  // builds the right.
  FBuildIsLeft = leftRows >= 0 && rightRows >= 0 && leftRows < rightRows;
  TQVNAO& build = FBuildIsLeft ? *FLeftAO : *FRightAO;
  const std::vector<int32_t>& keys = FBuildIsLeft ? FLeftKeys : FRightKeys;
  // A negative BuildMemoryShare means the default temporary-memory share.
  const int64_t share = BuildMemoryShare >= 0 ? BuildMemoryShare : QVNDefaultTemporaryMemoryShare();
  auto side = std::make_unique<TQVNJoinBuildSide>(FKeyTypes, build.FieldCount(), share);
  TRow keyValues, values(static_cast<size_t>(build.FieldCount()));
  for (build.First(); !build.Eof(); build.Next()) {
    ReadKeys(build, keys, keyValues);
    for (int32_t i = 0; i < build.FieldCount(); ++i) build.GetFieldValue(i, values[static_cast<size_t>(i)]);
    // On a refused row, the partly built side is freed on return and FBuild stays empty, as
    // Execute reset it.
    if (!side->Add(keyValues, values)) return false;
  }
  side->Seal();
  FBuild = std::move(side);
  FProbe = FBuildIsLeft ? FRightAO.get() : FLeftAO.get();
  return true;
}

void TQVNAOJoin::First() {
  if (!FStreaming) {
    TQVNAO::First();
    return;
  }
  // Each First clears the matched flags, so the streamed join can be read again from the start.
  FBuildMatched.assign(static_cast<size_t>(FBuild->RowCount()), false);
  FPhase = TPhase::Probe;
  FProbe->First();
  StartProbeRow();
  // Advance positions on the first output row, or sets Done if there is none.
  Advance();
}

void TQVNAOJoin::Next() {
  if (!FStreaming) {
    TQVNAO::Next();
    return;
  }
  Advance();
}

bool TQVNAOJoin::Eof() const { return FStreaming ? FPhase == TPhase::Done : TQVNAO::Eof(); }

int64_t TQVNAOJoin::GetRecordCount() {
  if (!FStreaming) return TQVNAO::GetRecordCount();
  int64_t count = 0;
  // Counting steps through the whole join and leaves the cursor at its end.
  for (First(); !Eof(); Next()) ++count;
  return count;
}

// The partners of the probe row: the build rows of an equal key.
void TQVNAOJoin::StartProbeRow() {
  FProbeMatched = false;
  FProbePadded = false;
  // At the end of the probe input the match range is emptied, so Advance moves on to the unmatched
  // phase.
  if (FProbe->Eof()) {
    FMatch = FMatchEnd = nullptr;
    return;
  }
  ReadKeys(*FProbe, FBuildIsLeft ? FRightKeys : FLeftKeys, FProbeKeys);
  // FMatch to FMatchEnd ranges over the numbers of the build rows with an equal key.
  FBuild->Find(FProbeKeys, FMatch, FMatchEnd);
}

bool TQVNAOJoin::JoinConditionHolds() { return !FJoinCondition || FJoinCondition->GetResult(); }

// Each probe row is paired with every partner the join condition accepts;
// one that found none is shown once with NULLs when its side is kept. Once
// the probe input is read, the build rows of a kept side that met no
// partner follow, with NULLs. The filter decides which rows are shown; it
// does not count as meeting a partner.
void TQVNAOJoin::Advance() {
  // A probe row is padded when its side is preserved; build rows that met no partner are output
  // when the build side is preserved.
  const bool probeKept = FBuildIsLeft ? RightPreserved() : LeftPreserved();
  const bool buildKept = FBuildIsLeft ? LeftPreserved() : RightPreserved();
  while (FPhase == TPhase::Probe) {
    if (FProbe->Eof()) {
      FPhase = TPhase::Unmatched;
      FUnmatchedPos = 0;
      break;
    }
    FProbePresent = true;
    while (FMatch != FMatchEnd) {
      // FMatch advances before any return, so the next call resumes at the next partner.
      FBuildRow = *FMatch++;
      if (!JoinConditionHolds()) continue;
      // Matching is recorded before the filter runs, so a pair the filter hides still counts as
      // having met.
      FProbeMatched = true;
      if (buildKept) FBuildMatched[static_cast<size_t>(FBuildRow)] = true;
      if (FilterAccepts()) return;
    }
    if (probeKept && !FProbeMatched && !FProbePadded) {
      // FProbePadded stops the padded row from being output again when Advance resumes on the same
      // probe row.
      FProbePadded = true;
      FBuildRow = -1;
      if (FilterAccepts()) return;
    }
    FProbe->Next();
    StartProbeRow();
  }
  if (FPhase == TPhase::Unmatched) {
    // Build rows output now pair with no probe row, so probe columns read as NULL.
    FProbePresent = false;
    while (buildKept && FUnmatchedPos < FBuild->RowCount()) {
      FBuildRow = FUnmatchedPos++;
      if (FBuildMatched[static_cast<size_t>(FBuildRow)]) continue;
      if (FilterAccepts()) return;
    }
    FPhase = TPhase::Done;
  }
  // Reached only once the phase is Done, leaving no current build row.
  FBuildRow = -1;
}

// ---- the stored form ------------------------------------------------------------------------

// A copy of a child: the join keys in their common types, then every column
// of the child, in the order of the keys.
std::unique_ptr<TQVNTempResultTable> TQVNAOJoin::SortedCopy(TQVNAO& Side, const std::vector<int32_t>& Keys) {
  std::vector<TQVNTempColumn> columns;
  for (size_t i = 0; i < Keys.size(); ++i) {
    TQVNTempColumn c;
    c.FieldType = BaseTypeToAdvancedType(FKeyTypes[i]);
    // Sized key types get a width of 255.
    if (IsSizedAdvancedType(c.FieldType)) c.FieldSize = 255;
    columns.push_back(c);
  }
  for (int32_t i = 0; i < Side.FieldCount(); ++i)
    columns.push_back(TempColumnFor(Side.Link(i).FieldType, Side.Link(i).FieldSize));
  auto copy = std::make_unique<TQVNTempResultTable>(FQuery.TempSession(), columns);
  TRow row(columns.size());
  TRow keys(Keys.size());
  for (Side.First(); !Side.Eof(); Side.Next()) {
    ReadKeys(Side, Keys, keys);
    // The keys are moved into the front of the row and read afresh for each row.
    for (size_t i = 0; i < Keys.size(); ++i) row[i] = std::move(keys[i]);
    for (int32_t i = 0; i < Side.FieldCount(); ++i)
      Side.GetFieldValue(i, row[Keys.size() + static_cast<size_t>(i)]);
    copy->Append(row);
  }
  std::vector<int32_t> order;
  for (size_t i = 0; i < Keys.size(); ++i) order.push_back(static_cast<int32_t>(i));
  // The copy is sorted on its key columns only.
  copy->SetOrder(order);
  return copy;
}

// Without a join condition every pair matches; otherwise the pointers are set first because the
// condition reads the pair through RowValue.
bool TQVNAOJoin::Matches(const TRow* Left, const TRow* Right) {
  if (!FJoinCondition) return true;
  FCurLeft = Left;
  FCurRight = Right;
  return FJoinCondition->GetResult();
}

void TQVNAOJoin::Emit(const TRow* Left, const TRow* Right) {
  FCurLeft = Left;
  FCurRight = Right;
  // The filter decides only whether the row is stored; matching has already been decided.
  if (FilterAccepts()) AppendCurrentRow();
}

// The rows of one key value from the current row on; Key gets the key.
void TQVNAOJoin::ReadGroup(TQVNTempResultTable& Side, std::vector<TRow>& Group, TRow& Key) {
  Group.clear();
  TRow row;
  // Key takes the group's first row, keys in front, so CompareRows over the first FKeyCount
  // positions compares keys only.
  Side.ReadRow(Key);
  do {
    Side.ReadRow(row);
    if (CompareRows(row, Key, 0, FKeyCount) != 0) break;
    Group.push_back(row);
    // This leaves the side on the first row of the next key, or at Eof.
    Side.Next();
  } while (!Side.Eof());
}

void TQVNAOJoin::FillCross(TQVNTempResultTable& L, TQVNTempResultTable& R) {
  const bool leftOuter = LeftPreserved();
  const bool rightOuter = RightPreserved();
  // Matches are tracked by position j in R, since R is scanned from its start for every left row.
  std::vector<bool> rightMatched(static_cast<size_t>(R.RowCount()), false);
  TRow l, r;
  for (L.First(); !L.Eof(); L.Next()) {
    L.ReadRow(l);
    bool matched = false;
    size_t j = 0;
    for (R.First(); !R.Eof(); R.Next(), ++j) {
      R.ReadRow(r);
      if (!Matches(&l, &r)) continue;
      matched = true;
      rightMatched[j] = true;
      Emit(&l, &r);
    }
    // A left row with no partner is output once with NULLs when the left side is preserved.
    if (!matched && leftOuter) Emit(&l, nullptr);
  }
  if (!rightOuter) return;
  size_t j = 0;
  // Right rows that never matched follow last, when the right side is preserved.
  for (R.First(); !R.Eof(); R.Next(), ++j)
    if (!rightMatched[j]) {
      R.ReadRow(r);
      Emit(nullptr, &r);
    }
}

static bool HasNullKey(const std::vector<TQVNVariant>& Row, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (Row[i].IsNull()) return true;
  return false;
}

// The stored form: both inputs sorted on their keys and merged.
void TQVNAOJoin::FillResult() {
  std::unique_ptr<TQVNTempResultTable> left = SortedCopy(*FLeftAO, FLeftKeys);
  std::unique_ptr<TQVNTempResultTable> right = SortedCopy(*FRightAO, FRightKeys);
  // With no keys, every left row is tried against every right row.
  if (FKeyCount == 0) {
    FillCross(*left, *right);
    return;
  }
  const bool leftOuter = LeftPreserved();
  const bool rightOuter = RightPreserved();
  TQVNTempResultTable& L = *left;
  TQVNTempResultTable& R = *right;
  L.First();
  R.First();
  std::vector<TRow> lg, rg;
  TRow lk, rk, row;
  while (!L.Eof() || !R.Eof()) {
    if (!L.Eof()) L.ReadRow(lk);
    if (!R.Eof()) R.ReadRow(rk);
    int c;
    // An exhausted side counts as greater, so the other side's remaining rows are consumed as
    // unmatched.
    if (L.Eof())
      c = 1;
    else if (R.Eof())
      c = -1;
    else if (HasNullKey(lk, FKeyCount))
      c = -1;  // NULL keys never match and sort first
    else if (HasNullKey(rk, FKeyCount))
      c = 1;
    else
      c = CompareRows(lk, rk, 0, FKeyCount);
    // Example: left keys 1,1,3 and right keys 1,2. Key 1 gives c=0, pairing two left rows with one
    // right row. Then 3 against 2 gives c>0, so right row 2 is unmatched. Then the right is
    // exhausted and left row 3 is unmatched.
    if (c < 0) {
      L.ReadRow(row);
      if (leftOuter) Emit(&row, nullptr);
      L.Next();
      continue;
    }
    if (c > 0) {
      R.ReadRow(row);
      if (rightOuter) Emit(nullptr, &row);
      R.Next();
      continue;
    }
    // Both groups of equal keys are read whole, so every pair within them can be tried against the
    // join condition.
    ReadGroup(L, lg, lk);
    ReadGroup(R, rg, rk);
    // Matched flags are kept per right group, so a right row is padded only if no left row of its
    // key accepted it.
    std::vector<bool> rightMatched(rg.size(), false);
    for (const TRow& l : lg) {
      bool matched = false;
      for (size_t j = 0; j < rg.size(); ++j) {
        if (!Matches(&l, &rg[j])) continue;
        matched = true;
        rightMatched[j] = true;
        Emit(&l, &rg[j]);
      }
      if (!matched && leftOuter) Emit(&l, nullptr);
    }
    if (rightOuter)
      for (size_t j = 0; j < rg.size(); ++j)
        if (!rightMatched[j]) Emit(nullptr, &rg[j]);
  }
}

}  // namespace qvn
