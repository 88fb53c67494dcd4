/*
 * Parses and runs CREATE TABLE, DROP TABLE, TRUNCATE, ALTER TABLE and RENAME TABLE.
 * TQVNDDLTableManipulation holds the shared parsing: a table reference, then column items that
 * fill SQLFieldDefs and index clauses that fill Indexes, where each option sets a matching "new"
 * flag so later steps change only what was written. BuildFieldDef, AddColumnConstraints and
 * BuildIndexDefs turn those into the engine's field, index and constraint definitions. Each
 * ExecSQL reaches the table through TQVNSQLTableAccess, checks for a transaction where it does,
 * and wraps any failure into an engine exception of its own code carrying the inner message text.
 */
#include "engine/sql/query/ddl_table.h"

#include <algorithm>

#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/query/query_errors.h"
#include "engine/sql/query/sql_messages.h"
#include "engine/sql/query/sql_query_context.h"
#include "engine/sql/query/sql_table_access.h"
#include "engine/sql/query/table_restructure.h"

namespace qvn {

namespace {

constexpr std::string_view SCannotInTransaction =
    "Cannot perform '%s' operation on a database in a transaction";

// The text of an error for a message that wraps it.
std::string ErrorTextOf(const std::exception& E) {
  // Engine exceptions give their own Text; any other exception gives what().
  if (const auto* engine = dynamic_cast<const EQVNException*>(&E)) return engine->Text();
  return E.what();
}

// Matched with QVNSameName, so the case rules of that comparison apply.
bool IsDateFunctionWord(std::string_view Text) {
  for (std::string_view word : {"NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"})
    if (QVNSameName(Text, word)) return true;
  return false;
}

std::string UpperCase(std::string_view Text) {
  std::string upper(Text);
  // Only ASCII letters change; every other byte is copied as it is.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// The text between double quotes with every double quote inside doubled,
// so that a stored default reads back as exactly this text and never as an
// expression.
std::string QuotedDefault(std::string_view Text) {
  // For example, a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : Text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

// ---- Shared parsing ---------------------------------------------------------------

void TQVNDDLTableManipulation::ParseTable(const TQVNTableReferenceCodes& Codes) {
  // The reference is parsed into a local and copied into the command's fields; Codes decides which
  // parts of a reference are allowed.
  TQVNSQLTableReference ref;
  ParseTableReference(ref, Codes);
  DatabaseName = ref.DatabaseName;
  TableName = ref.TableName;
  TableAlias = ref.Alias;
  Password = ref.Password;
  IntoMemory = ref.InMemory;
}

// Rebuilds a reference from the parsed fields for TQVNSQLTableAccess at execution time.
TQVNSQLTableReference TQVNDDLTableManipulation::Reference() const {
  TQVNSQLTableReference ref;
  ref.InMemory = IntoMemory;
  ref.DatabaseName = DatabaseName;
  ref.TableName = TableName;
  ref.Alias = TableAlias;
  ref.Password = Password;
  return ref;
}

void TQVNDDLTableManipulation::CheckNoTransaction(const TQVNSQLTableAccess& Access, int32_t Code,
                                                  std::string_view Operation) {
  // The message names the operation, such as CreateTable or DeleteTable.
  if (Access.InTransaction()) throw EQVNException(Code, SCannotInTransaction, {std::string(Operation)});
}

void TQVNDDLTableManipulation::ParseItems(int32_t OpenParenCode) {
  // Each item starts on the token after '(' or ','; the loop ends on ')' and steps past it, and
  // end of text inside the list gets the end-of-command error rather than the wrong-token one.
  if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(OpenParenCode, "(");
  for (;;) {
    ExpectNextToken(QVNErrCommandEndOfCommand);
    ParseItem();
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType == tktNone) RaiseEndOfCommand(QVNErrCommandEndOfCommand);
    if (Token.TokenType != tktComma) RaiseAtToken(QVNErrColumnOptionEnd, SCloseParenOrCommaExpected);
  }
  ReadNextToken();
}

void TQVNDDLTableManipulation::ParseItem() {
  // KEY is optional, so PRIMARY (a) is accepted as PRIMARY KEY (a).
  if (IsReservedWord(Token, rwPRIMARY)) {
    ReadNextToken();
    if (IsReservedWord(Token, rwKEY)) ReadNextToken();
    ParseIndexClause(true, true);
  } else if (IsReservedWord(Token, rwUNIQUE)) {
    ReadNextToken();
    if (Token.TokenType == tktNone) RaiseAtToken(QVNErrIndexKeywordEnd, SIndexKeywordExpected);
    if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(QVNErrIndexKeywordExpected, SIndexKeywordExpected);
    ReadNextToken();
    ParseIndexClause(false, true);
  } else if (IsReservedWord(Token, rwINDEX)) {
    ReadNextToken();
    ParseIndexClause(false, false);
  } else {
    // Anything not starting with PRIMARY, UNIQUE or INDEX is a column definition.
    ParseColumn();
  }
}

void TQVNDDLTableManipulation::ParseIndexClause(bool Primary, bool Unique) {
  TSQLIndexClause clause;
  clause.Primary = Primary;
  clause.Unique = Unique;
  // The index name is optional; without one BuildIndexDefs makes a name from the columns.
  if (Token.TokenType != tktLeftParenthesis) {
    if (!IsNameToken(false)) RaiseAtToken(QVNErrIndexNameExpected, SIndexNameExpected);
    clause.IndexName = Token.Text;
    ReadNextToken();
  }
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(QVNErrIndexOpenParen, SOpenParenExpected);
  ParseIndexColumns(clause);
  Indexes.push_back(std::move(clause));
}

void TQVNDDLTableManipulation::ParseIndexColumns(TSQLIndexClause& Clause) {
  // On '('; ends on the token after ')'.
  for (;;) {
    // Each column starts after '(' or ','; ParseIndexColumn leaves Token on the ',' or ')' that
    // follows it.
    ExpectNextToken(QVNErrCommandEndOfCommand);
    TSQLIndexField field = ParseIndexColumn(QVNErrCommandEndOfCommand);
    Clause.IndexFields.push_back(std::move(field));
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma) RaiseAtToken(QVNErrIndexListEnd, SCloseParenOrCommaExpected);
  }
  ReadNextToken();
}

void TQVNDDLTableManipulation::ParseColumn() {
  // The definition is appended first and then filled in place as parsing goes on.
  TSQLFieldDef& def = *SQLFieldDefs.AddCreated();
  // IF NOT EXISTS per column lets ALTER ... ADD skip a column that already exists instead of
  // failing.
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwNOT)) RaiseTokenExpected(QVNErrColumnIfNotExpected, "NOT");
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(QVNErrColumnIfExistsExpected, "EXISTS");
    ReadNextToken();
    def.CreateIfNotExists = true;
  }
  if (!IsNameToken(false)) RaiseAtToken(QVNErrItemFieldNameExpected, SFieldNameExpected);
  def.FieldName = Token.Text;
  ReadNextToken();
  // MODIFY may leave the type out and change options only.
  if (Token.TokenType == tktString || Token.TokenType == tktReservedWord) {
    const TQVNAdvancedFieldType type = SqlNameToAdvancedType(Token.Text);
    if (type != aftUnknown || !IsColumnOptionWord()) {
      ParseColumnType(def);
    }
  } else if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
    RaiseAtToken(QVNErrFieldTypeExpected, "Field type expected, but '%s' found at line %d, column %d");
  }
  ParseColumnOptions(def);
}

