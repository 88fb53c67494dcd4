/*
 * Holds the message texts shared by the statement parsers and the processor, each raised with the
 * caller's own error code. Most take printf-style arguments in order: a token's text for %s, then
 * its line and column. SUnexpectedEndOfCommand takes only a line and a column. SBlankSQLCommand,
 * STableIsLocked and SCannotUnlockTable take no arguments.
 */
#pragma once
// The message texts the statements share (each raised with its own code).

#include <string_view>

namespace qvn {

inline constexpr std::string_view SBlankSQLCommand = "Blank SQL command";
inline constexpr std::string_view SUnexpectedEndOfCommand =
    "Unexpected end of SQL command found at line %d, column %d";
// Two texts: first the token expected, then the one found.
inline constexpr std::string_view STokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
inline constexpr std::string_view STableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SFieldPseudonymExpected =
    "Field pseudonym expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SQuotedPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
inline constexpr std::string_view SFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";
// The shown text is followed by literal dots, since it may be only the start of a longer
// expression.
inline constexpr std::string_view SFieldNameExpectedExpression =
    "Field name expected, but expression '%s...' found at line %d, column %d";
inline constexpr std::string_view SSQLTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SObjectTypeExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
// Raised when tokens remain after a complete statement, as in DELETE or after a query expression.
inline constexpr std::string_view SEndOfCommandExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SOpenParenExpected =
    "'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SCloseParenOrCommaExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SErrorParsingParameter =
    "Error parsing parameter '%s' at line %d, column %d";
inline constexpr std::string_view STableIsLocked = "Table is locked";
inline constexpr std::string_view SCannotUnlockTable = "Cannot unlock table";
inline constexpr std::string_view SIndexKeywordExpected =
    "'INDEX' keyword expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SIndexNameExpected =
    "index name expected, but '%s' found at line %d, column %d";
inline constexpr std::string_view SOnKeywordExpected =
    "'ON' keyword expected, but '%s' found at line %d, column %d";

}  // namespace qvn
