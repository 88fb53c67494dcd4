// Column values in the dataset framework's field-data form, record buffers an
// owner allocates through the cursor, and positions kept on the heap.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/base/memory_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/session/cursor.h"
#include "engine/session/cursor_errors.h"
#include "engine/session/local_session.h"
#include "engine/types/variant.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::ExpectCode;

// Each fixture gets a fresh table name, FD1, FD2 and so on, so no two fixtures create a table of
// the same name.
std::string NewTableName() {
  static std::atomic<int> counter{0};
  return "FD" + std::to_string(++counter);
}

// One column: its declared type and size, a value in the framework's form,
// how many bytes of that form the field reads, and the value the engine then
// holds, as text.
struct TCase {
  const char* Name;
  TQVNAdvancedFieldType Type;
  int32_t Size;
  // Bytes handed to SetFieldData and expected back from GetFieldData; their length is how many
  // bytes the field reads.
  std::vector<uint8_t> Native;
  // Empty means the engine's value is not checked.
  std::string EngineText;
};

// Raw bytes of Value in the machine's byte order.
template <class T>
std::vector<uint8_t> Bytes(T Value) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &Value, sizeof(T));
  return out;
}

// Text followed by a zero terminator.
std::vector<uint8_t> Text(const std::string& Value) {
  std::vector<uint8_t> out(Value.begin(), Value.end());
  out.push_back(0);
  return out;
}

// UTF-16 text plus a two-byte zero terminator.
std::vector<uint8_t> WideText(const std::u16string& Value) {
  std::vector<uint8_t> out((Value.size() + 1) * 2, 0);
  std::memcpy(out.data(), Value.data(), Value.size() * 2);
  return out;
}

// A 2-byte length followed by the bytes, with no terminator.
std::vector<uint8_t> VarBytes(const std::string& Value) {
  std::vector<uint8_t> out = Bytes(static_cast<uint16_t>(Value.size()));
  out.insert(out.end(), Value.begin(), Value.end());
  return out;
}

// 2022-11-20 is 44885 days after 1899-12-30 and day 738479 of the engine; 06:00
// is a quarter of a day, 21 600 000 ms.
const std::vector<TCase>& Cases() {
  // Order matters: tests reach columns by index, with NAME at 16, FIXED at 17 and WIDE at 18, and
  // the NOTES blob right after the last case. Some native forms differ from the column type: BYTE
  // is passed as 2 bytes, CARDINAL as 8 and SINGLE as a double.
  static const std::vector<TCase> cases = {
      {"SHORTINT", aftShortint, 0, Bytes<int16_t>(-5), "-5"},
      {"BYTE", aftByte, 0, Bytes<uint16_t>(200), "200"},
      {"SMALLINT", aftSmallint, 0, Bytes<int16_t>(-30000), "-30000"},
      {"WORD", aftWord, 0, Bytes<uint16_t>(65000), "65000"},
      {"INT", aftInteger, 0, Bytes<int32_t>(-123456), "-123456"},
      {"CARDINAL", aftCardinal, 0, Bytes<int64_t>(4000000000), "4000000000"},
      {"BIG", aftLargeint, 0, Bytes<int64_t>(-9000000000), "-9000000000"},
      {"AUTOSMALL", aftAutoIncSmallint, 0, Bytes<int32_t>(1234), "1234"},
      {"SINGLE", aftSingle, 0, Bytes<double>(1.5), "1.5"},
      {"DBL", aftDouble, 0, Bytes<double>(-2.25), "-2.25"},
      {"EXT", aftExtended, 0, Bytes<double>(3.125), "3.125"},
      {"MONEY", aftCurrency, 0, Bytes<double>(12.5), "12.5"},
      {"FLAG", aftBoolean, 0, Bytes<uint16_t>(0xFFFF), "True"},
      {"DAY", aftDate, 0, Bytes<double>(44885.0), "738479"},
      {"HOUR", aftTime, 0, Bytes<double>(0.25), "21600000"},
      {"STAMP", aftDateTime, 0, Bytes<double>(44885.25), "738479 21600000"},
      {"NAME", aftString, 10, Text("pupil"), "pupil"},
      {"FIXED", aftChar, 4, Text("abcd"), "abcd"},
      {"WIDE", aftWideString, 6, WideText(u"\u0161ar"),
       "\xC5\xA1"
       "ar"},
      {"RAW", aftBytes, 3, {1, 2, 3}, ""},
      {"VRAW", aftVarBytes, 3, VarBytes("xyz"), ""},
  };
  return cases;
}

