/*
 * Holds a table's column list together with one auto-increment counter per column. Uses the column
 * layout to convert records between memory and disk form, compare them, fill in defaults and
 * assign auto-increment values. LoadMetadata must run first: it reads the columns, sets their
 * offsets and sizes the counters, which every counter method indexes by column number. Counters
 * are persisted separately in the most-updated block, which replaces them all on load. A session
 * store, when one is given, receives each value handed out or raised, keyed by the column's object
 * ID, and GetLastAutoinc prefers that value over the table's counter.
 */
#include "engine/core/meta/field_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/meta/meta_errors.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/types/variant.h"

namespace qvn {
namespace {

constexpr std::string_view SFieldNotFound = "Field #%d not found";

// Assembles Size bytes, least significant first, with no sign extension;
// ApplyAutoincsToRecordBuffer extends the sign itself. Callers here pass at most 8 bytes.
int64_t ReadLittleEndian(const uint8_t* Data, int32_t Size) {
  uint64_t u = 0;
  for (int32_t i = 0; i < Size; ++i) u |= static_cast<uint64_t>(Data[i]) << (8 * i);
  return static_cast<int64_t>(u);
}

// Keeps only the low Size bytes of Value. For example, 300 written with Size 1 stores 44 (300 -
// 256).
void WriteLittleEndian(uint8_t* Data, int32_t Size, int64_t Value) {
  const auto u = static_cast<uint64_t>(Value);
  for (int32_t i = 0; i < Size; ++i) Data[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Relies on the signed integer base types being declared in one run from bftSignedInt8 to
// bftSignedInt64.
bool IsSignedIntegerBaseType(TQVNBaseFieldType t) { return t >= bftSignedInt8 && t <= bftSignedInt64; }

}  // namespace

// Every other base type, including both 64-bit integer types, gets the full int64 range.
// UINT32_MAX fits because the outputs are int64.
void IntegerRangeOfBaseType(TQVNBaseFieldType BaseType, int64_t& Min, int64_t& Max) {
  switch (BaseType) {
    case bftSignedInt8:
      Min = INT8_MIN, Max = INT8_MAX;
      break;
    case bftSignedInt16:
      Min = INT16_MIN, Max = INT16_MAX;
      break;
    case bftSignedInt32:
      Min = INT32_MIN, Max = INT32_MAX;
      break;
    case bftUnsignedInt8:
      Min = 0, Max = UINT8_MAX;
      break;
    case bftUnsignedInt16:
      Min = 0, Max = UINT16_MAX;
      break;
    case bftUnsignedInt32:
      Min = 0, Max = UINT32_MAX;
      break;
    default:
      Min = INT64_MIN, Max = INT64_MAX;
      break;
  }
}

TQVNBaseFieldManager::TQVNBaseFieldManager(TQVNTableData* TableData)
    : FFieldDefs(std::make_unique<TQVNFieldDefs>()), FTableData(TableData) {}

TQVNBaseFieldManager::~TQVNBaseFieldManager() = default;

// ---- metadata and counters ----------------------------------------------------

void TQVNBaseFieldManager::LoadMetadata(TQVNMetadataReader& Stream) {
  // The order matters. Offsets need the sizes just loaded, and the counters are resized to the
  // loaded column count, which drops any values LoadMostUpdated stored before.
  FFieldDefs->LoadFromStream(Stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TQVNBaseFieldManager::SaveMetadata(TQVNMetadataWriter& Stream) const {
  FFieldDefs->SaveToStream(Stream);
}

void TQVNBaseFieldManager::InitLastAutoIncValues() {
  // Every column gets a slot so that counters can be indexed by column number. Columns that are
  // not auto-increment keep 0.
  FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs->GetCount()), 0);
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (IsAutoIncAdvancedType(def.AdvancedFieldType()))
      FLastAutoIncValues[static_cast<size_t>(i)] = def.AutoincInitialValue();
  }
}

int32_t TQVNBaseFieldManager::MostUpdatedSize() const {
  // Matches what SaveMostUpdated writes: a 4-byte count plus 8 bytes per counter. For example, 3
  // columns give 28 bytes.
  return 4 + 8 * static_cast<int32_t>(FLastAutoIncValues.size());
}

void TQVNBaseFieldManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  // Offset may equal Buf.size(); the count is then read from an empty span.
  if (Offset < 0 || static_cast<size_t>(Offset) > Buf.size())
    throw EQVNException(QVNErrReadAutoincCount, "Invalid table header data");
  TQVNMetadataReader reader(Buf.subspan(static_cast<size_t>(Offset)));
  const int32_t count = reader.ReadInt32(QVNErrReadAutoincCount);
  // The count is checked against the remaining bytes before anything is allocated, and the product
  // is formed in int64 so that a large count cannot overflow int32.
  if (count < 0 || static_cast<int64_t>(count) * 8 > reader.Remaining())
    throw EQVNException(QVNErrReadAutoincValues, "Invalid table header data");
  std::vector<int64_t> values(static_cast<size_t>(count));
  for (int64_t& value : values) value = reader.ReadInt64(QVNErrReadAutoincValues);
  // Counters are replaced only after every value has been read, so a failed read leaves the old
  // counters in place.
  FLastAutoIncValues = std::move(values);
  // reader.Position() counts from the start of the subspan, so it is added to the caller's Offset.
  Offset += static_cast<int32_t>(reader.Position());
}

void TQVNBaseFieldManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  TQVNMetadataWriter writer;
  writer.WriteInt32(static_cast<int32_t>(FLastAutoIncValues.size()), QVNErrWriteAutoincValues);
  for (int64_t value : FLastAutoIncValues) writer.WriteInt64(value, QVNErrWriteAutoincValues);
  // The block is serialized first so its exact length is known for the bounds check. Nothing is
  // written to Buf if it does not fit.
  if (Offset < 0 || static_cast<size_t>(Offset) + writer.Bytes().size() > Buf.size())
    throw EQVNException(QVNErrWriteAutoincValues, "Invalid table header data");
  std::memcpy(Buf.data() + Offset, writer.Bytes().data(), writer.Bytes().size());
  Offset += static_cast<int32_t>(writer.Bytes().size());
}

