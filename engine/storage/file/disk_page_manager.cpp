// The file-level part of TQVNDiskPageManager.
#include "engine/storage/file/disk_page_manager.h"

#include <array>
#include <functional>
#include <limits>
#include <random>

#include "engine/base/scope_guard.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// Works a database file at the level of bytes: creating and opening it, the prologue records ahead
// of the pages, one-byte file locks, raw page regions, object identifiers and the file's length in
// whole pages. Opening or creating first sets FIsOpened and the granted modes, then loads or
// writes the prologue. ApplyLayout stores the prologue's offsets, and every later read, write and
// lock uses them. A failure during open or create goes through CloseAfterFailure and is rethrown.
// Each operation checks that the database is open and runs inside a TFileScope, which in
// design-time mode brackets that operation with the file handle. The header lock is counted so
// nested takers share one byte lock, and TQVNDBHeaderLock adds retries and a release on every
// path.
int32_t RandomBelow(int32_t Bound) {
  // One generator per thread, seeded once from std::random_device, so threads never share its
  // state.
  static thread_local std::mt19937 random{std::random_device{}()};
  // The distribution's bounds are inclusive, so Bound 10000 gives 0..9999.
  return std::uniform_int_distribution<int32_t>(0, Bound - 1)(random);
}

}  // namespace

TQVNDiskPageManager::TQVNDiskPageManager(platform::TOSFileSystem* FileSystem)
    : FDatabaseFile(std::make_unique<TQVNDatabaseFile>(FileSystem)) {}

TQVNDiskPageManager::~TQVNDiskPageManager() {
  // A destructor must not throw, so the closing that swallows errors is used rather than
  // CloseDatabase.
  if (FIsOpened) CloseAfterFailure();
}

TQVNDiskPageManager::TFileScope::TFileScope(TQVNDiskPageManager& Owner) : FOwner(Owner) {
  // Outside design-time mode, or with no database open, the scope does nothing and its destructor
  // has nothing to close.
  if (QVNDesignTime() && FOwner.FIsOpened) {
    FOwner.FDatabaseFile->OpenFileForDesignTime();
    FOpened = true;
  }
}

TQVNDiskPageManager::TFileScope::~TFileScope() {
  // Only a scope that opened the handle closes it.
  if (!FOpened) return;
  try {
    FOwner.FDatabaseFile->CloseFileForDesignTime();
  } catch (const EQVNException&) {
    // The operation's own outcome matters more than a failed close of a design-time handle.
  }
}

void TQVNDiskPageManager::CheckDatabaseOpened() const {
  // Every public operation starts here, which is why the open paths set FIsOpened before their
  // first read or write.
  if (!FIsOpened) throw EQVNException(QVNErrDatabaseNotOpened, "Error - database file is not opened.");
}

void TQVNDiskPageManager::SetPageSizes(uint16_t PageSize) {
  FPageSize = PageSize;
  FPageHeaderSize = QVNPageHeaderSize;
  // Callers validate the header before this, so PageSize is known to be larger than the page
  // header.
  FPageDataSize = static_cast<uint16_t>(PageSize - QVNPageHeaderSize);
}

// Every later offset computation reads these five fields, so a layout must be applied before the
// first prologue or page access.
void TQVNDiskPageManager::ApplyLayout(const TQVNPrologueLayout& Layout) {
  FOffsetToDBHeader = Layout.OffsetToDBHeader;
  FOffsetToCryptoHeader = Layout.OffsetToCryptoHeader;
  FOffsetToLockedBytes = Layout.OffsetToLockedBytes;
  FOffsetToLastObjectID = Layout.OffsetToLastObjectID;
  FOffsetToFirstPage = Layout.OffsetToFirstPage;
}

void TQVNDiskPageManager::CloseAfterFailure() noexcept {
  try {
    // Each step is guarded on its own, so a failing free-space manager still lets the flags reset
    // and the file close.
    FreeFreeSpaceManager();
  } catch (...) {
  }
  FIsOpened = false;
  FLockDBHeaderCount = 0;
  try {
    if (FDatabaseFile->IsOpened()) FDatabaseFile->CloseFile();
  } catch (...) {
    // Closing after a failure must not hide the failure itself.
  }
}

