#pragma once
// The native error codes of the components: the dataset and the query. Each
// code names one error (the architecture test holds the engine to it).

#include <cstdint>

namespace qvn {

// ---- Session and database components --------------------------------------------
inline constexpr int32_t QVNErrInvalidSessionName = 20002;
// The automatic repair at open failed; the message carries the repair's reason.
inline constexpr int32_t QVNErrCannotConvertDatabase = 20238;
// The file system refused to delete or rename a database's file.
inline constexpr int32_t QVNErrDeleteDatabaseFile = 31563;
inline constexpr int32_t QVNErrRenameDatabaseFile = 31564;

// ---- Database maintenance ---------------------------------------------------------
// Not enough free space on the new file's drive for a copy of the database.
inline constexpr int32_t QVNErrNotEnoughFreeSpace = 20303;
inline constexpr int32_t QVNErrMaxConnectionsNotPositive = 20274;
// A compaction that stopped before its end; the number is also the storage
// layer's object-id read error (engine/storage/file/file_errors.h).
inline constexpr int32_t QVNErrOperationFailed = 30456;
// The rebuilt file could not be made durable, or could not take the
// database file's place: the database file is left as it was.
inline constexpr int32_t QVNErrFlushNewDatabaseFile = 31650;
inline constexpr int32_t QVNErrReplaceDatabaseFile = 31651;
// The stub or the database file of an executable database cannot be read,
// or the executable database cannot be written.
inline constexpr int32_t QVNErrExecutableOpen = 31652;
inline constexpr int32_t QVNErrExecutableCopy = 31653;
// A rebuild never writes over a file that is already there.
inline constexpr int32_t QVNErrNewDatabaseFileExists = 31654;

// ---- Dataset ---------------------------------------------------------------------
inline constexpr int32_t QVNErrCreateCursorHandle = 20001;
inline constexpr int32_t QVNErrNoCursor = 10999;
inline constexpr int32_t QVNErrSetFieldDataState = 10007;
inline constexpr int32_t QVNErrFieldNotInIndex = 20019;
inline constexpr int32_t QVNErrCannotRetrieveRecord = 10026;
inline constexpr int32_t QVNErrPostClosed = 10029;
inline constexpr int32_t QVNErrPostState = 10030;
inline constexpr int32_t QVNErrPostReadOnly = 10032;
inline constexpr int32_t QVNErrDeleteClosed = 10068;
inline constexpr int32_t QVNErrDeleteReadOnly = 10069;
inline constexpr int32_t QVNErrAddRecordClosed = 10075;
inline constexpr int32_t QVNErrAddRecordState = 10076;
inline constexpr int32_t QVNErrAddRecordReadOnly = 10077;
inline constexpr int32_t QVNErrLocateClosed = 10271;
inline constexpr int32_t QVNErrCannotFindIndex = 10325;
inline constexpr int32_t QVNErrBlobReadOnly = 10107;
inline constexpr int32_t QVNErrBlobUnavailable = 31540;

// ---- Table: structure ---------------------------------------------------------
// The structure changes refused inside a transaction and the BLOB compression
// mode check carry the codes the SQL statements raise for the same errors
// (engine/sql/query/query_errors.h).
inline constexpr int32_t QVNErrMissingFieldName = 30499;
inline constexpr int32_t QVNErrInvalidFieldSize = 30453;
inline constexpr int32_t QVNErrInvalidIndexName = 20046;
inline constexpr int32_t QVNErrMissingIndexField = 20047;
inline constexpr int32_t QVNErrDeleteAllIndexesInTransaction = 31561;

// ---- Table: copy, import, export, restructure, batch move -------------------------
inline constexpr int32_t QVNErrCopyIntoItself = 30447;
inline constexpr int32_t QVNErrCopyFieldObjectMissing = 20297;
inline constexpr int32_t QVNErrCopyTableExists = 30448;
inline constexpr int32_t QVNErrCopyMemoryTableExists = 10515;
inline constexpr int32_t QVNErrCopyCreateTable = 30450;
inline constexpr int32_t QVNErrCopyUnsupportedFieldType = 10499;

// ---- Query -----------------------------------------------------------------------
inline constexpr int32_t QVNErrNoSQLStatement = 20034;
inline constexpr int32_t QVNErrPrepareOpenQuery = 30141;
inline constexpr int32_t QVNErrNoSQLStatementToPrepare = 30142;

}  // namespace qvn
