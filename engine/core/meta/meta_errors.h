#pragma once
// The native error codes of the metadata and records layer: definitions of
// tables, fields, indexes and constraints, the field manager and bitmaps. Each
// code names one error (the architecture test holds the engine to it); a code
// passed to a stream read or write names the item that could not be read or
// written.

#include <cstdint>

namespace qvn {

// ---- Definitions and their lists --------------------------------------------
inline constexpr int32_t QVNErrNameTooLong = 30520;
inline constexpr int32_t QVNErrWriteDefNameLength = 10164;
inline constexpr int32_t QVNErrWriteDefName = 10165;
inline constexpr int32_t QVNErrReadDefNameLength = 10166;
inline constexpr int32_t QVNErrReadDefName = 10167;
inline constexpr int32_t QVNErrWriteDefObjectID = 10168;
inline constexpr int32_t QVNErrReadDefObjectID = 10169;
inline constexpr int32_t QVNErrWriteDefCount = 10158;
inline constexpr int32_t QVNErrReadDefCount = 10159;
inline constexpr int32_t QVNErrDuplicateFieldName = 10424;
inline constexpr int32_t QVNErrNilObject = 10425;
inline constexpr int32_t QVNErrDefOfAnotherKind = 31204;
inline constexpr int32_t QVNErrMethodNotOverridden = 30339;

// ---- Field definitions ------------------------------------------------------
inline constexpr int32_t QVNErrNoBaseTypeForField = 30007;
inline constexpr int32_t QVNErrNoAdvancedTypeForField = 30008;
inline constexpr int32_t QVNErrWriteFieldBaseType = 10170;
inline constexpr int32_t QVNErrWriteFieldAdvancedType = 10171;
inline constexpr int32_t QVNErrWriteFieldSize = 10172;
inline constexpr int32_t QVNErrWriteFieldBlobCompression = 10175;
inline constexpr int32_t QVNErrWriteFieldBlobCompressionMode = 10176;
inline constexpr int32_t QVNErrWriteFieldBlobBlockSize = 10177;
inline constexpr int32_t QVNErrReadFieldBaseType = 10187;
inline constexpr int32_t QVNErrReadFieldAdvancedType = 10188;
inline constexpr int32_t QVNErrReadFieldSize = 10189;
inline constexpr int32_t QVNErrReadFieldBlobCompression = 10192;
inline constexpr int32_t QVNErrReadFieldBlobCompressionMode = 10193;
inline constexpr int32_t QVNErrReadFieldBlobBlockSize = 10194;
inline constexpr int32_t QVNErrReadFieldAutoincIncrement = 30407;
inline constexpr int32_t QVNErrReadFieldAutoincInitialValue = 30408;
inline constexpr int32_t QVNErrReadFieldAutoincMinValue = 30409;
inline constexpr int32_t QVNErrReadFieldAutoincMaxValue = 30410;
inline constexpr int32_t QVNErrReadFieldAutoincCycled = 30411;
inline constexpr int32_t QVNErrWriteFieldAutoincIncrement = 30412;
inline constexpr int32_t QVNErrWriteFieldAutoincInitialValue = 30413;
inline constexpr int32_t QVNErrWriteFieldAutoincMinValue = 30414;
inline constexpr int32_t QVNErrWriteFieldAutoincMaxValue = 30415;
inline constexpr int32_t QVNErrWriteFieldAutoincCycled = 30416;

// ---- Index definitions ------------------------------------------------------
inline constexpr int32_t QVNErrFindIndexDirectionsLength = 10276;
inline constexpr int32_t QVNErrFindIndexCaseRulesLength = 10277;
inline constexpr int32_t QVNErrIndexDirectionsLength = 10278;
inline constexpr int32_t QVNErrIndexCaseRulesLength = 10279;
inline constexpr int32_t QVNErrFindIndexFieldNamesNil = 10389;
inline constexpr int32_t QVNErrFindIndexDirectionsNil = 10390;
inline constexpr int32_t QVNErrFindIndexCaseRulesNil = 10391;
inline constexpr int32_t QVNErrWriteIndexCount = 10343;
inline constexpr int32_t QVNErrWriteIndexType = 10344;
inline constexpr int32_t QVNErrWriteIndexUnique = 10345;
inline constexpr int32_t QVNErrWriteIndexPrimary = 10346;
inline constexpr int32_t QVNErrWriteIndexColumnCount = 10347;
inline constexpr int32_t QVNErrWriteIndexRootPageNo = 10348;
inline constexpr int32_t QVNErrWriteIndexColumnNameLength = 10354;
inline constexpr int32_t QVNErrWriteIndexColumnName = 10355;
inline constexpr int32_t QVNErrWriteIndexColumnDescending = 10356;
inline constexpr int32_t QVNErrWriteIndexColumnCaseInsensitive = 10357;
inline constexpr int32_t QVNErrWriteIndexColumnMaxSize = 20169;
inline constexpr int32_t QVNErrReadIndexType = 10349;
inline constexpr int32_t QVNErrReadIndexUnique = 10350;
inline constexpr int32_t QVNErrReadIndexPrimary = 10351;
inline constexpr int32_t QVNErrReadIndexColumnCount = 10352;
inline constexpr int32_t QVNErrReadIndexRootPageNo = 10353;
inline constexpr int32_t QVNErrReadIndexColumnNameLength = 10358;
inline constexpr int32_t QVNErrReadIndexColumnName = 10359;
inline constexpr int32_t QVNErrReadIndexColumnDescending = 10360;
inline constexpr int32_t QVNErrReadIndexColumnCaseInsensitive = 10361;
inline constexpr int32_t QVNErrReadIndexColumnMaxSize = 20168;
// ---- Constraint definitions ------------------------------------------------------
inline constexpr int32_t QVNErrConstraintAssignNotImplemented = 30035;
inline constexpr int32_t QVNErrWriteConstraintType = 10219;
inline constexpr int32_t QVNErrReadConstraintType = 10220;
// A column constraint's record: schema, table and column object IDs, then the
// schema, table and column names, each a count and a text, coded from the
// first string code upward (six codes).
inline constexpr int32_t QVNErrWriteCheckStrings = 10221;
inline constexpr int32_t QVNErrWriteCheckSchemaID = 10227;
inline constexpr int32_t QVNErrWriteCheckTableID = 10228;
inline constexpr int32_t QVNErrWriteCheckColumnID = 10229;
inline constexpr int32_t QVNErrReadCheckSchemaID = 10230;
inline constexpr int32_t QVNErrReadCheckTableID = 10231;
inline constexpr int32_t QVNErrReadCheckColumnID = 10232;
inline constexpr int32_t QVNErrReadCheckStrings = 10233;
inline constexpr int32_t QVNErrWriteNotNullSchemaID = 10240;
inline constexpr int32_t QVNErrWriteNotNullTableID = 10241;
inline constexpr int32_t QVNErrWriteNotNullColumnID = 10242;
inline constexpr int32_t QVNErrWriteNotNullStrings = 10243;
inline constexpr int32_t QVNErrReadNotNullSchemaID = 10249;
inline constexpr int32_t QVNErrReadNotNullTableID = 10250;
inline constexpr int32_t QVNErrReadNotNullColumnID = 10251;
inline constexpr int32_t QVNErrReadNotNullStrings = 10252;
// The unique constraint's record. Stored files and reports carry these
// numbers, and a few of them were given to two items: such a constant
// names its second use beside the first.
inline constexpr int32_t QVNErrReadUniqueSchemaID = 30303;
inline constexpr int32_t QVNErrReadUniqueTableID = 30304;
inline constexpr int32_t QVNErrReadUniqueSchemaNameCount = 30305;
inline constexpr int32_t QVNErrReadUniqueSchemaName = 30306;
inline constexpr int32_t QVNErrReadUniqueTableNameCount = 30307;
inline constexpr int32_t QVNErrReadUniqueTableName = 30308;
inline constexpr int32_t QVNErrReadUniqueColumnCount = 30309;
inline constexpr int32_t QVNErrReadUniqueColumnID = 30310;
inline constexpr int32_t QVNErrReadUniqueColumnNameCount = 30311;
inline constexpr int32_t QVNErrReadUniqueColumnName = 30312;
inline constexpr int32_t QVNErrWriteUniqueSchemaID = 30313;
inline constexpr int32_t QVNErrWriteUniqueTableID = 30314;
inline constexpr int32_t QVNErrWriteUniqueSchemaNameCount = 30315;
inline constexpr int32_t QVNErrWriteUniqueSchemaName = 30316;
inline constexpr int32_t QVNErrUnknownConstraintType = 30316;  // also the schema name write
inline constexpr int32_t QVNErrReadUniqueIndexID = 30317;
inline constexpr int32_t QVNErrWriteUniqueTableNameCount = 30317;  // also the index ID read
inline constexpr int32_t QVNErrWriteUniqueIndexID = 30318;
inline constexpr int32_t QVNErrWriteUniqueTableName = 30318;  // also the index ID write
inline constexpr int32_t QVNErrWriteUniqueColumnCount = 30319;
inline constexpr int32_t QVNErrWriteUniqueColumnID = 30320;
// The index name read and the column name write share these two.
inline constexpr int32_t QVNErrUniqueIndexOrColumnNameCount = 30321;
inline constexpr int32_t QVNErrUniqueIndexOrColumnName = 30322;
inline constexpr int32_t QVNErrWriteUniqueIndexNameCount = 30323;
inline constexpr int32_t QVNErrWriteUniqueIndexName = 30324;

// ---- Field manager ---------------------------------------------------------------
inline constexpr int32_t QVNErrSequenceLastValueMissing = 30012;
inline constexpr int32_t QVNErrAutoincMaxExceeded = 20160;
inline constexpr int32_t QVNErrFieldNoOutOfRange = 30402;
inline constexpr int32_t QVNErrFieldDefMissing = 30403;
inline constexpr int32_t QVNErrBlobBlockSizeZero = 10421;
inline constexpr int32_t QVNErrReadAutoincCount = 30521;
inline constexpr int32_t QVNErrReadAutoincValues = 30522;
inline constexpr int32_t QVNErrWriteAutoincValues = 30523;
inline constexpr int32_t QVNErrRecordBufferTooSmall = 30524;

// ---- Bit arrays ------------------------------------------------------------------
inline constexpr int32_t QVNErrGetBitNo = 10394;
// A bit number beyond the array, or a negative size.
inline constexpr int32_t QVNErrSetBitNo = 10395;
inline constexpr int32_t QVNErrWriteBitCount = 10398;
inline constexpr int32_t QVNErrWriteBitsNil = 10399;
inline constexpr int32_t QVNErrWriteBits = 10400;
inline constexpr int32_t QVNErrReadBitCount = 10401;
inline constexpr int32_t QVNErrReadBits = 10402;
inline constexpr int32_t QVNErrReadSetBitCount = 10426;
inline constexpr int32_t QVNErrWriteSetBitCount = 10427;
inline constexpr int32_t QVNErrBitPosition = 10428;
inline constexpr int32_t QVNErrBitPositionOfBitNo = 10429;

// ---- Integer arrays --------------------------------------------------------------
inline constexpr int32_t QVNErrInvalidItemNo = 31201;
inline constexpr int32_t QVNErrInvalidArraySize = 31202;

}  // namespace qvn