// ---- Opening and creating ------------------------------------------------------

void TQVNDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const TQVNPassword& Password, uint16_t PageSize,
                                                uint16_t ExtentPageCount) {
  // Either flag set means a database is already bound to this manager, and it is refused before
  // anything is changed.
  if (FIsOpened || FDatabaseFile->IsOpened())
    throw EQVNException(QVNErrCreateInUse, "Error - database file %s is in use.", {DatabaseFileName});
  FDBHeader = QVNNewDBHeader(PageSize, ExtentPageCount, !Password.Password.empty());
  try {
    // The header is checked before any file exists, so bad page settings leave no file behind; the
    // detailed error is replaced by QVNErrInvalidPageSettings.
    QVNValidateDBHeader(FDBHeader);
  } catch (const EQVNException&) {
    throw EQVNException(QVNErrInvalidPageSettings, "Invalid database format");
  }
  SetPageSizes(PageSize);
  FPassword = Password;
  FDatabaseFile->CreateAndOpenFile(DatabaseFileName);
  // The flags are set before the prologue is written, because each Write call checks FIsOpened and
  // TFileScope only opens a handle for an opened database.
  FIsOpened = true;
  FReadOnly = false;
  FExclusive = true;
  FMultiUser = false;
  FLockDBHeaderCount = 0;
  // The scope is made after FIsOpened is set, since its constructor looks at that flag.
  TFileScope scope(*this);
  try {
    FCryptoHeader = TQVNCryptoHeader{};
    if (FDBHeader.Encrypted) QVNSealCryptoHeader(FCryptoHeader, Password.CryptoAlgorithm, Password.Password);
    FLockedBytes = TQVNLockedBytes{};
    // A newly created file carries its prologue at offset 0.
    ApplyLayout(TQVNPrologueLayout::Standard(0));
    WriteDBHeader(true);
    WriteCryptoHeader();
    WriteLockedBytes();
    // Writes a zero last identifier, so the first GetNextObjectID answers 1.
    InitObjectID();
    CreateFreeSpaceManager();
  } catch (...) {
    // Resets the flags and closes the handle; the partly written file stays on disk.
    CloseAfterFailure();
    throw;
  }
}

bool TQVNDiskPageManager::IsFileWritable(const std::string& FileName, bool MultiUser) {
  // Opening for writing is the test: the system checks the permission then,
  // and no byte of the file is rewritten to find out.
  try {
    // A separate handle on the same file system, so FDatabaseFile itself is never opened by the
    // test.
    TQVNDatabaseFile probe(&FDatabaseFile->FileSystem());
    probe.OpenFile(FileName, amReadWrite, MultiUser ? smShareDenyNone : smShareDenyWrite);
    probe.CloseFile();
    return true;
  } catch (const EQVNException&) {
    // Any EQVNException from opening, whatever its reason, answers false, and OpenDatabase then
    // opens the file read-only.
    return false;
  }
}

