/*
 * Tests TQVNBaseFieldManager on records: the null-flag bits, conversion between memory and disk
 * buffers, record comparison, the BLOB handle table, default values, auto-increment generation and
 * the saved block of last auto-increment values. Each test adds columns with AddField and calls
 * Prepare, which recalculates offsets and initialises the auto-increment counters, before sizing
 * any buffer. NewRecord, ReadInt and WriteInt then work from the offsets and sizes that Prepare
 * leaves. TSession is an in-memory sequence store keyed by column object ID. TAutoincFixture pairs
 * a string column with one auto-increment column, so its Insert applies the counter to a fresh
 * record.
 */
#include "engine/core/meta/field_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/meta/meta_errors.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::NativeErrorOf;

class TSession : public TQVNSessionSequenceStore {
 public:
  // Reports false when the session holds no value for the object ID, leaving Value untouched, so
  // the manager can tell a missing value from a stored zero.
  bool GetSequenceValue(int32_t ObjectID, int64_t& Value) const override {
    auto it = Values.find(ObjectID);
    if (it == Values.end()) return false;
    Value = it->second;
    return true;
  }
  void SetSequenceValue(int32_t ObjectID, int64_t Value) override { Values[ObjectID] = Value; }
  bool IsMultiUser() const override { return MultiUser; }
  std::map<int32_t, int64_t> Values;
  bool MultiUser = false;
};

// The count is read after AddCreated, so the first column becomes "F1" with object ID 101 and the
// second "F2" with 102. The error texts below therefore name 'F2' for the fixture's auto-increment
// column.
TQVNFieldDef* AddField(TQVNBaseFieldManager& Manager, TQVNAdvancedFieldType Type, int32_t Size = 0) {
  TQVNFieldDef* f = Manager.FieldDefs().AddCreated();
  f->SetName("F" + std::to_string(Manager.FieldDefs().Count()));
  f->SetObjectID(100 + Manager.FieldDefs().Count());
  f->SetFieldDefDataType(Type, Size);
  return f;
}

void Prepare(TQVNBaseFieldManager& Manager) {
  // Offsets must be known before the counters are initialised and before MemoryRecordSize is used
  // to size a buffer.
  Manager.RecalcFieldOffsets();
  Manager.InitLastAutoIncValues();
}

// A fresh record: every column NULL.
std::vector<uint8_t> NewRecord(const TQVNBaseFieldManager& Manager) {
  // The zero fill gives every column defined bytes before its null flag is set.
  std::vector<uint8_t> r(static_cast<size_t>(Manager.MemoryRecordSize()), 0);
  for (int32_t i = 0; i < Manager.FieldDefs().Count(); ++i) SetFieldNull(r.data(), i, true);
  return r;
}

int64_t ReadInt(const std::vector<uint8_t>& Record, const TQVNFieldDef& Def) {
  // The value is read little-endian over the column's in-memory width, with no sign extension, so
  // a one-byte column holding 0xFF reads as 255.
  uint64_t u = 0;
  for (int32_t i = 0; i < Def.MemoryDataSize(); ++i)
    u |= static_cast<uint64_t>(Record[static_cast<size_t>(Def.MemoryOffset() + i)]) << (8 * i);
  return static_cast<int64_t>(u);
}

void WriteInt(std::vector<uint8_t>& Record, const TQVNFieldDef& Def, int64_t Value) {
  // Only the low MemoryDataSize bytes are written, so a value too wide for the column is
  // truncated.
  for (int32_t i = 0; i < Def.MemoryDataSize(); ++i)
    Record[static_cast<size_t>(Def.MemoryOffset() + i)] =
        static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
}

// Every advanced type goes through the round-trip test. Sized types get 12 and aftGuid gets 38
// when the fields are added.
const TQVNAdvancedFieldType EveryType[] = {
    aftChar,     aftWideChar, aftString,   aftWideString, aftShortint, aftSmallint, aftInteger,
    aftLargeint, aftByte,     aftWord,     aftCardinal,   aftSingle,   aftDouble,   aftExtended,
    aftDate,     aftTime,     aftDateTime, aftBlob,       aftMemo,     aftWideMemo, aftBoolean,
    aftCurrency, aftBytes,    aftVarBytes, aftGuid,       aftAutoInc};

