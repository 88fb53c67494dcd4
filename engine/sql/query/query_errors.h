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

// ---- Table statements --------------------------------------------------------------
inline constexpr int32_t QVNErrItemsOpenParen = 30226;
inline constexpr int32_t QVNErrItemFieldNameExpected = 30227;
inline constexpr int32_t QVNErrFieldTypeExpected = 30228;
inline constexpr int32_t QVNErrColumnOptionEnd = 30229;
inline constexpr int32_t QVNErrUnknownFieldType = 30232;
inline constexpr int32_t QVNErrSizeOpenParen = 30233;
inline constexpr int32_t QVNErrSizeDecimalExpected = 30235;
inline constexpr int32_t QVNErrSizeCloseParen = 30236;
inline constexpr int32_t QVNErrUnexpectedTrailingToken = 30246;
inline constexpr int32_t QVNErrTableAlreadyExists = 30247;
inline constexpr int32_t QVNErrCreateTableFailed = 30248;
inline constexpr int32_t QVNErrCreateTableBlank = 30249;
inline constexpr int32_t QVNErrDropTableFailed = 30250;
inline constexpr int32_t QVNErrDropTableBlank = 30251;
inline constexpr int32_t QVNErrAlterKindEnd = 30252;
inline constexpr int32_t QVNErrAlterKindExpected = 30253;
inline constexpr int32_t QVNErrStatementFieldNotFound = 30259;
inline constexpr int32_t QVNErrAlterBlank = 30261;
inline constexpr int32_t QVNErrAlterTableFailed = 30265;
inline constexpr int32_t QVNErrAutoincEndOfCommand = 30290;
inline constexpr int32_t QVNErrIntegerExpected = 30291;
inline constexpr int32_t QVNErrAutoincBoundExpected = 30292;
inline constexpr int32_t QVNErrAutoincUnexpectedToken = 30294;
inline constexpr int32_t QVNErrAutoincUnsupportedType = 30295;
inline constexpr int32_t QVNErrDefaultParse = 30297;
inline constexpr int32_t QVNErrDefaultTwice = 30299;
inline constexpr int32_t QVNErrRestructureFailed = 30347;
inline constexpr int32_t QVNErrFieldAlreadyExists = 30351;
inline constexpr int32_t QVNErrAlterRenameToExpected = 30352;
inline constexpr int32_t QVNErrRenameBlank = 30354;
inline constexpr int32_t QVNErrRenameToExpected = 30355;
inline constexpr int32_t QVNErrFieldSizeInvalid = 30453;
inline constexpr int32_t QVNErrDropIfExistsExpected = 30485;
inline constexpr int32_t QVNErrTableIfNotExpected = 30486;
inline constexpr int32_t QVNErrTableIfExistsExpected = 30487;
inline constexpr int32_t QVNErrColumnIfNotExpected = 30488;
inline constexpr int32_t QVNErrColumnIfExistsExpected = 30489;
inline constexpr int32_t QVNErrTruncateBlank = 30490;
inline constexpr int32_t QVNErrTruncateFailed = 30491;
inline constexpr int32_t QVNErrNotNullExpected = 2011;
inline constexpr int32_t QVNErrBlobCompressionMode = 20257;
// A structure change refused inside a transaction.
inline constexpr int32_t QVNErrRestructureInTransaction = 20180;
inline constexpr int32_t QVNErrRenameTableInTransaction = 20181;
inline constexpr int32_t QVNErrCreateTableInTransaction = 20182;
inline constexpr int32_t QVNErrDropTableInTransaction = 20183;
inline constexpr int32_t QVNErrAddIndexInTransaction = 20175;
inline constexpr int32_t QVNErrTableNotExclusive = 20228;

// ---- Index statements ---------------------------------------------------------------
inline constexpr int32_t QVNErrIndexBlank = 30266;
inline constexpr int32_t QVNErrIndexKeywordEnd = 30267;
inline constexpr int32_t QVNErrIndexKeywordExpected = 30268;
inline constexpr int32_t QVNErrIndexNameExpected = 30269;
inline constexpr int32_t QVNErrOnKeywordEnd = 30270;
inline constexpr int32_t QVNErrOnKeywordExpected = 30271;
inline constexpr int32_t QVNErrIndexOpenParen = 30273;
inline constexpr int32_t QVNErrIndexFieldNameExpected = 30274;
inline constexpr int32_t QVNErrIndexListEnd = 30276;
inline constexpr int32_t QVNErrIndexEndOfCommand = 30277;
inline constexpr int32_t QVNErrDropIndexEndOfCommand = 30278;
inline constexpr int32_t QVNErrDropIndexNameEnd = 30281;
inline constexpr int32_t QVNErrDropIndexPassword = 30282;
inline constexpr int32_t QVNErrDropIndexTableExpected = 30498;

