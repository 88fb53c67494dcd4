/*
 * Checks the B-tree key refs against a test table. Each record-key test assigns an index
 * definition to a TQVNRecordKeyRef, builds short (cut) or full keys from record buffers made by
 * TTestTable, and compares them. Expected numbers pin down the key layout, NULL and descending
 * order, collation, prefix matching and the fall-back to whole records when values are cut. The
 * remaining tests cover the fixed-size page key ref, raw reference comparison, and the depth limit
 * and ordering of TQVNKeyPath.
 */
#include "engine/btree/key_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "engine/btree/btree_errors.h"
#include "engine/btree/key_path.h"
#include "engine/types/variant.h"
#include "tests/engine/btree/btree_test_support.h"

namespace qvn {
namespace {

using test::MakeIndexDef;
using test::Ref;
using test::TTestTable;

TEST(RecordKeyRefTest, LayoutOfCutAndWholeParts) {
  TTestTable table({{"S", bftVarchar, 50}, {"N", bftSignedInt32, 0}, {"W", bftWideVarchar, 10}});
  TQVNRecordKeyRef key;
  // W is cut to 8 bytes, which the check below counts as 4 wide characters.
  key.Assign(MakeIndexDef({{"S"}, {"N"}, {"W", false, false, 8}}), &table.Defs, &table);
  ASSERT_EQ(key.PartCount(), 3);
  // S is cut to the default 20 characters and gives a 23-byte short part. The full part is the
  // 50-byte value plus AddedSize 2, which makes 52.
  EXPECT_EQ(key.Parts[0].ShortSize, 23);
  EXPECT_EQ(key.Parts[0].FullSize, 52);
  EXPECT_EQ(key.Parts[0].AddedSize, 2);
  EXPECT_EQ(key.Parts[1].ShortSize, 5);
  EXPECT_EQ(key.Parts[1].FullSize, 5);
  // Parts lie back to back, so part 1 starts where part 0 ends in each buffer: at 23 in the short
  // one and at 52 in the full one.
  EXPECT_EQ(key.Parts[1].OffsetInShortKeyBuffer, 23);
  EXPECT_EQ(key.Parts[1].OffsetInFullKeyBuffer, 52);
  EXPECT_EQ(key.Parts[2].ShortSize, 11);  // 4 wide characters
  // 39 = 23 + 5 + 11, the three short parts together.
  EXPECT_EQ(key.ShortKeySize(), 39);
  EXPECT_EQ(key.ReferenceSize(), 6);

  auto rec = table.NewRecord();
  table.SetText(rec, 0, std::string(30, 'x'));
  auto k = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(rec.data(), k.data());
  // For a 30-character value, the leading marker byte is 0 because the value is present, bytes 1
  // to 20 hold the first 20 characters and the last 10 are dropped; byte 23 is N's marker.
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(k[20], 'x');
  EXPECT_EQ(k[21], 0);  // terminator of the cut value
  EXPECT_EQ(k[23], 1);  // N is NULL
}

TEST(RecordKeyRefTest, AssignErrors) {
  TTestTable table({{"N", bftSignedInt32, 0}, {"B", bftBlob, 0}});
  // The same key object is reused after each failed Assign.
  TQVNRecordKeyRef key;
  try {
    key.Assign(MakeIndexDef({{"Missing"}}), &table.Defs, &table);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrCannotFindIndexField);
    EXPECT_EQ(e.Text(), "Cannot find index field 'Missing'");
  }
  try {
    key.Assign(MakeIndexDef({{"B"}}), &table.Defs, &table);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrCannotIndexBlob);
  }
  EXPECT_THROW(key.Assign(MakeIndexDef({{"N"}}), nullptr, &table), EQVNException);
}

// One row of the comparison table; Expected is the sign that both CompareShortKeys and
// CompareFullKeys must give for Left against Right.
struct TCompareCase {
  const char* Name;
  bool Descending;
  bool CaseInsensitive;
  const char* Left;  // nullptr = NULL
  const char* Right;
  int Expected;
};

