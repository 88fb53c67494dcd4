// `qvn export --portable` on a real PostgreSQL 15 server: a database with
// every column type the portable script knows, NULLs, quotes, non-ASCII
// text, bytes and BLOBs (a large compressed one among them), dates and times
// and names that need quoting is exported, the script runs unchanged through
// psql (stopping at its first error) on a server the test starts itself,
// and every table holds the same rows on both sides.
//
// The rows are compared in one canonical form that both sides' output turns
// into: `qvn sql` and psql each list a table's columns ordered by its key,
// and each value is rewritten by its column's kind (integers and text as
// they are, floating values with 15 significant digits and single ones with
// 9, booleans as 1/0, times without a zero fraction, bytes as lower-case hex
// (a fixed byte column without the zero bytes that pad it), NULL as \N).
// Per table the row counts and the MD5 of the canonical rows must agree;
// the first differing row is shown when they do not.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include "tests/support/postgres_server.h"

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

// How a column's values are rewritten into the canonical form.
enum class TKind { Text, Char, Float, Single, Bool, Time, Bytes, FixedBytes };

struct TColumn {
  const char* Name;
  TKind Kind;
};

struct TTable {
  const char* Name;
  std::vector<TColumn> Columns;  // the first is the key the rows are ordered by
};

constexpr char kSeparator = '\x1f';
constexpr const char* kNull = "\\N";

std::string Base64(const std::string& Bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < Bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(Bytes[i]) << 16;
    if (i + 1 < Bytes.size()) group |= static_cast<uint8_t>(Bytes[i + 1]) << 8;
    if (i + 2 < Bytes.size()) group |= static_cast<uint8_t>(Bytes[i + 2]);
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += i + 1 < Bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    text += i + 2 < Bytes.size() ? kDigits[group & 63] : '=';
  }
  return text;
}

// A value of some size with every byte value in it, compressible but not a run.
std::string LargeValue(size_t Size) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>((i % 97) * (i / 1000 % 5 + 1));
  return bytes;
}

const std::vector<TTable>& Tables() {
  static const std::vector<TTable> tables = {
      {"odd name",
       {{"id", TKind::Text},
        {"s", TKind::Text},
        {"c", TKind::Char},
        {"w", TKind::Text},
        {"i16", TKind::Text},
        {"i8", TKind::Text},
        {"i64", TKind::Text},
        {"u16", TKind::Text},
        {"u8", TKind::Text},
        {"u32", TKind::Text},
        {"ai", TKind::Text}}},
      {"numbers",
       {{"id", TKind::Text},
        {"f", TKind::Float},
        {"sg", TKind::Single},
        {"m", TKind::Float},
        {"b", TKind::Bool}}},
      {"times",
       {{"id", TKind::Text},
        {"d", TKind::Text},
        {"t", TKind::Time},
        {"dt", TKind::Time},
        {"ts", TKind::Time}}},
      {"select",
       {{"id", TKind::Text},
        {"bt", TKind::FixedBytes},
        {"vb", TKind::FixedBytes},
        {"bl", TKind::Bytes},
        {"zb", TKind::Bytes},
        {"gr", TKind::Bytes},
        {"mm", TKind::Text}}},
      // The GUID column "g" of "select" goes to PostgreSQL with the rest, but
      // stays out of the listings: `qvn sql` shows only its first character.

  };
  return tables;
}

