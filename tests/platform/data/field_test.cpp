/*
 * Exercises the field layer through an in-memory dataset. A fixture defines one field of each
 * kind, opens the set and appends a record, so every test writes straight into that record. Tests
 * set values through one typed accessor and read them back through others, checking conversion,
 * truncation, range checks, exact error texts and the OnValidate, OnChange, OnGetText and
 * OnSetText hooks. The last tests check that persistent fields must match their definitions when
 * the set opens, and that index and field definition lists find names regardless of case.
 */
#include "platform/data/field.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/data/blob_field.h"
#include "platform/data/boolean_field.h"
#include "platform/data/database_error.h"
#include "platform/data/numeric_field.h"
#include "platform/data/stream.h"
#include "platform/data/string_field.h"
#include "platform/os/date_time.h"
#include "platform/os/locale.h"
#include "tests/platform/data/vector_dataset.h"

namespace qvn::platform {
namespace {

using test::TVectorDataSet;

// One record with a field of every kind, in edit state.
class FieldTest : public ::testing::Test {
 protected:
  // The order of DefineField calls fixes each field's place: Str gets index 0, and Int, the sixth
  // definition, gets FieldNo 6, so FieldNo counts from one. Open builds the fields from these
  // definitions, and Append must come after it so the tests have a record to write into.
  void SetUp() override {
    data.SetName("Data");
    data.DefineField("Str", ftString, 6);
    data.DefineField("Fixed", ftFixedChar, 4);
    data.DefineField("Wide", ftWideString, 3);
    data.DefineField("Guid", ftGuid);
    data.DefineField("Small", ftSmallint);
    data.DefineField("Int", ftInteger);
    data.DefineField("Word", ftWord);
    data.DefineField("Auto", ftAutoInc);
    data.DefineField("Large", ftLargeint);
    data.DefineField("Float", ftFloat);
    data.DefineField("Money", ftCurrency);
    data.DefineField("Bcd", ftBCD);
    data.DefineField("Bool", ftBoolean);
    data.DefineField("Date", ftDate);
    data.DefineField("Time", ftTime);
    data.DefineField("Stamp", ftDateTime);
    data.DefineField("TS", ftTimeStamp);
    data.DefineField("Bytes", ftBytes, 4);
    data.DefineField("VarBytes", ftVarBytes, 4);
    data.DefineField("Blob", ftBlob);
    data.DefineField("Memo", ftMemo);
    data.DefineField("WideMemo", ftWideMemo);
    data.DefineField("Graphic", ftGraphic);
    data.Open();
    data.Append();
  }

  // Every name passed here must be one defined in SetUp, since the result of FieldByName is
  // dereferenced as it stands.
  TField& F(const char* name) { return *data.FieldByName(name); }