TEST(RecordKeyRefTest, TextComparisonTable) {
  // The case-sensitive row expects "abc" before "ABC", so case-sensitive order is not raw byte
  // order, in which 'A' is below 'a'. Under descending, NULL moves from first to last.
  const TCompareCase cases[] = {
      {"null equals null", false, false, nullptr, nullptr, 0},
      {"null before value", false, false, nullptr, "a", -1},
      {"value after null", false, false, "a", nullptr, 1},
      {"descending null last", true, false, nullptr, "a", 1},
      {"descending reverses", true, false, "a", "b", 1},
      {"case-insensitive equal", false, true, "abc", "ABC", 0},
      {"case-sensitive differs", false, false, "abc", "ABC", -1},
      {"case-insensitive order", false, true, "abc", "ABD", -1},
      {"ascending", false, false, "Jim", "John", -1},
  };
  // A 20-character column with a cut length of 40, so every value here is whole in the short key
  // and the short and full comparisons must agree.
  TTestTable table({{"S", bftVarchar, 20}});
  for (const TCompareCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQVNRecordKeyRef key;
    key.Assign(MakeIndexDef({{"S", c.Descending, c.CaseInsensitive, 40}}), &table.Defs, &table);
    auto r1 = table.NewRecord(), r2 = table.NewRecord();
    if (c.Left) table.SetText(r1, 0, c.Left);
    if (c.Right) table.SetText(r2, 0, c.Right);
    auto k1 = key.AllocShortKeyBuffer(), k2 = key.AllocShortKeyBuffer();
    // Keys are made right first and left last. In CutKeysSettleTiesByFullValues, a key without its
    // own reference falls back to the record it was made from, and this test keeps the same order.
    key.MakeShortKeyFromRecordBuffer(r2.data(), k2.data());
    key.MakeShortKeyFromRecordBuffer(r1.data(), k1.data());
    // The two nullptr references and the final false leave the short keys alone to decide.
    EXPECT_EQ(key.CompareShortKeys(k1.data(), k2.data(), nullptr, nullptr, 0, false), c.Expected);
    auto f1 = key.AllocFullKeyBuffer(), f2 = key.AllocFullKeyBuffer();
    key.MakeFullKeyFromRecordBuffer(r1.data(), f1.data());
    key.MakeFullKeyFromRecordBuffer(r2.data(), f2.data());
    EXPECT_EQ(key.CompareFullKeys(f1.data(), f2.data()), c.Expected);
  }
}

// Texts that differ only in characters the collation ignores are different
// keys (a unique index keeps both), in the order in which values compare.
TEST(RecordKeyRefTest, TextsEqualUnderTheCollationAreDifferentKeysInValueOrder) {
  // Each right text is the left one with one character inserted or with its case changed.
  const std::pair<const char*, const char*> pairs[] = {
      {"ab", "a\u00ADb"}, {"ab", "a\u0001b"}, {"AB", "a\u200Bb"}, {"ab", "AB"}};
  TTestTable table({{"S", bftVarchar, 20}});
  for (const auto& [left, right] : pairs) {
    for (bool ignoreCase : {false, true}) {
      SCOPED_TRACE(std::string(left) + " " + right + (ignoreCase ? " ignoring case" : ""));
      TQVNRecordKeyRef key;
      key.Assign(MakeIndexDef({{"S", false, ignoreCase, 40}}), &table.Defs, &table);
      auto r1 = table.NewRecord(), r2 = table.NewRecord();
      table.SetText(r1, 0, left);
      table.SetText(r2, 0, right);
      auto k1 = key.AllocShortKeyBuffer(), k2 = key.AllocShortKeyBuffer();
      key.MakeShortKeyFromRecordBuffer(r1.data(), k1.data());
      key.MakeShortKeyFromRecordBuffer(r2.data(), k2.data());
      TQVNVariant v1, v2;
      v1.SetAsAnsiString(left);
      v2.SetAsAnsiString(right);
      // The expected sign comes from comparing the same texts as variants, with case folded as the
      // key folds it, so key order must match value order in both directions.
      const TQVNCompareResult byValue = v1.Compare(v2, false, ignoreCase, false);
      const int expected = byValue == cmprLower ? -1 : (byValue == cmprGreater ? 1 : 0);
      EXPECT_EQ(key.CompareShortKeys(k1.data(), k2.data(), nullptr, nullptr, 0, false), expected);
      EXPECT_EQ(key.CompareShortKeys(k2.data(), k1.data(), nullptr, nullptr, 0, false), -expected);
      // Of the eight cases, only "ab" against "AB" with case ignored may compare equal; every
      // other pair stays two distinct keys.
      EXPECT_EQ(expected == 0,
                ignoreCase && std::string_view(left) == "ab" && std::string_view(right) == "AB");
    }
  }
}

