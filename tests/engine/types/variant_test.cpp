/*
 * Checks TQVNVariant on its own. It covers empty texts as NULL, setters and type changes that
 * convert into the declared type, and linked versus owned buffers with their memory-manager
 * accounting. It also covers NULL and Clear, copying out to a buffer, platform date forms,
 * narrowing wide texts, and the stream form. The stream tests go through TMemoryStream, which
 * raises with the code the reader passes, so each damaged form is checked by the item that failed
 * to read.
 */
#include "engine/types/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/memory_manager.h"
#include "engine/types/types_errors.h"
#include "tests/engine/types/variant_test_helpers.h"

namespace qvn {
namespace {

using namespace test;

TEST(Variant, EmptyTextIsNull) {
  TQVNVariant v;
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftVarchar);
  // A NULL text still reads as an empty string, but reading it as a number raises
  // QVNErrValueIsNull.
  EXPECT_EQ(v.AsAnsiString(), "");
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { v.AsInteger(); }, &message), QVNErrValueIsNull);
  EXPECT_EQ(message, "Value is Null");
  v.SetAsWideString(u"");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsWideString(), u"");

  // A typed value set to an empty text keeps its type and is NULL.
  TQVNVariant number = Int(5);
  number.SetAsAnsiString("");
  EXPECT_TRUE(number.IsNull());
  EXPECT_EQ(number.DataType(), bftSignedInt32);
  // StrLen counts the characters of a text and returns -1 for a non-text value or a NULL text.
  EXPECT_EQ(Text("x").StrLen(), 1);
  EXPECT_EQ(Wide(u"xy").StrLen(), 2);
  EXPECT_EQ(Int(1).StrLen(), -1);
  EXPECT_EQ(TQVNVariant(bftVarchar).StrLen(), -1);
}

TEST(Variant, SettersKeepTheDeclaredType) {
  TQVNVariant v;
  v.SetAsInteger(5);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  // The declared SignedInt32 stays and "42" is converted into it.
  v.SetAsAnsiString("42");
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 42);
  EXPECT_EQ(NativeErrorOf([&] { v.SetAsAnsiString("x"); }), QVNErrCastFailed);
  EXPECT_EQ(v.AsInteger(), 42) << "a failed conversion leaves the value";
  v.SetAsDouble(7.9);
  // The conversion from 7.9 truncates toward zero, giving 7.
  EXPECT_EQ(v.AsInteger(), 7);
  v.Clear();
  // Clear with no type resets the value to bftUnknown, so the next setter chooses the type again.
  EXPECT_EQ(v.DataType(), bftUnknown);
  v.SetAsWord(3);
  EXPECT_EQ(v.DataType(), bftUnsignedInt16);
}

TEST(Variant, DataTypeSetterFallsBackToNull) {
  TQVNVariant v = Text("abc");
  // "abc" does not convert to an integer, so the value becomes a NULL of the new type instead of
  // failing; "12" converts.
  v.SetDataType(bftSignedInt32);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  TQVNVariant w = Text("12");
  w.SetDataType(bftSignedInt32);
  EXPECT_EQ(w.AsInteger(), 12);
  TQVNVariant n(bftVarchar);
  n.SetDataType(bftDate);
  EXPECT_EQ(n.DataType(), bftDate);
  EXPECT_TRUE(n.IsNull());
}

TEST(Variant, LinkedAndOwnedData) {
  int32_t buffer = 77;
  TQVNVariant linked;
  // The last argument false links the buffer: the value reads the caller's int directly, so a
  // change to buffer shows at once.
  linked.SetData(&buffer, 4, bftSignedInt32, false);
  EXPECT_TRUE(linked.IsDataLinked());
  EXPECT_EQ(linked.pData(), reinterpret_cast<uint8_t*>(&buffer));
  EXPECT_EQ(linked.AsInteger(), 77);
  buffer = 78;
  EXPECT_EQ(linked.AsInteger(), 78);

  TQVNVariant borrower;
  // Assign with false shares the source's buffer; with true it makes its own copy.
  borrower.Assign(linked, false);
  EXPECT_TRUE(borrower.IsDataLinked());
  EXPECT_EQ(borrower.pData(), linked.pData());
  TQVNVariant owner;
  owner.Assign(linked, true);
  EXPECT_FALSE(owner.IsDataLinked());
  EXPECT_NE(owner.pData(), linked.pData());

  // A setter never writes into a borrowed buffer.
  linked.SetAsInteger(5);
  EXPECT_FALSE(linked.IsDataLinked());
  EXPECT_EQ(buffer, 78);
  EXPECT_EQ(linked.AsInteger(), 5);

  // Copies own their data.
  TQVNVariant copy(borrower);
  EXPECT_FALSE(copy.IsDataLinked());
  buffer = 1;
  EXPECT_EQ(copy.AsInteger(), 78);

  std::vector<TQVNVariant> values = {Text("a long text beyond the inline part"), Int(1),
                                     TQVNVariant(bftDate)};
  // push_back and erase copy and move values whose data lies beyond the inline part, and the NULL
  // Date among them must stay NULL.
  values.push_back(values[0]);
  values.erase(values.begin());
  EXPECT_EQ(values[2].AsAnsiString(), "a long text beyond the inline part");
  EXPECT_TRUE(values[1].IsNull());

  TQVNVariant self = Text("a long text beyond the inline part");
  // Assigning a value to itself as a copy, and calling SetData with its own pData, must read the
  // old bytes before releasing them; the second call keeps the first 7 bytes.
  self.Assign(self, true);
  EXPECT_EQ(self.AsAnsiString(), "a long text beyond the inline part");
  self.SetData(self.pData(), 7, bftBytes, true);
  EXPECT_EQ(self.DataSize(), 7);
  EXPECT_EQ(std::memcmp(self.pData(), "a long ", 7), 0);
}