  // Declared before data, so it is constructed first and destroyed last, and the formats stay
  // fixed for the dataset's whole life.
  TFormatSettingsScope settings;  // "dd.MM.yyyy", "." decimals
  TVectorDataSet data;
};

// Traced sizes: Str of size 6 takes 7 bytes, Wide of size 3 takes 8, VarBytes of size 4 takes 6,
// and Bool takes 2. The final loop checks that every field of the freshly appended record starts
// null.
TEST_F(FieldTest, DefaultFieldsHaveTheClassesAndSizesOfTheirTypes) {
  EXPECT_EQ(data.FieldCount(), 23);
  EXPECT_NE(dynamic_cast<TStringField*>(&F("Fixed")), nullptr);
  EXPECT_TRUE(dynamic_cast<TStringField&>(F("Fixed")).FixedChar());
  EXPECT_EQ(F("Guid").Size(), 38);
  EXPECT_EQ(F("Str").DataSize(), 7);
  EXPECT_EQ(F("Wide").DataSize(), 8);
  EXPECT_EQ(F("Small").DataSize(), 2);
  EXPECT_EQ(F("Bool").DataSize(), 2);
  EXPECT_EQ(F("Money").DataType(), ftCurrency);
  EXPECT_EQ(F("TS").DataType(), ftTimeStamp);
  EXPECT_EQ(F("VarBytes").DataSize(), 6);
  EXPECT_TRUE(F("Memo").IsBlob());
  EXPECT_EQ(F("Int").FieldNo(), 6);
  EXPECT_EQ(F("Int").Alignment(), taRightJustify);
  EXPECT_EQ(F("Str").Index(), 0);
  for (int32_t i = 0; i < data.FieldCount(); ++i) EXPECT_TRUE(data.Fields()[i]->IsNull()) << i;
}

// Str holds 6 bytes, so longer text is cut to its first six.
TEST_F(FieldTest, StringFieldsCutAtTheirSizeWithoutSplittingCharacters) {
  F("Str").SetAsString("abcdefgh");
  EXPECT_EQ(F("Str").AsString(), "abcdef");
  F("Str").SetAsString("abcde\xC5\xBE");  // "ž" would need bytes 6 and 7
  EXPECT_EQ(F("Str").AsString(), "abcde");
  // Wide counts characters, not bytes: size 3 keeps three two-byte letters, which is six bytes.
  F("Wide").SetAsString("\xC5\xBE\xC4\x8D\xC4\x87\xC4\x91");  // four letters, three fit
  EXPECT_EQ(F("Wide").AsString(), "\xC5\xBE\xC4\x8D\xC4\x87");
  // Empty text is a value, not null; only Clear makes the field null and its Value a varNull
  // variant.
  F("Str").SetAsString("");
  EXPECT_FALSE(F("Str").IsNull());
  EXPECT_EQ(F("Str").Value(), TVariant(""));
  F("Str").Clear();
  EXPECT_TRUE(F("Str").IsNull());
  EXPECT_EQ(F("Str").Value().VarType(), varNull);
}

TEST_F(FieldTest, TextReadsAsNumbersAndBooleans) {
  F("Str").SetAsString("42");
  EXPECT_EQ(F("Str").AsInteger(), 42);
  EXPECT_EQ(F("Str").AsLargeInt(), 42);
  EXPECT_DOUBLE_EQ(F("Str").AsFloat(), 42.0);
  F("Str").SetAsString("yes");
  EXPECT_TRUE(F("Str").AsBoolean());
  F("Str").SetAsString("abc");
  // The try and FAIL pattern lets the test compare the exact message, which EXPECT_THROW cannot
  // do.
  try {
    F("Str").AsInteger();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "'abc' is not a valid integer value for field 'Str'");
  }
  EXPECT_THROW(F("Str").AsFloat(), EDatabaseError);
  EXPECT_THROW(F("Str").AsBoolean(), EDatabaseError);
  // The float is written as text with the "." separator set by the fixture's settings scope.
  F("Str").SetAsFloat(2.5);
  EXPECT_EQ(F("Str").AsString(), "2.5");
}

// Each case sits at a boundary or one step past it: Small spans -32768 to 32767, Word 0 to 65535
// and Int reaches 2147483647, while Auto accepts a negative and Large accepts INT64_MIN. Values
// that fit must come back both as the same number and as its decimal text.
TEST_F(FieldTest, IntegerKindsCheckTheirRanges) {
  struct Case {
    const char* field;
    int64_t value;
    bool fits;
  } cases[] = {
      {"Small", 32767, true},     {"Small", 32768, false}, {"Small", -32768, true},
      {"Word", 65535, true},      {"Word", -1, false},     {"Int", 2147483647, true},
      {"Int", 2147483648, false}, {"Auto", -5, true},      {"Large", INT64_MIN, true},
  };
  for (const Case& c : cases) {
    if (c.fits) {
      F(c.field).SetAsLargeInt(c.value);
      EXPECT_EQ(F(c.field).AsLargeInt(), c.value) << c.field;
      EXPECT_EQ(F(c.field).AsString(), std::to_string(c.value)) << c.field;
    } else {
      EXPECT_THROW(F(c.field).SetAsLargeInt(c.value), EDatabaseError) << c.field << " " << c.value;
    }
  }
  try {
    F("Small").SetAsInteger(40000);
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(),
                 "40000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
  }
  // The reference cast requires Small to be a TIntegerField. With MinValue 1 and MaxValue 10, 11
  // is refused, and SetAsString parses "7" into an integer Value but rejects the trailing
  // character in "7x".
  auto& small = dynamic_cast<TIntegerField&>(F("Small"));
  small.SetMinValue(1);
  small.SetMaxValue(10);
  EXPECT_THROW(small.SetAsInteger(11), EDatabaseError);
  small.SetAsString("7");
  EXPECT_EQ(small.Value(), TVariant(7));
  EXPECT_THROW(small.SetAsString("7x"), EDatabaseError);
  F("Int").SetAsFloat(2.5);  // rounds half to even
  EXPECT_EQ(F("Int").AsInteger(), 2);
  // 5000000000 is outside the 32-bit range, so AsInteger throws while Value still holds the full
  // 64-bit number.
  F("Large").SetAsLargeInt(5000000000);
  EXPECT_THROW(F("Large").AsInteger(), EDatabaseError);
  EXPECT_EQ(F("Large").Value(), TVariant(int64_t{5000000000}));
}

// Currency amounts are scaled by 10000: 1.25 reads as 12500, and 123450 reads back as 12.345.
// AsInteger cuts 1.25 down to 1, and "1,25" is refused because the decimal separator is ".".
TEST_F(FieldTest, FloatAndCurrencyFields) {
  F("Float").SetAsString("1.25");
  EXPECT_DOUBLE_EQ(F("Float").AsFloat(), 1.25);
  EXPECT_EQ(F("Float").AsString(), "1.25");
  EXPECT_EQ(F("Float").AsCurrency(), 12500);
  EXPECT_EQ(F("Float").AsInteger(), 1);
  EXPECT_THROW(F("Float").SetAsString("1,25"), EDatabaseError);
  F("Money").SetAsCurrency(123450);
  EXPECT_DOUBLE_EQ(F("Money").AsFloat(), 12.345);
  EXPECT_EQ(F("Money").Value(), TVariant::FromCurrency(123450));
  // DisplayText shows two decimals, so 12.345 appears as 12.35.
  EXPECT_EQ(F("Money").DisplayText(), "12.35");
  F("Bcd").SetValue(TVariant("3.5"));
  EXPECT_DOUBLE_EQ(F("Bcd").AsFloat(), 3.5);
  // The cast requires Money to be a TFloatField; with its range set to 0 through 100, 100.5 is
  // refused.
  auto& money = dynamic_cast<TFloatField&>(F("Money"));
  money.SetMinValue(0);
  money.SetMaxValue(100);
  EXPECT_THROW(money.SetAsFloat(100.5), EDatabaseError);
}

// Without display values the texts are True and False.
TEST_F(FieldTest, BooleanFieldUsesItsDisplayValues) {
  F("Bool").SetAsBoolean(true);
  EXPECT_EQ(F("Bool").AsString(), "True");
  EXPECT_EQ(F("Bool").Value(), TVariant(true));
  auto& flag = dynamic_cast<TBooleanField&>(F("Bool"));
  // The two texts are split at the semicolon into the true text and the false text. Input is
  // matched regardless of case and by prefix, so "ne" reads false and "D" reads true; a single
  // text with no semicolon is refused.
  flag.SetDisplayValues("Da;Ne");
  EXPECT_EQ(flag.AsString(), "Da");
  flag.SetAsString("ne");
  EXPECT_FALSE(flag.AsBoolean());
  flag.SetAsString("D");
  EXPECT_TRUE(flag.AsBoolean());
  try {
    flag.SetAsString("maybe");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "'maybe' is not a valid boolean value for field 'Bool'");
  }
  EXPECT_THROW(flag.SetDisplayValues("Yes"), EDatabaseError);
  EXPECT_THROW(F("Bool").AsDateTime(), EDatabaseError);  // no such view
}

