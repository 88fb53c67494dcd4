// The table component's SQL export: the script's statements and value
// forms, the options, names that need quoting, and the stream, file and
// string forms.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/text_coding.h"
#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/sql_export.h"
#include "engine/components/table.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/field.h"
#include "platform/data/stream.h"
#include "platform/data/ui_service.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using platform::TVariant;

// Each test gets a fresh database file holding "My Table" with two rows: row 2 has a null NAME and
// row 1 has a text with a quote in it. The table component is left closed, which is the state the
// export needs.
class TableSqlExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUIService(&ui);
    dir = fs::path(QVN_TEST_TMP_DIR) / "table_sql_export";
    fs::create_directories(dir);
    const std::string file = (dir / "main.qvn").string();
    // Removing the file before creating it means each run starts from an empty database. Removing
    // a file that is not there is not an error.
    fs::remove(file);
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    db.SetDatabaseName("main");
    db.SetDatabaseFileName(file);
    table.SetDatabaseName("main");
    table.SetTableName("My Table");
    table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    table.AdvFieldDefs().Add("NAME", aftString, 20);
    table.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
    table.CreateTable();
    table.Open();
    table.AppendRecord({TVariant(1), TVariant(std::string("it's"))});
    table.AppendRecord({TVariant(2), TVariant()});
    // The component is closed here because an open table refuses to export, as the last test
    // shows.
    table.Close();
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  platform::THeadlessUIService ui;
  fs::path dir;
  TQVNDatabase db;
  TQVNTable table;
};

TEST_F(TableSqlExportTest, DefaultsWriteDropAndCreateWithQuotedNamesAndNoRows) {
  // With the default options only the structure is written. The name is bracketed because of its
  // space, every line ends in CRLF and a blank line ends the script.
  EXPECT_EQ(table.ExportToSQL(),
            "DROP TABLE [My Table];\r\n"
            "CREATE TABLE [My Table] (\r\n"
            "  ID INTEGER NOT NULL,\r\n"
            "  NAME VARCHAR(20),\r\n"
            "  PRIMARY KEY PK (ID)\r\n"
            ");\r\n"
            "\r\n");
  // The export opens the table for itself and leaves it closed again.
  EXPECT_FALSE(table.Active());
}

TEST_F(TableSqlExportTest, OptionsChooseTheParts) {
  TQVNExportToSqlOptions options;
  options.SetStructure(false);
  options.SetData(true);
  // Structure is off but AddDropTable keeps its default of true. The script below still has no
  // DROP, so the drop statement belongs to the structure part.
  table.ExportToSqlOptions().Assign(options);
  EXPECT_FALSE(table.ExportToSqlOptions().Structure());
  EXPECT_TRUE(table.ExportToSqlOptions().AddDropTable());
  // A quote inside a text is doubled; NULL stays NULL.
  EXPECT_EQ(table.ExportToSQL(),
            "INSERT INTO [My Table] values (1, 'it''s');\r\n"
            "INSERT INTO [My Table] values (2, NULL);\r\n"
            "\r\n");
  // Structure comes back on while AddDropTable is off, so the script starts with CREATE.
  // FieldNamesInInserts adds the column list to each INSERT.
  table.ExportToSqlOptions().SetFieldNamesInInserts(true);
  table.ExportToSqlOptions().SetStructure(true);
  table.ExportToSqlOptions().SetAddDropTable(false);
  const std::string script = table.ExportToSQL();
  // rfind starting at position 0 can only match at the start, so this checks that the script
  // begins with the CREATE statement.
  EXPECT_EQ(script.rfind("CREATE TABLE [My Table] (", 0), 0u) << script;
  EXPECT_NE(script.find("INSERT INTO [My Table] (ID, NAME) values (1, 'it''s');\r\n"), std::string::npos);
}