// The words that may begin a column option, used to tell an option from a type name.
bool TQVNDDLTableManipulation::IsColumnOptionWord() const {
  for (TReservedWord word :
       {rwNOT, rwNULL, rwBLOBBLOCKSIZE, rwBLOBCOMPRESSIONMODE, rwBLOBCOMPRESSIONALGORITHM, rwDEFAULT,
        rwMINVALUE, rwNOMINVALUE, rwMAXVALUE, rwNOMAXVALUE, rwPRIMARY, rwUNIQUE})
    if (IsReservedWord(Token, word)) return true;
  return false;
}

void TQVNDDLTableManipulation::ParseColumnType(TSQLFieldDef& Def) {
  const TQVNAdvancedFieldType type = SqlNameToAdvancedType(Token.Text);
  if (type == aftUnknown)
    throw EQVNException(QVNErrUnknownFieldType, "Unknown field type '%s' at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  Def.FieldType = type;
  Def.newFieldType = true;
  ReadNextToken();
  // Sized types need (n); the value is capped at INT32_MAX, and since a sign token is not tktInt,
  // n is never negative here; a size of 0 is rejected later in BuildFieldDef.
  if (IsSizedAdvancedType(type)) {
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(QVNErrSizeOpenParen, SOpenParenExpected);
    ReadNextToken();
    if (Token.TokenType != tktInt)
      RaiseAtToken(QVNErrSizeDecimalExpected,
                   "Decimal constant expected, but '%s' found at line %d, column %d");
    Def.Length = static_cast<int32_t>(std::min<int64_t>(ParseInt64(QVNErrIntegerExpected), INT32_MAX));
    Def.newLength = true;
    if (Token.TokenType != tktRightParenthesis)
      RaiseAtToken(QVNErrSizeCloseParen, SCloseParenOrCommaExpected);
    ReadNextToken();
  } else if (IsAutoIncAdvancedType(type) && Token.TokenType == tktLeftParenthesis) {
    ParseAutoincOptions(Def);
  }
}

// The digits are accumulated unsigned and checked against a limit one higher for a negative
// number, so "-9223372036854775808" gives magnitude 2^63, equal to the limit, and returns
// INT64_MIN.
int64_t TQVNDDLTableManipulation::ParseInt64(int32_t Code) {
  bool negative = false;
  if (Token.TokenType == tktString && (Token.Text == "-" || Token.Text == "+")) {
    negative = Token.Text == "-";
    ReadNextToken();
  }
  if (Token.TokenType != tktInt) RaiseAtToken(Code, "Integer expected, but '%s' found at line %d, column %d");
  uint64_t magnitude = 0;
  for (char c : Token.Text) {
    // A non-digit or a magnitude whose next step could pass UINT64_MAX is rejected before the
    // multiplication.
    if (c < '0' || c > '9' || magnitude > (UINT64_MAX - 9) / 10)
      RaiseAtToken(Code, "Integer expected, but '%s' found at line %d, column %d");
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  if (magnitude > limit) RaiseAtToken(Code, "Integer expected, but '%s' found at line %d, column %d");
  ReadNextToken();
  // Negating 2^63 as int64_t would overflow, so INT64_MIN is returned directly.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

void TQVNDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
  // On '('; ends on the token after ')'.
  ReadNextToken();
  for (;;) {
    if (Token.TokenType == tktNone) RaiseEndOfCommand(QVNErrAutoincEndOfCommand);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType == tktComma) {
      ReadNextToken();
      continue;
    }
    if (IsReservedWord(Token, rwINCREMENT)) {
      ReadNextToken();
      Def.AutoincIncrement = ParseInt64(QVNErrIntegerExpected);
      Def.newAutoincIncrement = true;
    } else if (IsReservedWord(Token, rwINITIALVALUE) || IsReservedWord(Token, rwSTARTVALUE)) {
      ReadNextToken();
      Def.AutoincLastValue = ParseInt64(QVNErrIntegerExpected);
      Def.newAutoincLastValue = true;
    } else if (IsReservedWord(Token, rwMINVALUE)) {
      ReadNextToken();
      Def.AutoincMinValue = ParseInt64(QVNErrAutoincBoundExpected);
      Def.newAutoincMinValue = true;
    } else if (IsReservedWord(Token, rwMAXVALUE)) {
      ReadNextToken();
      Def.AutoincMaxValue = ParseInt64(QVNErrAutoincBoundExpected);
      Def.newAutoincMaxValue = true;
    } else if (IsReservedWord(Token, rwNOMINVALUE)) {
      // NOMINVALUE stores 0 and NOMAXVALUE stores INT64_MAX, and both count as given values.
      Def.AutoincMinValue = 0;
      Def.newAutoincMinValue = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
      Def.AutoincMaxValue = INT64_MAX;
      Def.newAutoincMaxValue = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwCYCLED) || IsReservedWord(Token, rwNOCYCLED)) {
      // CYCLED sets true and NOCYCLED false.
      Def.AutoincCycled = IsReservedWord(Token, rwCYCLED);
      Def.newAutoincCycled = true;
      ReadNextToken();
    } else if (Def.FieldType != aftAutoInc) {
      RaiseAtToken(QVNErrAutoincUnexpectedToken, SUnexpectedToken);
    } else {
      // The generic auto-increment type takes its width from a type name.
      const TQVNAdvancedFieldType width = SqlNameToAdvancedType(Token.Text);
      // For example AUTOINC(SMALLINT) becomes aftAutoIncSmallint, INTEGER keeps aftAutoInc, a name
      // that is already an auto-increment type is taken as it is, and any other type is rejected.
      switch (width) {
        case aftShortint:
          Def.FieldType = aftAutoIncShortint;
          break;
        case aftSmallint:
          Def.FieldType = aftAutoIncSmallint;
          break;
        case aftLargeint:
          Def.FieldType = aftAutoIncLargeint;
          break;
        case aftByte:
          Def.FieldType = aftAutoIncByte;
          break;
        case aftWord:
          Def.FieldType = aftAutoIncWord;
          break;
        case aftCardinal:
          Def.FieldType = aftAutoIncCardinal;
          break;
        case aftInteger:
          break;
        default:
          if (!IsAutoIncAdvancedType(width))
            RaiseAtToken(QVNErrAutoincUnsupportedType,
                         "Unsupported Autoinc DataType (%s) found at line %d, column %d");
          Def.FieldType = width;
      }
      ReadNextToken();
    }
  }
  // Steps past the closing ')'.
  ReadNextToken();
}