// Counts engine memory. A long text holds exactly one block, whose size equals DataSize. A move
// takes the block with it, a shorter text reuses it, a copy adds its own block, and Clear releases
// one.
TEST(Variant, DataBeyondTheInlinePartIsOneBlockOfTheMemoryManager) {
  TQVNMemoryManager& mm = QVNMemoryManager();
  const int64_t before = mm.TotalMemAllocated();
  {
    TQVNVariant v = Text("a long text beyond the inline part");
    const int64_t held = mm.TotalMemAllocated() - before;
    EXPECT_EQ(held, mm.GetMemoryBufferSize(v.pData()));
    EXPECT_EQ(held, v.DataSize());
    TQVNVariant moved(std::move(v));
    moved.SetAsAnsiString("a shorter text, same block");
    EXPECT_EQ(mm.TotalMemAllocated() - before, held);
    TQVNVariant copy(moved);
    EXPECT_EQ(mm.TotalMemAllocated() - before, held + copy.DataSize());
    moved.Clear(bftVarchar);
    EXPECT_EQ(mm.TotalMemAllocated() - before, copy.DataSize());
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);
}

TEST(Variant, NullFlagAndClear) {
  TQVNVariant v = Int(3);
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  // SetNull keeps the 4-byte buffer, while Clear frees it and sets the new type.
  EXPECT_EQ(v.DataSize(), 4);
  TQVNVariant copy;
  copy.Assign(v, true);
  EXPECT_TRUE(copy.IsNull());
  v.Clear(bftDate);
  EXPECT_EQ(v.DataSize(), 0);
  EXPECT_EQ(v.pData(), nullptr);
  EXPECT_EQ(v.DataType(), bftDate);
  // Casting a NULL changes only its type.
  v.Cast(bftVarchar);
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_TRUE(v.IsNull());
}

TEST(Variant, CopyDataToAddress) {
  uint8_t out[8] = {};
  // A NULL copies nothing and returns false.
  EXPECT_FALSE(TQVNVariant(bftSignedInt32).CopyDataToAddress(out, 8));
  EXPECT_TRUE(Int(9).CopyDataToAddress(out, 4));
  int32_t n;
  std::memcpy(&n, out, 4);
  EXPECT_EQ(n, 9);
  std::string message;
  // "abcd" needs 5 bytes with its terminating zero, one more than the 4 given.
  EXPECT_EQ(NativeErrorOf([&] { Text("abcd").CopyDataToAddress(out, 4); }, &message),
            QVNErrValueBufferSizeExceeded);
  EXPECT_EQ(message, "Buffer size exceeded");
  // A size of -1 skips the check, and the zero is copied too.
  EXPECT_TRUE(Text("abcd").CopyDataToAddress(out, -1));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abcd");
}

TEST(Variant, DatesThroughThePlatformForm) {
  TQVNVariant v;
  // The engine date is the platform day plus 693594, and the time is milliseconds since midnight:
  // 0.75 of a day is 18 × 3600 × 1000 = 64800000. The TDate -693593 below lands on engine day 1 by
  // the same offset.
  v.SetAsTDateTime(45524.75);  // 2024-08-20 18:00
  EXPECT_EQ(v.DataType(), bftDateTime);
  EXPECT_EQ(v.AsQVNDateTime(), (TQVNDateTime{693594 + 45524, 64800000}));
  EXPECT_DOUBLE_EQ(v.AsTDateTime(), 45524.75);
  EXPECT_DOUBLE_EQ(v.AsTDate(), 45524.0);
  EXPECT_DOUBLE_EQ(v.AsTTime(), 0.75);
  TQVNVariant t;
  t.SetAsTTime(0.25);
  EXPECT_EQ(t.DataType(), bftTime);
  EXPECT_DOUBLE_EQ(t.AsTDateTime(), 0.25);  // no date: the time alone
  TQVNVariant d;
  d.SetAsTDate(-693593.0);
  EXPECT_EQ(d.AsQVNDate(), 1);
}

