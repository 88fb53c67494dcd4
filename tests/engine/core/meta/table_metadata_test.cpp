/*
 * Pins the stored layout of table metadata: SaveTableMetadata writes the column, index and
 * constraint definitions to a writer, and LoadTableMetadata reads them back. BuildTable makes a
 * table with one column of every stored type, some defaults, BLOB and autoincrement settings,
 * three indexes and four constraints. ExpectedBytes spells out, item by item with TBytes, the
 * bytes that table must produce. The tests compare the written bytes, load and save again, pass
 * through an engine memory stream at a nonzero position, and cut the bytes short to check that
 * each failed read raises the error naming its item.
 */
#include "engine/core/meta/table_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/codec/memory_stream.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/errors/exceptions.h"
#include "engine/types/types_errors.h"
#include "engine/types/variant.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::NativeErrorOf;

// Builds expected bytes by hand, item by item, as the stored layout lists them.
struct TBytes {
  std::vector<uint8_t> v;
  TBytes& U8(int x) {
    v.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  TBytes& I32(int64_t x) {
    // Integers are written little-endian, lowest byte first, so I32(25) gives 25, 0, 0, 0.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    return *this;
  }
  TBytes& I64(int64_t x) {
    // The same little-endian order is used over eight bytes; a negative value comes out in two's
    // complement through the uint64_t cast.
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    return *this;
  }
  TBytes& Chars(std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  TBytes& Header(std::string_view name, int32_t id) {
    // A definition header is one length byte, the name characters, then the four-byte object id,
    // so Header("CH", 1) is seven bytes.
    return U8(static_cast<int>(name.size())).Chars(name).I32(id);
  }
  // A string stored as N = length + 1, then the length byte and the characters.
  TBytes& ByteCounted(std::string_view s) {
    return U8(static_cast<int>(s.size()) + 1).U8(static_cast<int>(s.size())).Chars(s);
  }
  TBytes& Int32Counted(std::string_view s) {
    // Like ByteCounted, but the leading count takes four bytes, so "T" becomes 2, 0, 0, 0, 1, 'T'.
    return I32(static_cast<int64_t>(s.size()) + 1).U8(static_cast<int>(s.size())).Chars(s);
  }
  // A null value is its type byte followed by a 0xFF null flag, with no length or data.
  TBytes& NullValue(int type) { return U8(type).U8(0xFF); }
};

// One entry of the column list. Size is passed to SetFieldDefDataType and also written as the
// stored size.
struct TColumn {
  const char* Name;
  TQVNAdvancedFieldType Type;
  int32_t Size;
  TQVNBaseFieldType Base;  // what the declared type is stored as
};

// One column of every stored type.
const std::vector<TColumn> Columns = {
    {"CH", aftChar, 10, bftChar},
    {"WC", aftWideChar, 5, bftWideChar},
    {"VC", aftString, 20, bftVarchar},
    {"WV", aftWideString, 8, bftWideVarchar},
    {"I1", aftShortint, 0, bftSignedInt8},
    {"I2", aftSmallint, 0, bftSignedInt16},
    {"I4", aftInteger, 0, bftSignedInt32},
    {"I8", aftLargeint, 0, bftSignedInt64},
    {"U1", aftByte, 0, bftUnsignedInt8},
    {"U2", aftWord, 0, bftUnsignedInt16},
    {"U4", aftCardinal, 0, bftUnsignedInt32},
    {"SG", aftSingle, 0, bftSingle},
    {"DB", aftDouble, 0, bftDouble},
    {"EX", aftExtended, 0, bftExtended},
    {"DA", aftDate, 0, bftDate},
    {"TM", aftTime, 0, bftTime},
    {"TS", aftDateTime, 0, bftDateTime},
    {"BL", aftBlob, 0, bftBlob},
    {"MM", aftMemo, 0, bftClob},
    {"WM", aftWideMemo, 0, bftWideClob},
    {"LG", aftBoolean, 0, bftLogical},
    {"CU", aftCurrency, 0, bftCurrency},
    {"BY", aftBytes, 16, bftBytes},
    {"VB", aftVarBytes, 32, bftVarBytes},
    {"ID", aftAutoIncInteger, 0, bftSignedInt32},
};

struct TTable {
  TQVNFieldDefs Fields;
  TQVNIndexDefs Indexes;
  TQVNConstraintDefs Constraints;
};

void BuildTable(TTable& t) {
  // Object ids run from 1 in Columns order, and ExpectedBytes counts them the same way.
  int32_t id = 1;
  for (const TColumn& c : Columns) {
    TQVNFieldDef* f = t.Fields.AddCreated();
    f->SetName(c.Name);
    f->SetObjectID(id++);
    f->SetFieldDefDataType(c.Type, c.Size);
  }
  TQVNVariant text;
  text.SetAsAnsiString("abc");
  t.Fields.GetFieldDefByName("VC")->SetDefaultValue(text);
  TQVNVariant five;
  five.SetAsInteger(5);
  t.Fields.GetFieldDefByName("I4")->SetDefaultValue(five);
  TQVNFieldDef* blob = t.Fields.GetFieldDefByName("BL");
  blob->SetBLOBCompressionAlgorithm(acaZLIB);
  blob->SetBLOBCompressionMode(5);
  blob->SetBLOBBlockSize(65536);
  TQVNFieldDef* autoinc = t.Fields.GetFieldDefByName("ID");
  autoinc->SetAutoincIncrement(2);
  autoinc->SetAutoincInitialValue(100);
  autoinc->SetAutoincMinValue(10);
  autoinc->SetAutoincMaxValue(1000);
  autoinc->SetAutoincCycled(true);
  // Offsets are computed here so that the loaded table can be compared with this one offset by
  // offset.
  t.Fields.RecalcFieldOffsets();

  TQVNIndexDef* byName = t.Indexes.AddCreated();
  byName->SetName("IDX_NAME");
  byName->SetObjectID(30);
  byName->AssignByNames({"VC", "I4"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  // The second key column's indexed size is set to 0 and stored as 0, while the first is stored as
  // 20.
  byName->GetIndexColumn(1).SetMaxIndexedSize(0);
  byName->SetUnique(true);
  byName->SetRootPageNo(7);
  TQVNIndexDef* temporary = t.Indexes.AddCreated();  // never stored
  temporary->SetName("TEMPORARY_INDEX_X");
  temporary->AssignByNames({"CH"}, {"ASC"}, {"CASE"});
  // A temporary index with a session id is left out by the saver, which is why the stored index
  // count is 2.
  temporary->SetTemporary(true);
  temporary->SetSessionID(3);
  TQVNIndexDef* primary = t.Indexes.AddCreated();
  primary->SetName("PK_ID");
  primary->SetObjectID(31);
  primary->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  primary->SetUnique(true);
  primary->SetPrimary(true);
  primary->SetRootPageNo(9);

  TQVNConstraintDefNotNull* notNull = t.Constraints.AddNotNull();
  notNull->SetName("NN_I4");
  notNull->SetObjectID(50);
  // The three names are stored in the reverse order: "" first, then the table, then the column.
  notNull->SetNames("I4", "T", "");
  notNull->SetTableObjectID(40);
  notNull->SetColumnObjectID(7);
  TQVNConstraintDefCheck* check = t.Constraints.AddCheck();
  check->SetName("CK_U1");
  check->SetObjectID(51);
  check->SetNames("U1", "T", "");
  check->SetTableObjectID(40);
  check->SetColumnObjectID(9);
  // Only a minimum is set. The maximum stays null and is stored as a null value.
  check->MinValue().SetAsInteger(1);
  TQVNConstraintDefUnique* unique = t.Constraints.AddUnique();
  unique->SetName("UQ_NAME");
  unique->SetObjectID(52);
  unique->SetTableName("T");
  unique->SetTableObjectID(40);
  unique->SetIndexName("IDX_NAME");
  unique->SetIndexObjectID(30);
  // Each pair is a column name and its column object id; the stored form puts the id before the
  // name.
  unique->SetColumns({{"VC", 3}, {"I4", 7}});
  TQVNConstraintDefPrimary* pk = t.Constraints.AddPK();
  pk->SetName("PK");
  pk->SetObjectID(53);
  pk->SetTableName("T");
  pk->SetTableObjectID(40);
  pk->SetIndexName("PK_ID");
  pk->SetIndexObjectID(31);
  pk->SetColumns({{"ID", 25}});
}

std::vector<uint8_t> ExpectedBytes() {
  TBytes b;
  b.I32(25);
  int32_t id = 1;
  for (const TColumn& c : Columns) {
    // Every column record starts with the header, the stored base type, the declared type and the
    // four-byte size.
    b.Header(c.Name, id++).U8(c.Base).U8(c.Type).I32(c.Size);
    const std::string name = c.Name;
    // Only BLOB-type columns carry a compression algorithm, a mode and a block size. The memo
    // columns store none, 0 and 102400 because they were never set.
    if (name == "BL") b.U8(acaZLIB).U8(5).I32(65536);
    if (name == "MM" || name == "WM") b.U8(acaNone).U8(0).I32(102400);
    // The autoincrement settings are increment, initial, minimum and maximum at eight bytes each,
    // then the cycled flag. Columns without them store 1, 0, 0, INT64_MAX and 0.
    if (name == "ID")
      b.I64(2).I64(100).I64(10).I64(1000).U8(0xFF);
    else
      b.I64(1).I64(0).I64(0).I64(INT64_MAX).U8(0);
    // A default value is its type, a 0 null flag, a four-byte data length and the data. "abc" is
    // stored with a trailing zero byte, so its length is 4.
    if (name == "VC")
      b.U8(bftVarchar).U8(0).I32(4).Chars("abc").U8(0);
    else if (name == "I4")
      b.U8(bftSignedInt32).U8(0).I32(4).I32(5);
    else
      b.NullValue(bftUnknown);
  }

  b.I32(2);  // the temporary index is left out
  // An index record is the header, three flag bytes with 0xFF for true, the key column count and
  // the root page number.
  b.Header("IDX_NAME", 30).U8(0).U8(0xFF).U8(0).I32(2).I32(7);
  // Each key column is a byte-counted name, the descending and case-insensitive flags, then the
  // maximum indexed size.
  b.U8(2).Chars("VC").U8(0xFF).U8(0xFF).I32(20);
  b.U8(2).Chars("I4").U8(0).U8(0).I32(0);
  b.Header("PK_ID", 31).U8(0).U8(0xFF).U8(0xFF).I32(1).I32(9);
  b.U8(2).Chars("ID").U8(0).U8(0).I32(20);

  // Four constraints follow. Each opens with its type byte and header, then -1, the table object
  // id 40, and the column or index object id.
  b.I32(4);
  b.U8(ctNotNull)
      .Header("NN_I4", 50)
      .I32(-1)
      .I32(40)
      .I32(7)
      .ByteCounted("")
      .ByteCounted("T")
      .ByteCounted("I4");
  b.U8(ctCheck).Header("CK_U1", 51).I32(-1).I32(40).I32(9).ByteCounted("").ByteCounted("T").ByteCounted("U1");
  // The check stores its integer minimum 1, then its null maximum.
  b.U8(bftSignedInt32).U8(0).I32(4).I32(1).NullValue(bftUnknown);
  b.U8(ctUnique).Header("UQ_NAME", 52).I32(-1).I32(40).I32(30);
  // Key constraints count their names with four bytes and list their columns after a column count.
  b.Int32Counted("").Int32Counted("T").Int32Counted("IDX_NAME").I32(2);
  b.I32(3).Int32Counted("VC").I32(7).Int32Counted("I4");
  b.U8(ctPK).Header("PK", 53).I32(-1).I32(40).I32(31);
  b.Int32Counted("").Int32Counted("T").Int32Counted("PK_ID").I32(1);
  b.I32(25).Int32Counted("ID");
  return b.v;
}

TEST(TableMetadataTest, WritesTheStoredLayoutByteForByte) {
  TTable table;
  BuildTable(table);
  TQVNMetadataWriter writer;
  SaveTableMetadata(table.Fields, table.Indexes, table.Constraints, writer);
  const std::vector<uint8_t> expected = ExpectedBytes();
  // Sizes are compared first, so the byte loop below stays inside both vectors and reports the
  // first differing byte.
  ASSERT_EQ(writer.Bytes().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(writer.Bytes()[i], expected[i]) << "byte " << i;
}

TEST(TableMetadataTest, ReadsBackEqual) {
  const std::vector<uint8_t> bytes = ExpectedBytes();
  TTable table;
  TQVNMetadataReader reader(bytes);
  LoadTableMetadata(table.Fields, table.Indexes, table.Constraints, reader);
  // Loading must use every byte, with nothing left over.
  EXPECT_EQ(reader.Remaining(), 0);

  // Everything derived is derived again on loading.
  TTable built;
  BuildTable(built);
  ASSERT_EQ(table.Fields.Count(), 25);
  // Sizes and offsets are not in the stored bytes, so matching them shows they are computed again
  // from the types on loading.
  for (int32_t i = 0; i < 25; ++i) {
    const TQVNFieldDef& got = *table.Fields.GetFieldDef(i);
    const TQVNFieldDef& want = *built.Fields.GetFieldDef(i);
    SCOPED_TRACE(want.Name());
    EXPECT_EQ(got.Name(), want.Name());
    EXPECT_EQ(got.ObjectID(), want.ObjectID());
    EXPECT_EQ(got.BaseFieldType(), want.BaseFieldType());
    EXPECT_EQ(got.AdvancedFieldType(), want.AdvancedFieldType());
    EXPECT_EQ(got.MemoryDataSize(), want.MemoryDataSize());
    EXPECT_EQ(got.DiskDataSize(), want.DiskDataSize());
    EXPECT_EQ(got.MemoryOffset(), want.MemoryOffset());
    EXPECT_EQ(got.DiskOffset(), want.DiskOffset());
  }
  // Lookup by name ignores case: "vc" finds VC.
  EXPECT_EQ(table.Fields.GetFieldDefByName("vc")->DefaultValue().AsAnsiString(), "abc");
  EXPECT_EQ(table.Fields.GetFieldDefByName("I4")->DefaultValue().AsInteger(), 5);
  EXPECT_TRUE(table.Fields.GetFieldDefByName("CH")->DefaultValue().IsNull());
  EXPECT_EQ(table.Fields.GetFieldDefByName("ID")->AutoincMaxValue(), 1000);
  EXPECT_TRUE(table.Fields.GetFieldDefByName("ID")->AutoincCycled());
  EXPECT_EQ(table.Fields.GetFieldDefByName("BL")->BLOBBlockSize(), 65536);

  ASSERT_EQ(table.Indexes.Count(), 2);
  EXPECT_EQ(table.Indexes.LoadedItemCount(), 2);
  const TQVNIndexDef& byName = *table.Indexes.GetIndexDefByName("IDX_NAME");
  EXPECT_TRUE(byName.Unique());
  EXPECT_FALSE(byName.Primary());
  EXPECT_FALSE(byName.Temporary());
  EXPECT_EQ(byName.RootPageNo(), 7);
  EXPECT_TRUE(byName.GetIndexColumn(0).Descending());
  EXPECT_TRUE(byName.GetIndexColumn(0).CaseInsensitive());
  // The stored 20 comes back as the first key column's maximum indexed size.
  EXPECT_EQ(byName.GetIndexColumn(0).MaxIndexedSize(), 20);
  EXPECT_FALSE(byName.GetIndexColumn(1).Descending());
  EXPECT_TRUE(table.Indexes.GetIndexDefByName("pk_id")->Primary());

  ASSERT_EQ(table.Constraints.Count(), 4);
  // Constraints load in stored order, so index 1 is CK_U1, and its subclass is rebuilt from the
  // type byte.
  const auto* check = dynamic_cast<TQVNConstraintDefCheck*>(table.Constraints.GetConstraintDef(1));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ColumnName(), "U1");
  EXPECT_EQ(check->MinValue().AsInteger(), 1);
  EXPECT_TRUE(check->MaxValue().IsNull());
  const auto* unique = dynamic_cast<TQVNConstraintDefUnique*>(table.Constraints.GetConstraintDef(2));
  ASSERT_NE(unique, nullptr);
  EXPECT_EQ(unique->ConstraintType(), ctUnique);
  EXPECT_EQ(unique->Columns(), (std::vector<TQVNConstraintColumn>{{"VC", 3}, {"I4", 7}}));
  EXPECT_EQ(table.Constraints.GetConstraintDef(3)->ConstraintType(), ctPK);
  EXPECT_NE(dynamic_cast<TQVNConstraintDefPrimary*>(table.Constraints.GetConstraintDef(3)), nullptr);

  TQVNMetadataWriter again;
  SaveTableMetadata(table.Fields, table.Indexes, table.Constraints, again);
  // Saving the loaded table again gives the very same bytes, which closes the round trip.
  EXPECT_EQ(again.Bytes(), bytes);
}

TEST(TableMetadataTest, TravelsThroughAnEngineStream) {
  TTable table;
  BuildTable(table);
  TQVNMemoryStream stream;
  const uint8_t prefix[3] = {9, 9, 9};  // the stream is written and read at its position
  stream.Write(prefix, 3);
  TQVNMetadataWriter writer(stream);
  SaveTableMetadata(table.Fields, table.Indexes, table.Constraints, writer);
  const std::vector<uint8_t> expected = ExpectedBytes();
  // Size counts only what this writer wrote, not the three prefix bytes before it.
  EXPECT_EQ(writer.Size(), static_cast<int64_t>(expected.size()));
  const std::string all = stream.ReadAll();
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 3, all.end()), expected);

  // Reading starts past the prefix and must end exactly at the end of the stream.
  stream.SetPosition(3);
  TTable loaded;
  TQVNMetadataReader reader(stream);
  LoadTableMetadata(loaded.Fields, loaded.Indexes, loaded.Constraints, reader);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(loaded.Indexes.GetIndexDef(1)->Name(), "PK_ID");

  // A stream cut inside the first column's object id fails on that item.
  TQVNMemoryStream cut;
  // Nine bytes hold the four-byte count and the first five bytes of the CH record: the name
  // length, "CH", and two of the four id bytes. Position 4 skips the count.
  cut.Write(expected.data(), 9);
  cut.SetPosition(4);
  TQVNMetadataReader cutReader(cut);
  TQVNFieldDef field;
  EXPECT_EQ(NativeErrorOf([&] { field.LoadFromStream(cutReader); }), QVNErrReadDefObjectID);
}

TEST(TableMetadataTest, EveryShortStreamFailsWithAnEngineError) {
  const std::vector<uint8_t> bytes = ExpectedBytes();
  // Every length from 0 to one byte short is tried, so every read in the loader meets too little
  // data at some cut.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    TTable table;
    TQVNMetadataReader reader(part);
    ASSERT_NE(
        NativeErrorOf([&] { LoadTableMetadata(table.Fields, table.Indexes, table.Constraints, reader); }), 0)
        << "cut at " << cut;
  }
}

TEST(TableMetadataTest, ShortReadsNameTheirItem) {
  const std::vector<uint8_t> bytes = ExpectedBytes();
  // Bytes 4 to 51 are the whole CH record, 48 bytes: 7 header bytes, the types at 7 and 8, the
  // size at 9 to 12, four eight-byte autoincrement values from 13 to 44, the cycled flag at 45,
  // and the null default at 46 and 47.
  const std::vector<uint8_t> firstColumn(bytes.begin() + 4, bytes.begin() + 4 + 48);
  struct TCase {
    size_t Cut;
    int Code;
  };
  // Each cut falls at or inside one item. For example, cut 14 is inside the increment at 13 to 20,
  // and cut 22 is inside the initial value at 21 to 28.
  for (TCase c :
       {TCase{0, QVNErrReadDefNameLength}, TCase{2, QVNErrReadDefName}, TCase{5, QVNErrReadDefObjectID},
        TCase{7, QVNErrReadFieldBaseType}, TCase{8, QVNErrReadFieldAdvancedType},
        TCase{10, QVNErrReadFieldSize}, TCase{14, QVNErrReadFieldAutoincIncrement},
        TCase{22, QVNErrReadFieldAutoincInitialValue}, TCase{45, QVNErrReadFieldAutoincCycled},
        TCase{46, QVNErrReadValueType}, TCase{47, QVNErrReadValueNullFlag}}) {
    std::vector<uint8_t> part(firstColumn.begin(), firstColumn.begin() + static_cast<long>(c.Cut));
    TQVNFieldDef field;
    TQVNMetadataReader reader(part);
    EXPECT_EQ(NativeErrorOf([&] { field.LoadFromStream(reader); }), c.Code) << "cut at " << c.Cut;
  }
  try {
    std::vector<uint8_t> part(firstColumn.begin(), firstColumn.begin() + 2);
    TQVNFieldDef field;
    TQVNMetadataReader reader(part);
    field.LoadFromStream(reader);
    FAIL();
  } catch (const EQVNException& e) {
    // The two bytes hold the name length 2 and one name character, so the two-byte name read at
    // position 1 gets only 1 byte.
    EXPECT_EQ(e.Text(),
              "Cannot read from stream. Position = 1, Stream size = 2, Block size = 2, Bytes Read = 1");
  }
  // A count that the stream cannot hold is refused before anything is made of it.
  const std::vector<uint8_t> hugeCount = TBytes().I32(0x7FFFFFFF).v;
  TQVNFieldDefs fields;
  TQVNMetadataReader reader(hugeCount);
  EXPECT_EQ(NativeErrorOf([&] { fields.LoadFromStream(reader); }), QVNErrReadDefCount);
}

TEST(TableMetadataTest, UnknownConstraintTypeIsRefused) {
  // The stream holds a count of 1, a ctFK type byte, and a header named FK with id 1.
  const std::vector<uint8_t> bytes = TBytes().I32(1).U8(ctFK).Header("FK", 1).v;
  TQVNConstraintDefs constraints;
  TQVNMetadataReader reader(bytes);
  try {
    constraints.LoadFromStream(reader);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrUnknownConstraintType);
    EXPECT_EQ(e.Text(), "Unknown Constraint Type: '1'");
  }
}

TEST(TableMetadataTest, ColumnRecordsCarryBlobSettingsOnlyForBlobTypes) {
  TQVNFieldDefs varcharOnly;
  varcharOnly.AddCreated()->SetFieldDefDataType(aftString, 10);
  TQVNFieldDefs memoOnly;
  memoOnly.AddCreated()->SetFieldDefDataType(aftMemo, 0);
  TQVNMetadataWriter a, b;
  varcharOnly.SaveToStream(a);
  memoOnly.SaveToStream(b);
  // Only the memo record carries BLOB settings. One algorithm byte, one mode byte and a four-byte
  // block size make the 6 bytes of difference.
  EXPECT_EQ(b.Size() - a.Size(), 6);
}

}  // namespace
}  // namespace qvn