TEST(RecordKeyRefTest, PartialCompareMatchesPrefixes) {
  TTestTable table({{"S", bftVarchar, 20}, {"W", bftWideVarchar, 20}});
  TQVNRecordKeyRef key;
  key.Assign(MakeIndexDef({{"S"}}), &table.Defs, &table);
  auto prefix = table.NewRecord();
  table.SetText(prefix, 0, "Jo");
  // Partial compare is switched on with the prefix record before its key is made; the prefix key
  // then matches any value that starts with "Jo".
  key.SetPartialCompare(prefix.data(), true);
  auto kp = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(prefix.data(), kp.data());
  for (auto [value, expected] :
       std::vector<std::pair<std::string, int>>{{"John", 0}, {"Joan", 0}, {"Jim", 1}, {"Ka", -1}}) {
    auto r = table.NewRecord();
    table.SetText(r, 0, value);
    auto k = key.AllocShortKeyBuffer();
    key.MakeShortKeyFromRecordBuffer(r.data(), k.data());
    EXPECT_EQ(key.CompareShortKeys(kp.data(), k.data(), nullptr, nullptr, 0, false), expected) << value;
  }
  key.SetPartialCompare(prefix.data(), false);
  // Switching partial compare off sets the first part's compare length to -1.
  EXPECT_EQ(key.CompareLengths()[0], -1);

  TQVNRecordKeyRef wide;
  wide.Assign(MakeIndexDef({{"W"}}), &table.Defs, &table);
  auto wp = table.NewRecord(), wv = table.NewRecord();
  table.SetWide(wp, 1, u"Jo");
  table.SetWide(wv, 1, u"Joan");
  wide.SetPartialCompare(wp.data(), true);
  // The compare length counts characters, so u"Jo" gives 2, not its 4 bytes; "Joan" then matches
  // the wide prefix with 0.
  EXPECT_EQ(wide.CompareLengths()[0], 2);
  auto a = wide.AllocShortKeyBuffer(), b = wide.AllocShortKeyBuffer();
  wide.MakeShortKeyFromRecordBuffer(wv.data(), b.data());
  wide.MakeShortKeyFromRecordBuffer(wp.data(), a.data());
  EXPECT_EQ(wide.CompareShortKeys(a.data(), b.data(), nullptr, nullptr, 0, false), 0);
}