TEST_F(TableSqlExportTest, BytesAndBlobsAreBase64AndNullStaysNull) {
  TQVNTable blobs;
  blobs.SetDatabaseName("main");
  blobs.SetTableName("Blobs");
  blobs.AdvFieldDefs().Add("ID", aftInteger);
  blobs.AdvFieldDefs().Add("B", aftBlob);
  blobs.AdvFieldDefs().Add("V", aftVarBytes, 8);
  blobs.AdvFieldDefs().Add("M", aftMemo);
  blobs.CreateTable();
  // The length is passed explicitly so that every byte is kept, including any zero byte, which a
  // plain C-string constructor would cut off at.
  const std::string bytes("\x00\xff'\";\n", 6);
  blobs.Open();
  blobs.Append();
  blobs.FieldByName("ID")->SetAsInteger(1);
  blobs.FieldByName("B")->SetAsString(bytes);
  blobs.FieldByName("V")->SetAsString(std::string("\x01\x02", 2));
  blobs.FieldByName("M")->SetAsString("two\r\nlines 'q'");
  blobs.Post();
  // Row 2 sets only ID, to show that blob, byte and memo columns all export as NULL.
  blobs.AppendRecord({TVariant(2), TVariant(), TVariant(), TVariant()});
  blobs.Close();
  blobs.ExportToSqlOptions().SetStructure(false);
  blobs.ExportToSqlOptions().SetData(true);
  const std::string script = blobs.ExportToSQL();
  // A byte column holds its declared size, zeros after the bytes given.
  const std::string encoded = QVNBase64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), 6));
  // Byte and blob columns become MIMETOBIN of base64 text. The memo stays a quoted string with its
  // CRLF kept raw and its single quotes doubled.
  EXPECT_EQ(script, "INSERT INTO Blobs values (1, MIMETOBIN('" + encoded +
                        "'), MIMETOBIN('AQIAAAAAAAA='), 'two\r\nlines ''q''');\r\n"
                        "INSERT INTO Blobs values (2, NULL, NULL, NULL);\r\n\r\n");
  const std::vector<uint8_t> decoded = QVNBase64Decode(encoded);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
}

// Native names are bracketed, with ] doubled inside. Portable names are always double-quoted, even
// plain ones, with " doubled. Keywords in any case, a leading digit, punctuation and non-ASCII
// letters all force native quoting.
TEST(SqlExportNames, OnlyPlainIdentifiersGoBare) {
  // The writer's second argument receives the script text. Here it discards it, since only Name is
  // called.
  const TQVNSQLScriptWriter native({}, [](std::string_view) {});
  TQVNSQLExportSettings portableSettings;
  portableSettings.Portable = true;
  const TQVNSQLScriptWriter portable(portableSettings, [](std::string_view) {});
  struct TCase {
    std::string Name, Native, Portable;
  };
  for (const TCase& c : std::vector<TCase>{{"abc", "abc", "\"abc\""},
                                           {"_x9", "_x9", "\"_x9\""},
                                           {"a b", "[a b]", "\"a b\""},
                                           {"a-b", "[a-b]", "\"a-b\""},
                                           {"x;y", "[x;y]", "\"x;y\""},
                                           {"9lives", "[9lives]", "\"9lives\""},
                                           {"select", "[select]", "\"select\""},
                                           {"Order", "[Order]", "\"Order\""},
                                           {"a]b", "[a]]b]", "\"a]b\""},
                                           {"say \"hi\"", "[say \"hi\"]", "\"say \"\"hi\"\"\""},
                                           {"čaša", "[čaša]", "\"čaša\""}}) {
    EXPECT_EQ(native.Name(c.Name), c.Native) << c.Name;
    EXPECT_EQ(portable.Name(c.Name), c.Portable) << c.Name;
  }
}

TEST_F(TableSqlExportTest, StreamAndFileGetTheScriptAndTheTableIsClosedAfterwards) {
  table.ExportToSqlOptions().SetData(true);
  // The string form is the reference that the stream and file forms must match byte for byte.
  const std::string script = table.ExportToSQL();
  platform::TMemoryStream stream;
  table.ExportToSQL(stream);
  EXPECT_EQ(stream.Data(), script);
  const std::string file = (dir / "out.sql").string();
  // The file is pre-filled with text far longer than the script, so the equality check proves the
  // old content is replaced rather than partly overwritten.
  std::ofstream(file) << "old text that is longer than the script will ever be, and more: "
                      << std::string(4096, 'x');
  table.ExportToSQL(file);
  // The file is read in binary mode so the CRLF line ends compare exactly on every platform.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), script);

  // A stream that takes nothing fails the export; the table is closed.
  class TFullStream : public platform::TMemoryStream {
   public:
    // A Write that accepts 0 bytes makes the export fail with QVNErrExportWriteFailed rather than
    // end silently.
    int64_t Write(const void*, int64_t) override { return 0; }
  } full;
  test::ExpectCode([&] { table.ExportToSQL(full); }, QVNErrExportWriteFailed);
  EXPECT_FALSE(table.Active());

  // The table must be closed.
  table.Open();
  // Exporting from an open table throws, and the table stays open.
  EXPECT_ANY_THROW(table.ExportToSQL());
  EXPECT_TRUE(table.Active());
}

}  // namespace
}  // namespace qvn
