#pragma once
// The join of two operators.
//
// The smaller input (by the row counts known before reading) is read once
// into memory with its join keys; the other input is then read once, row by
// row, each row looking up its partners by key, and the joined rows are
// handed on as they are found, never stored: the operator above reads the
// columns it needs from the current row of the larger input and from the
// remembered row. Rows of the larger input come in their input order, each
// with its partners in their input order; rows of the kept side of an outer
// join that found no partner come padded with NULLs, those of the larger
// input in their place, those of the smaller input after all others.
//
// When the smaller input outgrows the memory share of a temporary table,
// both inputs are copied in the order of their join columns and merged, and
// the joined rows are stored, so that memory use does not grow with the row
// count.
//
// Keys compare in the common type of each pair of join columns (so 10 meets
// '10'); a key that has no form in that type, or is NULL, meets nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/query/ao.h"

namespace qvn {

class TQVNJoinBuildSide;

enum TQVNJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

class TQVNAOJoin final : public TQVNAO {
 public:
  TQVNAOJoin(TQVNSQLQueryContext& Query, std::unique_ptr<TQVNAO> Left, std::unique_ptr<TQVNAO> Right,
             TQVNJoinType JoinType);
  ~TQVNAOJoin() override;
  TQVNJoinType JoinType() const { return FJoinType; }
  void SetJoinType(TQVNJoinType Value) { FJoinType = Value; }
  // A pair of join columns (numbers in the left and the right child).
  void AddKey(int32_t LeftFieldNo, int32_t RightFieldNo);
  // The join's own condition, tested while rows are paired (outer joins).
  void AddJoinCondition(std::unique_ptr<TQVNExprNode> Conjunct);

  void Execute() override;
  void First() override;
  void Next() override;
  bool Eof() const override;
  int64_t GetRecordCount() override;
  // Whether the joined rows are handed on as found (not stored).
  bool Streams() const { return FStreaming; }
  // The bytes the smaller input may take in memory; below 0 the memory share
  // of a temporary table.
  int64_t BuildMemoryShare = -1;

 protected:
  void PrepareBindings() override;
  void RowValue(int32_t FieldNo, TQVNVariant& Value) const override;
  void FillResult() override;

 private:
  using TRow = std::vector<TQVNVariant>;
  bool LeftPreserved() const { return FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter; }
  bool RightPreserved() const { return FJoinType == ajtRightOuter || FJoinType == ajtFullOuter; }
  // The keys of Side's current row in the common types.
  void ReadKeys(TQVNAO& Side, const std::vector<int32_t>& Keys, TRow& Into) const;

  // --- the streamed form.
  // Reads the smaller input into memory; false when it outgrows the share.
  bool BuildSmallerSide();
  void StartProbeRow();
  // Moves to the next joined row from the current state on.
  void Advance();
  bool JoinConditionHolds();

  // --- the stored form (sort-merge).
  std::unique_ptr<TQVNTempResultTable> SortedCopy(TQVNAO& Side, const std::vector<int32_t>& Keys);
  void Emit(const TRow* Left, const TRow* Right);
  bool Matches(const TRow* Left, const TRow* Right);
  void ReadGroup(TQVNTempResultTable& Side, std::vector<TRow>& Group, TRow& Key);
  void FillCross(TQVNTempResultTable& L, TQVNTempResultTable& R);

  TQVNJoinType FJoinType;
  std::vector<int32_t> FLeftKeys;
  std::vector<int32_t> FRightKeys;
  std::vector<TQVNBaseFieldType> FKeyTypes;
  std::unique_ptr<TQVNExpression> FJoinCondition;
  size_t FKeyCount = 0;
  // The stored form's current pair (none: that side is NULL).
  const TRow* FCurLeft = nullptr;
  const TRow* FCurRight = nullptr;

  // The streamed form.
  enum class TPhase : uint8_t { Probe, Unmatched, Done };
  bool FStreaming = false;
  bool FBuildIsLeft = false;
  std::unique_ptr<TQVNJoinBuildSide> FBuild;
  TQVNAO* FProbe = nullptr;  // the input read row by row
  TPhase FPhase = TPhase::Done;
  TRow FProbeKeys;                  // the keys of the probe row
  const int64_t* FMatch = nullptr;  // the build rows still to try for the probe row
  const int64_t* FMatchEnd = nullptr;
  bool FProbeMatched = false;       // the probe row met a partner
  bool FProbePadded = false;        // the probe row was shown without one
  bool FProbePresent = false;       // the current row holds the probe row's values
  int64_t FBuildRow = -1;           // the current row's build row, or -1 for NULLs
  int64_t FUnmatchedPos = 0;        // the next build row to look at for padding
  std::vector<bool> FBuildMatched;  // per build row: met a partner
};

}  // namespace qvn