TEST(Variant, ReducingWideTexts) {
  TQVNVariant v = Wide(u"Učenici 😀");
  // The smiley and the 'č' survive narrowing, so the narrow text holds them in full. A lone high
  // surrogate cannot be narrowed, so that value stays wide, and a non-text value is left alone.
  v.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsAnsiString(), "Učenici 😀");
  const char16_t lone[] = {u'a', 0xD800, 0};
  TQVNVariant w = Wide(lone);
  w.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(w.DataType(), bftWideVarchar);
  TQVNVariant n = Int(1);
  n.TryToReduceWideStringToAnsiString();
  EXPECT_EQ(n.DataType(), bftSignedInt32);
}

// A stream over a byte vector that fails like the engine streams: a read past
// the end raises with the code of the item.
struct TMemoryStream {
  std::vector<uint8_t> Bytes;
  size_t Position = 0;
  // The code argument is unused on writes; only reads report it.
  void WriteBytes(const void* Data, int64_t Count, int32_t) {
    const auto* p = static_cast<const uint8_t*>(Data);
    Bytes.insert(Bytes.end(), p, p + Count);
  }
  void ReadBytes(void* Data, int64_t Count, int32_t Code) {
    // A read that would pass the end raises with the caller's code before copying, leaving
    // Position unchanged.
    if (Position + static_cast<size_t>(Count) > Bytes.size())
      throw EQVNException(Code, "Cannot read from stream");
    std::memcpy(Data, Bytes.data() + Position, static_cast<size_t>(Count));
    Position += static_cast<size_t>(Count);
  }
};

TEST(VariantStream, RoundTripsAndForm) {
  TMemoryStream s;
  Int(0x01020304).SaveToStream(s);
  // The form is one type byte, one null-flag byte (0 for this non-NULL value), a 4-byte
  // little-endian size, and then the data, here also little-endian.
  const std::vector<uint8_t> form = {bftSignedInt32, 0, 4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(s.Bytes, form);
  // Four values of different kinds share one stream and must load back in the same order. Position
  // ending at the stream's size shows that each load read exactly its own bytes.
  TQVNVariant(bftDate).SaveToStream(s);
  Text("Učenik").SaveToStream(s);
  TQVNVariant none;
  none.SaveToStream(s);

  TQVNVariant a, b, c, d;
  a.LoadFromStream(s);
  b.LoadFromStream(s);
  c.LoadFromStream(s);
  d.LoadFromStream(s);
  EXPECT_EQ(a.AsInteger(), 0x01020304);
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.DataType(), bftDate);
  EXPECT_EQ(c.AsAnsiString(), "Učenik");
  EXPECT_TRUE(d.IsNull());
  EXPECT_EQ(s.Position, s.Bytes.size());
}

TEST(VariantStream, DamagedFormsAreRefused) {
  struct Case {
    std::vector<uint8_t> Bytes;
    int32_t Code;
  };
  // Each form is cut short or damaged at a different item, and the expected code names that item.
  // The size bytes 0xFF 0xFF 0xFF 0xFF read as -1, and 0x7FFFFFFF lies far beyond the bytes
  // present.
  const Case cases[] = {
      {{}, QVNErrReadValueType},
      {{bftSignedInt32}, QVNErrReadValueNullFlag},
      {{bftSignedInt32, 0, 4, 0}, QVNErrReadValueSize},
      {{bftSignedInt32, 0, 4, 0, 0, 0, 1, 2}, QVNErrReadValueData},
      {{bftSignedInt32, 0, 2, 0, 0, 0, 1, 2}, QVNErrReadValueData},            // wrong size for the type
      {{bftVarchar, 0, 2, 0, 0, 0, 'a', 'b'}, QVNErrReadValueData},            // no terminating zero
      {{bftWideVarchar, 0, 3, 0, 0, 0, 'a', 0, 0}, QVNErrReadValueData},       // odd size
      {{bftVarchar, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, QVNErrReadValueData},  // a size far beyond the stream
      {{bftVarchar, 0, 0xFF, 0xFF, 0xFF, 0xFF}, QVNErrReadValueData},          // a negative size
      {{bftBFile, 0, 1, 0, 0, 0, 0}, QVNErrReadValueData},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    s.Bytes = c.Bytes;
    TQVNVariant v = Int(1);
    EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(s); }), c.Code) << c.Bytes.size();
  }
}

}  // namespace
}  // namespace qvn