TEST(RecordBufferTest, NullFlagsAreBitsOfTheLeadingBytes) {
  TQVNBaseFieldManager manager(nullptr);
  // Eleven columns need two flag bytes. Column i is bit i % 8 of byte i / 8, so column 9 is bit 1
  // of byte 1, which is 0x02.
  for (int i = 0; i < 11; ++i) AddField(manager, aftInteger);
  Prepare(manager);
  std::vector<uint8_t> r(static_cast<size_t>(manager.MemoryRecordSize()), 0);
  SetFieldNull(r.data(), 0, true);
  EXPECT_EQ(r[0], 0x01);
  SetFieldNull(r.data(), 9, true);
  EXPECT_EQ(r[1], 0x02);
  EXPECT_TRUE(IsFieldNull(r.data(), 9));
  EXPECT_FALSE(IsFieldNull(r.data(), 8));
  SetFieldNull(r.data(), 0, false);
  EXPECT_EQ(r[0], 0x00);
}

TEST(RecordBufferTest, EveryTypeRoundTripsMemoryDiskMemoryWithNulls) {
  TQVNBaseFieldManager manager(nullptr);
  for (TQVNAdvancedFieldType t : EveryType)
    AddField(manager, t, IsSizedAdvancedType(t) ? 12 : t == aftGuid ? 38 : 0);
  Prepare(manager);
  const TQVNFieldDefs& defs = manager.FieldDefs();
  const int32_t count = defs.Count();
  EXPECT_EQ(manager.MemoryRecordSize() - manager.DiskRecordSize(), 3 * 4);  // three BLOB columns

  std::mt19937 rng(77);
  for (int round = 0; round < 20; ++round) {
    // The memory record starts as random bytes with random null flags, so the conversion is
    // checked on arbitrary content, not only on zeros.
    std::vector<uint8_t> memory(static_cast<size_t>(manager.MemoryRecordSize()));
    for (uint8_t& b : memory) b = static_cast<uint8_t>(rng());
    for (int32_t i = 0; i < count; ++i) SetFieldNull(memory.data(), i, rng() % 3 == 0);
    std::vector<uint8_t> disk(static_cast<size_t>(manager.DiskRecordSize()));
    manager.MemRecordBufferToDiskRecordBuffer(memory, disk);
    // The 0xEE fill shows up any byte that the disk-to-memory conversion does not write.
    std::vector<uint8_t> back(static_cast<size_t>(manager.MemoryRecordSize()), 0xEE);
    manager.DiskRecordBufferToMemRecordBuffer(disk, back);

    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + defs.NullFlagsSize()),
              std::vector<uint8_t>(memory.begin(), memory.begin() + defs.NullFlagsSize()));
    for (int32_t i = 0; i < count; ++i) {
      const TQVNFieldDef& d = *defs.GetFieldDef(i);
      SCOPED_TRACE(AdvancedTypeToSqlName(d.AdvancedFieldType()));
      const auto at = memory.begin() + d.MemoryOffset();
      const auto got = back.begin() + d.MemoryOffset();
      // Only the stored part of each column, its DiskDataSize bytes, must survive. The disk copy
      // must hold exactly those bytes at the column's disk offset.
      EXPECT_TRUE(std::equal(at, at + d.DiskDataSize(), got));
      EXPECT_TRUE(
          std::equal(disk.begin() + d.DiskOffset(), disk.begin() + d.DiskOffset() + d.DiskDataSize(), at));
      if (IsBlobBaseType(d.BaseFieldType())) {
        EXPECT_EQ(ReadBlobHandle(&*got), 0u);  // the handle does not survive
      }
    }
    // The comparison must see the records as equal even though the BLOB handles differ, because it
    // looks only at flags and stored bytes.
    EXPECT_TRUE(manager.CompareRecordBuffers(memory, back));
  }
}

TEST(RecordBufferTest, CompareSeesFlagsAndStoredBytesOnly) {
  TQVNBaseFieldManager manager(nullptr);
  const TQVNFieldDef& name = *AddField(manager, aftString, 5);
  const TQVNFieldDef& pic = *AddField(manager, aftBlob);
  Prepare(manager);
  std::vector<uint8_t> a = NewRecord(manager), b = NewRecord(manager);
  EXPECT_TRUE(manager.CompareRecordBuffers(a, b));
  // Handle 17 lives in the in-memory tail of the BLOB field, outside the stored bytes, so the
  // comparison ignores it.
  WriteBlobHandle(&b[static_cast<size_t>(pic.MemoryOffset())], 17);  // not part of the stored record
  EXPECT_TRUE(manager.CompareRecordBuffers(a, b));
  // Offset plus 5 is the last stored byte of a five-character string column, so changing it
  // changes the stored record.
  b[static_cast<size_t>(name.MemoryOffset() + 5)] = 'x';
  EXPECT_FALSE(manager.CompareRecordBuffers(a, b));
  b = a;
  // Clearing the BLOB column's null flag alone must make the records differ.
  SetFieldNull(b.data(), 1, false);
  EXPECT_FALSE(manager.CompareRecordBuffers(a, b));
  std::vector<uint8_t> tooShort(3);
  // A buffer shorter than the record size is refused with an error, not read past its end.
  EXPECT_NE(NativeErrorOf([&] { manager.CompareRecordBuffers(a, tooShort); }), 0);
}