void TQVNDiskPageManager::OpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password,
                                       bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& aMultiUser) {
  if (FIsOpened || FDatabaseFile->IsOpened())
    throw EQVNException(QVNErrOpenInUse, "Error - database file %s is in use.", {DatabaseFileName});
  FPassword = Password;
  RepairNeeded = false;

  platform::TOSFileSystem& fs = FDatabaseFile->FileSystem();
  // A caller who already asked for read-only skips both tests, and a file that does not exist goes
  // straight to OpenFile.
  if (!ReadOnly && fs.Exists(DatabaseFileName)) {
    // A file this process may only read keeps the mode asked for: a
    // multi-user reader takes part in the locking protocol (its locks are
    // shared kernel locks that keep other processes' writers out) and checks
    // its cached pages against the file like any other.
    if (fs.IsReadOnly(DatabaseFileName)) {
      ReadOnly = true;
    } else if (!IsFileWritable(DatabaseFileName, aMultiUser)) {
      ReadOnly = true;
    }
  }
  // An exclusive writer keeps other processes out, so it is never multi-user; an exclusive
  // read-only open keeps the caller's aMultiUser.
  if (Exclusive && !ReadOnly) aMultiUser = false;
  // A read-only handle always shares everything; a writer denies all sharing only when Exclusive.
  if (ReadOnly)
    FDatabaseFile->OpenFile(DatabaseFileName, amReadOnly, smShareDenyNone);
  else
    FDatabaseFile->OpenFile(DatabaseFileName, amReadWrite, Exclusive ? smExclusive : smShareDenyNone);
  // The granted modes are stored before LoadPrologue, whose reads depend on FIsOpened.
  FIsOpened = true;
  FReadOnly = ReadOnly;
  FExclusive = Exclusive;
  FMultiUser = aMultiUser;
  FLockDBHeaderCount = 0;
  // The whole open is one operation: in design-time mode the handle is closed
  // at its end, not after the first step that brackets itself.
  TFileScope scope(*this);
  try {
    LoadPrologue(RepairNeeded);
    CreateFreeSpaceManager();
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
}

void TQVNDiskPageManager::LoadPrologue(bool& RepairNeeded) {
  // The prologue is located before anything is locked, so that the header
  // lock lands on the database's own lock byte, not on whatever precedes it.
  int64_t base = 0;
  // FindSignature returns the prologue's start in base, e.g. 0 for a plain database file.
  FDatabaseFile->FindSignature(base);
  // The standard layout at base is enough to reach the header and its lock byte; the locked-bytes
  // size is not known yet.
  ApplyLayout(TQVNPrologueLayout::Standard(base));

  {
    // Taken with retries so an open waits out another process that holds the header briefly.
    TQVNDBHeaderLock lock(*this);
    lock.Take(QVNErrDatabaseLockedAtOpen);
    FDBHeader = ReadDBHeaderFromDisk();
    // Released explicitly so that a failure to unlock surfaces; the lock's destructor covers the
    // paths that throw.
    lock.Release();
  }
  // Taken from the header before it is validated; an invalid header still throws below.
  RepairNeeded = FDBHeader.NeedsRepair();

  QVNValidateDBHeader(FDBHeader);
  // Page sizes come from the validated header only, so no offset below is computed from unchecked
  // values.
  SetPageSizes(FDBHeader.PageSize);
  ReadCryptoHeader();
  if (FDBHeader.Encrypted) {
    if (!QVNCheckCryptoHeaderPassword(FCryptoHeader, FPassword.Password))
      throw EQVNException(QVNErrIncorrectPassword, "Cannot open database - incorrect password");
    // The file's algorithm takes precedence over the one the caller offered.
    FPassword.CryptoAlgorithm = static_cast<TQVNCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
  }
  // Validation runs after the password check, so a wrong password reports QVNErrIncorrectPassword
  // rather than a format error.
  QVNValidateCryptoHeader(FCryptoHeader);

  TQVNPrologueLayout layout = TQVNPrologueLayout::Standard(base);
  // The stored locked-bytes size moves the offsets of the last object identifier and the first
  // page, so the layout is applied again.
  int16_t lockedByteSize = ReadLockedByteSize();
  QVNApplyLockedByteSize(layout, lockedByteSize);
  ApplyLayout(layout);
  FLockedBytes = TQVNLockedBytes{};
  FLockedBytes.LockedByteSize = lockedByteSize;

  // A file shorter than its header says lost pages (for example when
  // shrinking it was interrupted); reading them would fail later, so the
  // caller hears about it now.
  if (!QVNFileHoldsAllPages(FDBHeader, layout, FDatabaseFile->GetSize())) RepairNeeded = true;
}

void TQVNDiskPageManager::CloseDatabase() {
  // Closing a closed manager is a no-op, so CloseDatabase may be called twice.
  if (!FIsOpened) return;
  // Unlike CloseAfterFailure, errors here propagate, and the flags stay set if freeing throws.
  FreeFreeSpaceManager();
  FIsOpened = false;
  FLockDBHeaderCount = 0;
  if (FDatabaseFile->IsOpened()) FDatabaseFile->CloseFile();
}

// ---- Prologue records ----------------------------------------------------------

TQVNDBHeader TQVNDiskPageManager::ReadDBHeaderFromDisk() {
  std::array<uint8_t, QVNDBHeaderSize> bytes{};
  // Reads at the located offset, not at file offset 0, so content ahead of the prologue is never
  // read.
  FDatabaseFile->ReadBuffer(bytes, FOffsetToDBHeader, QVNErrReadDBHeader);
  return DecodeDBHeader(bytes);
}

void TQVNDiskPageManager::ReadDBHeader() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  TQVNDBHeader header = ReadDBHeaderFromDisk();
  QVNValidateDBHeader(header);
  // Pages are addressed with FPageSize, so a header whose page size changed on disk is refused.
  // FDBHeader is replaced only after both checks pass.
  if (header.PageSize != FPageSize) throw EQVNException(QVNErrHeaderChangedOnDisk, "Invalid database format");
  FDBHeader = header;
}