// The Date field drops the time of day and the Time field drops the date. Time is compared within
// a tolerance because a time of day is a fraction of a day held in a double. Texts follow the
// fixture's "dd.MM.yyyy" format.
TEST_F(FieldTest, DateAndTimeFieldsKeepTheirPartAndUseRegionalTexts) {
  const double stamp = EncodeDate(2022, 11, 20) + EncodeTime(13, 45, 30, 0);
  F("Date").SetAsDateTime(stamp);
  EXPECT_DOUBLE_EQ(F("Date").AsDateTime(), EncodeDate(2022, 11, 20));
  EXPECT_EQ(F("Date").AsString(), "20.11.2022");
  F("Time").SetAsDateTime(stamp);
  EXPECT_NEAR(F("Time").AsDateTime(), EncodeTime(13, 45, 30, 0), 1e-9);
  EXPECT_EQ(F("Time").AsString(), "13:45:30");
  F("Stamp").SetAsDateTime(stamp);
  EXPECT_EQ(F("Stamp").AsString(), "20.11.2022 13:45:30");
  EXPECT_EQ(F("Stamp").Value(), TVariant::FromDateTime(stamp));

  F("Date").SetAsString("25.11.2022");
  EXPECT_DOUBLE_EQ(F("Date").AsDateTime(), EncodeDate(2022, 11, 25));
  F("TS").SetValue(TVariant("01.02.2023 08:00:00"));
  EXPECT_EQ(F("TS").AsString(), "01.02.2023 08:00:00");
  // An impossible day fails with EConvertError, not EDatabaseError.
  EXPECT_THROW(F("Date").SetAsString("31.02.2022"), EConvertError);
  // Unlike a string field, a date field given empty text becomes null.
  F("Date").SetAsString("");
  EXPECT_TRUE(F("Date").IsNull());
}

