/*
 * Turns one table's definitions and rows, read through a local cursor, into an SQL script handed
 * to Emit. WriteTable gathers field, constraint and index definitions into TColumn and TIndex
 * records. Then, as the settings ask, it writes the CREATE TABLE statement, one INSERT per row
 * and, in the portable form, CREATE INDEX statements after the rows. The Portable setting chooses
 * the dialect throughout. The engine's own dialect uses bracketed names, native types with counter
 * and BLOB options, MINVALUE/MAXVALUE and MIMETOBIN for bytes. The standard form uses
 * double-quoted names, mapped types, CHECK constraints and hex byte literals.
 */
#include "engine/components/sql_export.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/codec/compression.h"
#include "engine/codec/text_coding.h"
#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/session/cursor.h"
#include "engine/sql/expr/reserved_words.h"
#include "engine/sql/query/field_value_assignment.h"
#include "engine/types/field_types.h"
#include "engine/types/variant.h"

namespace qvn {

// One column, put together from its field definition plus any NOT NULL and CHECK constraints that
// name it.
struct TQVNSQLScriptWriter::TColumn {
  std::string Name;
  TQVNAdvancedFieldType Type = aftUnknown;
  int32_t Size = 0;
  bool Required = false;
  TQVNVariant Default;
  TQVNVariant MinValue;
  TQVNVariant MaxValue;
  // These defaults match a new column's counter settings; NativeType writes only the options that
  // differ from them.
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  TQVNCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
};

// One non-temporary index, with each column's order and case flags.
struct TQVNSQLScriptWriter::TIndex {
  struct TIndexColumn {
    std::string Name;
    bool Descending = false;
    bool CaseInsensitive = false;
  };
  std::string Name;
  bool Primary = false;
  bool Unique = false;
  std::vector<TIndexColumn> Columns;
};

namespace {

// Only ASCII letters, digits and underscore count, so any other character forces the name to be
// quoted.
bool IsNameStart(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsNameChar(char C) { return IsNameStart(C) || (C >= '0' && C <= '9'); }

// Only the closing character is doubled: Enclosed("a]b", '[', ']') gives "[a]]b]".
std::string Enclosed(std::string_view Text, char Opening, char Closing) {
  std::string out(1, Opening);
  for (char c : Text) {
    if (c == Closing) out += Closing;
    out += c;
  }
  out += Closing;
  return out;
}

std::string Formatted(const char* Format, int A, int B, int C) {
  char text[64];
  // The fixed 64-byte buffer fits these short numeric forms; arguments the format does not use are
  // ignored.
  std::snprintf(text, sizeof text, Format, A, B, C);
  return text;
}

std::string DateText(int32_t Date) {
  int year = 0, month = 0, day = 0;
  DecodeQVNDate(Date, year, month, day);
  // Each field is zero-padded: year 5, month 3, day 7 give "0005-03-07".
  return Formatted("%.4d-%.2d-%.2d", year, month, day);
}

std::string TimeText(int32_t Time) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeQVNTime(Time, hour, minute, second, msec);
  std::string text = Formatted("%.2d:%.2d:%.2d", hour, minute, second);
  // Milliseconds appear only when non-zero: 12:05:09 with 40 ms gives "12:05:09.040".
  if (msec != 0) text += Formatted(".%.3d", msec, 0, 0);
  return text;
}

// The shortest text that reads back as the same double; exponents carry no
// '+' (the lexer ends a number at it).
std::string DoubleText(double Value, bool Single = false) {
  char text[64];
  // Tries more digits until the text reads back equal. 0.1 already matches at 15 digits, giving
  // "0.1". A single-precision value starts at 6 digits and is compared as float. If nothing
  // matches, the 17-digit text is kept.
  for (int digits = Single ? 6 : 15; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, Value);
    const double back = std::strtod(text, nullptr);
    if (Single ? static_cast<float>(back) == static_cast<float>(Value) : back == Value) break;
  }
  std::string out;
  for (const char* c = text; *c; ++c)
    if (!(*c == '+' && c > text && (c[-1] == 'e' || c[-1] == 'E'))) out += *c;
  return out;
}

std::string HexText(std::string_view Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(Bytes.size() * 2);
  for (unsigned char b : Bytes) {
    // High nibble first: the byte 0xAB becomes "ab".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool IsDateFunctionText(const std::string& Text) {
  // These defaults are written unquoted, as function calls.
  return Text == "CURRENT_DATE" || Text == "CURRENT_TIME" || Text == "CURRENT_TIMESTAMP";
}

bool IsNumberText(const std::string& Text) {
  if (Text.empty()) return false;
  char* end = nullptr;
  std::strtod(Text.c_str(), &end);
  // strtod has to consume the whole text. Texts containing x, X, n, N or a space are refused,
  // which keeps out hex forms, "nan", "inf" and padded text.
  return end != nullptr && *end == '\0' && Text.find_first_of("xXnN ") == std::string::npos;
}

// A default kept as a quoted text ("abc" with inner quotes doubled) gives
// its text; anything else is no quoted default.
bool UnquoteDefault(const std::string& Stored, std::string& Text) {
  // Example: the stored text "a""b" with its outer quotes gives a"b. The i + 2 test keeps the
  // closing quote from being read as half of a doubled pair.
  if (Stored.size() < 2 || Stored.front() != '"' || Stored.back() != '"') return false;
  Text.clear();
  for (size_t i = 1; i + 1 < Stored.size(); ++i) {
    if (Stored[i] == '"' && i + 2 < Stored.size() && Stored[i + 1] == '"') ++i;
    Text += Stored[i];
  }
  return true;
}

}  // namespace

// A name is plain when it starts with a letter or underscore, uses only name characters and is not
// a reserved word.
bool QVNIsPlainSQLName(std::string_view Name) {
  if (Name.empty() || !IsNameStart(Name.front())) return false;
  for (char c : Name)
    if (!IsNameChar(c)) return false;
  return FindReservedWord(Name) < 0;
}

TQVNSQLScriptWriter::TQVNSQLScriptWriter(TQVNSQLExportSettings Settings, TSink Sink)
    : FSettings(std::move(Settings)), FSink(std::move(Sink)) {}

std::string TQVNSQLScriptWriter::Name(std::string_view Name) const {
  // The portable form double-quotes every name, even a plain one; the native form brackets only
  // names that need it.
  if (FSettings.Portable) return Enclosed(Name, '"', '"');
  if (QVNIsPlainSQLName(Name)) return std::string(Name);
  return Enclosed(Name, '[', ']');
}

std::string TQVNSQLScriptWriter::StringLiteral(std::string_view Text) const {
  // Inner single quotes are doubled: it's becomes 'it''s'.
  return Enclosed(Text, '\'', '\'');
}

void TQVNSQLScriptWriter::ReadDefinitions(TQVNLocalCursor& Cursor, std::vector<TColumn>& Columns,
                                          std::vector<TIndex>& Indexes) const {
  // Columns keep field-definition order, which is also the order of the CREATE TABLE columns.
  for (int32_t i = 0; i < Cursor.FFieldDefs.Count(); ++i) {
    const TQVNFieldDef& def = *Cursor.FFieldDefs.GetFieldDef(i);
    TColumn column;
    column.Name = def.Name();
    column.Type = def.AdvancedFieldType();
    column.Size = def.FieldSize();
    column.Default = def.DefaultValue();
    column.AutoincIncrement = def.AutoincIncrement();
    column.AutoincInitialValue = def.AutoincInitialValue();
    column.AutoincMinValue = def.AutoincMinValue();
    column.AutoincMaxValue = def.AutoincMaxValue();
    column.AutoincCycled = def.AutoincCycled();
    column.BLOBCompressionAlgorithm = def.BLOBCompressionAlgorithm();
    column.BLOBCompressionMode = def.BLOBCompressionMode();
    column.BLOBBlockSize = def.BLOBBlockSize();
    Columns.push_back(std::move(column));
  }
  // Matching is exact and case-sensitive; a constraint naming an unknown column is skipped.
  auto find = [&Columns](const std::string& Name) -> TColumn* {
    for (TColumn& c : Columns)
      if (c.Name == Name) return &c;
    return nullptr;
  };
  for (int32_t i = 0; i < Cursor.FConstraintDefs.Count(); ++i) {
    const TQVNConstraintDef* def = Cursor.FConstraintDefs.GetConstraintDef(i);
    if (def->ConstraintType() == ctNotNull) {
      if (TColumn* c = find(static_cast<const TQVNConstraintDefNotNull*>(def)->ColumnName()))
        c->Required = true;
    } else if (def->ConstraintType() == ctCheck) {
      const auto* check = static_cast<const TQVNConstraintDefCheck*>(def);
      // A later check constraint on the same column overwrites the bounds of an earlier one.
      if (TColumn* c = find(check->ColumnName())) {
        c->MinValue = check->MinValue();
        c->MaxValue = check->MaxValue();
      }
    }
  }
  for (int32_t i = 0; i < Cursor.FIndexDefs.Count(); ++i) {
    const TQVNIndexDef& def = *Cursor.FIndexDefs.GetIndexDef(i);
    // Temporary indexes are not written.
    if (def.Temporary()) continue;
    TIndex index;
    index.Name = def.Name();
    index.Primary = def.Primary();
    index.Unique = def.Unique();
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      const TQVNIndexColumn& column = def.GetIndexColumn(c);
      index.Columns.push_back({column.FieldName(), column.Descending(), column.CaseInsensitive()});
    }
    Indexes.push_back(std::move(index));
  }
}