// ---- record forms -------------------------------------------------------------

void TQVNBaseFieldManager::CheckRecordSize(size_t Size, int32_t Needed) const {
  // Only buffers that are too small are refused. Larger buffers are accepted, and their bytes past
  // the record size are left untouched.
  if (Size < static_cast<size_t>(Needed))
    throw EQVNException(QVNErrRecordBufferTooSmall,
                        "Record buffer size %d is smaller than the record size %d",
                        {static_cast<int64_t>(Size), Needed});
}

void TQVNBaseFieldManager::DiskRecordBufferToMemRecordBuffer(std::span<const uint8_t> DiskRecordBuffer,
                                                             std::span<uint8_t> MemRecordBuffer) const {
  CheckRecordSize(DiskRecordBuffer.size(), DiskRecordSize());
  CheckRecordSize(MemRecordBuffer.size(), MemoryRecordSize());
  // Zeroing the whole memory record first leaves a BLOB column's bytes beyond its disk size at 0.
  // Each column then copies DiskDataSize bytes from its disk offset to its memory offset.
  std::memset(MemRecordBuffer.data(), 0, static_cast<size_t>(MemoryRecordSize()));
  std::memcpy(MemRecordBuffer.data(), DiskRecordBuffer.data(),
              static_cast<size_t>(FFieldDefs->NullFlagsSize()));
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    std::memcpy(MemRecordBuffer.data() + def.MemoryOffset(), DiskRecordBuffer.data() + def.DiskOffset(),
                static_cast<size_t>(def.DiskDataSize()));
  }
}

void TQVNBaseFieldManager::MemRecordBufferToDiskRecordBuffer(std::span<const uint8_t> MemRecordBuffer,
                                                             std::span<uint8_t> DiskRecordBuffer) const {
  CheckRecordSize(MemRecordBuffer.size(), MemoryRecordSize());
  CheckRecordSize(DiskRecordBuffer.size(), DiskRecordSize());
  // The reverse copy takes only DiskDataSize bytes per column, so a BLOB column's memory-only
  // bytes are dropped.
  std::memset(DiskRecordBuffer.data(), 0, static_cast<size_t>(DiskRecordSize()));
  std::memcpy(DiskRecordBuffer.data(), MemRecordBuffer.data(),
              static_cast<size_t>(FFieldDefs->NullFlagsSize()));
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    std::memcpy(DiskRecordBuffer.data() + def.DiskOffset(), MemRecordBuffer.data() + def.MemoryOffset(),
                static_cast<size_t>(def.DiskDataSize()));
  }
}