TEST(RecordBufferTest, BlobHandlesNumberObjectsOfOneTable) {
  TQVNBlobHandleTable<std::string> handles;
  // Handles start at 1, leaving 0 and unknown numbers to yield nullptr from Get.
  const uint32_t h1 = handles.Add(std::make_unique<std::string>("one"));
  const uint32_t h2 = handles.Add(std::make_unique<std::string>("two"));
  EXPECT_EQ(h1, 1u);
  EXPECT_EQ(*handles.Get(h2), "two");
  EXPECT_EQ(handles.Get(0), nullptr);
  EXPECT_EQ(handles.Get(99), nullptr);
  EXPECT_EQ(*handles.Take(h1), "one");
  EXPECT_EQ(handles.Get(h1), nullptr);
  EXPECT_EQ(handles.Take(h1), nullptr);                                // already freed
  // Take frees the number of h1, and the next Add hands it out again, so two objects stay live.
  EXPECT_EQ(handles.Add(std::make_unique<std::string>("three")), h1);  // numbers are reused
  EXPECT_EQ(handles.LiveCount(), 2u);

  uint8_t field[10] = {};
  // Within one 10-byte in-memory BLOB field, the location and the handle occupy separate bytes, so
  // writing one does not disturb the other.
  WriteBlobLocation(field, {1234, 7});
  WriteBlobHandle(field, 0xA1B2C3D4);
  EXPECT_EQ(ReadBlobLocation(field), (TQVNPageItemID{1234, 7}));
  EXPECT_EQ(ReadBlobHandle(field), 0xA1B2C3D4u);
}

TEST(FieldManagerTest, DefaultsFillNonBlobColumns) {
  TQVNBaseFieldManager manager(nullptr);
  TQVNVariant text, number, five;
  text.SetAsAnsiString("abc");
  number.SetAsInteger(7);
  five.SetAsInteger(5);
  const TQVNFieldDef& name = *AddField(manager, aftString, 10);
  const_cast<TQVNFieldDef&>(name).SetDefaultValue(text);
  const TQVNFieldDef& count = *AddField(manager, aftInteger);
  const_cast<TQVNFieldDef&>(count).SetDefaultValue(number);
  // The double column must receive 5.0, the integer default converted to the column type, not the
  // integer's raw bytes.
  const TQVNFieldDef& price = *AddField(manager, aftDouble);  // a default held as an integer
  const_cast<TQVNFieldDef&>(price).SetDefaultValue(five);
  AddField(manager, aftMemo)->SetDefaultValue(text);  // BLOB columns get no default
  AddField(manager, aftSmallint);                     // no default at all
  Prepare(manager);

  std::vector<uint8_t> r = NewRecord(manager);
  // Columns 0 to 2 get their defaults and lose their null flags. The memo column (index 3) and the
  // column without a default (index 4) must stay NULL.
  manager.ApplyDefaultValuesToRecordBuffer(nullptr, r);
  EXPECT_FALSE(IsFieldNull(r.data(), 0));
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[static_cast<size_t>(name.MemoryOffset())]), "abc");
  EXPECT_EQ(ReadInt(r, count), 7);
  double d = 0;
  std::memcpy(&d, &r[static_cast<size_t>(price.MemoryOffset())], 8);
  EXPECT_EQ(d, 5.0);
  EXPECT_TRUE(IsFieldNull(r.data(), 3));
  EXPECT_TRUE(IsFieldNull(r.data(), 4));
}