// ---- INSERT -----------------------------------------------------------------------------
inline constexpr int32_t QVNErrInsertEndInRow = 30203;
inline constexpr int32_t QVNErrInsertBlank = 30204;
inline constexpr int32_t QVNErrInsertEndAfterInsert = 30205;
inline constexpr int32_t QVNErrInsertIntoExpected = 30206;
inline constexpr int32_t QVNErrInsertTableNameExpected = 30207;
inline constexpr int32_t QVNErrInsertTableNameAfterMemory = 30208;
inline constexpr int32_t QVNErrInsertEndAfterTable = 30209;
inline constexpr int32_t QVNErrInsertQuotedPassword = 30210;
inline constexpr int32_t QVNErrInsertEndInColumns = 30211;
inline constexpr int32_t QVNErrInsertListEnd = 30212;
inline constexpr int32_t QVNErrInsertEndBeforeValues = 30213;
inline constexpr int32_t QVNErrInsertOpenParen = 30214;
inline constexpr int32_t QVNErrValueParse = 30357;
inline constexpr int32_t QVNErrInsertTableNameAfterDot = 30493;
inline constexpr int32_t QVNErrInsertFieldNameExpected = 2156;
inline constexpr int32_t QVNErrInsertSelectCloseParen = 20256;
inline constexpr int32_t QVNErrInsertValueCount = 20259;
inline constexpr int32_t QVNErrInsertTableLocked = 20224;

// ---- UPDATE and DELETE ----------------------------------------------------------------
inline constexpr int32_t QVNErrUpdateBlank = 30216;
inline constexpr int32_t QVNErrUpdateTableNameExpected = 30217;
inline constexpr int32_t QVNErrUpdateSetExpected = 30220;
inline constexpr int32_t QVNErrUpdateEqualsExpected = 30221;
inline constexpr int32_t QVNErrUpdateCommaExpected = 30222;
inline constexpr int32_t QVNErrUpdateEndAfterComma = 30223;
inline constexpr int32_t QVNErrUpdateCloseParenExpected = 30494;
inline constexpr int32_t QVNErrUpdateRowEqualsExpected = 30495;
inline constexpr int32_t QVNErrDeleteEndOfCommand = 30224;
inline constexpr int32_t QVNErrWriteTableLocked = 20223;

// ---- Transactions -----------------------------------------------------------------------
inline constexpr int32_t QVNErrStartBlankCommand = 30457;
inline constexpr int32_t QVNErrStartEndOfCommand = 30459;
inline constexpr int32_t QVNErrStartTransactionExpected = 30460;
inline constexpr int32_t QVNErrCommitBlankCommand = 30461;
inline constexpr int32_t QVNErrRollbackBlankCommand = 30463;

// ---- Codes of the statements' own (31600..31619) ------------------------------------
// START TRANSACTION while one is running.
inline constexpr int32_t QVNErrAlreadyInTransaction = 31600;
// A BLOB column to write is hidden by the cursor's projection.
inline constexpr int32_t QVNErrBlobColumnNotVisible = 31602;
// The cursor gave no BLOB stream to write a value through.
inline constexpr int32_t QVNErrBlobStreamUnavailable = 31603;
// DROP INDEX inside a transaction.
inline constexpr int32_t QVNErrDeleteIndexInTransaction = 31605;
// INSERT without a column list gives more values than the table has columns.
inline constexpr int32_t QVNErrInsertTooManyValues = 31606;
// INSERT with neither VALUES nor SELECT after the table.
inline constexpr int32_t QVNErrInsertValuesExpected = 31607;
// ALTER TABLE ... RENAME COLUMN inside a transaction.
inline constexpr int32_t QVNErrRenameFieldInTransaction = 31608;
// A row of INSERT ... SELECT could not be staged in its temporary table.
inline constexpr int32_t QVNErrInsertRowNotStaged = 31610;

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
inline constexpr int32_t QVNErrImportIntoTable = 10403;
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
// A query's table lock that cannot be released: between two attempts to
// lock its tables, and after it has executed.
inline constexpr int32_t QVNErrQueryLockRelease = 20226;
inline constexpr int32_t QVNErrQueryUnlockAfterExecute = 20227;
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