// Because the sign is consumed here, ParseInt64 sees only the digits, so the lowest integer bound
// is -INT64_MAX; a float bound is converted through a double cast and then negated.
TQVNVariant TQVNDDLTableManipulation::ParseBound(int32_t Code) {
  TQVNVariant value;
  bool negative = false;
  if (Token.TokenType == tktString && (Token.Text == "-" || Token.Text == "+")) {
    negative = Token.Text == "-";
    ReadNextToken();
  }
  if (Token.TokenType == tktFloat) {
    TQVNVariant text;
    text.SetAsAnsiString(Token.Text);
    text.Cast(bftDouble);
    value.SetAsDouble(negative ? -text.AsDouble() : text.AsDouble());
    ReadNextToken();
    return value;
  }
  if (Token.TokenType != tktInt) RaiseAtToken(Code, "Integer expected, but '%s' found at line %d, column %d");
  const int64_t magnitude = ParseInt64(Code);
  value.SetAsInt64(negative ? -magnitude : magnitude);
  return value;
}

void TQVNDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& Def) {
  for (;;) {
    // Options come in any order until ',', ')' or end of text; a later option overwrites an
    // earlier one, except DEFAULT, which may be given only once.
    if (Token.TokenType == tktNone || Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis)
      return;
    if (IsReservedWord(Token, rwNOT)) {
      ReadNextToken();
      if (!IsReservedWord(Token, rwNULL))
        RaiseAtToken(QVNErrNotNullExpected,
                     "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      // NOT NULL and NULL both set newRequired, so MODIFY can drop the existing not-null
      // constraint even when the column becomes nullable.
      Def.Required = true;
      Def.newRequired = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwNULL)) {
      Def.Required = false;
      Def.newRequired = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwBLOBBLOCKSIZE)) {
      ReadNextToken();
      // Block size is clamped to 0..INT32_MAX and compression mode to 0..255; BuildFieldDef then
      // requires a mode of 1..9 when an algorithm is set.
      Def.BlobBlockSize =
          static_cast<int32_t>(std::clamp<int64_t>(ParseInt64(QVNErrIntegerExpected), 0, INT32_MAX));
      Def.newBlobBlockSize = true;
    } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONMODE)) {
      ReadNextToken();
      Def.BlobCompressionMode =
          static_cast<uint8_t>(std::clamp<int64_t>(ParseInt64(QVNErrIntegerExpected), 0, 255));
      Def.newBlobCompressionMode = true;
    } else if (IsReservedWord(Token, rwBLOBCOMPRESSIONALGORITHM)) {
      ReadNextToken();
      // The algorithm must be given as a name token.
      if (!IsNameToken(true)) RaiseAtToken(QVNErrColumnOptionEnd, SCloseParenOrCommaExpected);
      Def.BlobCompressionAlgorithm = QVNCompressionAlgorithmFromName(Token.Text);
      Def.newBlobCompressionAlgorithm = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwDEFAULT)) {
      ParseDefault(Def);
    } else if (IsReservedWord(Token, rwMINVALUE)) {
      ReadNextToken();
      Def.MinValue = ParseBound(QVNErrIntegerExpected);
      Def.newMinValue = true;
    } else if (IsReservedWord(Token, rwNOMINVALUE)) {
      // A null variant means no bound; newMinValue is still set so MODIFY drops the old check
      // constraint.
      Def.MinValue = TQVNVariant();
      Def.newMinValue = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwMAXVALUE)) {
      ReadNextToken();
      Def.MaxValue = ParseBound(QVNErrIntegerExpected);
      Def.newMaxValue = true;
    } else if (IsReservedWord(Token, rwNOMAXVALUE)) {
      Def.MaxValue = TQVNVariant();
      Def.newMaxValue = true;
      ReadNextToken();
    } else if (IsReservedWord(Token, rwPRIMARY)) {
      ReadNextToken();
      if (IsReservedWord(Token, rwKEY)) ReadNextToken();
      Def.newPrimaryKey = true;
      // A column-level PRIMARY KEY adds a one-column, unnamed index clause on this column that is
      // neither descending nor case-insensitive; BuildIndexDefs gives it its name.
      Indexes.push_back({"", true, true, {{Def.FieldName, false, false}}});
    } else if (IsReservedWord(Token, rwUNIQUE)) {
      ReadNextToken();
      Def.newUnique = true;
      Indexes.push_back({"", true, false, {{Def.FieldName, false, false}}});
    } else {
      RaiseAtToken(QVNErrColumnOptionEnd, SCloseParenOrCommaExpected);
    }
  }
}

void TQVNDDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
  // A second DEFAULT for the same column is an error.
  if (Def.newDefaultValue)
    throw EQVNException(QVNErrDefaultTwice, "Default value for column '%s' declared twice", {Def.FieldName});
  ExpectNextToken(QVNErrCommandEndOfCommand);
  Def.newDefaultValue = true;
  // The date words are tested before quoted strings, so even a quoted 'now' is stored as the
  // function word NOW rather than as text.
  if ((Token.TokenType == tktReservedWord || Token.TokenType == tktString ||
       Token.TokenType == tktQuotedString) &&
      IsDateFunctionWord(Token.Text)) {
    // Evaluated when a record is inserted.
    Def.DefaultValue.SetAsAnsiString(UpperCase(Token.Text));
    ReadNextToken();
    return;
  }
  if (Token.TokenType == tktQuotedString) {
    // A quoted string is stored wrapped in double quotes.
    Def.DefaultValue.SetAsAnsiString(QuotedDefault(Token.Text));
    ReadNextToken();
    return;
  }
  if (IsReservedWord(Token, rwNULL)) {
    // DEFAULT NULL stores an empty variant.
    Def.DefaultValue = TQVNVariant();
    ReadNextToken();
    return;
  }
  // Any other value expression is a constant worked out now.
  const TToken start = Token;
  // The expression is evaluated now with no record source, so it cannot read columns; a null or
  // missing result leaves a null default, any other result is stored as its text.
  TQVNExpression expr;
  expr.ParseForValueExpression(LLex);
  if (expr.RootExprNode() == nullptr)
    throw EQVNException(QVNErrDefaultParse, SErrorParsingParameter,
                        {start.Text, start.LineNum, start.ColumnNum});
  expr.AssignRecordSource(nullptr);
  const TQVNVariant* value = expr.GetValue(true);
  if (value == nullptr || value->IsNull())
    Def.DefaultValue = TQVNVariant();
  else
    Def.DefaultValue.SetAsAnsiString(value->AsAnsiString());
  // Re-reads the token the expression parser stopped on so that option parsing can go on from
  // there.
  ReadCurrentToken();
}