void TQVNSQLScriptWriter::WriteTable(const std::string& TableName, TQVNLocalCursor& Cursor) {
  std::vector<TColumn> columns;
  std::vector<TIndex> indexes;
  ReadDefinitions(Cursor, columns, indexes);
  // Structure comes first, then rows. Portable secondary indexes come after the rows, while native
  // indexes are written inside CREATE TABLE.
  if (FSettings.Structure) WriteStructure(TableName, columns, indexes);
  if (FSettings.Data) WriteRows(TableName, Cursor);
  if (FSettings.Structure && FSettings.Indexes && FSettings.Portable)
    WritePortableIndexes(TableName, columns, indexes);
}

// ---- structure ---------------------------------------------------------------------

void TQVNSQLScriptWriter::WriteStructure(const std::string& TableName, const std::vector<TColumn>& Columns,
                                         const std::vector<TIndex>& Indexes) {
  const std::string& br = FSettings.LineBreak;
  std::string text;
  if (FSettings.AddDropTable)
    text += (FSettings.Portable ? "DROP TABLE IF EXISTS " : "DROP TABLE ") + Name(TableName) + ";" + br;
  text += "CREATE TABLE " + Name(TableName) + " (" + br;
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i) text += "," + br;
    text += ColumnLine(Columns[i]);
  }
  for (const TIndex& index : Indexes) {
    if (FSettings.Portable) {
      // Other indexes follow the rows as CREATE INDEX statements.
      if (!index.Primary) continue;
      text += "," + br + "  PRIMARY KEY (";
      // A portable primary key lists plain column names, without DESC or lower().
      for (size_t c = 0; c < index.Columns.size(); ++c) text += (c ? ", " : "") + Name(index.Columns[c].Name);
      text += ")";
      continue;
    }
    // In the native form the Indexes setting controls every index, the primary key included.
    if (!FSettings.Indexes) continue;
    text += "," + br;
    text += index.Primary ? "  PRIMARY KEY" : index.Unique ? "  UNIQUE INDEX" : "  INDEX";
    // An unnamed native index is written without a name.
    if (!index.Name.empty()) text += " " + Name(index.Name);
    text += " (" + IndexColumns(Columns, index) + ")";
  }
  text += br + ");" + br;
  Emit(text);
}