class CursorFieldDataTest : public ::testing::Test {
 protected:
  // Columns are created in Cases() order, so field numbers match case indexes, and the blob comes
  // last. FBuffer is allocated by the cursor and initialised as a new record, apart from the
  // cursor's current buffer.
  void SetUp() override {
    TQVNFieldDefs fields;
    for (const TCase& c : Cases()) {
      TQVNFieldDef* def = fields.AddCreated();
      def->SetName(c.Name);
      def->SetFieldDefDataType(c.Type, c.Size);
    }
    TQVNFieldDef* blob = fields.AddCreated();
    blob->SetName("NOTES");
    blob->SetFieldDefDataType(aftMemo, 0);
    FCursor.FTableName = NewTableName();
    FCursor.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
    FCursor.OpenTable();
    FBuffer = FCursor.AllocateRecordBuffer();
    FCursor.InternalInitRecord(FBuffer, true);
  }
  void TearDown() override { FCursor.FreeRecordBuffer(FBuffer); }

  // GetFieldValue reads the current buffer, so FBuffer is swapped in and the previous pointer
  // restored before anything can return.
  std::string EngineText(int32_t FieldNo) {
    uint8_t* current = FCursor.FCurrentRecordBuffer;
    FCursor.FCurrentRecordBuffer = FBuffer;
    TQVNVariant v;
    FCursor.GetFieldValue(v, FieldNo, false);
    FCursor.FCurrentRecordBuffer = current;
    if (v.IsNull()) return "<null>";
    const TQVNFieldDef& def = *FCursor.FFieldDefs.GetFieldDef(FieldNo);
    const uint8_t* data = FBuffer + def.MemoryOffset();
    // Byte fields give empty text. Logical, date, time and datetime values are read straight from
    // the stored bytes, so the test sees the engine's stored form.
    switch (v.DataType()) {
      case bftBytes:
      case bftVarBytes:
        return "";
      case bftLogical:
        // A stored value other than 0xFFFF is shown as its number, so a failure tells what was
        // written.
        return GetLE<uint16_t>(data) == 0xFFFF ? "True"
                                               : "stored as " + std::to_string(GetLE<uint16_t>(data));
      case bftDate:
      case bftTime:
        return std::to_string(GetLE<int32_t>(data));
      case bftDateTime: {
        const TQVNDateTime value = ReadQVNDateTime(data);
        return std::to_string(value.Date) + " " + std::to_string(value.Time);
      }
      default:
        break;
    }
    if (IsIntegerBaseType(v.DataType())) return std::to_string(v.AsInt64());
    if (IsNumericBaseType(v.DataType())) {
      char text[32];
      // %g drops trailing zeros, giving "1.5" and "-2.25" as the cases expect.
      std::snprintf(text, sizeof text, "%g", v.AsDouble());
      return text;
    }
    return v.AsAnsiString();
  }

  // Connected before the cursor is made for it.
  static TQVNLocalSession& Connected(TQVNLocalSession& Session) {
    Session.SetConnected(true);
    return Session;
  }
  TQVNLocalSession FSession{"MEMORY", ""};
  TQVNLocalCursor FCursor{Connected(FSession)};
  uint8_t* FBuffer = nullptr;
};

TEST_F(CursorFieldDataTest, ValuesGoBothWaysInTheFrameworksForm) {
  for (size_t i = 0; i < Cases().size(); ++i) {
    const TCase& c = Cases()[i];
    SCOPED_TRACE(c.Name);
    const auto no = static_cast<int32_t>(i);
    // A null destination only asks whether the field holds a value.
    EXPECT_FALSE(FCursor.GetFieldData(no, nullptr, FBuffer)) << "a new record holds NULL";
    FCursor.SetFieldData(no, c.Native.data(), FBuffer);
    if (!c.EngineText.empty()) {
      EXPECT_EQ(EngineText(no), c.EngineText);
    }
    // The extra bytes are preset to 0xAB so that any write beyond the native size shows up.
    std::vector<uint8_t> back(c.Native.size() + 8, 0xAB);
    ASSERT_TRUE(FCursor.GetFieldData(no, back.data(), FBuffer));
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + static_cast<ptrdiff_t>(c.Native.size())),
              c.Native);
    EXPECT_EQ(back[c.Native.size()], 0xAB) << "nothing is written past the field's data size";
  }
}

TEST_F(CursorFieldDataTest, EmptyTextsAndNoValueStoreNull) {
  // Indexes into Cases(), checked by name below so that reordered cases fail here.
  const int32_t name = 16, wide = 18, number = 4;
  ASSERT_STREQ(Cases()[name].Name, "NAME");
  ASSERT_STREQ(Cases()[wide].Name, "WIDE");
  FCursor.SetFieldData(name, Text("x").data(), FBuffer);
  // Storing an empty text after a value turns the column back to NULL.
  FCursor.SetFieldData(name, Text("").data(), FBuffer);
  EXPECT_FALSE(FCursor.GetFieldData(name, nullptr, FBuffer));
  FCursor.SetFieldData(wide, WideText(u"").data(), FBuffer);
  EXPECT_FALSE(FCursor.GetFieldData(wide, nullptr, FBuffer));
  FCursor.SetFieldData(number, Bytes<int32_t>(7).data(), FBuffer);
  EXPECT_TRUE(FCursor.GetFieldData(number, nullptr, FBuffer));
  // A null data pointer stores NULL.
  FCursor.SetFieldData(number, nullptr, FBuffer);
  EXPECT_FALSE(FCursor.GetFieldData(number, nullptr, FBuffer));
  EXPECT_EQ(EngineText(number), "<null>");
}