void TQVNDiskPageManager::WriteDBHeader(bool CheckExternalChanges) {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  // The check runs only in design-time mode and when asked. It refuses when the disk holds another
  // State and WriteChangesState is QVNWriteChangesInProgress. Example: memory State 7, disk State
  // 8 and in progress, gives QVNErrExternalModification; disk State 8 and not in progress is
  // overwritten.
  if (CheckExternalChanges && QVNDesignTime()) {
    TQVNDBHeader onDisk = ReadDBHeaderFromDisk();
    if (onDisk.State != FDBHeader.State && onDisk.WriteChangesState == QVNWriteChangesInProgress)
      throw EQVNException(QVNErrExternalModification,
                          "Cannot write changes. Database file was modified by an external application");
  }
  std::array<uint8_t, QVNDBHeaderSize> bytes{};
  EncodeDBHeader(FDBHeader, bytes);
  FDatabaseFile->WriteBuffer(bytes, FOffsetToDBHeader, QVNErrWriteDBHeader);
}

void TQVNDiskPageManager::ReadCryptoHeader() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  std::array<uint8_t, QVNCryptoHeaderSize> bytes{};
  FDatabaseFile->ReadBuffer(bytes, FOffsetToCryptoHeader, QVNErrReadCryptoHeader);
  FCryptoHeader = DecodeCryptoHeader(bytes);
}

void TQVNDiskPageManager::WriteCryptoHeader() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  std::array<uint8_t, QVNCryptoHeaderSize> bytes{};
  EncodeCryptoHeader(FCryptoHeader, bytes);
  FDatabaseFile->WriteBuffer(bytes, FOffsetToCryptoHeader, QVNErrWriteCryptoHeader);
}

int16_t TQVNDiskPageManager::ReadLockedByteSize() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  std::array<uint8_t, 2> bytes{};
  // Only the first two bytes of the record are read; they hold the size as a little-endian int16.
  FDatabaseFile->ReadBuffer(bytes, FOffsetToLockedBytes, QVNErrReadLockedBytes);
  return GetLEInt16(bytes, 0);
}

void TQVNDiskPageManager::WriteLockedBytes() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  std::array<uint8_t, QVNLockedBytesSize> bytes{};
  EncodeLockedBytes(FLockedBytes, bytes);
  FDatabaseFile->WriteBuffer(bytes, FOffsetToLockedBytes, QVNErrWriteLockedBytes);
}

// ---- Lock targets --------------------------------------------------------------

void TQVNDiskPageManager::RetryLock(const std::function<bool()>& Attempt, int32_t LockedCode,
                                    const char* LockedMessage) {
  auto attempt = [&] {
    // A false answer with no critical error lets QVNRetryLock decide whether to try again.
    if (Attempt()) return true;
    // Waiting helps only against another holder. When the file itself failed
    // (the handle is gone and could not be had back) every further attempt
    // would spend the reopen attempts again, for as long as the wait lasts.
    if (int error = FDatabaseFile->LastLockCriticalError(); error != 0)
      throw EQVNException(QVNErrLockIO, "Cannot lock file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                          {FDatabaseFile->FileName(), error, FDatabaseFile->FileSystem().ErrorText(error)});
    // Only this path reports "still held"; a critical error has already thrown.
    return false;
  };
  // Both codes come from the caller, so each lock target reports its own error.
  if (!QVNRetryLock(attempt, FLockRetry)) throw EQVNException(LockedCode, LockedMessage);
}

bool TQVNDiskPageManager::LockDBHeader() {
  CheckDatabaseOpened();
  // Nested calls only count. Example: count 1 becomes 2 without touching the file, and the byte
  // stays locked until the count returns to 0.
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  TFileScope scope(*this);
  // When the byte cannot be locked the count stays 0, so a later call tries the file again.
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + QVNDBHeaderByteOffset)) return false;
  FLockDBHeaderCount = 1;
  return true;
}