std::string TQVNSQLScriptWriter::ColumnLine(const TColumn& Column) const {
  std::string line = "  " + Name(Column.Name) + " ";
  line += FSettings.Portable ? PortableType(Column) : NativeType(Column);
  // BLOB storage options are written only in the native form, and only when BlobSettings is on.
  if (!FSettings.Portable && FSettings.BlobSettings && IsBlobAdvancedType(Column.Type)) {
    line += " BLOBBlockSize " + std::to_string(Column.BLOBBlockSize);
    line += " BLOBCompressionAlgorithm " +
            std::string(QVNCompressionAlgorithmName(Column.BLOBCompressionAlgorithm));
    line += " BLOBCompressionMode " + std::to_string(Column.BLOBCompressionMode);
  }
  const std::string defaultText = DefaultText(Column);
  if (!defaultText.empty()) line += " DEFAULT " + defaultText;
  if (Column.Required) line += " NOT NULL";
  const std::string minText = BoundText(Column, false);
  const std::string maxText = BoundText(Column, true);
  if (FSettings.Portable) {
    // The bounds become a check of the column.
    std::string check;
    if (!minText.empty()) check = Name(Column.Name) + " >= " + minText;
    // Example: bounds 1 and 10 on qty give CHECK (qty >= 1 AND qty <= 10); with only one bound,
    // the AND is left out.
    if (!maxText.empty()) check += (check.empty() ? "" : " AND ") + Name(Column.Name) + " <= " + maxText;
    if (!check.empty()) line += " CHECK (" + check + ")";
  } else {
    if (!minText.empty()) line += " MINVALUE " + minText;
    if (!maxText.empty()) line += " MAXVALUE " + maxText;
  }
  return line;
}

