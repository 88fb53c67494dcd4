/*
 * Records are mapped to bits, by record id or by position in an index, through the table's
 * TQVNRecordBitNumbering, and visibility is kept in a TQVNBitsArray. Record numbers are the
 * array's bit positions plus one. Setting a bit grows the array as needed, while reads treat bits
 * past its end as hidden. Searches start either at bit 0 or at the current record's bit, and each
 * found bit is translated back through the same numbering.
 */
#include "engine/core/meta/record_bitmap.h"

#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"

namespace qvn {

TQVNRecordBitmap::TQVNRecordBitmap(TQVNRecordBitNumbering* TableData) : FTableData(TableData) {
  // Raising here lets every later call use FTableData without a check.
  if (TableData == nullptr) throw EQVNException(QVNErrNilObject, SNilPointer);
}

void TQVNRecordBitmap::Clear() {
  FActive = false;
  FBitmap.SetSize(0);
}

int64_t TQVNRecordBitmap::RecNoOfBit(int64_t BitNo) const {
  // A bit number that is negative or past the end gives -1, meaning no record number.
  if (BitNo < 0 || BitNo >= FBitmap.Size()) return -1;
  // Adding 1 gives a 1-based number, so bit position 0 becomes RecNo 1; GetRecordIDByRecNo
  // subtracts the 1 again.
  return FBitmap.GetBitPositionByBitNo(BitNo) + 1;
}

void TQVNRecordBitmap::SetBitGrowing(int64_t BitNo, bool Value) {
  // The array grows to cover the bit: setting bit 9 in a 5-bit array makes it 10 bits long.
  if (BitNo >= FBitmap.Size()) FBitmap.SetSize(BitNo + 1);
  FBitmap.SetBit(BitNo, Value);
}

int64_t TQVNRecordBitmap::GetRecNoByRecordID(const TQVNPageItemID& RecordID) {
  return RecNoOfBit(FTableData->RecordIDToBitNo(RecordID));
}

TQVNPageItemID TQVNRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
  return FTableData->BitNoToRecordID(FBitmap.GetBitNoByBitPosition(RecNo - 1));
}

bool TQVNRecordBitmap::IsRecordVisible(const TQVNPageItemID& RecordID) {
  const int64_t bitNo = FTableData->RecordIDToBitNo(RecordID);
  // A bit outside the array counts as hidden rather than being read.
  return bitNo >= 0 && bitNo < FBitmap.Size() && FBitmap.GetBit(bitNo);
}

void TQVNRecordBitmap::ShowRecord(const TQVNPageItemID& RecordID) {
  // Index positions of other records shift with a change, so such a bitmap is rebuilt.
  if (FIndexBased) return Clear();
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), true);
}

void TQVNRecordBitmap::HideRecord(const TQVNPageItemID& RecordID) {
  if (FIndexBased) return Clear();
  SetBitGrowing(FTableData->RecordIDToBitNo(RecordID), false);
}

bool TQVNRecordBitmap::FindRecord(bool Restart, bool GoForward, const TQVNPageItemID& CurRecordID,
                                  TQVNPageItemID& FoundRecordID) {
  // On a restart the search begins at bit 0 and the current record is not looked up.
  const int64_t curBitNo = Restart ? 0 : FTableData->RecordIDToBitNo(CurRecordID);
  int64_t found = -1;
  // When nothing is found, FoundRecordID is left as the caller passed it.
  if (!FBitmap.Find(Restart, GoForward, found, curBitNo)) return false;
  FoundRecordID = FTableData->BitNoToRecordID(found);
  return true;
}

int64_t TQVNRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TQVNKeyPath& IndexPos) {
  return RecNoOfBit(FTableData->IndexPositionToBitNo(IndexID, IndexPos));
}

void TQVNRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVNKeyPath& IndexPos) {
  FTableData->BitNoToIndexPosition(IndexID, FBitmap.GetBitNoByBitPosition(RecNo - 1), IndexPos);
}

bool TQVNRecordBitmap::IsRecordVisible(int32_t IndexID, const TQVNKeyPath& IndexPos) {
  const int64_t bitNo = FTableData->IndexPositionToBitNo(IndexID, IndexPos);
  return bitNo >= 0 && bitNo < FBitmap.Size() && FBitmap.GetBit(bitNo);
}

// Unlike the record-id forms, these ignore FIndexBased and always set the bit.
void TQVNRecordBitmap::ShowRecord(int32_t IndexID, const TQVNKeyPath& IndexPos) {
  SetBitGrowing(FTableData->IndexPositionToBitNo(IndexID, IndexPos), true);
}

void TQVNRecordBitmap::HideRecord(int32_t IndexID, const TQVNKeyPath& IndexPos) {
  SetBitGrowing(FTableData->IndexPositionToBitNo(IndexID, IndexPos), false);
}

bool TQVNRecordBitmap::FindRecord(bool Restart, bool GoForward, const TQVNKeyPath& CurIndexPos,
                                  TQVNKeyPath& FoundRecordIndexPos, int32_t IndexID) {
  const int64_t curBitNo = Restart ? 0 : FTableData->IndexPositionToBitNo(IndexID, CurIndexPos);
  int64_t found = -1;
  if (!FBitmap.Find(Restart, GoForward, found, curBitNo)) return false;
  FTableData->BitNoToIndexPosition(IndexID, found, FoundRecordIndexPos);
  return true;
}

}  // namespace qvn
