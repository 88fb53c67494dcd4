// A table's rows survive the whole journey: a table with every field type is
// created and filled through the table component, copied into another
// database, exported from there to a platform dataset and imported back
// into a new table: every step holds the same rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/field.h"
#include "platform/data/ui_service.h"
#include "tests/platform/data/vector_dataset.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using platform::TVariant;
using platform::test::TVectorDataSet;

// Each row as its fields' values (NULL as an empty variant), by field name
// so that the order of the columns does not matter.
using TRows = std::vector<std::vector<std::pair<std::string, TVariant>>>;

// Rows keep the dataset's own order and are not sorted, so comparisons also require the same
// record order.
TRows RowsOf(platform::TDataSet& Data) {
  TRows rows;
  Data.First();
  while (!Data.Eof()) {
    std::vector<std::pair<std::string, TVariant>> row;
    for (int32_t i = 0; i < Data.FieldCount(); ++i) {
      const platform::TField* field = Data.Fields()[i];
      row.emplace_back(field->FieldName(), field->IsNull() ? TVariant::Null() : field->Value());
    }
    std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.push_back(std::move(row));
    Data.Next();
  }
  return rows;
}

// Builds readable text for failure messages: "name=value " for each field, "<null>" for nulls, and
// one line per row.
std::string Describe(const TRows& Rows) {
  std::string text;
  for (const auto& row : Rows) {
    for (const auto& [name, value] : row)
      text += name + "=" + (value.IsNull() ? "<null>" : value.AsString()) + " ";
    text += "\n";
  }
  return text;
}

class TableRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUIService(&ui);
    dir = fs::path(QVN_TEST_TMP_DIR) / "table_round_trip";
    fs::create_directories(dir);
    // Only the database "first" gets a component here. The second file is just created, and the
    // test registers its component before using it.
    first.SetDatabaseName("first");
    first.SetDatabaseFileName(MakeFile("first.qvn"));
    secondFile = MakeFile("second.qvn");
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  std::string MakeFile(const std::string& Name) {
    const std::string file = (dir / Name).string();
    fs::remove(file);
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    return file;
  }

  platform::THeadlessUIService ui;
  fs::path dir;
  std::string secondFile;
  TQVNDatabase first;
};

