// `qvn export` as a process: a database with every column type, NULLs,
// quotes, non-ASCII text, bytes, BLOBs, memos, dates to the millisecond and
// names that need quoting is exported, the script is run into an empty
// database through `qvn sql`, and the tables, indexes and rows read through
// the engine are the same.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/meta/index_defs.h"
#include "platform/data/field.h"

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

// Run through `qvn sql` in SetUp to build the source database. Its string literals hold doubled
// quotes, a semicolon, "--" and line breaks. Its names need brackets with "]]" escapes or contain
// ';' and spaces. The first row sets id 3 explicitly, although the counter starts at 10 with step
// 2.
const char* const kSetup = R"SQL(
CREATE TABLE [Every Type] (
  id AUTOINC(INCREMENT 2, INITIALVALUE 10),
  c CHAR(10),
  s VARCHAR(40) DEFAULT 'it''s',
  w WIDESTRING(20),
  wc WIDECHAR(5),
  si SHORTINT,
  sm SMALLINT MINVALUE -100 MAXVALUE 100,
  i INTEGER DEFAULT 7 NOT NULL,
  li LARGEINT,
  b BYTE, wd WORD, ca CARDINAL,
  sg SINGLE, d DOUBLE, e EXTENDED,
  bo BOOLEAN, cu CURRENCY,
  dt DATE, tm TIME, dtt DATETIME, ts TIMESTAMP,
  [by] BYTES(4), vb VARBYTES(16),
  bl BLOB BLOBBlockSize 512 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6,
  gr GRAPHIC,
  m MEMO, fm FORMATTEDMEMO, wm WIDEMEMO,
  g GUID,
  PRIMARY KEY pk (id),
  INDEX [by name; desc] (s DESC NOCASE, i),
  UNIQUE INDEX [order] (li)
);
INSERT INTO [Every Type] (id, c, s, w, wc, si, sm, i, li, b, wd, ca, sg, d, e, bo, cu, dt, tm, dtt, ts, [by], vb,
  bl, gr, m, fm, wm, g) values (3, 'a''b', 'Čačak € ''x''; -- y', 'ђурђевак ž', 'ñ', -128, -100, -2147483647,
  -9223372036854775807, 255, 65535, 4294967295, 0.1, 1.5e300, 1.25, True, 12.3456, '0987-06-05',
  '12:34:56.789', '2024-02-29 23:59:59.999', '2024-01-02 03:04:05', MIMETOBIN('AP8nOw=='),
  MIMETOBIN('AAECAwQFBgcICQ=='), MIMETOBIN('AAEnIjtcW10K/w=='), MIMETOBIN('iVBORw0KGgo='),
  'line one;
line two -- not a comment
.dot line', 'fm ''q''', 'široko ђ', '{12345678-ABCD-1234-ABCD-123456789012}');
INSERT INTO [Every Type] (i, li, bo, d) values (0, 1, False, -2.5e-10);
INSERT INTO [Every Type] (i, li, tm, d, sg) values (1, 2, '00:00:01', 0.30000000000000004, -3.4e38);
CREATE TABLE [odd "name"]]; x] ([a b] INTEGER NOT NULL, [Select] VARCHAR(10), [x]]y'z] INTEGER, [c;d] SMALLINT,
  UNIQUE INDEX [i;x] ([x]]y'z] DESC), INDEX ([c;d], [Select] NOCASE));
INSERT INTO [odd "name"]]; x] values (1, 'select', 5, 6);
INSERT INTO [odd "name"]]; x] values (2, NULL, 4, NULL);
CREATE TABLE Empty (n AUTOINCSMALLINT, v VARCHAR(5) DEFAULT 'q');
)SQL";

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool with Arguments (shell words) and the given redirections;
// answers its exit status.
int RunTool(const std::string& Arguments) {
#ifdef QVN_TOOL_EXE
  // The tool path is single-quoted so spaces survive the shell, while Arguments is passed as-is so
  // callers can add redirections.
  const std::string command = "'" + std::string(QVN_TOOL_EXE) + "' " + Arguments;
  const int status = std::system(command.c_str());
  // system answers a wait status; a normal exit gives its code, and ending by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  (void)Arguments;
  return -1;
#endif
}

std::string Quoted(const fs::path& Path) { return "'" + Path.string() + "'"; }

std::vector<std::string> TableNames(TQVNDatabase& Database) {
  TQVNStringList list;
  Database.GetTablesList(list);
  std::vector<std::string> names(list.begin(), list.end());
  // Sorted, so comparing source and copy does not depend on the order the engine lists tables in.
  std::sort(names.begin(), names.end());
  return names;
}

// "<null>" keeps a NULL apart from an empty string in the compared text.
std::string VariantText(const TQVNVariant& Value) { return Value.IsNull() ? "<null>" : Value.AsAnsiString(); }

// The table's definitions as comparable text, one line per column and index.
std::vector<std::string> Structure(const std::string& DatabaseName, const std::string& TableName) {
  TQVNTable table;
  table.SetDatabaseName(DatabaseName);
  table.SetTableName(TableName);
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  // The field and index definitions are read from the table's structure without opening the table.
  table.ReadStructure(fields, indexes);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TQVNAdvFieldDef& f = fields.Items(i);
    std::ostringstream line;
    // Each line joins name, type number, size, required flag, default, limits, the auto-increment
    // settings and the BLOB compression settings, so any differing setting makes the vectors
    // unequal.
    line << f.Name() << ' ' << int(f.DataType()) << ' ' << f.Size() << ' ' << f.Required() << ' '
         << VariantText(f.DefaultValue()) << ' ' << VariantText(f.MinValue()) << ' '
         << VariantText(f.MaxValue()) << ' ' << f.AutoincIncrement() << ' ' << f.AutoincInitialValue() << ' '
         << f.AutoincMinValue() << ' ' << f.AutoincMaxValue() << ' ' << f.AutoincCycled() << ' '
         << int(f.BLOBCompressionAlgorithm()) << ' ' << int(f.BLOBCompressionMode()) << ' '
         << f.BLOBBlockSize();
    lines.push_back(line.str());
  }
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TQVNAdvIndexDef& x = indexes.Items(i);
    // Index fields, descending fields, case-insensitive fields, options and indexed sizes are all
    // compared.
    lines.push_back("index " + x.Name() + " (" + x.Fields() + ") desc (" + x.DescFields() + ") nocase (" +
                    x.CaseInsFields() + ") options " + std::to_string(x.Options()) + " sizes " +
                    x.MaxIndexedSizes());
  }
  return lines;
}

// Every row, every column: NULL or the value (BLOBs as their bytes).
std::vector<std::string> Rows(const std::string& DatabaseName, const std::string& TableName) {
  TQVNTable table;
  table.SetDatabaseName(DatabaseName);
  table.SetTableName(TableName);
  table.Open();
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (int32_t i = 0; i < table.FieldCount(); ++i) {
      // Fields are fetched with numbers counting from 1, hence i + 1.
      const platform::TField* field = table.FieldByNumber(i + 1);
      if (field == nullptr) {
        ADD_FAILURE() << "no field " << i + 1;
        continue;
      }
      // Every value is preceded by "|", so a row whose first value is 3 starts with "|3|", as the
      // auto-increment check expects.
      row += "|";
      if (field->IsNull()) {
        row += "<null>";
        continue;
      }
      row += field->AsString();
      // The exact value too: floats and time stamps beyond their text.
      const platform::TFieldType type = field->DataType();
      // exact starts empty, so types other than float, currency and time add nothing.
      char exact[64] = "";
      if (type == platform::ftFloat || type == platform::ftCurrency)
        std::snprintf(exact, sizeof exact, "#%.17g", field->AsFloat());
      if (type == platform::ftDateTime || type == platform::ftTimeStamp || type == platform::ftTime)
        std::snprintf(exact, sizeof exact, "#%.17g", field->AsDateTime());
      row += exact;
    }
    rows.push_back(row);
  }
  table.Close();
  return rows;
}

class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QVN_TOOL_EXE
    // Without the built tool every test in the fixture is skipped, because SetUp returns here.
    GTEST_SKIP() << "the qvn tool is not built";
#endif
    dir = fs::path(QVN_TEST_TMP_DIR) / "export_command";
    // The folder is cleared so each test builds its source database from nothing.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "setup.sql", std::ios::binary) << kSetup;
    // The setup errors go to a file that is shown when the exit code is not 0.
    ASSERT_EQ(RunTool("sql " + Quoted(dir / "source.qvn") + " < " + Quoted(dir / "setup.sql") + " 2> " +
                      Quoted(dir / "setup.err")),
              0)
        << ReadFile(dir / "setup.err");
  }

  fs::path dir;
};

TEST_F(ExportCommandTest, ScriptRebuildsEveryTableIndexAndRow) {
  ASSERT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " > " + Quoted(dir / "script.sql")), 0);
  // Both output streams of the replay go to run.out, so any message or warning fails the empty
  // check that follows.
  ASSERT_EQ(RunTool("sql " + Quoted(dir / "copy.qvn") + " < " + Quoted(dir / "script.sql") + " > " +
                    Quoted(dir / "run.out") + " 2>&1"),
            0)
      << ReadFile(dir / "run.out") << "\n---- script:\n"
      << ReadFile(dir / "script.sql");
  EXPECT_EQ(ReadFile(dir / "run.out"), "");

  // The names set here are the database names Structure and Rows give to their tables.
  TQVNDatabase source, copy;
  source.SetDatabaseName("source");
  source.SetDatabaseFileName((dir / "source.qvn").string());
  source.Open();
  copy.SetDatabaseName("copy");
  copy.SetDatabaseFileName((dir / "copy.qvn").string());
  copy.Open();
  const std::vector<std::string> tables = TableNames(source);
  // The three tables made by kSetup.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(TableNames(copy), tables);
  for (const std::string& name : tables) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Structure("copy", name), Structure("source", name));
    EXPECT_EQ(Rows("copy", name), Rows("source", name));
  }
  EXPECT_EQ(Rows("source", "Every Type").size(), 3u);
  // Auto-increment values were kept and the counter goes on from them.
  EXPECT_EQ(Rows("copy", "Every Type")[0].substr(0, 3), "|3|");
  source.Close();
  copy.Close();

  // The copy exports to the same script.
  ASSERT_EQ(RunTool("export " + Quoted(dir / "copy.qvn") + " > " + Quoted(dir / "again.sql")), 0);
  // Exporting the copy must give the same bytes as the first script, so nothing the script writes
  // is lost or reordered in the round trip.
  EXPECT_EQ(ReadFile(dir / "again.sql"), ReadFile(dir / "script.sql"));
}

TEST_F(ExportCommandTest, TablesAndPartsAreChosen) {
  // Only the Empty table and only its definition are asked for, so neither the other table nor any
  // INSERT may appear.
  ASSERT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " --tables Empty --schema-only > " +
                    Quoted(dir / "schema.sql")),
            0);
  const std::string schema = ReadFile(dir / "schema.sql");
  EXPECT_NE(schema.find("CREATE TABLE Empty ("), std::string::npos) << schema;
  EXPECT_EQ(schema.find("Every Type"), std::string::npos);
  EXPECT_EQ(schema.find("INSERT"), std::string::npos);

  // The table name holds a space, so it is quoted for the shell.
  ASSERT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " --tables 'Every Type' --data-only > " +
                    Quoted(dir / "data.sql")),
            0);
  const std::string data = ReadFile(dir / "data.sql");
  EXPECT_EQ(data.find("CREATE"), std::string::npos);
  EXPECT_EQ(data.find("DROP"), std::string::npos);
  EXPECT_NE(data.find("INSERT INTO [Every Type] (id, c, s"), std::string::npos) << data;

  // An unknown table ends with exit code 1, and rfind at position 0 requires the message to begin
  // the error output.
  EXPECT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " --tables Nowhere > /dev/null 2> " +
                    Quoted(dir / "err.txt")),
            1);
  EXPECT_EQ(ReadFile(dir / "err.txt").rfind("Error: Table 'Nowhere' does not exist", 0), 0u)
      << ReadFile(dir / "err.txt");
  // Asking for data only and schema only together is a usage error, exit code 2.
  EXPECT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " --data-only --schema-only 2> /dev/null"), 2);
}

TEST_F(ExportCommandTest, PortableScriptUsesStandardForms) {
  ASSERT_EQ(RunTool("export " + Quoted(dir / "source.qvn") + " --portable > " + Quoted(dir / "portable.sql")),
            0);
  const std::string script = ReadFile(dir / "portable.sql");
  // The portable forms expected: double-quoted names with inner quotes doubled, index names made
  // from the table name, an underscore and the index name, NOCASE as lower(), value limits as
  // CHECK, typed date and time literals, and bytes as '\x' hex.
  for (const char* expected :
       {"DROP TABLE IF EXISTS \"Every Type\";", "\"id\" INTEGER", "\"d\" DOUBLE PRECISION",
        "\"cu\" NUMERIC(19,4)", "\"by\" BYTEA", "\"m\" TEXT", "\"g\" VARCHAR(38)",
        "\"sm\" SMALLINT CHECK (\"sm\" >= -100 AND \"sm\" <= 100)", "PRIMARY KEY (\"id\")",
        "TIMESTAMP '2024-02-29 23:59:59.999'", "TIME '12:34:56.789'", "DATE '0987-06-05'", "'\\x00ff273b'",
        "TRUE", "'a''b'",
        "CREATE INDEX \"Every Type_by name; desc\" ON \"Every Type\" (lower(\"s\") DESC, \"i\");",
        "CREATE UNIQUE INDEX \"Every Type_order\" ON \"Every Type\" (\"li\");",
        "CREATE TABLE \"odd \"\"name\"\"]; x\" ("})
    EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
  // None of the engine's own forms may remain, and no '[' may appear anywhere in the script.
  for (const char* absent : {"MIMETOBIN", "BLOBBlockSize", "MINVALUE", "NOCASE", "AUTOINC", "["})
    EXPECT_EQ(script.find(absent), std::string::npos) << absent;
}

}  // namespace
}  // namespace qvn::test
