#pragma once
// Key conditions of index scans and the scan search conditions that carry
// them: a relation (equal, lower, greater...) to a key given as a record
// buffer whose leading index columns hold the key values.

#include <cstdint>
#include <vector>

namespace qvn {

class TQVNExpression;
class TQVNExprNode;

enum TQVNSearchCondition : uint8_t {
  scNone,
  scEqual,
  scLower,
  scLowerEqual,
  scGreater,
  scGreaterEqual,
};

inline bool IsLowerBound(TQVNSearchCondition Condition) {
  return Condition == scGreater || Condition == scGreaterEqual;
}
inline bool IsUpperBound(TQVNSearchCondition Condition) {
  return Condition == scLower || Condition == scLowerEqual;
}

// One restriction of a record search: a key condition on an index, or a whole
// expression to evaluate per record.
class TQVNScanSearchCondition {
 public:
  // With ExternalKeyRecordBuffer the key buffer given later belongs to the
  // caller and must outlive the condition; otherwise the condition keeps its
  // own copy.
  explicit TQVNScanSearchCondition(bool ExternalKeyRecordBuffer = false)
      : FExternalKeyRecordBuffer(ExternalKeyRecordBuffer) {}
  TQVNScanSearchCondition(const TQVNScanSearchCondition& Source) { Assign(Source); }
  TQVNScanSearchCondition& operator=(const TQVNScanSearchCondition& Source) {
    if (this != &Source) Assign(Source);
    return *this;
  }

  // Copies every field; the copy owns its own key buffer.
  void Assign(const TQVNScanSearchCondition& Source);
  void SetKeyRecordBuffer(const uint8_t* Buffer, int32_t Size);
  void ClearKeyRecordBuffer();
  bool ExternalKeyRecordBuffer() const { return FExternalKeyRecordBuffer; }

  TQVNExpression* Expression = nullptr;  // not owned
  TQVNSearchCondition Condition = scNone;
  const uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  std::vector<TQVNExpression*> ParentExpressions;
  std::vector<TQVNExprNode*> ParentExpressionNodes;
  bool PartialCompare = false;

 private:
  bool FExternalKeyRecordBuffer = false;
  std::vector<uint8_t> FOwnedKeyRecordBuffer;
};

}  // namespace qvn