// Bytes has a fixed length of 4, so two bytes are padded with zero bytes, and DisplayText shows
// each byte as two hex digits. VarBytes keeps its actual length, embedded zero included, and cuts
// longer input to 4.
TEST_F(FieldTest, ByteFieldsPadAndKeepTheirLength) {
  F("Bytes").SetAsString(std::string("\x01\x02", 2));
  EXPECT_EQ(F("Bytes").AsString(), std::string("\x01\x02\x00\x00", 4));
  EXPECT_EQ(F("Bytes").DisplayText(), "01020000");
  F("VarBytes").SetValue(TVariant::FromBytes(std::string("\xFF\x00\x7F", 3)));
  EXPECT_EQ(F("VarBytes").AsString(), std::string("\xFF\x00\x7F", 3));
  F("VarBytes").SetAsString("123456");
  EXPECT_EQ(F("VarBytes").AsString(), "1234");
}

// The memo placeholder is lowercase while the memo is empty and uppercase once it holds text.
// After writing the blob, BlobSize counts its bytes and SaveToStream copies them out. Post, then
// Edit, Clear and Post again, checks that both the value and its clearing are stored.
TEST_F(FieldTest, BlobFieldsGoThroughStreams) {
  EXPECT_EQ(F("Memo").DisplayText(), "(memo)");
  F("Memo").SetAsString("first line\nsecond");
  EXPECT_FALSE(F("Memo").IsNull());
  EXPECT_EQ(F("Memo").AsString(), "first line\nsecond");
  EXPECT_EQ(F("Memo").DisplayText(), "(MEMO)");
  EXPECT_EQ(F("Memo").Value(), TVariant("first line\nsecond"));
  F("WideMemo").SetAsString("\xC5\xBEuto");
  EXPECT_EQ(F("WideMemo").AsString(), "\xC5\xBEuto");
  F("Blob").SetValue(TVariant::FromBytes(std::string("\x00\x01", 2)));
  EXPECT_EQ(dynamic_cast<TBlobField&>(F("Blob")).BlobSize(), 2);
  TMemoryStream out;
  dynamic_cast<TBlobField&>(F("Blob")).SaveToStream(out);
  EXPECT_EQ(out.Data(), std::string("\x00\x01", 2));
  EXPECT_EQ(F("Graphic").DisplayText(), "(graphic)");
  data.Post();
  EXPECT_EQ(F("Memo").AsString(), "first line\nsecond");
  data.Edit();
  F("Memo").Clear();
  data.Post();
  EXPECT_TRUE(F("Memo").IsNull());
}

