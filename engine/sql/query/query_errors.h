#pragma once
// The native error codes of the SQL statements: the processor, the parse
// helpers, the data and structure statements and the transactions (and, in
// their own section, SELECT compilation and the relational operators). Each
// code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Processor ---------------------------------------------------------------
inline constexpr int32_t QVNErrProcessorBlankScript = 30145;
inline constexpr int32_t QVNErrProcessorBlankCommand = 30146;
inline constexpr int32_t QVNErrCreateObjectTypeExpected = 30147;
inline constexpr int32_t QVNErrCreateEndOfCommand = 30148;
inline constexpr int32_t QVNErrDropObjectTypeExpected = 30149;
inline constexpr int32_t QVNErrDropEndOfCommand = 30150;
inline constexpr int32_t QVNErrAlterObjectTypeExpected = 30151;
inline constexpr int32_t QVNErrAlterEndOfCommand = 30152;
inline constexpr int32_t QVNErrSQLTokenExpected = 30153;
inline constexpr int32_t QVNErrSQLTokenExpectedNotWord = 30154;
inline constexpr int32_t QVNErrRenameEndOfCommand = 30353;
inline constexpr int32_t QVNErrEndOfCommandExpected = 20260;

// ---- Parse helpers -------------------------------------------------------------
inline constexpr int32_t QVNErrCommandEndOfCommand = 30161;
inline constexpr int32_t QVNErrRefTableNameExpected = 30230;
inline constexpr int32_t QVNErrRefTableNameAfterMemory = 30231;
inline constexpr int32_t QVNErrRefAliasExpected = 30177;
inline constexpr int32_t QVNErrRefQuotedPasswordExpected = 30238;
inline constexpr int32_t QVNErrFieldListUnexpectedToken = 10406;
inline constexpr int32_t QVNErrFieldListNameExpected = 10407;
inline constexpr int32_t QVNErrFieldListNameExpectedEnd = 10408;
inline constexpr int32_t QVNErrFieldRefListNotField = 10409;
inline constexpr int32_t QVNErrFieldRefListUnexpectedToken = 10410;
inline constexpr int32_t QVNErrFieldRefListNameExpected = 10411;
inline constexpr int32_t QVNErrFieldRefListNameExpectedEnd = 10412;

// ---- SELECT compilation and relational operators ------------------------------
inline constexpr int32_t QVNErrSelectBlankCommand = 30155;
inline constexpr int32_t QVNErrSelectTokenExpected = 30156;
inline constexpr int32_t QVNErrTopCountExpected = 30158;
inline constexpr int32_t QVNErrTopFirstRowExpected = 30159;
inline constexpr int32_t QVNErrSelectExpressionExpected = 30160;
inline constexpr int32_t QVNErrSelectPseudonymExpected = 30162;
inline constexpr int32_t QVNErrSelectFieldNameExpected = 30163;
inline constexpr int32_t QVNErrSelectFieldListExpected = 30164;
inline constexpr int32_t QVNErrIntoTableExpected = 30165;
inline constexpr int32_t QVNErrIntoTableAfterDotExpected = 30166;
inline constexpr int32_t QVNErrUsingParenExpected = 30167;
inline constexpr int32_t QVNErrJoinNaturalUnexpected = 30168;
inline constexpr int32_t QVNErrJoinCrossUnexpected = 30169;
inline constexpr int32_t QVNErrJoinInnerUnexpected = 30170;
inline constexpr int32_t QVNErrJoinLeftUnexpected = 30171;
inline constexpr int32_t QVNErrJoinRightUnexpected = 30172;
inline constexpr int32_t QVNErrJoinFullUnexpected = 30173;
inline constexpr int32_t QVNErrJoinOuterUnexpected = 30174;
inline constexpr int32_t QVNErrJoinKeywordExpected = 30175;
inline constexpr int32_t QVNErrJoinTableExpected = 30176;
inline constexpr int32_t QVNErrParenReferenceExpected = 30179;
inline constexpr int32_t QVNErrFromTableExpected = 30180;
inline constexpr int32_t QVNErrFromTableAfterMemoryExpected = 30181;
inline constexpr int32_t QVNErrFromTableAfterDotExpected = 30182;
inline constexpr int32_t QVNErrFromTableAfterCommaExpected = 30183;
inline constexpr int32_t QVNErrFromExpected = 30184;
inline constexpr int32_t QVNErrGroupByExpected = 30185;
inline constexpr int32_t QVNErrOrderByColumnAfterDot = 30186;
inline constexpr int32_t QVNErrOrderByColumnExpected = 30187;
inline constexpr int32_t QVNErrOrderByExpected = 30188;
inline constexpr int32_t QVNErrOrderByColumnAfterComma = 30189;
inline constexpr int32_t QVNErrCorrespondingParenExpected = 30193;
inline constexpr int32_t QVNErrQueryPrimaryExpected = 30194;
inline constexpr int32_t QVNErrOrderByColumnNotFound = 30195;
inline constexpr int32_t QVNErrSearchConditionNotApplicable = 30144;
inline constexpr int32_t QVNErrHavingNotApplicable = 20244;
inline constexpr int32_t QVNErrOnConditionNotApplicable = 20270;
inline constexpr int32_t QVNErrUnionWithInto = 20272;
inline constexpr int32_t QVNErrAmbiguousFirstField = 10404;
inline constexpr int32_t QVNErrAmbiguousSecondField = 10405;
inline constexpr int32_t QVNErrOpenTableInQuery = 10303;
inline constexpr int32_t QVNErrResultFieldNotFound = 10305;
inline constexpr int32_t QVNErrInvalidTableReference = 30327;
inline constexpr int32_t QVNErrJoinListLengths = 10330;
inline constexpr int32_t QVNErrJoinFieldsSameTable = 10334;
inline constexpr int32_t QVNErrUnionEmptyFieldList = 10337;
inline constexpr int32_t QVNErrUnionListLengths = 10338;
inline constexpr int32_t QVNErrGroupByFieldNotFound = 10341;
inline constexpr int32_t QVNErrFieldNotInGroupBy = 10342;
inline constexpr int32_t QVNErrExpressionNotGrouped = 20269;
inline constexpr int32_t QVNErrSelectTableIsLocked = 20225;
inline constexpr int32_t QVNErrSelectCannotUnlockTable = 20226;
// Codes of this engine's own choosing:
// a GROUP BY column that the grouped input does not have exactly once;
inline constexpr int32_t QVNErrInvalidGroupByField = 31580;
// an ORDER BY position outside the visible result columns;
inline constexpr int32_t QVNErrOrderByPosition = 31581;
// (31582 and 31583 are the sub-query's own, in the expression layer's errors)
// a column name that the inputs of an operator hold more than once;
inline constexpr int32_t QVNErrAmbiguousColumn = 31584;
// a join column that neither input of the join holds.
inline constexpr int32_t QVNErrInvalidJoinField = 31585;
// a row that a temporary result table did not take.
inline constexpr int32_t QVNErrResultRowNotStored = 31586;

}  // namespace qvn