// ---- Building the engine's definitions ----------------------------------------------

void TQVNDDLTableManipulation::BuildFieldDef(const TSQLFieldDef& Source, TQVNFieldDef& Dest) const {
  // Dest may already hold an existing field under MODIFY, so type and size are recomputed from the
  // new values or the ones it already has, and every other part changes only when given.
  Dest.SetName(Source.FieldName);
  if (Source.newFieldType || Source.newLength) {
    const TQVNAdvancedFieldType type = Source.newFieldType ? Source.FieldType : Dest.AdvancedFieldType();
    int32_t size = Source.newLength ? Source.Length : Dest.FieldSize();
    // A GUID always takes size 38 and an unsized type 0; a sized type with size 0 or less fails,
    // as VARCHAR(0) would.
    if (type == aftGuid) size = 38;
    if (!IsSizedAdvancedType(type) && type != aftGuid) size = 0;
    if ((IsSizedAdvancedType(type)) && size <= 0)
      throw EQVNException(QVNErrFieldSizeInvalid, "Cannot create table '%s' with field: %s %s(%d)",
                          {TableName, Source.FieldName, std::string(AdvancedTypeToSqlName(type)), size});
    Dest.SetFieldDefDataType(type, size);
  }
  if (Source.newDefaultValue) Dest.SetDefaultValue(Source.DefaultValue);
  if (Source.newBlobBlockSize) Dest.SetBLOBBlockSize(Source.BlobBlockSize);
  if (Source.newBlobCompressionAlgorithm) Dest.SetBLOBCompressionAlgorithm(Source.BlobCompressionAlgorithm);
  if (Source.newBlobCompressionMode) Dest.SetBLOBCompressionMode(Source.BlobCompressionMode);
  // Checked on Dest's resulting values, so settings kept from an existing field count too.
  if (IsBlobAdvancedType(Dest.AdvancedFieldType()) && Dest.BLOBCompressionAlgorithm() != acaNone &&
      (Dest.BLOBCompressionMode() == 0 || Dest.BLOBCompressionMode() > 9))
    throw EQVNException(
        QVNErrBlobCompressionMode,
        "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
        "table '%s'",
        {Source.FieldName, TableName});
  if (Source.newAutoincIncrement) Dest.SetAutoincIncrement(Source.AutoincIncrement);
  if (Source.newAutoincLastValue) Dest.SetAutoincInitialValue(Source.AutoincLastValue);
  if (Source.newAutoincMinValue) Dest.SetAutoincMinValue(Source.AutoincMinValue);
  if (Source.newAutoincMaxValue) Dest.SetAutoincMaxValue(Source.AutoincMaxValue);
  if (Source.newAutoincCycled) Dest.SetAutoincCycled(Source.AutoincCycled);
}

void TQVNDDLTableManipulation::AddColumnConstraints(const TSQLFieldDef& Source,
                                                    TQVNConstraintDefs& Dest) const {
  // Required gives a not-null constraint; a min or a max bound gives one check constraint holding
  // both.
  if (Source.Required) Dest.AddNotNull()->SetNames(Source.FieldName, TableName, "");
  if (!Source.MinValue.IsNull() || !Source.MaxValue.IsNull()) {
    TQVNConstraintDefCheck* check = Dest.AddCheck();
    check->SetNames(Source.FieldName, TableName, "");
    check->MinValue() = Source.MinValue;
    check->MaxValue() = Source.MaxValue;
  }
}

