/*
 * Checks TVariant. The tests cover the difference between empty and Null, and conversions between
 * text, numbers, booleans, currency, dates and bytes. They also cover which exception each failed
 * conversion raises, access to array elements, and equality that compares kinds as well as values.
 */
#include "platform/data/variant.h"

#include <gtest/gtest.h>

#include "platform/os/date_time.h"
#include "platform/os/locale.h"

namespace qvn::platform {
namespace {

TEST(VariantTest, NullAndEmptyCarryNothing) {
  EXPECT_TRUE(TVariant().IsEmpty());
  EXPECT_TRUE(TVariant().IsNull());
  EXPECT_TRUE(TVariant::Null().IsNull());
  EXPECT_FALSE(TVariant::Null().IsEmpty());
  // Null converts to an empty string but raises EVariantError when asked for a number. An empty
  // variant raises EConvertError from AsDouble instead.
  EXPECT_EQ(TVariant::Null().AsString(), "");
  try {
    TVariant::Null().AsInteger();
    FAIL();
  } catch (const EVariantError& error) {
    EXPECT_STREQ(error.what(), "Could not convert variant of type (Null) into type (Int64)");
  }
  EXPECT_THROW(TVariant().AsDouble(), EConvertError);
}

TEST(VariantTest, ConversionsBetweenKinds) {
  // The scope object lives for the whole test, because the date and decimal texts below depend on
  // format settings.
  TFormatSettingsScope settings;
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  // Surrounding spaces are accepted, and 2.5 rounds to 2, not 3.
  EXPECT_EQ(TVariant(" 2.5 ").AsInt64(), 2);  // rounds half to even
  EXPECT_DOUBLE_EQ(TVariant("1E3").AsDouble(), 1000.0);
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  EXPECT_EQ(TVariant(1e20).AsString(), "1E20");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  EXPECT_TRUE(TVariant(3).AsBoolean());
  // Currency is an integer scaled by 10000. So 125000 reads as 12.5, 1.23456 becomes 12346 after
  // rounding, and 5 becomes 50000.
  EXPECT_EQ(TVariant::FromCurrency(125000).AsString(), "12.5");
  EXPECT_EQ(TVariant(1.23456).AsCurrency(), 12346);
  EXPECT_EQ(TVariant("7.25").AsCurrency(), 72500);
  EXPECT_EQ(TVariant(int64_t{5}).AsCurrency(), 50000);
  EXPECT_EQ(TVariant::FromDateTime(EncodeDate(2022, 11, 20)).AsString(), "20.11.2022");
  EXPECT_DOUBLE_EQ(TVariant("20.11.2022").AsDateTime(), EncodeDate(2022, 11, 20));
  EXPECT_EQ(TVariant::FromBytes(std::string("\x01\x02", 2)).AsBytes(), (std::vector<uint8_t>{1, 2}));

  EXPECT_THROW(TVariant("abc").AsInteger(), EVariantError);
  EXPECT_THROW(TVariant("abc").AsBoolean(), EVariantError);
  EXPECT_THROW(TVariant("x").AsDateTime(), EConvertError);
  // 1<<40 fits Int64 but not Integer, so AsInteger raises EIntOverflow. 1e300 fits neither, and
  // AsInt64 raises EVariantError.
  EXPECT_THROW(TVariant(int64_t{1} << 40).AsInteger(), EIntOverflow);
  EXPECT_THROW(TVariant(1e300).AsInt64(), EVariantError);
  // An array has no string form.
  EXPECT_THROW(TVariant(std::vector<TVariant>{TVariant(1)}).AsString(), EVariantError);
}

TEST(VariantTest, ArraysAndEquality) {
  const TVariant keys(std::vector<TVariant>{TVariant(1), TVariant("a")});
  EXPECT_TRUE(keys.IsArray());
  // A list built from a vector reports its element count; indexing past the end raises
  // EVariantError.
  EXPECT_EQ(keys.ElementCount(), 2u);
  EXPECT_EQ(keys.Element(1), TVariant("a"));
  EXPECT_THROW(keys.Element(2), EVariantError);
  // A single value acts as a one-element list.
  EXPECT_EQ(TVariant(5).Element(0), TVariant(5));
  EXPECT_EQ(TVariant(5).ElementCount(), 1u);
  EXPECT_THROW(TVariant(5).Element(1), EVariantError);
  // Equality compares the kind as well as the value: Integer 1 differs from Double 1.0 and from
  // Int64 1, and empty differs from Null.
  EXPECT_FALSE(TVariant(1) == TVariant(1.0));
  EXPECT_FALSE(TVariant(1) == TVariant(int64_t{1}));
  EXPECT_EQ(TVariant::Null(), TVariant::Null());
  EXPECT_FALSE(TVariant() == TVariant::Null());
  // Other integer kinds take the narrowest of the two integer kinds.
  EXPECT_EQ(TVariant(uint16_t{7}).VarType(), varInteger);
  // 4000000000 is above the int32 maximum, so it is stored as varInt64 with its value intact.
  EXPECT_EQ(TVariant(uint32_t{4000000000u}).VarType(), varInt64);
  EXPECT_EQ(TVariant(uint32_t{4000000000u}).AsInt64(), 4000000000);
  EXPECT_EQ(TVariant(7LL).VarType(), varInt64);
  EXPECT_EQ(TVariant(true).VarType(), varBoolean);
}

}  // namespace
}  // namespace qvn::platform
