/*
 * Names each native error code of the expression layer as an int32_t constant, grouped by the
 * stage that raises it. The constants carry no message text; the raising code supplies it with the
 * code, as the date formatter does with QVNErrAmPmExpected. Codes from the 20000 and 30000 ranges
 * sit in the same groups out of numeric order. A new code must therefore be checked against every
 * value already in use, including those in session_errors.h, to keep one code per error.
 */
#pragma once
// The native error codes of the expression layer: lexer, parser, expressions,
// nodes, date formats and LIKE. Each code names one error (the architecture
// test holds the engine to it); a parser code names the place in the grammar
// where the text went wrong.

#include <cstdint>

namespace qvn {

// ---- Lexer and parameters ---------------------------------------------------
inline constexpr int32_t QVNErrMissingCloseParen = 30059;
inline constexpr int32_t QVNErrUnexpectedCloseParen = 30060;
inline constexpr int32_t QVNErrUnterminatedString = 30061;
inline constexpr int32_t QVNErrInvalidNumericSymbol = 30062;
inline constexpr int32_t QVNErrParameterValueNotFound = 30358;

// ---- Expressions ------------------------------------------------------------
inline constexpr int32_t QVNErrBooleanExpected = 30066;
inline constexpr int32_t QVNErrExpressionValueIsNull = 30110;
inline constexpr int32_t QVNErrKeyValueCount = 30112;
inline constexpr int32_t QVNErrBooleanExpressionMissing = 30118;
inline constexpr int32_t QVNErrBlankSQLCommand = 30119;
inline constexpr int32_t QVNErrValueExpressionMissing = 30136;
inline constexpr int32_t QVNErrNodeIsNotField = 30198;
inline constexpr int32_t QVNErrRowSubqueryMissing = 30497;

// ---- Parser: conditions and literals ----------------------------------------
inline constexpr int32_t QVNErrBooleanTestValue = 30067;
inline constexpr int32_t QVNErrBooleanTermOperand = 30069;
inline constexpr int32_t QVNErrSearchConditionOperand = 30070;
// A 20000-range code among 30000-range ones, since groups follow the grammar rather than the
// numbers.
inline constexpr int32_t QVNErrLikeEscapeLength = 20294;
inline constexpr int32_t QVNErrExistsCloseParen = 30492;
inline constexpr int32_t QVNErrExistsSelectExpected = 30727;
inline constexpr int32_t QVNErrInvalidNumericConstant = 30728;
inline constexpr int32_t QVNErrExpressionTooDeep = 30734;
inline constexpr int32_t QVNErrDateLiteralExpected = 20283;
inline constexpr int32_t QVNErrInvalidDateLiteral = 20284;
inline constexpr int32_t QVNErrTimeLiteralExpected = 20285;
inline constexpr int32_t QVNErrInvalidTimeLiteral = 20286;
inline constexpr int32_t QVNErrTimestampLiteralExpected = 20287;
inline constexpr int32_t QVNErrInvalidTimestampLiteral = 20288;

// ---- Parser: aggregates, CAST, COALESCE and CASE ----------------------------
inline constexpr int32_t QVNErrCountAllCloseParen = 30073;
inline constexpr int32_t QVNErrAggregateOpenParen = 30074;
inline constexpr int32_t QVNErrAggregateCloseParen = 30075;
inline constexpr int32_t QVNErrAggregateArgument = 30102;
inline constexpr int32_t QVNErrCastCloseParen = 30076;
inline constexpr int32_t QVNErrCastUnknownType = 30077;
inline constexpr int32_t QVNErrCastSizeCloseParen = 30465;
inline constexpr int32_t QVNErrCastOpenParen = 30720;
inline constexpr int32_t QVNErrCastArgument = 30721;
inline constexpr int32_t QVNErrCastAsExpected = 30722;
inline constexpr int32_t QVNErrCastTypeExpected = 30723;
inline constexpr int32_t QVNErrCastSizeArgument = 30724;
inline constexpr int32_t QVNErrCoalesceOpenParen = 20275;
inline constexpr int32_t QVNErrCoalesceArguments = 20276;
inline constexpr int32_t QVNErrCoalesceCloseParen = 30725;
inline constexpr int32_t QVNErrSimpleCaseInput = 30467;
inline constexpr int32_t QVNErrSimpleCaseWhenExpected = 30468;
inline constexpr int32_t QVNErrSimpleCaseWhenValue = 30469;
inline constexpr int32_t QVNErrSimpleCaseThenExpected = 30470;
inline constexpr int32_t QVNErrSimpleCaseElseResult = 30471;
inline constexpr int32_t QVNErrSimpleCaseEndExpected = 30472;
inline constexpr int32_t QVNErrSearchedCaseWhenExpected = 30473;
inline constexpr int32_t QVNErrSearchedCaseCondition = 30474;
inline constexpr int32_t QVNErrSearchedCaseThenExpected = 30475;
inline constexpr int32_t QVNErrSearchedCaseWhenResult = 30476;
inline constexpr int32_t QVNErrSearchedCaseElseResult = 30477;
inline constexpr int32_t QVNErrSearchedCaseEndExpected = 30478;

// ---- Parser: functions ------------------------------------------------------
inline constexpr int32_t QVNErrPositionOpenParen = 30078;
inline constexpr int32_t QVNErrPositionSubstring = 30079;
inline constexpr int32_t QVNErrPositionInExpected = 30080;
inline constexpr int32_t QVNErrPositionText = 30081;
inline constexpr int32_t QVNErrPositionCloseParen = 30082;
inline constexpr int32_t QVNErrLengthOpenParen = 30083;
inline constexpr int32_t QVNErrLengthCloseParen = 30084;
inline constexpr int32_t QVNErrLengthArgument = 30085;
inline constexpr int32_t QVNErrLastAutoIncOpenParen = 30086;
inline constexpr int32_t QVNErrLastAutoIncCloseParen = 30089;
inline constexpr int32_t QVNErrLastAutoIncComma = 30334;
inline constexpr int32_t QVNErrLastAutoIncTableName = 30729;
inline constexpr int32_t QVNErrLastAutoIncColumnName = 30730;
inline constexpr int32_t QVNErrCaseOrTrimOpenParen = 30090;
inline constexpr int32_t QVNErrCaseOrTrimCloseParen = 30091;
inline constexpr int32_t QVNErrCaseOrTrimArgument = 30092;
inline constexpr int32_t QVNErrToStringOpenParen = 30093;
inline constexpr int32_t QVNErrToStringValue = 30094;
inline constexpr int32_t QVNErrToStringFromExpected = 30095;
inline constexpr int32_t QVNErrToStringFormat = 30096;
inline constexpr int32_t QVNErrToStringCloseParen = 30097;
inline constexpr int32_t QVNErrSubstringOpenParen = 30098;
inline constexpr int32_t QVNErrSubstringText = 30099;
inline constexpr int32_t QVNErrSubstringFromExpected = 30100;
inline constexpr int32_t QVNErrSubstringStart = 30101;
inline constexpr int32_t QVNErrSubstringForExpected = 30103;
inline constexpr int32_t QVNErrSubstringCloseParen = 30104;
inline constexpr int32_t QVNErrSubstringLength = 30726;
inline constexpr int32_t QVNErrToDateOpenParen = 30105;
inline constexpr int32_t QVNErrToDateCloseParen = 30106;
inline constexpr int32_t QVNErrToDateText = 30107;
inline constexpr int32_t QVNErrToDateComma = 30108;
inline constexpr int32_t QVNErrToDateFormat = 30109;
inline constexpr int32_t QVNErrMimeToBinOpenParen = 30479;
inline constexpr int32_t QVNErrMimeToBinArgument = 30480;
inline constexpr int32_t QVNErrMimeToBinCloseParen = 30481;
inline constexpr int32_t QVNErrMathOpenParen = 20261;
inline constexpr int32_t QVNErrMathArgument = 20262;
inline constexpr int32_t QVNErrMathCloseParen = 20263;
inline constexpr int32_t QVNErrPowerOpenParen = 20264;
inline constexpr int32_t QVNErrPowerBase = 20265;
inline constexpr int32_t QVNErrPowerCloseParen = 20266;
inline constexpr int32_t QVNErrPowerComma = 20267;
inline constexpr int32_t QVNErrPowerExponent = 20268;
inline constexpr int32_t QVNErrRoundOpenParen = 30502;
inline constexpr int32_t QVNErrRoundValue = 30503;
inline constexpr int32_t QVNErrRoundDigits = 30504;
inline constexpr int32_t QVNErrRoundModeExpected = 30505;
inline constexpr int32_t QVNErrRoundCloseParen = 30506;
inline constexpr int32_t QVNErrExtractOpenParen = 20277;
inline constexpr int32_t QVNErrExtractPartExpected = 20278;
inline constexpr int32_t QVNErrExtractUnknownPart = 20279;
inline constexpr int32_t QVNErrExtractFromExpected = 20280;
inline constexpr int32_t QVNErrExtractValueExpected = 20281;
inline constexpr int32_t QVNErrExtractCloseParen = 20282;

// ---- Nodes ------------------------------------------------------------------
inline constexpr int32_t QVNErrNoRecordSource = 30196;
inline constexpr int32_t QVNErrExprFieldNotFound = 30197;
inline constexpr int32_t QVNErrUnknownExpressionType = 30283;
inline constexpr int32_t QVNErrSubqueryOutsideQuery = 30712;
// A sub-query used as a single value gave more than one row, or one that
// must give one column gave more.
inline constexpr int32_t QVNErrSubqueryTooManyRows = 31582;
// Covered by the comment above together with QVNErrSubqueryTooManyRows; the two codes are
// consecutive.
inline constexpr int32_t QVNErrSubqueryTooManyColumns = 31583;
inline constexpr int32_t QVNErrFunctionOutsideQuery = 30716;
inline constexpr int32_t QVNErrUnknownSystemOperator = 30338;
inline constexpr int32_t QVNErrUnknownBooleanOperator = 30116;
inline constexpr int32_t QVNErrUnknownComparisonOperator = 30117;
inline constexpr int32_t QVNErrNonStringArgument = 30120;
inline constexpr int32_t QVNErrUnknownArithmeticOperator = 30121;
inline constexpr int32_t QVNErrUnknownStringOperator = 30131;
inline constexpr int32_t QVNErrCastNodeUnsupportedType = 30466;
inline constexpr int32_t QVNErrRoundDigitsOutOfRange = 30713;
inline constexpr int32_t QVNErrMathFunctionArgument = 30714;
inline constexpr int32_t QVNErrFunctionOverflow = 30715;
inline constexpr int32_t QVNErrFunctionInvalidResult = 30731;
inline constexpr int32_t QVNErrUnknownRoundingMode = 30732;
inline constexpr int32_t QVNErrDateOutOfRangeInOperator = 30745;
inline constexpr int32_t QVNErrSumNonNumeric = 30132;
inline constexpr int32_t QVNErrAvgNonNumeric = 30133;
inline constexpr int32_t QVNErrUnknownAggregateOperator = 30134;
inline constexpr int32_t QVNErrAggregateOutsideGroupedQuery = 30710;
inline constexpr int32_t QVNErrUnknownDateOperator = 30130;
inline constexpr int32_t QVNErrUnknownDateOperatorType = 30287;
inline constexpr int32_t QVNErrToDateInvalidArgument = 30741;
inline constexpr int32_t QVNErrToStringInvalidArgument = 30742;
inline constexpr int32_t QVNErrExtractFromType = 30743;
inline constexpr int32_t QVNErrExtractInvalidArgument = 30744;

// ---- Date formats and LIKE --------------------------------------------------
inline constexpr int32_t QVNErrAmPmExpected = 30129;
inline constexpr int32_t QVNErrLikeEscapeAtEnd = 30750;

}  // namespace qvn