TEST(FieldManagerTest, ExpressionDefaultsAreEvaluatedForEachRecord) {
  TQVNBaseFieldManager manager(nullptr);
  TQVNVariant sum, plain, word;
  sum.SetAsAnsiString("1+1");
  plain.SetAsAnsiString("5");
  word.SetAsAnsiString("abc");
  TQVNFieldDef* computed = AddField(manager, aftInteger);
  computed->SetDefaultValue(sum);
  TQVNFieldDef* number = AddField(manager, aftInteger);
  number->SetDefaultValue(plain);
  TQVNFieldDef* text = AddField(manager, aftString, 10);
  text->SetDefaultValue(word);
  Prepare(manager);
  // "1+1" is kept as an expression and evaluated when applied, so the column receives 2, not the
  // text.
  EXPECT_NE(computed->DefaultValueExpr(), nullptr);
  EXPECT_EQ(number->DefaultValueExpr(), nullptr);  // its value reads back as its text
  EXPECT_EQ(text->DefaultValueExpr(), nullptr);    // a bare word names a column

  std::vector<uint8_t> r = NewRecord(manager);
  manager.ApplyDefaultValuesToRecordBuffer(nullptr, r);
  EXPECT_EQ(ReadInt(r, *computed), 2);
  EXPECT_EQ(ReadInt(r, *number), 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[static_cast<size_t>(text->MemoryOffset())]), "abc");

  // A copy of the column carries its own expression.
  TQVNFieldDef copy;
  // Assign must give the copy its own expression, so the copy still has a non-null
  // DefaultValueExpr.
  copy.Assign(*computed);
  EXPECT_NE(copy.DefaultValueExpr(), nullptr);
}

TEST(FieldManagerTest, ADefaultLongerThanItsColumnIsRefusedNotOverrun) {
  TQVNBaseFieldManager manager(nullptr);
  TQVNVariant text;
  text.SetAsAnsiString("much too long");
  // Thirteen characters do not fit a three-character column, so applying defaults must fail with
  // the size error rather than write past the column.
  AddField(manager, aftString, 3)->SetDefaultValue(text);
  AddField(manager, aftInteger);
  Prepare(manager);
  std::vector<uint8_t> r = NewRecord(manager);
  EXPECT_EQ(NativeErrorOf([&] { manager.ApplyDefaultValuesToRecordBuffer(nullptr, r); }),
            QVNErrValueBufferSizeExceeded);
}

struct TAutoincFixture {
  TQVNBaseFieldManager Manager{nullptr};
  TSession Session;
  TQVNFieldDef* Def = nullptr;

  // Column 0 is a five-character string and column 1, the one Def points to, is the auto-increment
  // column. The tests set Def's auto-increment settings before calling Ready.
  explicit TAutoincFixture(TQVNAdvancedFieldType Type = aftAutoInc) {
    AddField(Manager, aftString, 5);
    Def = AddField(Manager, Type);
  }
  void Ready() { Prepare(Manager); }
  // Inserts a record without (or with) a value and gives the column's value afterwards.
  int64_t Insert(std::optional<int64_t> Given = std::nullopt) {
    std::vector<uint8_t> r = NewRecord(Manager);
    if (Given) {
      // A given value is written and its null flag cleared, so the manager treats it as supplied
      // rather than generating one.
      WriteInt(r, *Def, *Given);
      SetFieldNull(r.data(), 1, false);
    }
    // Whether generated or given, the column must end up non-NULL; its value is read back as an
    // unsigned little-endian number.
    Manager.ApplyAutoincsToRecordBuffer(&Session, r);
    EXPECT_FALSE(IsFieldNull(r.data(), 1));
    return ReadInt(r, *Def);
  }
};

TEST(FieldManagerTest, AutoincStepsFromTheInitialValue) {
  TAutoincFixture f;
  f.Def->SetAutoincIncrement(5);
  f.Def->SetAutoincInitialValue(100);
  f.Ready();
  // From initial value 100 with step 5, the first insert yields 105 and the next 110. The session
  // then holds 110 under the column's object ID.
  EXPECT_EQ(f.Insert(), 105);
  EXPECT_EQ(f.Insert(), 110);
  EXPECT_EQ(f.Session.Values[f.Def->ObjectID()], 110);

  TAutoincFixture zeroStep;
  zeroStep.Def->SetAutoincIncrement(0);
  zeroStep.Def->SetAutoincMaxValue(0);  // no limit of its own
  zeroStep.Ready();
  // An increment of 0 still advances by one, starting at 1.
  EXPECT_EQ(zeroStep.Insert(), 1);
  EXPECT_EQ(zeroStep.Insert(), 2);
}