TEST_F(TableRoundTripTest, CopyExportAndImportKeepEveryRow) {
  TQVNTable source;
  source.SetDatabaseName("first");
  source.SetTableName("Everything");
  TQVNAdvFieldDefs& f = source.AdvFieldDefs();
  f.Add("ID", aftInteger, 0, true);
  f.Add("NAME", aftString, 30);
  f.Add("WNAME", aftWideString, 20);
  f.Add("CODE", aftChar, 4);
  f.Add("TINY", aftShortint);
  f.Add("SMALL", aftSmallint);
  f.Add("BIG", aftLargeint);
  f.Add("UBYTE", aftByte);
  f.Add("UWORD", aftWord);
  f.Add("REAL", aftDouble);
  f.Add("MONEY", aftCurrency);
  f.Add("FLAG", aftBoolean);
  f.Add("DAY", aftDate);
  f.Add("CLOCK", aftTime);
  f.Add("STAMP", aftDateTime);
  f.Add("RAW", aftBytes, 4);
  f.Add("VRAW", aftVarBytes, 10);
  f.Add("KEY", aftGuid);
  f.Add("PIC", aftBlob, 0, false, acaZLIB, 6);
  f.Add("NOTE", aftMemo);
  f.Add("WNOTE", aftWideMemo);
  source.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
  source.CreateTable();

  source.Open();
  // Values are in field order, so index 9 is REAL and index 11 is FLAG, as the "other" row below
  // relies on.
  const std::vector<TVariant> full = {TVariant(1),
                                      TVariant("Marko Ilić"),
                                      TVariant("Čedomir Đurić"),
                                      TVariant("AB"),
                                      TVariant(-7),
                                      TVariant(-300),
                                      TVariant(int64_t{9000000000}),
                                      TVariant(200),
                                      TVariant(60000),
                                      TVariant(3.25),
                                      TVariant::FromCurrency(123456),
                                      TVariant(true),
                                      TVariant::FromDateTime(46000),
                                      TVariant::FromDateTime(0.5),
                                      TVariant::FromDateTime(46000.75),
                                      TVariant::FromBytes(std::string_view("\x01\x02\x03\x04", 4)),
                                      TVariant::FromBytes(std::string_view("\x00\xff\x10", 3)),
                                      TVariant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
                                      TVariant::FromBytes(std::string(5000, '\x7f')),
                                      TVariant("a note\nover two lines"),
                                      TVariant("široko")};
  source.AppendRecord(full);
  // Every column except ID and NAME is null. The Describe check below shows that each of those
  // nulls reads back as null.
  std::vector<TVariant> sparse(full.size(), TVariant::Null());
  sparse[0] = TVariant(2);
  sparse[1] = TVariant("ana Jović");
  source.AppendRecord(sparse);
  // Same as the full row except ID 3, REAL -0.125 and FLAG false.
  std::vector<TVariant> other = full;
  other[0] = TVariant(3);
  other[11] = TVariant(false);
  other[9] = TVariant(-0.125);
  source.AppendRecord(other);
  const TRows original = RowsOf(source);
  ASSERT_EQ(original.size(), 3u);
  ASSERT_EQ(original[0].size(), full.size());
  for (const auto& [name, value] : original[0]) {
    // Each row is sorted by field name, so the field's position in FieldDefs is looked up to find
    // its value in full.
    const auto at = static_cast<size_t>(source.FieldDefs().IndexOf(name));
    // A stored record keeps every byte of a variable-length byte column and
    // no length: a shorter value reads back zero-padded to its declared size.
    const TVariant expected =
        name == "VRAW" ? TVariant::FromBytes(std::string_view("\x00\xff\x10\0\0\0\0\0\0\0", 10)) : full[at];
    EXPECT_EQ(value, expected) << name << ": " << value.AsString();
  }
  EXPECT_EQ(
      Describe({original[1]}),
      "BIG=<null> CLOCK=<null> CODE=<null> DAY=<null> FLAG=<null> ID=2 KEY=<null> MONEY=<null> NAME=ana "
      "Jović NOTE=<null> PIC=<null> RAW=<null> REAL=<null> SMALL=<null> STAMP=<null> TINY=<null> "
      "UBYTE=<null> UWORD=<null> VRAW=<null> WNAME=<null> WNOTE=<null> \n");

  // The copy goes into the second file under the name Copied. The source is closed only
  // afterwards.
  ASSERT_TRUE(source.CopyTable("Copied", secondFile, ""));
  source.Close();

  TQVNDatabase second;
  second.SetDatabaseName("second");
  second.SetDatabaseFileName(secondFile);
  TQVNTable copied;
  copied.SetDatabaseName("second");
  copied.SetTableName("Copied");
  copied.Open();
  EXPECT_EQ(RowsOf(copied), original) << Describe(RowsOf(copied));

  TVectorDataSet exported;
  std::string log;
  // The callback reads the field definitions ExportTable has put on the destination. For each, it
  // defines a matching field on the vector dataset, with the same name, type, size and required
  // flag.
  ASSERT_TRUE(copied.ExportTable(
      exported,
      [](platform::TDataSet& Destination) {
        auto& vector = static_cast<TVectorDataSet&>(Destination);
        for (int32_t i = 0; i < Destination.FieldDefs().Count(); ++i) {
          const platform::TFieldDef& def = Destination.FieldDefs()[i];
          vector.DefineField(def.Name(), def.DataType(), def.Size(), def.Required());
        }
      },
      log))
      << log;
  EXPECT_EQ(RowsOf(exported), original) << Describe(RowsOf(exported));

  TQVNTable back;
  back.SetDatabaseName("first");
  back.SetTableName("Back");
  // No index definitions are passed, so only the fields and rows come back. The rows must equal
  // the original's in the same order.
  ASSERT_TRUE(back.ImportTable(exported, log, nullptr)) << log;
  back.Open();
  EXPECT_EQ(RowsOf(back), original) << Describe(RowsOf(back));
}

}  // namespace
}  // namespace qvn