bool TQVNBaseFieldManager::CompareRecordBuffers(std::span<const uint8_t> RecordBuffer1,
                                                std::span<const uint8_t> RecordBuffer2) const {
  CheckRecordSize(RecordBuffer1.size(), MemoryRecordSize());
  CheckRecordSize(RecordBuffer2.size(), MemoryRecordSize());
  // Only the NULL flags and the first DiskDataSize bytes of each column are compared. Two records
  // that differ only in a BLOB column's memory-only bytes therefore count as equal, while bytes
  // under NULL columns still count.
  if (std::memcmp(RecordBuffer1.data(), RecordBuffer2.data(),
                  static_cast<size_t>(FFieldDefs->NullFlagsSize())) != 0)
    return false;
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (std::memcmp(RecordBuffer1.data() + def.MemoryOffset(), RecordBuffer2.data() + def.MemoryOffset(),
                    static_cast<size_t>(def.DiskDataSize())) != 0)
      return false;
  }
  return true;
}

bool TQVNBaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  // The loop does not stop at the first BLOB column, so a zero block size on any BLOB column
  // throws even after another BLOB column was found.
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!IsBlobBaseType(def.BaseFieldType())) continue;
    if (def.BLOBBlockSize() == 0)
      throw EQVNException(QVNErrBlobBlockSizeZero, "BLOB block size should be > 0 for field %s",
                          {def.Name()});
    present = true;
  }
  return present;
}

// ---- defaults -----------------------------------------------------------------

void TQVNBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TQVNSessionSequenceStore*,
                                                            std::span<uint8_t> RecordBuffer) {
  CheckRecordSize(RecordBuffer.size(), MemoryRecordSize());
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    // BLOB columns and columns whose default is NULL are skipped, and their bytes and NULL flags
    // stay as the caller left them.
    if (IsBlobBaseType(def.BaseFieldType()) || def.DefaultValue().IsNull()) continue;
    // Starting the variant in the column's base type means that an expression yielding no value
    // clears it to that type.
    TQVNVariant value(def.BaseFieldType());
    if (def.DefaultValueExpr() != nullptr)
      def.DefaultValueExpr()->Evaluate(value);
    else
      value.Assign(def.DefaultValue(), true);
    // A default held in another type than the column's is converted, never copied raw.
    value.Cast(def.BaseFieldType());
    // The column is marked not NULL only when CopyDataToAddress reports success; otherwise its
    // flag is left as it was.
    if (value.CopyDataToAddress(RecordBuffer.data() + def.MemoryOffset(), def.MemoryDataSize()))
      SetFieldNull(RecordBuffer.data(), i, false);
  }
}

// ---- auto-increment -----------------------------------------------------------

const TQVNFieldDef& TQVNBaseFieldManager::CheckedFieldDef(int32_t FieldNo) const {
  // There are two distinct errors: a number outside the column list, and a column with no counter
  // slot, as happens when LoadMostUpdated stored fewer counters than there are columns.
  if (FieldNo < 0 || FieldNo >= FFieldDefs->GetCount())
    throw EQVNException(QVNErrFieldNoOutOfRange, SFieldNotFound, {FieldNo});
  if (static_cast<size_t>(FieldNo) >= FLastAutoIncValues.size())
    throw EQVNException(QVNErrFieldDefMissing, SFieldNotFound, {FieldNo});
  return *FFieldDefs->GetFieldDef(FieldNo);
}

int64_t TQVNBaseFieldManager::GetNextAutoincValue(int32_t FieldNo) {
  const TQVNFieldDef& def = CheckedFieldDef(FieldNo);
  int64_t& counter = FLastAutoIncValues[static_cast<size_t>(FieldNo)];
  int64_t typeMin = 0, typeMax = 0;
  IntegerRangeOfBaseType(def.BaseFieldType(), typeMin, typeMax);
  // The limit is the declared maximum when it is nonzero and below the type's top, otherwise the
  // type's top. A step of 0 is treated as 1. Example: an Int8 column with max 0, step 10 and
  // counter 120 computes 130 > 127. With cycling and min 1 it returns 1; without cycling it
  // throws, with the counter left at 130.
  const int64_t limit =
      def.AutoincMaxValue() != 0 && def.AutoincMaxValue() < typeMax ? def.AutoincMaxValue() : typeMax;
  const int64_t step = def.AutoincIncrement() == 0 ? 1 : def.AutoincIncrement();

  int64_t next = 0;
  // __builtin_add_overflow flags int64 overflow. The step's sign then decides which end was
  // passed, and the counter stays as it was.
  const bool overflow = __builtin_add_overflow(counter, step, &next);
  const bool pastTop = overflow ? step > 0 : next > limit;
  // The bottom is the type's minimum, not AutoincMinValue, so a negative step may go below the
  // declared minimum without error.
  const bool pastBottom = overflow ? step < 0 : next < typeMin;
  if (!overflow) counter = next;  // a failed step still advances the counter
  // Restarting needs a minimum inside both the type's range and the limit; otherwise a cycled
  // column throws like one that does not cycle. Passing the bottom never restarts.
  if (pastTop && def.AutoincCycled() && def.AutoincMinValue() >= typeMin && def.AutoincMinValue() <= limit) {
    counter = def.AutoincMinValue();
    return counter;
  }
  if (pastTop || pastBottom)
    throw EQVNException(QVNErrAutoincMaxExceeded, "Autoinc max value exceeded for field '%s'", {def.Name()});
  return counter;
}