TEST(FieldManagerTest, AutoincStopsOrCyclesAtItsMaximum) {
  TAutoincFixture f;
  f.Def->SetAutoincMaxValue(3);
  f.Ready();
  // With maximum 3, the values 1, 2 and 3 are issued, and the fourth insert must throw.
  for (int64_t v : {1, 2, 3}) EXPECT_EQ(f.Insert(), v);
  try {
    f.Insert();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrAutoincMaxExceeded);
    EXPECT_EQ(e.Text(), "Autoinc max value exceeded for field 'F2'");
  }

  TAutoincFixture cycled;
  cycled.Def->SetAutoincMaxValue(3);
  cycled.Def->SetAutoincMinValue(10);
  cycled.Def->SetAutoincCycled(true);
  cycled.Ready();
  // The minimum lies above the maximum, so the restart has no valid value.
  for (int i = 0; i < 3; ++i) cycled.Insert();
  EXPECT_EQ(NativeErrorOf([&] { cycled.Insert(); }), QVNErrAutoincMaxExceeded);

  TAutoincFixture wraps;
  wraps.Def->SetAutoincMaxValue(12);
  wraps.Def->SetAutoincMinValue(10);
  wraps.Def->SetAutoincInitialValue(10);
  wraps.Def->SetAutoincCycled(true);
  wraps.Ready();
  // Initial value 10 and maximum 12 give 11 and 12. The cycled column then restarts at its
  // minimum, 10.
  EXPECT_EQ(wraps.Insert(), 11);
  EXPECT_EQ(wraps.Insert(), 12);
  EXPECT_EQ(wraps.Insert(), 10);
}

TEST(FieldManagerTest, AutoincStaysInsideItsColumnType) {
  TAutoincFixture byteColumn(aftAutoIncByte);
  byteColumn.Def->SetAutoincInitialValue(253);
  byteColumn.Ready();
  // A byte column reaches 254 and then 255. The next insert fails instead of wrapping to 0.
  EXPECT_EQ(byteColumn.Insert(), 254);
  EXPECT_EQ(byteColumn.Insert(), 255);
  EXPECT_EQ(NativeErrorOf([&] { byteColumn.Insert(); }), QVNErrAutoincMaxExceeded);  // never 0 again

  TAutoincFixture cycledByte(aftAutoIncByte);
  cycledByte.Def->SetAutoincInitialValue(254);
  cycledByte.Def->SetAutoincMinValue(1);
  cycledByte.Def->SetAutoincCycled(true);
  cycledByte.Ready();
  // Cycled with minimum 1, the byte column goes from 255 back to 1.
  EXPECT_EQ(cycledByte.Insert(), 255);
  EXPECT_EQ(cycledByte.Insert(), 1);

  TAutoincFixture largeint(aftAutoIncLargeint);
  largeint.Def->SetAutoincInitialValue(INT64_MAX - 1);
  largeint.Ready();
  // INT64_MAX - 1 steps to INT64_MAX, and the next insert must fail.
  EXPECT_EQ(largeint.Insert(), INT64_MAX);
  EXPECT_EQ(NativeErrorOf([&] { largeint.Insert(); }), QVNErrAutoincMaxExceeded);  // no 64-bit wrap either
}

TEST(FieldManagerTest, GivenValuesRaiseTheCounterOnly) {
  TAutoincFixture f;
  f.Def->SetAutoincInitialValue(5);
  f.Ready();
  // A given 100 is kept as is and raises the counter, which is indexed by column number, to 100. A
  // later given 50 is below it and leaves it at 100, so the next generated value is 101.
  EXPECT_EQ(f.Insert(100), 100);
  EXPECT_EQ(f.Manager.LastAutoIncValues()[1], 100);
  EXPECT_EQ(f.Insert(50), 50);
  EXPECT_EQ(f.Manager.LastAutoIncValues()[1], 100);
  EXPECT_EQ(f.Insert(), 101);

  TAutoincFixture shortint(aftAutoIncShortint);
  shortint.Ready();
  // A shortint column reads the given byte as signed -5. That is below the counter 0, so the
  // counter stays 0 and the next generated value is 1.
  shortint.Insert(-5);  // the same -5, not 251
  EXPECT_EQ(shortint.Manager.LastAutoIncValues()[1], 0);
  EXPECT_EQ(shortint.Insert(), 1);

  TAutoincFixture word(aftAutoIncWord);
  word.Ready();
  word.Insert(65000);  // unsigned columns read as they stand
  // A word column reads 65000 as unsigned, which is above the counter, so it raises the counter.
  EXPECT_EQ(word.Manager.LastAutoIncValues()[1], 65000);
}

