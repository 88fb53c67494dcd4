#pragma once
// The native error codes of the paged-file layer: the database file, its
// format, pages and their managers, free space and the internal files. Each
// code names one error (the architecture test holds the engine to it); where
// a code is passed to a helper, it names the operation that failed.

#include <cstdint>

namespace qvn {

// ---- Database file ---------------------------------------------------------------
// Codes that callers pass to reads and writes are theirs.
inline constexpr int32_t QVNErrCreateFile = 30361;
inline constexpr int32_t QVNErrOpenFile = 30364;
inline constexpr int32_t QVNErrCloseFile = 30365;
inline constexpr int32_t QVNErrUnknownAccessMode = 30366;
inline constexpr int32_t QVNErrUnknownShareMode = 30367;
inline constexpr int32_t QVNErrSetSize = 30370;
inline constexpr int32_t QVNErrGetSize = 30371;
inline constexpr int32_t QVNErrSetPosition = 30372;
inline constexpr int32_t QVNErrGetPosition = 30373;
inline constexpr int32_t QVNErrBlankFileName = 30374;
inline constexpr int32_t QVNErrFileClosed = 30376;
inline constexpr int32_t QVNErrFileOpened = 30377;
inline constexpr int32_t QVNErrFlush = 30379;
inline constexpr int32_t QVNErrSignatureRead = 30380;

// ---- File format -----------------------------------------------------------------
inline constexpr int32_t QVNErrInvalidSignature = 30440;
inline constexpr int32_t QVNErrInvalidCryptoHeaderSize = 30441;
inline constexpr int32_t QVNErrInvalidHeaderValues = 30442;
inline constexpr int32_t QVNErrInvalidLockedByteSize = 30443;
inline constexpr int32_t QVNErrIncorrectPassword = 30445;
inline constexpr int32_t QVNErrPageCRC = 30446;
inline constexpr int32_t QVNErrInvalidPageNo = 30447;
inline constexpr int32_t QVNErrControlBlockCipher = 30448;
inline constexpr int32_t QVNErrUnknownPageType = 30449;
// A page size or extent size that leaves no room for the free-space maps.
inline constexpr int32_t QVNErrInvalidFreeSpaceGeometry = 31230;

// ---- Pages -----------------------------------------------------------------------
inline constexpr int32_t QVNErrPageBufferNil = 20038;
inline constexpr int32_t QVNErrInvalidPageModification = 20039;
inline constexpr int32_t QVNErrInvalidSessionID = 20186;

// ---- Page manager ----------------------------------------------------------------
inline constexpr int32_t QVNErrPageWithoutNumber = 20064;
inline constexpr int32_t QVNErrCommitPageNotDirty = 20085;
inline constexpr int32_t QVNErrCommitPageInUse = 20086;
inline constexpr int32_t QVNErrRemoveIndexPageNotDirty = 20087;
inline constexpr int32_t QVNErrRemoveIndexPageInUse = 20088;
inline constexpr int32_t QVNErrPageUsedByOtherSession = 20090;
inline constexpr int32_t QVNErrFreeNonCommittedPages = 20097;
inline constexpr int32_t QVNErrSessionPagesNotReleased = 20152;
inline constexpr int32_t QVNErrPageTypeMismatch = 20153;
inline constexpr int32_t QVNErrReadPage = 20299;
inline constexpr int32_t QVNErrPageNil = 31222;

// ---- Sorted page list ------------------------------------------------------------
inline constexpr int32_t QVNErrSortedPageListEmpty = 20165;
inline constexpr int32_t QVNErrSortedPageListKeyNotFound = 20166;
inline constexpr int32_t QVNErrSortedPageListPageNotFound = 20167;
inline constexpr int32_t QVNErrSortedPageListNil = 31220;
inline constexpr int32_t QVNErrSortedPageListDuplicate = 31221;

// ---- Disk page manager -----------------------------------------------------------
inline constexpr int32_t QVNErrCreateInUse = 10461;
inline constexpr int32_t QVNErrOpenInUse = 10462;
inline constexpr int32_t QVNErrWritePage = 10469;
inline constexpr int32_t QVNErrReadPageRegionOffset = 10476;
inline constexpr int32_t QVNErrWritePageRegionOffset = 10477;
inline constexpr int32_t QVNErrExternalModification = 20196;
inline constexpr int32_t QVNErrDatabaseLockedAtApply = 20213;
inline constexpr int32_t QVNErrDatabaseLockedAtOpen = 20230;
inline constexpr int32_t QVNErrDatabaseLockedPageCount = 20236;
inline constexpr int32_t QVNErrObjectIDLocked = 30401;
inline constexpr int32_t QVNErrReadDBHeader = 30450;
inline constexpr int32_t QVNErrWriteDBHeader = 30451;
inline constexpr int32_t QVNErrReadCryptoHeader = 30452;
inline constexpr int32_t QVNErrWriteCryptoHeader = 30453;
inline constexpr int32_t QVNErrReadLockedBytes = 30454;
inline constexpr int32_t QVNErrWriteLockedBytes = 30455;
inline constexpr int32_t QVNErrReadObjectID = 30456;
inline constexpr int32_t QVNErrWriteObjectID = 30457;
inline constexpr int32_t QVNErrReadPageRegion = 30458;
inline constexpr int32_t QVNErrWritePageRegion = 30459;
inline constexpr int32_t QVNErrDatabaseNotOpened = 30460;
inline constexpr int32_t QVNErrInvalidPageSettings = 30461;
inline constexpr int32_t QVNErrObjectIDOverflow = 30462;
inline constexpr int32_t QVNErrInvalidPageCount = 30463;
inline constexpr int32_t QVNErrPageByteOffset = 30464;
inline constexpr int32_t QVNErrHeaderChangedOnDisk = 31290;
inline constexpr int32_t QVNErrDecryptPage = 31250;
inline constexpr int32_t QVNErrEncryptPage = 31251;
inline constexpr int32_t QVNErrWritePageState = 31252;
// A commit found the file marked as half-written: it needs repair first.
inline constexpr int32_t QVNErrCommitNeedsRepair = 31253;
// A lock could not be taken because the file itself failed (a lost handle
// that could not be had back), not because another holder has it.
inline constexpr int32_t QVNErrLockIO = 31254;

// ---- Free space ------------------------------------------------------------------
// The header lock taken to find a free page or to tell whether a page is used.
inline constexpr int32_t QVNErrDatabaseLockedAtGetPage = 20231;
inline constexpr int32_t QVNErrDatabaseLockedAtFreePage = 20232;
// The maps searched for a free page: a page there is not of its kind.
inline constexpr int32_t QVNErrSearchFreeSpacePageType = 30423;
inline constexpr int32_t QVNErrMarkPagePFSType = 30424;
inline constexpr int32_t QVNErrPageAlreadyUsed = 30425;
inline constexpr int32_t QVNErrPageAlreadyFree = 30427;
inline constexpr int32_t QVNErrUpdateExtentEAMType = 30428;
// A page's usage entry cannot be reached: its PFS page is beyond the file or
// not a PFS page.
inline constexpr int32_t QVNErrPFSPageAccess = 30430;
inline constexpr int32_t QVNErrEAMPageAddress = 30431;
inline constexpr int32_t QVNErrFindLastUsedPFSType = 30432;
inline constexpr int32_t QVNErrDeleteFreeSpacePage = 30434;
inline constexpr int32_t QVNErrReadFreeSpacePage = 31231;
inline constexpr int32_t QVNErrTooManyPages = 31232;

// ---- Internal files --------------------------------------------------------------
inline constexpr int32_t QVNErrInternalFilePageType = 20155;
inline constexpr int32_t QVNErrDirectFileClosed = 20156;
inline constexpr int32_t QVNErrDirectFileExists = 20157;
inline constexpr int32_t QVNErrDirectFileWritePastEnd = 20158;
inline constexpr int32_t QVNErrDirectFileSeekPastEnd = 20159;
inline constexpr int32_t QVNErrInternalFileCompress = 20187;
inline constexpr int32_t QVNErrInternalFileDecompress = 20189;
inline constexpr int32_t QVNErrInternalFilePage = 20300;
inline constexpr int32_t QVNErrInternalFileStartPage = 20301;
inline constexpr int32_t QVNErrTransactedFileExists = 30383;
inline constexpr int32_t QVNErrTransactedFileReadPastEnd = 30387;
inline constexpr int32_t QVNErrTransactedFileChainEnds = 30388;
inline constexpr int32_t QVNErrTransactedFileClosed = 30389;
inline constexpr int32_t QVNErrInternalFileSize = 31241;

// ---- System directory and database creation --------------------------------------
inline constexpr int32_t QVNErrCreateSystemDirectory = 30392;
inline constexpr int32_t QVNErrSystemDirectorySize = 31260;
inline constexpr int32_t QVNErrInvalidMaxSessionCount = 31261;

// ---- Table list ------------------------------------------------------------------
inline constexpr int32_t QVNErrTableListOpened = 30393;
inline constexpr int32_t QVNErrTableExists = 30395;
inline constexpr int32_t QVNErrOpenUnknownTable = 30396;
inline constexpr int32_t QVNErrRenameUnknownTable = 30397;
inline constexpr int32_t QVNErrRemoveUnknownTable = 30405;
// The list's stream is not a whole number of items.
inline constexpr int32_t QVNErrTableListSize = 31440;
// The list is read or written before it was opened.
inline constexpr int32_t QVNErrTableListClosed = 31447;

// ---- Active sessions -------------------------------------------------------------
inline constexpr int32_t QVNErrNoFreeSessionSlot = 20094;
inline constexpr int32_t QVNErrDisconnectSession = 20095;
// The sessions-file lock could not be released, per operation.
inline constexpr int32_t QVNErrUnlockSessionsFileConnect = 20093;
inline constexpr int32_t QVNErrUnlockSessionsFileDisconnect = 20096;
inline constexpr int32_t QVNErrUnlockSessionsFileSingleConnect = 20240;
inline constexpr int32_t QVNErrUnlockSessionsFileSingleDisconnect = 20241;
inline constexpr int32_t QVNErrUnlockSessionsFileCount = 30484;
// The sessions-file lock stayed held by another connection for the whole
// bounded wait: the operation fails at once and touches no slot.
inline constexpr int32_t QVNErrSessionsFileLocked = 31441;
// The active-sessions file is used before it was opened.
inline constexpr int32_t QVNErrSessionsFileClosed = 31442;
// The file's stored size is no usable connection count.
inline constexpr int32_t QVNErrSessionsFileSize = 31443;

// ---- Table locks -----------------------------------------------------------------
inline constexpr int32_t QVNErrTableLockSessionNo = 20200;
inline constexpr int32_t QVNErrTableLocksStillExist = 20201;
inline constexpr int32_t QVNErrTableLockNotFound = 20202;
inline constexpr int32_t QVNErrSetTableLock = 20203;
inline constexpr int32_t QVNErrUnlockTable = 20204;
inline constexpr int32_t QVNErrLockRecord = 20205;
inline constexpr int32_t QVNErrUnlockRecord = 20206;
inline constexpr int32_t QVNErrCommitLocksStillExist = 20234;
// A locks file used before it was opened, per operation.
inline constexpr int32_t QVNErrLocksFileNilLockFile = 10483;
inline constexpr int32_t QVNErrLocksFileNilUnlockFile = 10489;
inline constexpr int32_t QVNErrLocksFileNilLockTable = 10490;
inline constexpr int32_t QVNErrLocksFileNilUnlockTable = 10491;
inline constexpr int32_t QVNErrLocksFileNilTableLocked = 10492;
inline constexpr int32_t QVNErrLocksFileNilLockRecord = 10493;
inline constexpr int32_t QVNErrLocksFileNilUnlockRecord = 10494;
inline constexpr int32_t QVNErrLocksFileNilRecordLocked = 31444;
// The locks file's stored size is not a positive multiple of 12.
inline constexpr int32_t QVNErrLocksFileSize = 31445;
// A session number outside the lock manager's slots.
inline constexpr int32_t QVNErrLockManagerSessionID = 31446;

// ---- Disk table pages cache --------------------------------------------------------
// A session number below the system session's.
inline constexpr int32_t QVNErrPagesCacheSessionID = 31450;

// ---- Page checksums (k22d) ---------------------------------------------------------
// A page that carries the CRC of its data (CRCType 1) was changed since it was written.
inline constexpr int32_t QVNErrPageChecksum = 31670;

}  // namespace qvn