// OnValidate sees the new value through AsString before OnChange runs. When it throws, the field
// keeps "good" and OnChange is skipped, so changes stays at 1.
TEST_F(FieldTest, ValidateSeesTheNewValueAndMayRefuseIt) {
  std::string seen;
  F("Str").OnValidate = [&seen](TField& field) {
    seen = field.AsString();
    if (seen == "bad") throw EDatabaseError("refused");
  };
  int32_t changes = 0;
  F("Str").OnChange = [&changes](TField&) { ++changes; };
  F("Str").SetAsString("good");
  EXPECT_EQ(seen, "good");
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(F("Str").SetAsString("bad"), EDatabaseError);
  EXPECT_EQ(F("Str").AsString(), "good");
  EXPECT_EQ(changes, 1);
  // Both handlers capture locals by reference, so they are removed before those locals go out of
  // scope.
  F("Str").OnValidate = nullptr;
  F("Str").OnChange = nullptr;
}

TEST_F(FieldTest, TextEventsReplaceTheDefaultTexts) {
  F("Int").SetAsInteger(5);
  // The display flag is true for DisplayText and false for Text, which is why only DisplayText
  // gets the "#" prefix.
  F("Int").OnGetText = [](TField& field, std::string& text, bool display) {
    text = (display ? "#" : "") + field.AsString();
  };
  // OnSetText replaces the normal conversion, so SetText("4") stores 8.
  F("Int").OnSetText = [](TField& field, const std::string& text) {
    field.SetAsInteger(std::stoi(text) * 2);
  };
  EXPECT_EQ(F("Int").DisplayText(), "#5");
  EXPECT_EQ(F("Int").Text(), "5");
  F("Int").SetText("4");
  EXPECT_EQ(F("Int").AsInteger(), 8);
  F("Int").OnGetText = nullptr;
  F("Int").OnSetText = nullptr;
}

TEST_F(FieldTest, ReadOnlyFieldAndWrongViewsAreRefused) {
  F("Int").SetReadOnly(true);
  try {
    F("Int").SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& error) {
    // The read-only message is prefixed with the dataset's name.
    EXPECT_STREQ(error.what(), "Data: Field 'Int' cannot be modified");
  }
  try {
    F("Date").AsBoolean();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Cannot access field 'Date' as type Boolean");
  }
}

// Each kind must return a variant equal to the one it was given, and a null variant must make the
// field null again.
TEST_F(FieldTest, ValueRoundTripsThroughEveryScalarKind) {
  struct Case {
    const char* field;
    TVariant value;
  } cases[] = {
      {"Str", TVariant("abc")},
      {"Small", TVariant(-7)},
      {"Int", TVariant(123456)},
      {"Word", TVariant(65000)},
      {"Large", TVariant(int64_t{-9000000000})},
      {"Float", TVariant(0.125)},
      {"Bool", TVariant(false)},
      {"Stamp", TVariant::FromDateTime(44885.5)},
  };
  for (const Case& c : cases) {
    F(c.field).SetValue(c.value);
    EXPECT_EQ(F(c.field).Value(), c.value) << c.field;
    F(c.field).SetValue(TVariant::Null());
    EXPECT_TRUE(F(c.field).IsNull()) << c.field;
  }
}

