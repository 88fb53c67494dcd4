#pragma once
// Keys of B-tree entries: how they are built from records, laid out and compared.
//
// A key is a run of parts, one per indexed column, without padding. A part is
// one marker byte (1: the column is NULL and its data bytes stay zero; 0: a
// value follows) and the column's bytes as they stand in the memory record:
//
//   short key part (stored in B-tree pages)   marker, first X bytes, 2 zero bytes
//                                             when X (maximum indexed size) is
//                                             below the memory size M: a cut part;
//                                             else marker and all M bytes
//   full key part (built to settle ties)      marker and all M bytes
//
// Comparison is part by part: NULL before any value, a descending part
// negated, the first difference decides. Two cut parts that agree compare by
// their full values when the caller allows reading the records (MayUseFullKeys
// with the second key's record id); otherwise they count as equal. Equal keys
// are ordered by their references, so every entry of a tree is unique.

#include <cstdint>
#include <vector>

#include "engine/btree/btree_errors.h"
#include "engine/storage/file/database_format.h"
#include "engine/types/field_types.h"

namespace qvn {

class TQVNIndexDef;
class TQVNFieldDefs;

// One indexed column's place in short keys, full keys and records.
struct TQVNKeyPart {
  int32_t OffsetInShortKeyBuffer = 0;
  int32_t OffsetInFullKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t ShortSize = 0;
  int32_t FullSize = 0;
  int32_t AddedSize = 0;  // 2 when the short part is cut
  TQVNBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

using TQVNKeyBuffer = std::vector<uint8_t>;

// Compares two values of one part; Length limits string parts (-1: whole value).
// Byte arrays compare as raw bytes over their whole size (or Length bytes),
// since a zero byte is data there, not an end mark.
int CompareKeyPartValues(const TQVNKeyPart& Part, const uint8_t* Value1, const uint8_t* Value2,
                         int32_t MaxSize, int32_t Length);

class TQVNBTreeKeyRef {
 public:
  virtual ~TQVNBTreeKeyRef() = default;

  int32_t PartCount() const { return static_cast<int32_t>(Parts.size()); }
  virtual void SetPartCount(int32_t Value);
  // Negative, zero or positive as key 1 (with Reference1) sorts before, with or after key 2.
  virtual int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                               const uint8_t* Reference2, const uint8_t* Reference1, int32_t SessionID,
                               bool MayUseFullKeys) = 0;
  virtual int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) = 0;
  // True when some part is cut, so equal short keys may hide different values.
  bool HasCutParts() const;

  TQVNKeyBuffer AllocShortKeyBuffer() const { return TQVNKeyBuffer(static_cast<size_t>(FShortKeySize), 0); }
  TQVNKeyBuffer AllocFullKeyBuffer() const { return TQVNKeyBuffer(static_cast<size_t>(FFullKeySize), 0); }
  // 6-byte references are record ids (page number signed, then item number);
  // others compare as unsigned bytes.
  static int CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int32_t Size);

  int32_t ShortKeySize() const { return FShortKeySize; }
  int32_t FullKeySize() const { return FFullKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  bool KeyIsReference() const { return FKeyIsReference; }
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t Value) { FCompareFieldCount = Value; }

  std::vector<TQVNKeyPart> Parts;

 protected:
  int32_t FShortKeySize = 0;
  int32_t FFullKeySize = 0;
  uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  int32_t FCompareFieldCount = 0;
};

// Reads a stored record by its id into a memory record buffer; false when it
// cannot. The table data implements it so that keys of cut parts can be
// compared by their full values.
class TQVNIndexRecordReader {
 public:
  virtual ~TQVNIndexRecordReader() = default;
  virtual bool ReadIndexedRecord(int32_t SessionID, const TQVNPageItemID& RecordID,
                                 std::vector<uint8_t>& RecordBuffer) = 0;
};

class TQVNRecordKeyRef : public TQVNBTreeKeyRef {
 public:
  TQVNRecordKeyRef() { FReferenceSize = QVNPageItemIDSize; }

  // Builds the parts from the index columns over the table's columns.
  void Assign(const TQVNIndexDef& IndexDef, const TQVNFieldDefs* FieldDefs,
              TQVNIndexRecordReader* RecordReader);
  void SetPartCount(int32_t Value) override;

  // Remembers RecordBuffer as the record of the last short key (it must stay
  // alive while comparisons may need its full key).
  void MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  void MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;
  // With PartialCompare, each non-NULL string part of RecordBuffer compares
  // only as many characters as that value has; every other part whole.
  void SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare);

  int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, const uint8_t* Reference2,
                       const uint8_t* Reference1, int32_t SessionID, bool MayUseFullKeys) override;
  int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;

  const std::vector<int32_t>& CompareLengths() const { return FCompareLengths; }
  const uint8_t* LastRecordBuffer() const { return LRecordBuffer; }
  void SetLastRecordBuffer(const uint8_t* RecordBuffer) { LRecordBuffer = RecordBuffer; }

 private:
  void MakeFullKeyFromReference(int32_t SessionID, const uint8_t* Reference, uint8_t* KeyBuffer);
  int CompareByFullKeys(const uint8_t* Reference1, const uint8_t* Reference2, int32_t SessionID);

  const uint8_t* LRecordBuffer = nullptr;
  TQVNIndexRecordReader* LRecordReader = nullptr;
  std::vector<int32_t> FCompareLengths;
  std::vector<uint8_t> FRecordScratch;
  TQVNKeyBuffer FFullKey1;
  TQVNKeyBuffer FFullKey2;
};

// Keys of the page indexes: one signed 32-bit page number; 2-byte references.
class TQVNPageKeyRef : public TQVNBTreeKeyRef {
 public:
  TQVNPageKeyRef();
  int CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, const uint8_t* Reference2,
                       const uint8_t* Reference1, int32_t SessionID, bool MayUseFullKeys) override;
  int CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) override;
};

}  // namespace qvn