int64_t TQVNBaseFieldManager::GetNextAutoinc(TQVNSessionSequenceStore* Session, int32_t FieldNo) {
  const int64_t value = GetNextAutoincValue(FieldNo);
  // The session records the handed-out value under the column's object ID, which GetLastAutoinc
  // checks first.
  if (Session != nullptr) Session->SetSequenceValue(FFieldDefs->GetFieldDef(FieldNo)->ObjectID(), value);
  return value;
}

void TQVNBaseFieldManager::UpdateLastAutoinc(TQVNSessionSequenceStore* Session, int32_t FieldNo,
                                             int64_t InsertedValue) {
  const TQVNFieldDef& def = CheckedFieldDef(FieldNo);
  int64_t& counter = FLastAutoIncValues[static_cast<size_t>(FieldNo)];
  // Only a value above the counter raises it. Equal or smaller inserted values leave both the
  // counter and the session untouched.
  if (InsertedValue <= counter) return;
  counter = InsertedValue;
  if (Session != nullptr) Session->SetSequenceValue(def.ObjectID(), InsertedValue);
}

int64_t TQVNBaseFieldManager::GetLastAutoinc(const TQVNSessionSequenceStore* Session, int32_t FieldNo) {
  const TQVNFieldDef& def = CheckedFieldDef(FieldNo);
  int64_t value = 0;
  // Lookup order: the session's own value first; then, for a multi-user session, an error;
  // otherwise the table's counter for auto-increment columns and 0 for all other columns.
  if (Session != nullptr && Session->GetSequenceValue(def.ObjectID(), value)) return value;
  if (Session != nullptr && Session->IsMultiUser())
    throw EQVNException(QVNErrSequenceLastValueMissing,
                        "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                        {def.Name()});
  return IsAutoIncAdvancedType(def.AdvancedFieldType()) ? FLastAutoIncValues[static_cast<size_t>(FieldNo)]
                                                        : 0;
}

void TQVNBaseFieldManager::ApplyAutoincsToRecordBuffer(TQVNSessionSequenceStore* Session,
                                                       std::span<uint8_t> RecordBuffer) {
  CheckRecordSize(RecordBuffer.size(), MemoryRecordSize());
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    const TQVNFieldDef& def = *FFieldDefs->GetFieldDef(i);
    if (!IsAutoIncAdvancedType(def.AdvancedFieldType())) continue;
    uint8_t* data = RecordBuffer.data() + def.MemoryOffset();
    // At most 8 bytes are read or written, so any higher bytes of a wider column keep what they
    // held.
    const int32_t size = std::min(def.MemoryDataSize(), 8);
    // A NULL column gets the next value and is marked not NULL, while a value the caller supplied
    // is kept and only raises the counter.
    if (IsFieldNull(RecordBuffer.data(), i)) {
      WriteLittleEndian(data, size, GetNextAutoinc(Session, i));
      SetFieldNull(RecordBuffer.data(), i, false);
      continue;
    }
    int64_t given = ReadLittleEndian(data, size);
    // A negative value of a signed column is the same negative number, not a large positive one.
    if (IsSignedIntegerBaseType(def.BaseFieldType()) && size < 8 && (given >> (8 * size - 1)) & 1)
      given |= static_cast<int64_t>(~uint64_t{0} << (8 * size));
    UpdateLastAutoinc(Session, i, given);
  }
}

}  // namespace qvn