// The database, in the engine's dialect.
std::string SetupScript() {
  std::string sql =
      "create table \"odd name\" (id integer primary key, s varchar(40), c char(8), w widestring(20),"
      " i16 smallint, i8 shortint, i64 largeint, u16 word, u8 byte, u32 cardinal, ai autoinc);\n"
      "create index \"by s\" on \"odd name\" (s);\n"
      "insert into \"odd name\" (id, s, c, w, i16, i8, i64, u16, u8, u32) values"
      " (1, 'it''s \"quoted\"', 'ab', '\xc5\xbe\xc5\xa1 \xe2\x82\xac', -32768, -128, -9000000000000000000,"
      " 65535, 255, 4294967295);\n"
      "insert into \"odd name\" (id, s, c, w, i16, i8, i64, u16, u8, u32) values"
      " (2, 'Dra\xc5\xbe"
      "en; -- not a comment', 'x''y', 'plain', 32767, 127, 9000000000000000000, 0, 0, 0);\n"
      "insert into \"odd name\" (id) values (3);\n"
      "create table numbers (id integer primary key, f float, sg single, m money, b boolean);\n"
      "insert into numbers values (1, 0.1, 0.1, 12.34, true);\n"
      "insert into numbers values (2, -1.5e300, -3.25, -0.01, false);\n"
      "insert into numbers values (3, 1234567.890123, 16777216, 922337203685.4775, null);\n"
      "insert into numbers (id) values (4);\n"
      "create table times (id integer primary key, d date, t time, dt datetime, ts timestamp);\n"
      "insert into times values (1, '2024-02-29', '13:14:15', '2024-02-29 13:14:15', '1999-12-31 "
      "23:59:59');\n"
      "insert into times values (2, '0001-01-01', '00:00:00', '9999-12-31 23:59:59', '1970-01-01 "
      "00:00:00');\n"
      "insert into times (id) values (3);\n"
      "create table \"select\" (id integer primary key, bt bytes(4), vb varbytes(8), bl blob,"
      " zb blob BLOBBlockSize 4096 BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 6, gr graphic,"
      " mm memo, g guid);\n";
  sql += "insert into \"select\" values (1, MIMETOBIN('" + Base64("\x01\x02\x03\x04") + "'), MIMETOBIN('" +
         Base64(std::string("\0\x01\xff", 3)) + "'), MIMETOBIN('" + Base64(std::string("\0'\\\x80\xff", 5)) +
         "'), MIMETOBIN('" + Base64(LargeValue(50000)) + "'), MIMETOBIN('" + Base64("GIF89a") +
         "'), 'memo ''text'' \xc4\x8c"
         "a\xc4\x8d"
         "ak', '{6F9619FF-8B86-D011-B42D-00C04FC964FF}');\n";
  sql += "insert into \"select\" (id, zb) values (2, MIMETOBIN('" + Base64(LargeValue(300000)) + "'));\n";
  sql += "insert into \"select\" (id) values (3);\n";
  return sql;
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Split(const std::string& Text, char Separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = Text.find(Separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(Text.substr(start, at - start));
  parts.push_back(Text.substr(start));
  return parts;
}

std::string Lower(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

std::string Canonical(const std::string& Value, TKind Kind) {
  if (Value == kNull) return Value;
  char text[64];
  switch (Kind) {
    case TKind::Text:
      return Value;
    case TKind::Char: {
      // A fixed-width column of PostgreSQL pads its values with blanks.
      std::string text = Value;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    }
    case TKind::Float:
      std::snprintf(text, sizeof text, "%.15g", std::strtod(Value.c_str(), nullptr));
      return text;
    case TKind::Single:
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(std::strtof(Value.c_str(), nullptr)));
      return text;
    case TKind::Bool:
      return Value == "t" || Value == "True" || Value == "1" ? "1"
             : Value == "f" || Value == "False"              ? "0"
                                                             : Value;
    case TKind::Time: {
      const size_t dot = Value.find('.');
      if (dot == std::string::npos) return Value;
      std::string fraction = Value.substr(dot + 1);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      return Value.substr(0, dot) + (fraction.empty() ? "" : "." + fraction);
    }
    case TKind::Bytes:
    case TKind::FixedBytes: {
      std::string hex = Lower(Value.starts_with("\\x") ? Value.substr(2) : Value);
      while (Kind == TKind::FixedBytes && hex.size() >= 2 && hex.ends_with("00")) hex.resize(hex.size() - 2);
      return hex;
    }
  }
  return Value;
}

// One canonical line per row of a listing (one row a line, values split by
// kSeparator).
std::vector<std::string> CanonicalRows(const std::string& Listing, const TTable& Table) {
  std::vector<std::string> rows;
  for (const std::string& line : Split(Listing, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string> values = Split(line, kSeparator);
    if (values.size() != Table.Columns.size()) {
      rows.push_back("(" + std::to_string(values.size()) + " values) " + line);
      continue;
    }
    std::string row;
    for (size_t i = 0; i < values.size(); ++i)
      row += (i ? "|" : "") + Canonical(values[i], Table.Columns[i].Kind);
    rows.push_back(row);
  }
  return rows;
}

std::string Md5(const std::vector<std::string>& Rows) {
  std::string all;
  for (const std::string& row : Rows) all += row + "\n";
  CryptoPP::Weak::MD5 md5;
  std::string digest(CryptoPP::Weak::MD5::DIGESTSIZE, '\0');
  md5.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                      reinterpret_cast<const CryptoPP::byte*>(all.data()), all.size());
  std::string hex;
  CryptoPP::StringSource source(digest, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false));
  return hex;
}

// The table's columns ordered by its key. In the engine's dialect a name in
// double quotes is a table name only (elsewhere it is a string), so the
// engine's query quotes the table alone; PostgreSQL's quotes every name,
// as the portable script does.
std::string ListingQuery(const TTable& Table, bool Postgres) {
  const auto column = [&](size_t I) {
    return Postgres ? "\"" + std::string(Table.Columns[I].Name) + "\"" : std::string(Table.Columns[I].Name);
  };
  std::string sql = "SELECT ";
  for (size_t i = 0; i < Table.Columns.size(); ++i) sql += (i ? ", " : "") + column(i);
  return sql + " FROM \"" + Table.Name + "\" ORDER BY " + column(0);
}

TEST(ExportPostgresTest, PortableScriptRunsOnPostgresAndKeepsEveryRow) {
#ifndef QVN_TOOL_EXE
  GTEST_SKIP() << "the qvn tool is not built";
#else
  const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "export_postgres";
  fs::create_directories(dir);
  const fs::path db = dir / "source.qvn";
  const fs::path setup = dir / "setup.sql";
  const fs::path script = dir / "portable.sql";
  fs::remove(db);
  std::ofstream(setup, std::ios::binary) << SetupScript();
  const std::string qvn = QVN_TOOL_EXE;
  TProgramResult run =
      RunProgram({"/bin/sh", "-c", "'" + qvn + "' sql '" + db.string() + "' < '" + setup.string() + "'"}, "");
  ASSERT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  run = RunProgram({qvn, "export", db.string(), "--portable"}, "");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::ofstream(script, std::ios::binary) << run.Out;

  // The server's user reads the script through psql, which runs as this
  // process's user: the script stays where it is.
  std::unique_ptr<TPostgresServer> server;
  try {
    server = std::make_unique<TPostgresServer>();
  } catch (const std::exception& error) {
    FAIL() << "cannot start a PostgreSQL server: " << error.what();
  }
  const TProgramResult loaded = server->Psql({"-f", script.string()});
  ASSERT_EQ(loaded.ExitCode, 0) << "psql stopped on the portable script:\n" << loaded.Err << loaded.Out;

  for (const TTable& table : Tables()) {
    SCOPED_TRACE(table.Name);
    const TProgramResult ours = RunProgram({qvn, "sql", db.string(), "-c", ListingQuery(table, false),
                                            "--separator", std::string(1, kSeparator), "--null", kNull},
                                           "");
    ASSERT_EQ(ours.ExitCode, 0) << ours.Err;
    const TProgramResult theirs =
        server->Psql({"-A", "-t", "-F", std::string(1, kSeparator), "-P", std::string("null=") + kNull, "-c",
                      ListingQuery(table, true)});
    ASSERT_EQ(theirs.ExitCode, 0) << theirs.Err;
    const std::vector<std::string> ourRows = CanonicalRows(ours.Out, table);
    const std::vector<std::string> theirRows = CanonicalRows(theirs.Out, table);
    EXPECT_EQ(ourRows.size(), theirRows.size());
    EXPECT_GE(ourRows.size(), 3u);
    EXPECT_EQ(Md5(ourRows), Md5(theirRows));
    for (size_t i = 0; i < std::min(ourRows.size(), theirRows.size()); ++i) {
      if (ourRows[i] == theirRows[i]) continue;
      ADD_FAILURE() << "row " << i + 1 << " differs:\n  qvn:        " << ourRows[i].substr(0, 300)
                    << "\n  PostgreSQL: " << theirRows[i].substr(0, 300);
      break;
    }
  }
#endif
}

}  // namespace
}  // namespace qvn::test