TEST(FieldManagerTest, LastAutoincComesFromTheSessionFirst) {
  TAutoincFixture f;
  f.Def->SetAutoincInitialValue(40);
  f.Ready();
  TSession other;
  // The other session has no value and is not multi-user, so the call falls back to the table's
  // counter, here the initial 40.
  EXPECT_EQ(f.Manager.GetLastAutoinc(&other, 1), 40);  // the table's counter
  EXPECT_EQ(f.Manager.GetLastAutoinc(&other, 0), 0);   // not an auto-increment column
  f.Insert();
  // The inserting session recorded 41, and its value comes back.
  EXPECT_EQ(f.Manager.GetLastAutoinc(&f.Session, 1), 41);
  other.MultiUser = true;
  try {
    // A multi-user session without a value must throw instead of falling back to the table.
    f.Manager.GetLastAutoinc(&other, 1);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrSequenceLastValueMissing);
    EXPECT_EQ(e.Text(), "No SequenceLastValue in session for sequence 'F2'. Call GetNextVal first");
  }
  // Column numbers run from 0 to 1, so 2 and -1 are both refused.
  EXPECT_EQ(NativeErrorOf([&] { f.Manager.GetNextAutoincValue(2); }), QVNErrFieldNoOutOfRange);
  EXPECT_EQ(NativeErrorOf([&] { f.Manager.GetNextAutoincValue(-1); }), QVNErrFieldNoOutOfRange);
}

TEST(FieldManagerTest, MostUpdatedBlockRoundTripsAndIsChecked) {
  TAutoincFixture f;
  f.Def->SetAutoincInitialValue(7);
  f.Ready();
  f.Insert();
  // The block is written at offset 4 to check that SaveMostUpdated starts at the offset and
  // advances it. Initial value 7 plus one insert leaves the counter at 8.
  std::vector<uint8_t> buf(4 + f.Manager.MostUpdatedSize());
  int32_t offset = 4;
  f.Manager.SaveMostUpdated(buf, offset);
  // The block is a four-byte counter count followed by one eight-byte value per column, so two
  // columns advance the offset by 4 + 16. buf[4] is the count 2, and buf[16] is the low byte of
  // the second counter, 8.
  EXPECT_EQ(offset, 4 + 4 + 16);
  EXPECT_EQ(buf[4], 2);
  EXPECT_EQ(buf[4 + 4 + 8], 8);

  TAutoincFixture g;
  g.Ready();
  offset = 4;
  g.Manager.LoadMostUpdated(buf, offset);
  EXPECT_EQ(offset, 24);
  // Loading restores both counters, so the next insert in g yields 9.
  EXPECT_EQ(g.Manager.LastAutoIncValues(), (std::vector<int64_t>{0, 8}));
  EXPECT_EQ(g.Insert(), 9);

  std::vector<uint8_t> damaged = buf;
  // The count claims 200 counters, more than the bytes that follow.
  damaged[4] = 200;  // more values than the block holds
  offset = 4;
  EXPECT_NE(NativeErrorOf([&] { g.Manager.LoadMostUpdated(damaged, offset); }), 0);
  // Ten bytes cannot hold the 20-byte block, so saving must fail rather than overrun.
  std::vector<uint8_t> small(10);
  offset = 0;
  EXPECT_NE(NativeErrorOf([&] { f.Manager.SaveMostUpdated(small, offset); }), 0);

  // A block of fewer counters than columns leaves the others unknown.
  std::vector<uint8_t> one = {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  offset = 0;
  g.Manager.LoadMostUpdated(one, offset);
  EXPECT_EQ(NativeErrorOf([&] { g.Manager.GetNextAutoincValue(1); }), QVNErrFieldDefMissing);
}

TEST(FieldManagerTest, BlobColumnsNeedABlockSize) {
  TQVNBaseFieldManager manager(nullptr);
  AddField(manager, aftInteger);
  // A manager with only an integer column reports no BLOB columns and does no block-size check.
  EXPECT_FALSE(manager.BlobFieldsPresent());
  AddField(manager, aftBlob)->SetBLOBBlockSize(0);
  try {
    // A BLOB column with block size 0 makes the query throw, naming the column.
    manager.BlobFieldsPresent();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrBlobBlockSizeZero);
    EXPECT_EQ(e.Text(), "BLOB block size should be > 0 for field F2");
  }
  manager.FieldDefs().GetFieldDef(1)->SetBLOBBlockSize(4096);
  EXPECT_TRUE(manager.BlobFieldsPresent());
}

}  // namespace
}  // namespace qvn