void TQVNDDLTableManipulation::BuildIndexDefs(TQVNIndexDefs& IndexDefs,
                                              TQVNConstraintDefs& ConstraintDefs) const {
  for (const TSQLIndexClause& clause : Indexes) {
    // A generated name is a prefix plus "$column" for each column: PRIMARY KEY (a, b) gives
    // C_PK$a$b, UNIQUE INDEX (a) gives C_Unique$a and INDEX (a) gives i$a.
    std::string name = clause.IndexName;
    if (name.empty()) {
      name = clause.Primary ? "C_PK" : clause.Unique ? "C_Unique" : "i";
      for (const TSQLIndexField& field : clause.IndexFields) name += "$" + field.FieldName;
    }
    TQVNStringList fields, directions, cases;
    for (const TSQLIndexField& field : clause.IndexFields) {
      fields.push_back(field.FieldName);
      directions.push_back(field.desc ? "DESC" : "ASC");
      cases.push_back(field.nocase ? "NO_CASE" : "CASE");
    }
    TQVNIndexDef* def = IndexDefs.AddCreated();
    def->SetName(name);
    def->AssignByNames(fields, directions, cases);
    def->SetPrimary(clause.Primary);
    // A primary index is always unique.
    def->SetUnique(clause.Unique || clause.Primary);
    // A plain index gets no constraint.
    if (!clause.Unique && !clause.Primary) continue;
    // The key constraint an index of unique keys stands for.
    TQVNConstraintDefUnique* key = clause.Primary ? ConstraintDefs.AddPK() : ConstraintDefs.AddUnique();
    std::string keyName = clause.Primary ? "C_PK" : "C_Unique";
    std::vector<TQVNConstraintColumn> columns;
    for (const std::string& field : fields) {
      keyName += "$" + field;
      columns.push_back({field, -1});
    }
    key->SetName(keyName);
    key->SetTableName(TableName);
    key->SetIndexName(name);
    key->SetColumns(std::move(columns));
  }
}

// ---- CREATE TABLE ------------------------------------------------------------------

TQVNDDLCreateTable::TQVNDDLCreateTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNDDLTableManipulation(Lex, Query) {
  Parse();
}

void TQVNDDLCreateTable::Parse() {
  // The words CREATE and TABLE are stepped over without being checked.
  if (!ReadCurrentToken()) throw EQVNException(QVNErrCreateTableBlank, SBlankSQLCommand);
  ExpectNextToken(QVNErrCommandEndOfCommand);  // TABLE
  ExpectNextToken(QVNErrCommandEndOfCommand);
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwNOT)) RaiseTokenExpected(QVNErrTableIfNotExpected, "NOT");
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(QVNErrTableIfExistsExpected, "EXISTS");
    ExpectNextToken(QVNErrCommandEndOfCommand);
    FCreateIfNotExists = true;
  }
  ParseTable({});
  ParseItems(QVNErrItemsOpenParen);
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLCreateTable::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Reference());
  // An existing table with IF NOT EXISTS returns before the transaction check, so it does nothing
  // even inside a transaction.
  if (access.TableExists()) {
    if (FCreateIfNotExists) return;
    throw EQVNException(QVNErrTableAlreadyExists, "Cannot create table. Table '%s' already exists",
                        {TableName});
  }
  CheckNoTransaction(access, QVNErrCreateTableInTransaction, "CreateTable");
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  TQVNConstraintDefs constraints;
  try {
    // Field definitions and column constraints are built per column; index definitions follow
    // after all columns.
    for (int32_t i = 0; i < SQLFieldDefs.Count(); ++i) {
      BuildFieldDef(*SQLFieldDefs.Def(i), *fields.AddCreated());
      AddColumnConstraints(*SQLFieldDefs.Def(i), constraints);
    }
    BuildIndexDefs(indexes, constraints);
    access.NewCursor()->CreateTable(fields, indexes, constraints);
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrCreateTableFailed, "Error creating table: '%s'", {ErrorTextOf(e)});
  }
}

// ---- DROP TABLE -----------------------------------------------------------------------

TQVNDDLDropTable::TQVNDDLDropTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNDDLTableManipulation(Lex, Query) {
  Parse();
}

void TQVNDDLDropTable::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrDropTableBlank, SBlankSQLCommand);
  ReadNextToken();  // TABLE
  ReadNextToken();
  // IF EXISTS is accepted but not recorded.
  if (IsReservedWord(Token, rwIF)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwEXISTS)) RaiseTokenExpected(QVNErrDropIfExistsExpected, "EXISTS");
    ReadNextToken();
  }
  ParseTable({});
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLDropTable::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  TQVNSQLTableAccess access(Query, Reference());
  // A missing table is no error.
  if (!access.TableExists()) return;
  // The transaction check comes after the existence test.
  CheckNoTransaction(access, QVNErrDropTableInTransaction, "DeleteTable");
  try {
    access.NewCursor()->DeleteTable();
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrDropTableFailed, "Error dropping table: '%s'", {ErrorTextOf(e)});
  }
}

// ---- TRUNCATE ------------------------------------------------------------------------------

TQVNDDLTruncateTable::TQVNDDLTruncateTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNDDLTableManipulation(Lex, Query) {
  Parse();
}

void TQVNDDLTruncateTable::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrTruncateBlank, SBlankSQLCommand);
  ReadNextToken();
  // TABLE is optional after TRUNCATE.
  if (IsReservedWord(Token, rwTABLE)) ReadNextToken();
  ParseTable({});
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLTruncateTable::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  try {
    // The access is built inside the try, so a failure to reach the table is wrapped as a truncate
    // error too.
    TQVNSQLTableAccess access(Query, Reference());
    access.NewCursor()->EmptyTable();
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrTruncateFailed, "Error truncating table: '%s'", {ErrorTextOf(e)});
  }
}

