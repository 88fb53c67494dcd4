#pragma once
// The column list of a table and what follows from it for every record:
// the record layout, conversion between memory and stored records, default
// values and auto-increment counters.
//
// Most-updated block (the counters, kept by the storage beside the table):
//   4 bytes           Int32 count C
//   C times 8 bytes   Int64 last auto-increment value of each column
//
// Auto-increment counters stay inside the range of their column's type: a
// counter that would pass the type's top (or the declared maximum, whichever
// is lower) restarts at the minimum when the column cycles and fails otherwise,
// so a value is never wrapped into one already handed out.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/metadata_stream.h"
#include "engine/core/meta/session_sequence_store.h"

namespace qvn {

class TQVNTableData;

class TQVNBaseFieldManager {
 public:
  explicit TQVNBaseFieldManager(TQVNTableData* TableData);
  virtual ~TQVNBaseFieldManager();
  TQVNBaseFieldManager(const TQVNBaseFieldManager&) = delete;
  TQVNBaseFieldManager& operator=(const TQVNBaseFieldManager&) = delete;

  TQVNFieldDefs& FieldDefs() { return *FFieldDefs; }
  const TQVNFieldDefs& FieldDefs() const { return *FFieldDefs; }
  TQVNTableData* TableData() const { return FTableData; }
  const std::vector<int64_t>& LastAutoIncValues() const { return FLastAutoIncValues; }

  // Reads the column list, lays it out and resets the counters.
  void LoadMetadata(TQVNMetadataReader& Stream);
  void SaveMetadata(TQVNMetadataWriter& Stream) const;
  // Read or write the most-updated block at Offset in Buf and advance Offset.
  void LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset);
  void SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const;
  int32_t MostUpdatedSize() const;

  void RecalcFieldOffsets() { FFieldDefs->RecalcFieldOffsets(); }
  // Each counter starts at its column's initial value (0 for other columns).
  void InitLastAutoIncValues();

  int32_t MemoryRecordSize() const { return FFieldDefs->GetMemoryRecordBufferSize(); }
  int32_t DiskRecordSize() const { return FFieldDefs->GetDiskRecordBufferSize(); }
  // Buffers shorter than their record size are refused.
  void DiskRecordBufferToMemRecordBuffer(std::span<const uint8_t> DiskRecordBuffer,
                                         std::span<uint8_t> MemRecordBuffer) const;
  void MemRecordBufferToDiskRecordBuffer(std::span<const uint8_t> MemRecordBuffer,
                                         std::span<uint8_t> DiskRecordBuffer) const;
  // Equal NULL flags and equal stored bytes of every column (two memory records).
  bool CompareRecordBuffers(std::span<const uint8_t> RecordBuffer1,
                            std::span<const uint8_t> RecordBuffer2) const;
  // Raises 10421 for the first BLOB column whose block size is 0.
  bool BlobFieldsPresent() const;

  // The counter of column FieldNo advanced by one step (30402/30403 for an
  // unknown column; 20160 when it passes its limit and does not cycle).
  virtual int64_t GetNextAutoincValue(int32_t FieldNo);
  // Writes the default of every non-BLOB column that has one into a record about
  // to be inserted. Session may be null.
  virtual void ApplyDefaultValuesToRecordBuffer(TQVNSessionSequenceStore* Session,
                                                std::span<uint8_t> RecordBuffer);
  // Gives NULL auto-increment columns their next value and lets given values
  // raise the counter.
  virtual void ApplyAutoincsToRecordBuffer(TQVNSessionSequenceStore* Session,
                                           std::span<uint8_t> RecordBuffer);
  virtual int64_t GetNextAutoinc(TQVNSessionSequenceStore* Session, int32_t FieldNo);
  virtual int64_t GetLastAutoinc(const TQVNSessionSequenceStore* Session, int32_t FieldNo);
  void UpdateLastAutoinc(TQVNSessionSequenceStore* Session, int32_t FieldNo, int64_t InsertedValue);

 private:
  const TQVNFieldDef& CheckedFieldDef(int32_t FieldNo) const;
  void CheckRecordSize(size_t Size, int32_t Needed) const;

  std::unique_ptr<TQVNFieldDefs> FFieldDefs;
  TQVNTableData* FTableData;                // the owning table; not owned
  std::vector<int64_t> FLastAutoIncValues;  // one per column
};

// The range of values a column of an integer base type can hold (the whole
// 64-bit range for other types).
void IntegerRangeOfBaseType(TQVNBaseFieldType BaseType, int64_t& Min, int64_t& Max);

}  // namespace qvn
