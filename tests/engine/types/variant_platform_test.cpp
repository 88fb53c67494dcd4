/*
 * Checks conversion between engine values and the platform variant in both directions.
 * GetAsVariant maps each engine type to a platform kind and value, and refuses a type it cannot
 * map. SetAsVariant writes a platform variant into an engine value; when the value already has a
 * declared type, the variant is converted into it, and otherwise the value takes a type from the
 * variant's kind. Errors are checked by code and message through NativeErrorOf.
 */
#include "engine/types/variant_platform.h"

#include <gtest/gtest.h>

#include "engine/types/types_errors.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "tests/engine/types/variant_test_helpers.h"

namespace qvn {
namespace {

using namespace test;
using platform::TVariant;

// Types map by range: Word fits a platform integer, but Cardinal 4000000000 does not, so it
// becomes Int64. Currency and Double both become double, and Date and Time both become the
// platform date.
TEST(PlatformVariant, EngineToPlatformKinds) {
  struct Case {
    TQVNVariant Value;
    platform::TVarType Kind;
  };
  TQVNVariant cardinal, word, money, logical, time, bytes;
  cardinal.SetAsCardinal(4000000000U);
  word.SetAsWord(7);
  money.SetAsCurrency(2.5);
  logical.SetAsBoolean(true);
  time.SetAsQVNTime(EncodeQVNTime(6, 0, 0, 0));
  // The size 3 covers "ab" and a terminating zero; the platform bytes checked below hold only the
  // two letters.
  bytes.SetData("ab", 3, bftBytes, true);
  const Case cases[] = {
      {TQVNVariant(bftSignedInt32), platform::varNull},
      {Text("x"), platform::varString},
      {Wide(u"č"), platform::varString},
      {Int(5), platform::varInteger},
      {word, platform::varInteger},
      {cardinal, platform::varInt64},
      {Dbl(1.5), platform::varDouble},
      {money, platform::varDouble},
      {DateOf(2024, 3, 5), platform::varDate},
      {time, platform::varDate},
      {logical, platform::varBoolean},
      {bytes, platform::varBytes},
  };
  for (const Case& c : cases) EXPECT_EQ(GetAsVariant(c.Value).VarType(), c.Kind) << int(c.Value.DataType());
  EXPECT_EQ(GetAsVariant(cardinal).AsInt64(), 4000000000LL);
  EXPECT_EQ(GetAsVariant(Wide(u"č")).AsString(), "č");
  EXPECT_DOUBLE_EQ(GetAsVariant(DateOf(2024, 3, 5)).AsDateTime(), platform::EncodeDate(2024, 3, 5));
  // A time alone becomes a fraction of a day: 6:00 is 6/24 = 0.25.
  EXPECT_DOUBLE_EQ(GetAsVariant(time).AsDateTime(), 0.25);
  EXPECT_EQ(GetAsVariant(bytes).AsBytes(), (std::vector<uint8_t>{'a', 'b'}));

  TQVNVariant unknown;
  // A value of type bftUnknown that holds data, rather than a NULL, is what reaches the
  // unsupported-type error.
  unknown.SetData("\0\0\0\0", 4, bftUnknown, true);
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { GetAsVariant(unknown); }, &message), QVNErrUnsupportedValueForPlatform);
  EXPECT_EQ(message, "Unsupported Variant Type Unknown");
}

TEST(PlatformVariant, PlatformToEngineKeepsTheDeclaredType) {
  platform::TFormatSettingsScope settings;
  TQVNVariant v;
  // v starts untyped, so the first platform integer gives it SignedInt32, and later writes keep
  // that type.
  SetAsVariant(v, TVariant(int32_t(5)));
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  SetAsVariant(v, TVariant("12"));  // converted into the declared type
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  EXPECT_EQ(v.AsInteger(), 12);
  // A platform NULL makes the value NULL but leaves its type.
  SetAsVariant(v, TVariant::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftSignedInt32);

  TQVNVariant date(bftDate);
  SetAsVariant(date, TVariant("05.03.2024"));
  EXPECT_EQ(date.AsQVNDate(), EncodeQVNDate(2024, 3, 5));
  TQVNVariant when;
  // 0.75 of a day is 18:00, which the engine holds as separate date and time parts.
  SetAsVariant(when, TVariant::FromDateTime(platform::EncodeDate(2024, 3, 5) + 0.75));
  EXPECT_EQ(when.AsQVNDateTime(), (TQVNDateTime{EncodeQVNDate(2024, 3, 5), EncodeQVNTime(18, 0, 0, 0)}));
  TQVNVariant money;
  // The raw currency 25000 reads back as 2.5, a scale of 10000.
  SetAsVariant(money, TVariant::FromCurrency(25000));
  EXPECT_EQ(money.DataType(), bftCurrency);
  EXPECT_DOUBLE_EQ(money.AsCurrency(), 2.5);
  TQVNVariant flag;
  SetAsVariant(flag, TVariant(true));
  EXPECT_EQ(flag.DataType(), bftLogical);
  TQVNVariant blob;
  SetAsVariant(blob, TVariant::FromBytes(std::string_view("raw")));
  EXPECT_EQ(blob.DataType(), bftBlob);
  EXPECT_EQ(blob.AsAnsiString(), "raw");
  TQVNVariant text;
  // As with the engine setters, an empty text becomes NULL.
  SetAsVariant(text, TVariant(""));
  EXPECT_TRUE(text.IsNull());

  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { SetAsVariant(v, TVariant(std::vector<TVariant>{TVariant(1)})); }, &message),
            QVNErrUnsupportedPlatformVariant);
  EXPECT_EQ(message, "Unsupported Variant Type 10");
}

}  // namespace
}  // namespace qvn
