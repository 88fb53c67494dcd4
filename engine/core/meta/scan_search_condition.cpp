/*
 * Copies scan search conditions and keeps their key record buffer. That buffer is either the
 * caller's own, when FExternalKeyRecordBuffer is set, or a copy held in FOwnedKeyRecordBuffer that
 * lives as long as the condition does.
 */
#include "engine/core/meta/scan_search_condition.h"

namespace qvn {

void TQVNScanSearchCondition::Assign(const TQVNScanSearchCondition& Source) {
  Expression = Source.Expression;
  Condition = Source.Condition;
  KeyFieldCount = Source.KeyFieldCount;
  IndexID = Source.IndexID;
  CreatedFromExpression = Source.CreatedFromExpression;
  ParentExpressions = Source.ParentExpressions;
  ParentExpressionNodes = Source.ParentExpressionNodes;
  PartialCompare = Source.PartialCompare;
  // Switching to owned mode first makes the copy hold its own key bytes instead of pointing into
  // the source's buffer.
  FExternalKeyRecordBuffer = false;
  SetKeyRecordBuffer(Source.KeyRecordBuffer, Source.KeyRecordBufferSize);
}

void TQVNScanSearchCondition::SetKeyRecordBuffer(const uint8_t* Buffer, int32_t Size) {
  // In external mode only the pointer is kept; a null buffer always gives size 0, whatever Size
  // says.
  if (FExternalKeyRecordBuffer || Buffer == nullptr) {
    if (!FExternalKeyRecordBuffer) FOwnedKeyRecordBuffer.clear();
    KeyRecordBuffer = Buffer;
    KeyRecordBufferSize = Buffer == nullptr ? 0 : Size;
    return;
  }
  FOwnedKeyRecordBuffer.assign(Buffer, Buffer + Size);
  KeyRecordBuffer = FOwnedKeyRecordBuffer.data();
  KeyRecordBufferSize = Size;
}

void TQVNScanSearchCondition::ClearKeyRecordBuffer() {
  if (!FExternalKeyRecordBuffer) FOwnedKeyRecordBuffer.clear();
  KeyRecordBuffer = nullptr;
  KeyRecordBufferSize = 0;
}

}  // namespace qvn