std::string TQVNSQLScriptWriter::NativeType(const TColumn& Column) const {
  // A string column is written as VARCHAR; every other type takes the engine's SQL type name.
  std::string type = Column.Type == aftString ? "VARCHAR" : std::string(AdvancedTypeToSqlName(Column.Type));
  if (IsSizedAdvancedType(Column.Type)) type += "(" + std::to_string(Column.Size) + ")";
  if (IsAutoIncAdvancedType(Column.Type)) {
    // The counter's settings, where they differ from a new column's.
    std::string options;
    auto add = [&options](const std::string& Option) { options += (options.empty() ? "" : ", ") + Option; };
    if (Column.AutoincIncrement != 1) add("INCREMENT " + std::to_string(Column.AutoincIncrement));
    if (Column.AutoincInitialValue != 0) add("INITIALVALUE " + std::to_string(Column.AutoincInitialValue));
    if (Column.AutoincMinValue != 0) add("MINVALUE " + std::to_string(Column.AutoincMinValue));
    if (Column.AutoincMaxValue != INT64_MAX) add("MAXVALUE " + std::to_string(Column.AutoincMaxValue));
    if (Column.AutoincCycled) add("CYCLED");
    // Example: an autoinc column whose only change is increment 5 gets "(INCREMENT 5)" after its
    // type name.
    if (!options.empty()) type += "(" + options + ")";
  }
  return type;
}

std::string TQVNSQLScriptWriter::PortableType(const TColumn& Column) const {
  // A size below 1 is raised to 1, so a zero-sized text column becomes VARCHAR(1).
  const std::string size = "(" + std::to_string(std::max(Column.Size, 1)) + ")";
  switch (Column.Type) {
    case aftChar:
      return "CHAR" + size;
    case aftString:
    case aftWideChar:
    case aftWideString:
      return "VARCHAR" + size;
    case aftShortint:
    case aftSmallint:
    case aftByte:
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncByte:
      return "SMALLINT";
    case aftInteger:
    case aftWord:
    case aftAutoInc:
    case aftAutoIncInteger:
    case aftAutoIncWord:
      return "INTEGER";
    case aftLargeint:
    case aftCardinal:
    case aftAutoIncLargeint:
    case aftAutoIncCardinal:
      return "BIGINT";
    case aftSingle:
      return "REAL";
    case aftDouble:
    case aftExtended:
      return "DOUBLE PRECISION";
    case aftCurrency:
      return "NUMERIC(19,4)";
    case aftBoolean:
      return "BOOLEAN";
    case aftDate:
      return "DATE";
    case aftTime:
      return "TIME";
    case aftDateTime:
    case aftTimeStamp:
      return "TIMESTAMP";
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return "TEXT";
    case aftGuid:
      return "VARCHAR(38)";
    default:
      // Every type not listed above, BLOB and byte types among them, becomes BYTEA.
      return "BYTEA";
  }
}