TEST(RecordKeyRefTest, CutKeysSettleTiesByFullValues) {
  TTestTable table({{"S", bftVarchar, 50}});
  TQVNRecordKeyRef key;
  key.Assign(MakeIndexDef({{"S"}}), &table.Defs, &table);
  // 20 equal characters fill the default cut, so r1 and r2 differ only beyond it and their short
  // keys tie.
  const std::string common(20, 'a');
  auto r1 = table.NewRecord(), r2 = table.NewRecord(), r3 = table.NewRecord();
  table.SetText(r1, 0, common + "b");
  table.SetText(r2, 0, common + "c");
  table.SetText(r3, 0, "short");
  // Only r1 and r2 are stored, under the ids that Ref(1, 0) and Ref(2, 0) encode; r3 is never
  // stored.
  table.Records[{1, 0}] = r1;
  table.Records[{2, 0}] = r2;
  auto k1 = key.AllocShortKeyBuffer(), k2 = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(r2.data(), k2.data());
  key.MakeShortKeyFromRecordBuffer(r1.data(), k1.data());
  auto ref1 = Ref(1, 0), ref2 = Ref(2, 0);
  // With the last argument false the tie stands at 0. With true the references fetch the full
  // values, where 'b' < 'c' gives -1. The third argument is the second key's reference and the
  // fourth is the first key's, as the nullptr call below shows.
  EXPECT_EQ(key.CompareShortKeys(k1.data(), k2.data(), ref2.data(), ref1.data(), 0, false), 0);
  EXPECT_EQ(key.CompareShortKeys(k1.data(), k2.data(), ref2.data(), ref1.data(), 0, true), -1);
  EXPECT_EQ(key.CompareShortKeys(k2.data(), k1.data(), ref1.data(), ref2.data(), 0, true), 1);
  // Without its own reference, key 1's full value comes from the record it was made from.
  EXPECT_EQ(key.CompareShortKeys(k1.data(), k2.data(), ref2.data(), nullptr, 0, true), -1);
  // Values shorter than the cut never need the records.
  table.Reads = 0;
  auto k3 = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(r3.data(), k3.data());
  // A 5-character value is whole in the short key, so the tie is final without a read even when
  // lookups are allowed.
  EXPECT_EQ(key.CompareShortKeys(k3.data(), k3.data(), ref2.data(), ref1.data(), 0, true), 0);
  EXPECT_EQ(table.Reads, 0);
  // A record that cannot be read.
  auto missing = Ref(9, 9);
  try {
    // Ref(9, 9) was never stored, so ReadIndexedRecord answers false and the comparison raises.
    key.CompareShortKeys(k1.data(), k2.data(), missing.data(), ref1.data(), 0, true);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrCannotRetrieveRecordForIndex);
  }
}

TEST(RecordKeyRefTest, ByteStringsCompareAsRawBytesOverTheirSize) {
  TTestTable table({{"B", bftBytes, 4}});
  TQVNRecordKeyRef key;
  key.Assign(MakeIndexDef({{"B"}}), &table.Defs, &table);
  // a and b differ only at byte 2 (5 < 7), past a zero byte, so a zero inside a byte string does
  // not end it. c beats b at byte 1 because 0xFF compares above 0.
  const uint8_t a[4] = {1, 0, 5, 0}, b[4] = {1, 0, 7, 0}, c[4] = {1, 0xFF, 0, 0};
  auto ra = table.NewRecord(), rb = table.NewRecord(), rc = table.NewRecord();
  table.SetBytes(ra, 0, a, 4);
  table.SetBytes(rb, 0, b, 4);
  table.SetBytes(rc, 0, c, 4);
  auto ka = key.AllocShortKeyBuffer(), kb = key.AllocShortKeyBuffer(), kc = key.AllocShortKeyBuffer();
  key.MakeShortKeyFromRecordBuffer(ra.data(), ka.data());
  key.MakeShortKeyFromRecordBuffer(rb.data(), kb.data());
  key.MakeShortKeyFromRecordBuffer(rc.data(), kc.data());
  EXPECT_EQ(key.CompareShortKeys(ka.data(), kb.data(), nullptr, nullptr, 0, false), -1);
  EXPECT_EQ(key.CompareShortKeys(kb.data(), kc.data(), nullptr, nullptr, 0, false), -1);
}

