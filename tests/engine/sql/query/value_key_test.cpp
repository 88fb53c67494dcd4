// Keys of values stand in for comparing them: for each pair, equal keys
// exactly when the values compare equal (case-sensitively, NULLs alike),
// checked against the comparison itself.

#include "engine/sql/query/value_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qvn {
namespace {

TQVNVariant Text(const std::string& S) {
  TQVNVariant v;
  v.SetAsAnsiString(S);
  return v;
}

TQVNVariant Double(double D) {
  TQVNVariant v;
  v.SetAsDouble(D);
  return v;
}

// Builds a variant straight from bytes, so a case can hold forms the setters would not make, such
// as bytes after a text's end or a logical stored as 2.
TQVNVariant Raw(TQVNBaseFieldType Type, std::vector<uint8_t> Bytes) {
  TQVNVariant v;
  v.SetData(Bytes.data(), static_cast<int32_t>(Bytes.size()), Type, true);
  return v;
}

// Checks the result kind even when no key is made, so values with no key (vkrUnique, vkrNone) are
// tested through the same call; the returned string is only worth comparing for vkrKey.
std::string KeyOf(const TQVNVariant& V, TQVNValueKeyResult Expected = vkrKey) {
  std::string key;
  EXPECT_EQ(QVNAppendValueKey(key, V), Expected);
  return key;
}

TEST(ValueKeyTest, KeysAreEqualExactlyWhenTheValuesAre) {
  struct TCase {
    const char* Name;
    TQVNVariant A, B;
  };
  const std::vector<TCase> cases = {
      {"texts of another case", Text("bob"), Text("Bob")},
      {"equal texts", Text("bob"), Text("bob")},
      {"text and its prefix", Text("bo"), Text("bob")},
      {"text with bytes after its end", Raw(bftVarchar, {'a', 0, 'x'}), Raw(bftVarchar, {'a', 0, 'y'})},
      {"NULL and NULL", TQVNVariant(bftVarchar), TQVNVariant(bftVarchar)},
      {"NULL and a value", TQVNVariant(bftDouble), Double(0)},
      {"zero and minus zero", Double(0.0), Double(-0.0)},
      {"close doubles", Double(1.5), Double(1.5000000001)},
      {"true of two forms", Raw(bftLogical, {1, 0}), Raw(bftLogical, {2, 0})},
      {"bytes apart in their last byte only", Raw(bftBytes, {7, 1}), Raw(bftBytes, {7, 2})},
      {"integers", Raw(bftSignedInt32, {1, 0, 0, 0}), Raw(bftSignedInt32, {0, 1, 0, 0})},
  };
  // The expected answer comes from Compare itself, so each case passes whenever key equality
  // agrees with it, whichever way Compare decides for pairs like 0.0 and -0.0.
  for (const TCase& c : cases) {
    const bool equal = c.A.Compare(c.B, false, false, false) == cmprEqual;
    EXPECT_EQ(KeyOf(c.A) == KeyOf(c.B), equal) << c.Name;
  }
}

TEST(ValueKeyTest, ValuesWithoutAKey) {
  // A NaN yields vkrUnique and a blob vkrNone, so neither can be matched by key.
  KeyOf(Double(std::nan("")), vkrUnique);
  TQVNVariant blob;
  blob.SetAsBlob("abc");
  KeyOf(blob, vkrNone);
  // A key of several values splits only one way.
  std::string ab, a_b;
  // Joined plainly both pairs would read "abc", so each value's key must mark where it ends.
  QVNAppendValueKey(ab, Text("ab"));
  QVNAppendValueKey(ab, Text("c"));
  QVNAppendValueKey(a_b, Text("a"));
  QVNAppendValueKey(a_b, Text("bc"));
  EXPECT_NE(ab, a_b);
}

TEST(ValueKeyTest, OrderPutsNullFirstAndNaNLast) {
  // A negative result means the first value sorts first; NULL comes before any number and NaN
  // after even 1e300.
  EXPECT_LT(QVNCompareKeyedValues(TQVNVariant(bftDouble), Double(-1)), 0);
  EXPECT_GT(QVNCompareKeyedValues(Double(std::nan("")), Double(1e300)), 0);
  EXPECT_EQ(QVNCompareKeyedValues(Double(std::nan("")), Double(std::nan(""))), 0);
  EXPECT_LT(QVNCompareKeyedValues(Text("bob"), Text("Bob")), 0);
}

}  // namespace
}  // namespace qvn