std::string TQVNSQLScriptWriter::DefaultText(const TColumn& Column) const {
  // The checks run in order: quoted text, date functions, numbers, booleans, string columns, then
  // anything else.
  if (Column.Default.IsNull()) return {};
  const std::string stored = Column.Default.AsAnsiString();
  std::string text;
  // The engine keeps a quoted default with its double quotes.
  if (UnquoteDefault(stored, text)) return StringLiteral(text);
  if (IsDateFunctionText(stored)) return stored;
  // A numeric default on a string column is quoted: 5 on a VARCHAR column becomes '5'.
  if (IsNumberText(stored)) return IsStringAdvancedType(Column.Type) ? StringLiteral(stored) : stored;
  if (Column.Type == aftBoolean) {
    const bool value = Column.Default.AsBoolean();
    // The native form spells booleans True/False, and the portable form uses TRUE/FALSE.
    return FSettings.Portable ? (value ? "TRUE" : "FALSE") : (value ? "True" : "False");
  }
  if (IsStringAdvancedType(Column.Type)) return StringLiteral(stored);
  // Other engine expressions have no standard form.
  return FSettings.Portable ? std::string() : stored;
}

std::string TQVNSQLScriptWriter::BoundText(const TColumn& Column, bool Maximum) const {
  const TQVNVariant& bound = Maximum ? Column.MaxValue : Column.MinValue;
  if (bound.IsNull()) return {};
  // Only numbers are read back as bounds.
  if (!bound.IsNumericDataType()) return {};
  // Floating and currency bounds go through DoubleText at double precision; every other numeric
  // bound is written as a whole number from AsInt64.
  if (bound.DataType() == bftSingle || bound.DataType() == bftDouble || bound.DataType() == bftExtended ||
      bound.DataType() == bftCurrency)
    return DoubleText(bound.AsDouble());
  return std::to_string(bound.AsInt64());
}

std::string TQVNSQLScriptWriter::IndexColumns(const std::vector<TColumn>& Columns,
                                              const TIndex& Index) const {
  std::string text;
  for (size_t c = 0; c < Index.Columns.size(); ++c) {
    const TIndex::TIndexColumn& column = Index.Columns[c];
    if (c) text += ", ";
    if (FSettings.Portable) {
      // Other databases have no case-insensitive column; the lower-cased
      // text keeps the index's order and its uniqueness.
      bool textColumn = false;
      for (const TColumn& def : Columns)
        if (def.Name == column.Name) textColumn = IsStringAdvancedType(def.Type);
      // Only string columns marked case-insensitive are wrapped in lower(); on other columns the
      // flag is ignored.
      text += column.CaseInsensitive && textColumn ? "lower(" + Name(column.Name) + ")" : Name(column.Name);
      if (column.Descending) text += " DESC";
      continue;
    }
    text += Name(column.Name);
    if (column.Descending) text += " DESC";
    if (column.CaseInsensitive) text += " NOCASE";
  }
  return text;
}

void TQVNSQLScriptWriter::WritePortableIndexes(const std::string& TableName,
                                               const std::vector<TColumn>& Columns,
                                               const std::vector<TIndex>& Indexes) {
  // Unnamed indexes are counted per table: the second unnamed index of orders becomes
  // orders_index2.
  int32_t unnamed = 0;
  for (const TIndex& index : Indexes) {
    if (index.Primary) continue;
    // Index names of other databases are shared by all tables of a schema.
    const std::string name =
        TableName + "_" + (index.Name.empty() ? "index" + std::to_string(++unnamed) : index.Name);
    Emit(std::string(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + Name(name) + " ON " +
         Name(TableName) + " (" + IndexColumns(Columns, index) + ");" + FSettings.LineBreak);
  }
}

// ---- rows ----------------------------------------------------------------------------

void TQVNSQLScriptWriter::WriteRows(const std::string& TableName, TQVNLocalCursor& Cursor) {
  // Only visible fields are written, in their visible order, and both the column list and the
  // values follow that order.
  const int32_t count = Cursor.FVisibleFieldDefs.Count();
  std::string head = "INSERT INTO " + Name(TableName) + " ";
  if (FSettings.FieldNamesInInserts) {
    head += "(";
    for (int32_t i = 0; i < count; ++i)
      head += (i ? ", " : "") + Name(Cursor.FVisibleFieldDefs.GetFieldDef(i)->Name());
    head += ") ";
  }
  // Only the keyword's case differs between the two forms.
  head += FSettings.Portable ? "VALUES (" : "values (";
  // The cursor is rewound so every row is read from the first.
  Cursor.InternalFirst();
  bool started = false;
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
    // One commit for all rows instead of one for each.
    if (FSettings.RowsInTransaction && !started) Emit("START TRANSACTION;" + FSettings.LineBreak);
    started = true;
    std::string line = head;
    for (int32_t i = 0; i < count; ++i) {
      if (i) line += ", ";
      line += ValueText(Cursor, i);
    }
    line += ");" + FSettings.LineBreak;
    Emit(line);
  }
  if (FSettings.RowsInTransaction && started) Emit("COMMIT;" + FSettings.LineBreak);
}