TEST(RecordKeyRefTest, NumericTypesCompareByValue) {
  TTestTable table({{"I", bftSignedInt32, 0}, {"D", bftDouble, 0}, {"L", bftLogical, 0}});
  TQVNRecordKeyRef key;
  key.Assign(MakeIndexDef({{"I"}, {"D", true}, {"L"}}), &table.Defs, &table);
  auto make = [&](int32_t i, double d, uint16_t l) {
    auto r = table.NewRecord();
    table.SetInt(r, 0, i);
    table.SetBytes(r, 1, &d, 8);
    table.SetBytes(r, 2, &l, 2);
    auto k = key.AllocShortKeyBuffer();
    key.MakeShortKeyFromRecordBuffer(r.data(), k.data());
    return k;
  };
  EXPECT_EQ(key.CompareShortKeys(make(-1, 0, 0).data(), make(0, 0, 0).data(), nullptr, nullptr, 0, false),
            -1);
  EXPECT_EQ(key.CompareShortKeys(make(5, 1.5, 0).data(), make(5, 2.5, 0).data(), nullptr, nullptr, 0, false),
            1);
  // Logical 0 sorts before 0xFFFF, while 1 and 0xFFFF compare equal in the next check.
  EXPECT_EQ(key.CompareShortKeys(make(5, 1, 0).data(), make(5, 1, 0xFFFF).data(), nullptr, nullptr, 0, false),
            -1);
  EXPECT_EQ(key.CompareShortKeys(make(5, 1, 1).data(), make(5, 1, 0xFFFF).data(), nullptr, nullptr, 0, false),
            0);
}

// The page key ref needs no index definition: its short keys are raw 4-byte signed ints and its
// references are 2 bytes.
TEST(PageKeyRefTest, SignedKeysAndReferences) {
  TQVNPageKeyRef key;
  EXPECT_EQ(key.ShortKeySize(), 4);
  EXPECT_EQ(key.ReferenceSize(), 2);
  const int32_t a = -1, b = 0;
  EXPECT_EQ(key.CompareShortKeys(reinterpret_cast<const uint8_t*>(&a), reinterpret_cast<const uint8_t*>(&b),
                                 nullptr, nullptr, 0, false),
            -1);
  auto r1 = Ref(-1, 9), r2 = Ref(0, 1), r3 = Ref(0, 2);
  // Ref(-1, 9) sorts before Ref(0, 1) whatever the item, so the page decides first and -1 counts
  // as below 0. With equal pages the item decides, and 2 > 1.
  EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(r1.data(), r2.data(), 6), -1);
  EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(r3.data(), r2.data(), 6), 1);
  const uint8_t x[2] = {0x01, 0xFF}, y[2] = {0x02, 0x00};
  // Over two bytes the first byte decides (0x01 < 0x02) even though the second favours x, so the
  // bytes are not read as a little-endian number.
  EXPECT_EQ(TQVNBTreeKeyRef::CompareReferences(x, y, 2), -1);
}

TEST(KeyPathTest, DepthBeyondTheLimitIsAnEngineError) {
  TQVNKeyPath path;
  // Fills the path to exactly the level limit, which must succeed.
  for (int32_t i = 0; i < QVNMaxKeyPathLevels; ++i) path.AddItem(i, 0, 1);
  try {
    path.AddItem(99, 0, 1);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrKeyPathTooDeep);
  }
  // The refused item is not added.
  EXPECT_EQ(path.Count, QVNMaxKeyPathLevels);
}

TEST(KeyPathTest, CompareByEntryNumbers) {
  TQVNKeyPath a, b, c;
  // a and b share their first level and differ only in the second argument of their second item, 2
  // against 3.
  a.AddItem(1, 0, 3);
  a.AddItem(5, 2, 4);
  b.AddItem(1, 0, 3);
  b.AddItem(5, 3, 4);
  c.AddItem(1, 0, 3);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  // c has one level fewer, and paths of unequal depth cannot be compared.
  EXPECT_THROW(a.Compare(c), EQVNException);
}

}  // namespace
}  // namespace qvn