// A persistent field added before Open must match its definition's type; on a mismatch Open throws
// and the dataset stays inactive.
TEST(FieldListTest, PersistentFieldsMustMatchTheDefinitions) {
  TVectorDataSet data;
  data.SetName("T");
  data.DefineField("A", ftInteger);
  auto wrong = std::make_unique<TStringField>();
  wrong->SetFieldName("A");
  data.AddField(std::move(wrong));
  try {
    data.Open();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "T: Type mismatch for field 'A', expecting: String actual: Integer");
  }
  EXPECT_FALSE(data.Active());

  // Field B has no definition, so Open fails.
  TVectorDataSet other;
  other.SetName("U");
  other.DefineField("A", ftInteger);
  auto missing = std::make_unique<TIntegerField>();
  missing->SetFieldName("B");
  other.AddField(std::move(missing));
  EXPECT_THROW(other.Open(), EDatabaseError);
  // A type without a field class fails the open and leaves no fields behind.
  TVectorDataSet odd;
  odd.DefineField("A", ftInteger);
  odd.DefineField("Shape", ftADT);
  try {
    odd.Open();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Field 'Shape' is of an unknown type");
  }
  EXPECT_EQ(odd.FieldCount(), 0);
  EXPECT_FALSE(odd.Active());

  // "b" is refused because the list already holds B, and names are compared regardless of case.
  auto duplicate = std::make_unique<TIntegerField>();
  duplicate->SetFieldName("b");
  EXPECT_THROW(other.AddField(std::move(duplicate)), EDatabaseError);
}

}  // namespace
}  // namespace qvn::platform

namespace qvn::platform {
namespace {

// IndexOf and Find ignore case. GetIndexForFields matches on leading fields, so "datum1uplate"
// finds the second index. Its second argument asks for a case-insensitive index, which is why
// "ImeiPrezime" with true returns the third index rather than the first.
TEST(DefinitionsTest, IndexDefinitionsAreFoundByNameAndLeadingFields) {
  TIndexDefs defs;
  defs.Add("imeiprezimeASC", "ImeiPrezime");
  defs.Add("byDateAndName", "Datum1Uplate;ImeiPrezime", ixUnique);
  defs.Add("nameNoCase", "ImeiPrezime", ixCaseInsensitive);
  EXPECT_EQ(defs.IndexOf("IMEIPREZIMEasc"), 0);
  EXPECT_EQ(&defs.Find("bydateandname"), &defs[1]);
  try {
    defs.Find("missing");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Index 'missing' not found");
  }
  EXPECT_EQ(defs.GetIndexForFields("datum1uplate", false), &defs[1]);
  EXPECT_EQ(defs.GetIndexForFields("ImeiPrezime", true), &defs[2]);
  EXPECT_EQ(defs.GetIndexForFields("Iznos1Uplate", false), nullptr);
  // Spaces are trimmed and empty parts are dropped.
  EXPECT_EQ(SplitFieldNames(" a ; b;;c "), (std::vector<std::string>{"a", "b", "c"}));
}

// FieldNo is the one-based position, so after Delete(0) C moves from 3 to 2. Add's fourth argument
// marks the field as required, and a duplicate name differing only in case is refused.
TEST(DefinitionsTest, FieldDefinitionsNumberTheirFieldsAndRefuseDuplicates) {
  TFieldDefs defs;
  defs.Add("A", ftInteger);
  defs.Add("B", ftString, 30, true);
  defs.Add("C", ftGuid, 38);
  EXPECT_EQ(defs[1].FieldNo(), 2);
  EXPECT_THROW(defs.Add("b", ftInteger), EDatabaseError);
  defs.Delete(0);
  EXPECT_EQ(defs.FieldDefByName("c").FieldNo(), 2);
  EXPECT_THROW(defs.FieldDefByName("A"), EDatabaseError);

  TVectorDataSet data;
  // CreateField keeps the definition's size and required flag and adds the field to the dataset,
  // which is why the count ends at 2.
  TField* name = defs.FieldDefByName("B").CreateField(data);
  EXPECT_EQ(name->Size(), 30);
  EXPECT_TRUE(name->Required());
  EXPECT_EQ(defs.FieldDefByName("C").CreateField(data)->Size(), 38);
  EXPECT_EQ(data.FieldCount(), 2);
}

}  // namespace
}  // namespace qvn::platform
