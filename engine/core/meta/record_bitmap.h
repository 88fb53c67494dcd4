#pragma once
// The record bitmap of a cursor: one bit per record (or per index position), set
// when the record passes the cursor's range and filters. Record numbers of a
// restricted view are the 1-based ranks of the set bits.
//
// The bitmap does not know how records are numbered; the table it belongs to
// answers that through TQVNRecordBitNumbering. A bitmap is tagged with the table
// state it was built for and is outdated once the table has changed since.

#include <cstdint>

#include "engine/core/meta/bits_array.h"
#include "engine/storage/file/database_format.h"

namespace qvn {

class TQVNKeyPath;

// How a table numbers its records and index positions into bit numbers.
class TQVNRecordBitNumbering {
 public:
  virtual ~TQVNRecordBitNumbering() = default;
  virtual int64_t RecordIDToBitNo(const TQVNPageItemID& RecordID) = 0;
  virtual TQVNPageItemID BitNoToRecordID(int64_t BitNo) = 0;
  virtual int64_t IndexPositionToBitNo(int32_t IndexID, const TQVNKeyPath& IndexPos) = 0;
  virtual void BitNoToIndexPosition(int32_t IndexID, int64_t BitNo, TQVNKeyPath& IndexPos) = 0;
  // The record manager's change counter.
  virtual int32_t CurrentTableState() = 0;
};

class TQVNRecordBitmap {
 public:
  // A missing table raises 10425.
  explicit TQVNRecordBitmap(TQVNRecordBitNumbering* TableData);
  TQVNRecordBitmap(const TQVNRecordBitmap&) = delete;
  TQVNRecordBitmap& operator=(const TQVNRecordBitmap&) = delete;

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  int64_t Size() const { return FBitmap.Size(); }
  void SetSize(int64_t Value) { FBitmap.SetSize(Value); }
  bool Outdated() const { return FTableState != FTableData->CurrentTableState(); }
  bool IndexBased() const { return FIndexBased; }
  void SetIndexBased(bool Value) { FIndexBased = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }
  TQVNBitsArray& Bits() { return FBitmap; }

  int64_t GetRecordCount() const { return FBitmap.NonZeroBitCount(); }
  void SetAllBits() { FBitmap.SetAllBits(); }
  // Inactive and empty.
  void Clear();

  // By record id.
  int64_t GetRecNoByRecordID(const TQVNPageItemID& RecordID);
  TQVNPageItemID GetRecordIDByRecNo(int64_t RecNo);
  bool IsRecordVisible(const TQVNPageItemID& RecordID);
  void ShowRecord(const TQVNPageItemID& RecordID);
  void HideRecord(const TQVNPageItemID& RecordID);
  bool FindRecord(bool Restart, bool GoForward, const TQVNPageItemID& CurRecordID,
                  TQVNPageItemID& FoundRecordID);

  // By position in the index IndexID.
  int64_t GetRecNoByIndexPos(int32_t IndexID, const TQVNKeyPath& IndexPos);
  void GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TQVNKeyPath& IndexPos);
  bool IsRecordVisible(int32_t IndexID, const TQVNKeyPath& IndexPos);
  void ShowRecord(int32_t IndexID, const TQVNKeyPath& IndexPos);
  void HideRecord(int32_t IndexID, const TQVNKeyPath& IndexPos);
  bool FindRecord(bool Restart, bool GoForward, const TQVNKeyPath& CurIndexPos,
                  TQVNKeyPath& FoundRecordIndexPos, int32_t IndexID);

 private:
  int64_t RecNoOfBit(int64_t BitNo) const;
  void SetBitGrowing(int64_t BitNo, bool Value);

  TQVNBitsArray FBitmap;
  TQVNRecordBitNumbering* FTableData;  // not owned
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;  // the table state the bits were built for
};

}  // namespace qvn