TEST_F(CursorFieldDataTest, ATextLongerThanTheColumnKeepsWhatFits) {
  const int32_t fixed = 17;
  ASSERT_STREQ(Cases()[fixed].Name, "FIXED");
  // Eight characters go into a 4-character column: only the first four come back, followed by a
  // terminator.
  FCursor.SetFieldData(fixed, Text("abcdefgh").data(), FBuffer);
  std::vector<uint8_t> back(16, 0xAB);
  ASSERT_TRUE(FCursor.GetFieldData(fixed, back.data(), FBuffer));
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data()), "abcd");
}

TEST_F(CursorFieldDataTest, ABlobColumnOnlyAnswersWhetherItHoldsAValue) {
  const auto blob = static_cast<int32_t>(Cases().size());
  // The blob sits right after the cases; its null flag is cleared directly because no data goes
  // through SetFieldData for it.
  SetFieldNull(FBuffer, blob, false);
  uint8_t untouched[4] = {9, 9, 9, 9};
  // Reports a value but leaves the passed buffer untouched.
  EXPECT_TRUE(FCursor.GetFieldData(blob, untouched, FBuffer));
  EXPECT_EQ(untouched[0], 9);
  FCursor.SetFieldData(blob, nullptr, FBuffer);
  EXPECT_FALSE(FCursor.GetFieldData(blob, nullptr, FBuffer));
}

TEST_F(CursorFieldDataTest, VisibleNumbersFollowTheProjection) {
  // After the projection only BIG and INT are visible, in that order, so field 1 is INT and field
  // 2 is out of range.
  FCursor.ApplyProjection({"BIG", "INT"}, {"", ""});
  FCursor.SetFieldData(1, Bytes<int32_t>(42).data(), FBuffer);
  int32_t value = 0;
  ASSERT_TRUE(FCursor.GetFieldData(1, &value, FBuffer));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(FCursor.GetFieldData(0, nullptr, FBuffer));
  // Each error names the offending number and the visible field count.
  ExpectCode([&] { FCursor.GetFieldData(2, &value, FBuffer); }, QVNErrGetFieldDataNo,
             "Invalid field number - FieldNo = 2, FieldCount = 2");
  ExpectCode([&] { FCursor.SetFieldData(-1, &value, FBuffer); }, QVNErrSetFieldDataNo,
             "Invalid field number - FieldNo = -1, FieldCount = 2");
}

TEST_F(CursorFieldDataTest, BuffersAndHeapPositions) {
  // Both buffers come from the memory manager at exactly the cursor's record size and key size.
  EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(FBuffer), FCursor.FRecordBufferSize);
  uint8_t* key = FCursor.AllocateKeyRecordBuffer();
  EXPECT_EQ(QVNMemoryManager().GetMemoryBufferSize(key), FCursor.FKeyBufferSize);
  std::memset(key, 0x5A, static_cast<size_t>(FCursor.FKeyBufferSize));
  // After init, the leading null-flag bytes are all 0xFF and the rest are zero, whatever the
  // buffer held before.
  FCursor.InternalInitKeyBuffer(key);
  const int32_t flags = FCursor.FFieldDefs.NullFlagsSize();
  for (int32_t i = 0; i < FCursor.FKeyBufferSize; ++i)
    ASSERT_EQ(key[i], i < flags ? 0xFF : 0) << "byte " << i;
  // FreeRecordBuffer takes the pointer by reference and sets it to nullptr.
  FCursor.FreeRecordBuffer(key);
  EXPECT_EQ(key, nullptr);

  FCursor.InternalFirst();
  // The saved position lives on the heap, outlives the move to the last record, and is released
  // with FreePosition.
  TQVNCursorPosition* saved = FCursor.SaveHeapPosition();
  FCursor.InternalLast();
  FCursor.RestorePosition(saved);
  EXPECT_TRUE(FCursor.FFirstPosition);
  EXPECT_FALSE(FCursor.FLastPosition);
  TQVNCursor::FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  // Freeing the pointer again once it is nullptr must do nothing.
  TQVNCursor::FreePosition(saved);
}

}  // namespace
}  // namespace qvn