std::string TQVNSQLScriptWriter::ValueText(TQVNLocalCursor& Cursor, int32_t FieldNo) const {
  const TQVNFieldDef& def = *Cursor.FVisibleFieldDefs.GetFieldDef(FieldNo);
  const TQVNAdvancedFieldType type = def.AdvancedFieldType();
  TQVNVariant value;
  Cursor.GetFieldValue(value, FieldNo, false);
  if (value.IsNull()) return "NULL";
  if (IsBlobAdvancedType(type)) {
    const std::string bytes = ReadBlobFieldBytes(Cursor, FieldNo);
    // An empty BLOB is written as NULL, just like a null value.
    if (bytes.empty()) return "NULL";
    if (type == aftMemo || type == aftFormattedMemo || type == aftWideMemo) return StringLiteral(bytes);
    // Portable bytes become a '\x' hex literal: bytes 01 FF give '\x01ff'. The native form
    // base64-encodes them inside MIMETOBIN.
    if (FSettings.Portable) return "'\\x" + HexText(bytes) + "'";
    return "MIMETOBIN('" +
           QVNBase64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) + "')";
  }
  switch (def.BaseFieldType()) {
    case bftBytes:
    case bftVarBytes: {
      // The value's form ends in a zero byte that is not part of it.
      const std::string_view bytes(reinterpret_cast<const char*>(value.pData()),
                                   static_cast<size_t>(std::max(value.DataSize() - 1, 0)));
      if (FSettings.Portable) return "'\\x" + HexText(bytes) + "'";
      return "MIMETOBIN('" +
             QVNBase64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) + "')";
    }
    case bftDate:
      return (FSettings.Portable ? "DATE " : "") + StringLiteral(DateText(value.AsQVNDate()));
    case bftTime: {
      const int32_t time = value.AsQVNTime();
      if (FSettings.Portable) return "TIME " + StringLiteral(TimeText(time));
      // Whole seconds in the form every version reads; milliseconds as text.
      if (time % 1000 == 0) return "ToDate(" + StringLiteral(TimeText(time)) + ",'HH24:NN:SS')";
      return StringLiteral(TimeText(time));
    }
    case bftDateTime: {
      const TQVNDateTime stamp = value.AsQVNDateTime();
      // The date and time parts are joined by a space inside one quoted literal, prefixed with
      // TIMESTAMP in the portable form.
      return (FSettings.Portable ? "TIMESTAMP " : "") +
             StringLiteral(DateText(stamp.Date) + " " + TimeText(stamp.Time));
    }
    case bftLogical:
      if (FSettings.Portable) return value.AsBoolean() ? "TRUE" : "FALSE";
      return value.AsBoolean() ? "True" : "False";
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: {
      const double number = value.AsDouble();
      // Single fields are written at float precision, so they are not padded with spurious digits.
      if (std::isfinite(number)) return DoubleText(number, def.BaseFieldType() == bftSingle);
      // Portable NaN and infinities become quoted names; the native form writes them as NULL.
      if (FSettings.Portable) return std::isnan(number) ? "'NaN'" : number > 0 ? "'Infinity'" : "'-Infinity'";
      return "NULL";
    }
    default:
      break;
  }
  // Other numeric types are written bare, and everything left over is quoted as text.
  if (IsNumericBaseType(def.BaseFieldType())) return value.AsAnsiString();
  return StringLiteral(value.AsAnsiString());
}

}  // namespace qvn