bool TQVNDiskPageManager::UnlockDBHeader() {
  CheckDatabaseOpened();
  // Unlocking with no lock held answers false and leaves the count at 0 rather than going
  // negative.
  if (FLockDBHeaderCount == 0) return false;
  // Only the call that brings the count from 1 to 0 unlocks the byte.
  if (--FLockDBHeaderCount > 0) return true;
  TFileScope scope(*this);
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + QVNDBHeaderByteOffset);
}

// Unlike the header lock, these targets are not counted: each call locks or unlocks the byte in
// the file.
bool TQVNDiskPageManager::LockTables() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + QVNTablesByteOffset);
}

bool TQVNDiskPageManager::UnlockTables() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + QVNTablesByteOffset);
}

bool TQVNDiskPageManager::LockFreeSpaceManager() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + QVNFSMByteOffset);
}

bool TQVNDiskPageManager::UnlockFreeSpaceManager() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + QVNFSMByteOffset);
}

bool TQVNDiskPageManager::LockLastObjectID() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  // This lock target is the first byte of the last-identifier record itself, not a byte in the
  // locked-bytes record.
  return FDatabaseFile->LockByte(FOffsetToLastObjectID);
}

bool TQVNDiskPageManager::UnlockLastObjectID() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->UnlockByte(FOffsetToLastObjectID);
}

// ---- Pages at file level -------------------------------------------------------

int64_t TQVNDiskPageManager::PageOffset(int32_t PageNo) const {
  if (PageNo < 0) throw EQVNException(QVNErrInvalidPageNo, "Invalid PageNo = %d", {PageNo});
  // The product is formed in 64 bits. Example: page 1,000,000 of 4096 bytes starts 4,096,000,000
  // bytes after the first page, beyond int32.
  return FOffsetToFirstPage + static_cast<int64_t>(PageNo) * FPageSize;
}

int64_t TQVNDiskPageManager::CheckedPageByteOffset(int32_t PageNo, int64_t Offset, int64_t Count) const {
  // The region must lie inside one page and hold at least one byte. Example: page size 4096,
  // offset 4095 with count 1 passes, and count 2 is refused.
  if (Offset < 0 || Count < 1 || Offset + Count > FPageSize)
    throw EQVNException(QVNErrPageByteOffset, "Error - invalid page offset = %d, page size = %d",
                        {Offset + Count, FPageSize});
  return PageOffset(PageNo) + Offset;
}

bool TQVNDiskPageManager::LockPageByte(int32_t PageNo, int32_t Offset) {
  CheckDatabaseOpened();
  int64_t at = CheckedPageByteOffset(PageNo, Offset, 1);
  TFileScope scope(*this);
  return FDatabaseFile->LockByte(at);
}

bool TQVNDiskPageManager::UnlockPageByte(int32_t PageNo, int32_t Offset) {
  CheckDatabaseOpened();
  int64_t at = CheckedPageByteOffset(PageNo, Offset, 1);
  TFileScope scope(*this);
  return FDatabaseFile->UnlockByte(at);
}

bool TQVNDiskPageManager::IsPageByteLocked(int32_t PageNo, int32_t Offset) {
  CheckDatabaseOpened();
  int64_t at = CheckedPageByteOffset(PageNo, Offset, 1);
  TFileScope scope(*this);
  return FDatabaseFile->IsByteLocked(at);
}

bool TQVNDiskPageManager::IsPageRegionLocked(int32_t PageNo, int32_t Offset, int32_t Count) {
  CheckDatabaseOpened();
  int64_t at = CheckedPageByteOffset(PageNo, Offset, Count);
  TFileScope scope(*this);
  return FDatabaseFile->IsRegionLocked(at, Count);
}