// ---- ALTER TABLE -----------------------------------------------------------------------------

TQVNDDLAlterTable::TQVNDDLAlterTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNDDLTableManipulation(Lex, Query) {
  Parse();
}

// Leaves parsing to the caller, so RENAME TABLE can run its own Parse.
TQVNDDLAlterTable::TQVNDDLAlterTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query, TForRename)
    : TQVNDDLTableManipulation(Lex, Query) {}

void TQVNDDLAlterTable::Parse() {
  if (!ReadCurrentToken()) throw EQVNException(QVNErrAlterBlank, SBlankSQLCommand);
  // TABLE is stepped over without being checked.
  ReadNextToken();  // TABLE
  ExpectNextToken(QVNErrCommandEndOfCommand);
  ParseTable({});
  ParseAlteration();
}

void TQVNDDLAlterTable::ParseAlteration() {
  if (Token.TokenType == tktNone)
    RaiseAtToken(QVNErrAlterKindEnd,
                 "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
  // ADD and MODIFY share the item grammar; Restructure treats the items differently by AlterType.
  if (IsReservedWord(Token, rwADD) || IsReservedWord(Token, rwMODIFY)) {
    AlterType = IsReservedWord(Token, rwADD) ? atAdd : atModify;
    ReadNextToken();
    ParseItems(QVNErrItemsOpenParen);
  } else if (IsReservedWord(Token, rwDROP)) {
    AlterType = atDrop;
    // One token (COLUMN or '(') is stepped over, then the names follow.
    ReadNextToken();
    ReadNextToken();
    ParseFieldList(DropColumnNamesList);
    // The closing ')' is consumed only when there is one, so both DROP COLUMN a and DROP (a)
    // parse.
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
  } else if (IsReservedWord(Token, rwRENAME)) {
    ExpectNextToken(QVNErrCommandEndOfCommand);
    // RENAME TO name renames the table; RENAME [COLUMN] old TO new renames a column.
    if (IsReservedWord(Token, rwTO)) {
      AlterType = atRenameTable;
      ExpectNextToken(QVNErrCommandEndOfCommand);
      if (!IsNameToken(true)) RaiseAtToken(QVNErrRefTableNameExpected, STableNameExpected);
      NewTableName = Token.Text;
      ReadNextToken();
    } else {
      AlterType = atRenameColumn;
      if (IsReservedWord(Token, rwCOLUMN)) ExpectNextToken(QVNErrCommandEndOfCommand);
      if (!IsNameToken(false)) RaiseAtToken(QVNErrItemFieldNameExpected, SFieldNameExpected);
      RenameColumnOldNamesList.push_back(Token.Text);
      ExpectNextToken(QVNErrCommandEndOfCommand);
      if (!IsReservedWord(Token, rwTO)) RaiseTokenExpected(QVNErrAlterRenameToExpected, "TO");
      ExpectNextToken(QVNErrCommandEndOfCommand);
      if (!IsNameToken(false)) RaiseAtToken(QVNErrItemFieldNameExpected, SFieldNameExpected);
      RenameColumnNewNamesList.push_back(Token.Text);
      ReadNextToken();
    }
  } else {
    RaiseAtToken(QVNErrAlterKindExpected,
                 "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
  }
  // Every form must use up the whole command.
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLAlterTable::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  try {
    switch (AlterType) {
      case atRenameTable:
        RenameTo(Query);
        break;
      case atRenameColumn: {
        TQVNSQLTableAccess access(Query, Reference());
        // Here the transaction check comes before the cursor is opened; the parser fills one old
        // name and one new name.
        CheckNoTransaction(access, QVNErrRenameFieldInTransaction, "RenameField");
        std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
        for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
          cursor->RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
        cursor->CloseTable();
        break;
      }
      default:
        Restructure(Query);
    }
  } catch (const std::exception& e) {
    // Every ALTER failure is rewrapped with the alter-table code and keeps its inner text.
    throw EQVNException(QVNErrAlterTableFailed, "Error altering table: '%s'", {ErrorTextOf(e)});
  }
}

void TQVNDDLAlterTable::RenameTo(TQVNSQLQueryContext& Query) {
  TQVNSQLTableAccess access(Query, Reference());
  // The table is opened and closed first, so a table that cannot be opened fails here before the
  // rename.
  access.OpenCursor()->CloseTable();
  CheckNoTransaction(access, QVNErrRenameTableInTransaction, "RenameTable");
  access.NewCursor()->RenameTable(NewTableName);
}

void TQVNDDLAlterTable::Restructure(TQVNSQLQueryContext& Query) {
  TQVNSQLTableAccess access(Query, Reference());
  std::unique_ptr<TQVNLocalCursor> cursor = access.OpenCursor();
  TQVNFieldDefs fields;
  // The current field, index and constraint definitions are copied before the cursor is closed;
  // temporary indexes are not carried over.
  fields.Assign(cursor->FFieldDefs);
  TQVNIndexDefs indexes;
  for (int32_t i = 0; i < cursor->FIndexDefs.Count(); ++i) {
    const TQVNIndexDef& index = *cursor->FIndexDefs.GetIndexDef(i);
    if (!index.Temporary()) indexes.AddCreated()->Assign(index);
  }
  TQVNConstraintDefs constraints;
  constraints.Assign(cursor->FConstraintDefs);
  cursor->CloseTable();
  cursor.reset();
  // The transaction check comes after the cursor is closed and released.
  CheckNoTransaction(access, QVNErrRestructureInTransaction, "RestructureTable");

  TQVNTableRestructure plan(fields, indexes, constraints);
  for (int32_t i = 0; i < SQLFieldDefs.Count(); ++i) {
    const TSQLFieldDef& def = *SQLFieldDefs.Def(i);
    TQVNFieldDef* existing = fields.GetFieldDefByName(def.FieldName);
    if (AlterType == atAdd) {
      // ADD fails for a name that already exists unless the column had IF NOT EXISTS, which skips
      // it.
      if (existing != nullptr) {
        if (def.CreateIfNotExists) continue;
        throw EQVNException(QVNErrFieldAlreadyExists, "A field with the name '%s' already exists",
                            {def.FieldName});
      }
      TQVNFieldDef added;
      BuildFieldDef(def, added);
      plan.AddField(added);
    } else {
      // MODIFY starts from a copy of the existing field so that anything not written stays as it
      // was.
      if (existing == nullptr)
        throw EQVNException(QVNErrStatementFieldNotFound, "Field '%s' not found", {def.FieldName});
      TQVNFieldDef changed;
      changed.Assign(*existing);
      BuildFieldDef(def, changed);
      plan.ReplaceField(changed);
      // A written NULL or NOT NULL drops the existing not-null constraint and a written bound
      // drops the check, before new ones are added: MODIFY x NULL drops the not-null and adds
      // none.
      if (def.newRequired) plan.DropColumnConstraints(def.FieldName, ctNotNull);
      if (def.newMinValue || def.newMaxValue) plan.DropColumnConstraints(def.FieldName, ctCheck);
    }
    // For both ADD and MODIFY the item's own constraints are added; when MODIFY leaves nullability
    // unwritten, the old not-null stays.
    TQVNConstraintDefs added;
    AddColumnConstraints(def, added);
    plan.AddConstraints(added);
  }
  // Columns are dropped after all additions and changes.
  for (const std::string& name : DropColumnNamesList) plan.DropField(name);
  TQVNIndexDefs newIndexes;
  TQVNConstraintDefs keyConstraints;
  // Index clauses from the items, including column-level PRIMARY KEY and UNIQUE, are added with
  // their key constraints.
  BuildIndexDefs(newIndexes, keyConstraints);
  plan.AddIndexes(newIndexes, keyConstraints);
  plan.Apply(access.Session(), TableName);
}

// ---- RENAME TABLE ------------------------------------------------------------------------------

TQVNDDLRenameTable::TQVNDDLRenameTable(TQVNLexer& Lex, TQVNSQLQueryContext& Query)
    : TQVNDDLAlterTable(Lex, Query, TForRename{}) {
  Parse();
}

void TQVNDDLRenameTable::Parse() {
  // RENAME TABLE reuses ALTER's RenameTo, so the alteration kind is fixed before parsing.
  AlterType = atRenameTable;
  if (!ReadCurrentToken()) throw EQVNException(QVNErrRenameBlank, SBlankSQLCommand);
  ExpectNextToken(QVNErrRenameEndOfCommand);
  // TABLE is optional after RENAME.
  if (IsReservedWord(Token, rwTABLE)) ExpectNextToken(QVNErrRenameEndOfCommand);
  ParseTable({});
  if (!IsReservedWord(Token, rwTO)) RaiseTokenExpected(QVNErrRenameToExpected, "TO");
  ExpectNextToken(QVNErrRenameEndOfCommand);
  if (!IsNameToken(true)) RaiseAtToken(QVNErrRefTableNameExpected, STableNameExpected);
  NewTableName = Token.Text;
  ReadNextToken();
  if (Token.TokenType != tktNone) RaiseAtToken(QVNErrUnexpectedTrailingToken, SUnexpectedToken);
}

void TQVNDDLRenameTable::ExecSQL(TQVNSQLQueryContext& Query, bool, TQVNLocalCursor*, TQVNAO*, bool&, bool) {
  RowsAffected = 0;
  try {
    RenameTo(Query);
  } catch (const std::exception& e) {
    throw EQVNException(QVNErrAlterTableFailed, "Error altering table: '%s'", {ErrorTextOf(e)});
  }
}

}  // namespace qvn
