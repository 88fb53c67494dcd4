#pragma once
// The native error codes of the table engines: the memory and temporary
// tables and their record and page managers, and the BLOB storage of disk
// tables. Each code names one error (the architecture test holds
// the engine to it).

#include <cstdint>

namespace qvn {

// ---- Memory record manager -------------------------------------------------------
inline constexpr int32_t QVNErrMemoryInvalidRecordSize = 10011;
inline constexpr int32_t QVNErrMemoryRetrieveRecord = 10019;

// ---- Memory and temporary tables ------------------------------------------------
inline constexpr int32_t QVNErrMemoryTableWithoutFields = 10025;
inline constexpr int32_t QVNErrMemoryConstraintNotImplemented = 30040;
inline constexpr int32_t QVNErrTemporaryTableWithoutFields = 10132;

// ---- BLOB columns of memory and temporary tables -------------------------------
inline constexpr int32_t QVNErrBlobBlockSizeNotAllowed = 10420;
// A record's BLOB column refers to a value the table no longer holds.
inline constexpr int32_t QVNErrBlobValueMissing = 31431;
// A short read of a BLOB value (the cursor's stream or the table's block).
inline constexpr int32_t QVNErrMemoryBlobRead = 31432;
// A BLOB value too large for a memory block.
inline constexpr int32_t QVNErrMemoryBlobWrite = 31433;
// The BLOB file of a temporary table: a seek that does not land, a short or
// out-of-bounds read, a short write.
inline constexpr int32_t QVNErrTemporaryBlobSeek = 10128;
inline constexpr int32_t QVNErrTemporaryBlobRead = 31434;
inline constexpr int32_t QVNErrTemporaryBlobWrite = 31435;

// ---- Disk BLOB storage ------------------------------------------------------------
inline constexpr int32_t QVNErrDiskBlobBlockSizeNotAllowed = 20149;
inline constexpr int32_t QVNErrBlobCacheNotReleased = 20150;
inline constexpr int32_t QVNErrBlobStreamPointerNil = 20161;
// No value after reading: copying to a stream, handing out direct data.
inline constexpr int32_t QVNErrCannotReadBlobToStream = 20162;
inline constexpr int32_t QVNErrCannotReadBlobDirect = 20291;
inline constexpr int32_t QVNErrBlobPageFull = 20290;
inline constexpr int32_t QVNErrInvalidBlobFieldID = 20172;
inline constexpr int32_t QVNErrCannotFindBlobField = 20171;
inline constexpr int32_t QVNErrInvalidBlobFieldSize = 20248;
// A BLOB page whose entry count, entry sizes or item numbers do not fit it.
inline constexpr int32_t QVNErrBlobPageDamaged = 31460;
// A large BLOB's header, locator or page list that does not fit its chain.
inline constexpr int32_t QVNErrBlobChainDamaged = 31461;
// A location that names neither a small entry nor the first page of a chain.
inline constexpr int32_t QVNErrBlobNotFound = 31462;
// A short read or write of a BLOB value's stored bytes (a cursor's stream).
inline constexpr int32_t QVNErrDiskBlobStreamRead = 31463;
inline constexpr int32_t QVNErrDiskBlobStreamWrite = 31464;
// A record the BLOBs of a table being emptied cannot be read from.
inline constexpr int32_t QVNErrBlobRecordRead = 31465;
// A stored value too large to be held in memory.
inline constexpr int32_t QVNErrBlobTooLarge = 31466;
// The BLOB page index's root page number in the table's metadata.
inline constexpr int32_t QVNErrBlobIndexRootRead = 31467;
inline constexpr int32_t QVNErrBlobIndexRootWrite = 31468;
// A field number that names no BLOB column of the table.
inline constexpr int32_t QVNErrNotABlobField = 31469;

// ---- Memory page manager ---------------------------------------------------------
inline constexpr int32_t QVNErrMemoryAddPageNotReleased = 20037;
inline constexpr int32_t QVNErrMemoryReadPageNotAllocated = 10392;
inline constexpr int32_t QVNErrMemoryWritePageNotAllocated = 10393;
inline constexpr int32_t QVNErrMemoryPagesSave = 31300;
inline constexpr int32_t QVNErrMemoryPagesLoad = 31301;
inline constexpr int32_t QVNErrMemoryPagesDamaged = 31302;

// ---- Temporary files -------------------------------------------------------------
inline constexpr int32_t QVNErrTemporaryFileCreate = 31310;

// ---- Temporary record manager ----------------------------------------------------
inline constexpr int32_t QVNErrTemporaryInvalidRecordSize = 10124;
inline constexpr int32_t QVNErrTemporaryWriteRecords = 10125;
inline constexpr int32_t QVNErrTemporaryInvalidRecordCount = 10126;
inline constexpr int32_t QVNErrTemporaryRetrieveRecord = 10127;
inline constexpr int32_t QVNErrTemporaryReadRecord = 10130;

// ---- Temporary page manager ------------------------------------------------------
inline constexpr int32_t QVNErrTemporaryReadPageNotAllocated = 10396;
inline constexpr int32_t QVNErrTemporaryWritePageNotAllocated = 10397;
inline constexpr int32_t QVNErrTemporaryPageWithoutFile = 30482;
inline constexpr int32_t QVNErrTemporaryPageFileSize = 31320;
inline constexpr int32_t QVNErrTemporaryPageWrite = 31321;
inline constexpr int32_t QVNErrTemporaryPageRead = 31322;

// ---- Disk records and record pages ----------------------------------------------
inline constexpr int32_t QVNErrRecordTooLarge = 20174;
inline constexpr int32_t QVNErrRecordPageLayout = 20140;
inline constexpr int32_t QVNErrRecordPageFull = 20141;
inline constexpr int32_t QVNErrFirstRecordNotFound = 20143;
inline constexpr int32_t QVNErrLastRecordNotFound = 20144;
inline constexpr int32_t QVNErrRecordOnPageNotFound = 20145;
inline constexpr int32_t QVNErrRecordNotCopied = 20146;
inline constexpr int32_t QVNErrRecordByRecNoNotFound = 20147;
// A page got as a record page of a table that is not one (wrong type, owner or State).
inline constexpr int32_t QVNErrInvalidRecordPage = 31451;
// The most-updated block's table State and record count lie outside the buffer.
inline constexpr int32_t QVNErrRecordMostUpdatedRead = 31452;
inline constexpr int32_t QVNErrRecordMostUpdatedWrite = 31453;
// The record page index's root in the table metadata stream.
inline constexpr int32_t QVNErrRecordMetadataRead = 31454;
inline constexpr int32_t QVNErrRecordMetadataWrite = 31456;
// A record number outside 1..record count.
inline constexpr int32_t QVNErrRecNoOutOfRange = 31455;

// ---- Disk databases --------------------------------------------------------------
inline constexpr int32_t QVNErrTablesLocked = 20210;
inline constexpr int32_t QVNErrUnlockTables = 20211;
inline constexpr int32_t QVNErrCommitLocksFailed = 20233;
inline constexpr int32_t QVNErrMixedUserModes = 20235;
// The table list is used while the database is not open, per operation.
inline constexpr int32_t QVNErrTableListNilAdd = 20129;
inline constexpr int32_t QVNErrTableListNilFind = 20130;
inline constexpr int32_t QVNErrTableListNilRemove = 20131;
inline constexpr int32_t QVNErrTableListNilRename = 31470;
// The system directory has no entry for a database-wide file.
inline constexpr int32_t QVNErrDirectoryEntryMissing = 31471;
// An object identifier asked of a database that is not open.
inline constexpr int32_t QVNErrObjectIdNotOpen = 31474;

// ---- Disk tables -----------------------------------------------------------------
inline constexpr int32_t QVNErrDiskTableWithoutFields = 20128;
inline constexpr int32_t QVNErrExclusiveOpenByCursors = 20242;
inline constexpr int32_t QVNErrExclusiveLockRefused = 20208;
inline constexpr int32_t QVNErrOpenLockRefused = 20209;
// "Table is locked": the shared lock around a read was refused, per operation.
inline constexpr int32_t QVNErrReadLockLocate = 20218;
inline constexpr int32_t QVNErrReadLockFindKey = 20219;
inline constexpr int32_t QVNErrReadLockSetRecNo = 20220;
inline constexpr int32_t QVNErrReadLockGetRecNo = 20221;
inline constexpr int32_t QVNErrReadLockRecordCount = 20222;
inline constexpr int32_t QVNErrReadLockInternalSetRecNo = 20223;
inline constexpr int32_t QVNErrReadLockInternalGetRecNo = 20224;
inline constexpr int32_t QVNErrReadLockCheckRecord = 20225;
inline constexpr int32_t QVNErrMostUpdatedTooLarge = 20164;
inline constexpr int32_t QVNErrMostUpdatedMissing = 20176;
inline constexpr int32_t QVNErrRepairLargeTable = 10512;
// A record operation of a table whose managers or record buffer are missing.
inline constexpr int32_t QVNErrDiskNilInsert = 20135;
inline constexpr int32_t QVNErrDiskNilUpdate = 20136;
inline constexpr int32_t QVNErrDiskNilDelete = 20137;
inline constexpr int32_t QVNErrDiskNilCheckRecord = 20138;
inline constexpr int32_t QVNErrDiskNilBlob = 20139;
// The most-updated block of a table is shorter than its columns need.
inline constexpr int32_t QVNErrMostUpdatedShort = 31472;

// ---- Database checker (k22d) ------------------------------------------------------
// The checker waits for a table lock as long as it holds the database header.
inline constexpr int32_t QVNErrCheckTableLocked = 31671;
// Writers kept the database header locked for longer than the checker waits.
inline constexpr int32_t QVNErrCheckDatabaseLocked = 31672;

}  // namespace qvn