void TQVNDiskPageManager::ReadPageRegion(std::span<uint8_t> Buffer, int32_t PageNo, int32_t Offset) {
  CheckDatabaseOpened();
  int64_t count = static_cast<int64_t>(Buffer.size());
  // Unlike the lock checks, an empty buffer passes here, since only the offset and the region's
  // end are tested.
  if (Offset < 0 || Offset + count > FPageSize)
    throw EQVNException(QVNErrReadPageRegionOffset, "Error - invalid page offset = %d, page size = %d",
                        {Offset + count, FPageSize});
  int64_t at = PageOffset(PageNo) + Offset;
  TFileScope scope(*this);
  // The bytes are read as they lie in the file, page header included, with no decryption.
  FDatabaseFile->ReadBuffer(Buffer, at, QVNErrReadPageRegion);
}

void TQVNDiskPageManager::WritePageRegion(std::span<const uint8_t> Buffer, int32_t PageNo, int32_t Offset) {
  CheckDatabaseOpened();
  int64_t count = static_cast<int64_t>(Buffer.size());
  if (Offset < 0 || Offset + count > FPageSize)
    throw EQVNException(QVNErrWritePageRegionOffset, "Error - invalid page offset = %d, page size = %d",
                        {Offset + count, FPageSize});
  int64_t at = PageOffset(PageNo) + Offset;
  TFileScope scope(*this);
  FDatabaseFile->WriteBuffer(Buffer, at, QVNErrWritePageRegion);
}

// ---- Object identifiers --------------------------------------------------------

int32_t TQVNDiskPageManager::GetNextObjectID() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  // The identifier is read and written under its lock, so two processes cannot both read the same
  // stored value and advance it.
  RetryLock([this] { return LockLastObjectID(); }, QVNErrObjectIDLocked,
            "Cannot get NextObjectID. File area is Locked.");
  // Unlocks on every path, including the overflow throw below.
  TQVNScopeGuard unlock([this] { UnlockLastObjectID(); });

  std::array<uint8_t, QVNLastObjectIDSize> bytes{};
  FDatabaseFile->ReadBuffer(bytes, FOffsetToLastObjectID, QVNErrReadObjectID);
  // Widened to 64 bits so that stored value + 1 cannot wrap. Example: stored 41 gives 42, which is
  // written back and returned.
  int64_t next = static_cast<int64_t>(GetLEInt32(bytes, 0)) + 1;
  // Another process writing this database keeps counting from the stored
  // value; a random step keeps this process's identifiers apart from its.
  if (FReadOnly) next += RandomBelow(10000);
  // A stored INT32_MAX gives 2^31 and a stored -1 gives 0; both are refused.
  if (next <= 0 || next > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrObjectIDOverflow, "Invalid database format");
  // A read-only database returns its value without recording it, so the next call starts again
  // from the same stored value.
  if (!FReadOnly) {
    PutLEInt32(bytes, 0, static_cast<int32_t>(next));
    FDatabaseFile->WriteBuffer(bytes, FOffsetToLastObjectID, QVNErrWriteObjectID);
  }
  return static_cast<int32_t>(next);
}

void TQVNDiskPageManager::InitObjectID() {
  CheckDatabaseOpened();
  // Returns before locking, so a read-only database is never written or locked here.
  if (FReadOnly) return;
  TFileScope scope(*this);
  RetryLock([this] { return LockLastObjectID(); }, QVNErrObjectIDLocked,
            "Cannot get NextObjectID. File area is Locked.");
  TQVNScopeGuard unlock([this] { UnlockLastObjectID(); });
  std::array<uint8_t, QVNLastObjectIDSize> zero{};
  FDatabaseFile->WriteBuffer(zero, FOffsetToLastObjectID, QVNErrWriteObjectID);
}

// ---- Page count and file length --------------------------------------------------

int32_t TQVNDiskPageManager::PageCount() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  TQVNDBHeaderLock lock(*this);
  // A single attempt: a held header lock raises QVNErrDatabaseLockedPageCount instead of waiting.
  lock.TakeOnce(QVNErrDatabaseLockedPageCount);
  // Refreshes FDBHeader from disk, so the count includes pages added by other processes.
  ReadDBHeader();
  lock.Release();
  return FDBHeader.TotalPageCount;
}

void TQVNDiskPageManager::ExtendFile(int32_t PageCount) {
  CheckDatabaseOpened();
  // The sum is formed in 64 bits. Example: 2,147,483,000 pages plus 1000 would pass INT32_MAX and
  // is refused.
  if (PageCount < 0 ||
      static_cast<int64_t>(FDBHeader.TotalPageCount) + PageCount > std::numeric_limits<int32_t>::max())
    throw EQVNException(QVNErrInvalidPageCount, "Invalid database format");
  TFileScope scope(*this);
  int64_t size = FDatabaseFile->GetSize();
  // The file grows from its current length, not from the header's count.
  FDatabaseFile->SetSize(size + static_cast<int64_t>(PageCount) * FPageSize);
  FDBHeader.TotalPageCount += PageCount;
}

void TQVNDiskPageManager::TruncateFile(int32_t PageCount) {
  CheckDatabaseOpened();
  // An out-of-range count returns quietly without touching the file.
  if (PageCount < 0 || PageCount > FDBHeader.TotalPageCount) return;
  TFileScope scope(*this);
  int64_t size = FDatabaseFile->GetSize();
  // The header goes first: should the process stop in between, the file is
  // longer than its header says (harmless), never shorter.
  const int32_t before = FDBHeader.TotalPageCount;
  FDBHeader.TotalPageCount -= PageCount;
  try {
    WriteDBHeader(true);
  } catch (...) {
    // The in-memory count goes back, so it matches the header still on disk.
    FDBHeader.TotalPageCount = before;
    throw;
  }
  // The length never goes below the prologue plus the remaining pages. Example: 10 pages of 4096,
  // drop 3, leaves at least FOffsetToFirstPage + 28672 bytes.
  int64_t newSize = std::max(size - static_cast<int64_t>(PageCount) * FPageSize,
                             FOffsetToFirstPage + static_cast<int64_t>(FDBHeader.TotalPageCount) * FPageSize);
  // Shrinks only; a file already at or below that length is left alone.
  if (newSize < size) FDatabaseFile->SetSize(newSize);
}

int64_t TQVNDiskPageManager::FileSize() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  return FDatabaseFile->GetSize();
}

void TQVNDiskPageManager::RestoreFileSize(int64_t Size) {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  // Sets the length as given; no check against the header's page count is made.
  FDatabaseFile->SetSize(Size);
}

void TQVNDiskPageManager::FlushFile() {
  CheckDatabaseOpened();
  TFileScope scope(*this);
  FDatabaseFile->FlushFileBuffers();
}

void TQVNDiskPageManager::TruncateDatabase() {
  CheckDatabaseOpened();
  // Pages are numbered from 0. Example: 100 pages with last used 89 leaves 10 unused pages, which
  // are dropped.
  int32_t unused = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
  if (unused > 0) TruncateFile(unused);
}

// ---- TQVNDBHeaderLock --------------------------------------------------------------

TQVNDBHeaderLock::~TQVNDBHeaderLock() {
  try {
    // Errors are swallowed because this also runs while another exception unwinds.
    Release();
  } catch (...) {
  }
}

void TQVNDBHeaderLock::Take(int32_t ErrorCode) {
  FPageManager.RetryLock([this] { return FPageManager.LockDBHeader(); }, ErrorCode, "Database is locked");
  // Set only after the lock is taken, so a throw leaves nothing to release.
  FHeld = true;
}

void TQVNDBHeaderLock::TakeOnce(int32_t ErrorCode) {
  if (!FPageManager.LockDBHeader()) throw EQVNException(ErrorCode, "Database is locked");
  FHeld = true;
}

void TQVNDBHeaderLock::Release() {
  if (!FHeld) return;
  // Cleared before unlocking, so a throwing unlock is not tried again by the destructor.
  FHeld = false;
  FPageManager.UnlockDBHeader();
}

}  // namespace qvn
