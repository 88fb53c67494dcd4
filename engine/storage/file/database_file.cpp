/*
 * Implements TQVNDatabaseFile on top of a platform file handle. Reads, writes, size calls and lock
 * calls go through WithRecovery, which runs the call, lets ReopenDatabaseFile probe or replace the
 * handle when it fails, and then runs it once more. Fail records the error code in FLastError and
 * always answers false, so each attempt can end in `call || Fail(...)`. The public methods then
 * either raise an EQVNException built from FLastError or return false. FHeldLocks mirrors the
 * ranges locked through this object so that a replacement handle can take them again; open, create
 * and close reset it.
 */
#include "engine/storage/file/database_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {
namespace {

// Shared by every TQVNDatabaseFile in the process; it is atomic so it can be set on one thread and
// read on another.
std::atomic<bool> gDesignTime{false};

// The signature search reads the file in windows that overlap by the
// signature's length, so a signature across a window boundary is whole in the next one.
constexpr int64_t kScanWindow = 10000;
// 9984 bytes: a window read at W covers W..W+9999, and the next window starts 16 bytes before that
// end. A signature starting at 9990 does not fit whole in the first window but sits at index 6 of
// the window at 9984.
constexpr int64_t kScanStep = kScanWindow - static_cast<int64_t>(QVNSignatureSize);
// Signature plus the header-size field that must follow it.
constexpr size_t kSignatureProbe = QVNSignatureSize + 2;

// Attempts at a new handle in one ReopenDatabaseFile call. Only the gaps between attempts wait, so
// with the default 1000 ms pause a reopen that fails sleeps two seconds in all.
constexpr int kReopenAttempts = 3;

platform::TOSFileAccess OSAccess(TQVNAccessMode Mode) {
  return Mode == amReadOnly ? platform::ofaRead : platform::ofaReadWrite;
}

platform::TOSFileShare OSShare(TQVNShareMode Mode) {
  switch (Mode) {
    case smExclusive:
      return platform::ofsExclusive;
    case smShareDenyWrite:
      return platform::ofsDenyWrite;
    // Any other value, smShareDenyNone included, shares freely; OpenFile refuses unknown modes
    // before this runs.
    default:
      return platform::ofsDenyNone;
  }
}

}  // namespace

bool QVNDesignTime() { return gDesignTime.load(); }
void SetQVNDesignTime(bool DesignTime) { gDesignTime.store(DesignTime); }

// FFileSystem is a reference bound here, so the file system passed in must outlive this object.
TQVNDatabaseFile::TQVNDatabaseFile(platform::TOSFileSystem* FileSystem)
    : FFileSystem(FileSystem ? *FileSystem : platform::FileSystem()) {}

// The result of Close is not checked, so the destructor never raises.
TQVNDatabaseFile::~TQVNDatabaseFile() {
  if (FHandle) FHandle->Close();
}

void TQVNDatabaseFile::CheckOpened(const char* Operation) const {
  if (!FIsOpened)
    throw EQVNException(QVNErrFileClosed, "Cannot perform this operation (%s) on a closed file", {Operation});
}

void TQVNDatabaseFile::CheckClosed(const char* Operation) const {
  if (FIsOpened)
    throw EQVNException(QVNErrFileOpened, "Cannot perform this operation (%s) on a opened file", {Operation});
}

// Always false, so an attempt can be written as `call || Fail(error)` and end in a failed result
// that carries its code.
bool TQVNDatabaseFile::Fail(int Error) {
  FLastError = Error;
  return false;
}

std::string TQVNDatabaseFile::ErrorText(int Error) { return FFileSystem.ErrorText(Error); }

void TQVNDatabaseFile::CreateAndOpenFile(const std::string& FileName) {
  CheckClosed("CreateFile");
  if (FileName.empty()) throw EQVNException(QVNErrBlankFileName, "Cannot create file with blank FileName");
  int error = 0;
  if (FFileSystem.Exists(FileName)) {
    // A read-only file can only be replaced once it is writable again.
    FFileSystem.SetReadOnly(FileName, false, error);
    // The result of SetReadOnly is not checked; only a failed delete stops the creation, and it
    // reports the delete's error code.
    if (!FFileSystem.Delete(FileName, error))
      throw EQVNException(QVNErrCreateFile, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                          {FileName, error, ErrorText(error)});
  }
  FHandle = FFileSystem.Create(FileName, platform::ofsExclusive, error);
  if (!FHandle)
    throw EQVNException(QVNErrCreateFile, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {FileName, error, ErrorText(error)});
  // The state is set only after the handle exists, so a failed creation leaves the object closed.
  // FHeldLocks starts empty because a new handle holds no locks.
  FFileName = FileName;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  FIsOpened = true;
  FWasCriticalError = false;
  FPosition = 0;
  FHeldLocks.clear();
}

void TQVNDatabaseFile::OpenFile(const std::string& FileName, TQVNAccessMode AccessMode,
                                TQVNShareMode ShareMode) {
  CheckClosed("OpenFile");
  // The enums can carry any byte value through a cast, so unknown modes are refused here rather
  // than silently mapped by OSAccess and OSShare.
  if (AccessMode != amReadOnly && AccessMode != amReadWrite)
    throw EQVNException(QVNErrUnknownAccessMode, "Unknown Access mode: '%d'", {static_cast<int>(AccessMode)});
  if (ShareMode != smExclusive && ShareMode != smShareDenyNone && ShareMode != smShareDenyWrite)
    throw EQVNException(QVNErrUnknownShareMode, "Unknown Share mode: '%d'", {static_cast<int>(ShareMode)});
  int error = 0;
  FHandle = FFileSystem.Open(FileName, OSAccess(AccessMode), OSShare(ShareMode), error);
  if (!FHandle)
    throw EQVNException(QVNErrOpenFile, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {FileName, error, ErrorText(error)});
  // The name and modes are kept because ReplaceHandle and OpenFileForDesignTime open the file
  // again with them.
  FFileName = FileName;
  FAccessMode = AccessMode;
  FShareMode = ShareMode;
  FIsOpened = true;
  FWasCriticalError = false;
  FPosition = 0;
  FHeldLocks.clear();
}

void TQVNDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  // The handle is moved out and the object is marked closed before Close runs, so a failed close
  // still leaves the object closed with no handle.
  std::unique_ptr<platform::TOSFile> handle = std::move(FHandle);
  FIsOpened = false;
  FHeldLocks.clear();
  if (handle && !handle->Close()) {
    int error = handle->LastError();
    throw EQVNException(QVNErrCloseFile, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {FFileName, error, ErrorText(error)});
  }
}

template <class F>
bool TQVNDatabaseFile::WithRecovery(F&& Attempt) {
  // The first attempt's error is saved because a reopen may overwrite FLastError. When no usable
  // handle can be had, the caller sees that first error; after a successful reopen, the second
  // attempt's result and error stand.
  if (Attempt()) return true;
  int error = FLastError;
  if (!ReopenDatabaseFile()) return Fail(error);
  return Attempt();
}

bool TQVNDatabaseFile::ReopenDatabaseFile() {
  if (!FIsOpened) return false;
  int64_t size = 0;
  // GetSize serves as the health probe. A handle that still answers is kept, and the operation is
  // simply retried on it.
  if (FHandle && FHandle->GetSize(size)) return true;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    // There is no pause before the first attempt.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FReopenPauseMs));
    if (ReplaceHandle()) return true;
  }
  return false;
}

bool TQVNDatabaseFile::ReplaceHandle() {
  if (FHandle) FHandle->Close();  // already unusable; its error says nothing new
  FHandle.reset();
  int error = 0;
  std::unique_ptr<platform::TOSFile> handle =
      FFileSystem.Open(FFileName, OSAccess(FAccessMode), OSShare(FShareMode), error);
  // FHandle stays null after a failed open, so later calls fail with EBADF until a reopen
  // succeeds.
  if (!handle) return Fail(error);
  // FHeldLocks is only read here; every recorded range must be locked again on the new handle.
  for (const THeldLock& held : FHeldLocks)
    if (!handle->LockRange(held.Offset, held.Count)) {
      // Someone took the range while we had no handle: the engine would go on
      // believing it holds a lock it lost, so this handle is not used at all.
      error = handle->LastError();
      handle->Close();
      return Fail(error);
    }
  FHandle = std::move(handle);
  return true;
}

bool TQVNDatabaseFile::ReadOnce(std::span<uint8_t> Buffer, int64_t Position) {
  if (!FHandle) return Fail(EBADF);
  int64_t n = FHandle->ReadAt(Buffer, Position);
  if (n < 0) return Fail(FHandle->LastError());
  // FPosition moves even on a short read. A read of 100 bytes at 4000 that gets 60 leaves it at
  // 4060 and then fails with ShortReadError.
  FPosition = Position + n;
  if (n != static_cast<int64_t>(Buffer.size())) return Fail(platform::ShortReadError);
  return true;
}

bool TQVNDatabaseFile::ReadBuffer(std::span<uint8_t> Buffer, int64_t Position) {
  CheckOpened("ReadBuffer");
  // A negative position fails with EINVAL without touching the handle and without raising.
  if (Position < 0) return Fail(EINVAL);
  if (ReadOnce(Buffer, Position)) return true;
  int error = FLastError;
  // Between the failed read and the retry, the range is probed for a lock. The probe's LockByte
  // and UnlockByte may reopen the handle, set WasCriticalError and overwrite FLastError, so the
  // first read's error is put back afterwards.
  if (!Buffer.empty()) IsRegionLocked(Position, static_cast<int64_t>(Buffer.size()));
  FLastError = error;
  // ReadOnce runs again inside WithRecovery, so one call may read up to three times: once above,
  // then once before and once after a reopen.
  if (WithRecovery([&] { return ReadOnce(Buffer, Position); })) return true;
  // Without a handle the retries can only say so; the first error tells why.
  if (!FHandle) FLastError = error;
  return false;
}

void TQVNDatabaseFile::ReadBuffer(std::span<uint8_t> Buffer, int64_t Position, int32_t ErrorCode) {
  if (ReadBuffer(Buffer, Position)) return;
  int error = FLastError;
  throw EQVNException(
      ErrorCode,
      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
      "ErrorCode:%d. ErrorMessage: %s",
      {FFileName, Position, Buffer.size(), FPosition, SizeForMessage(), error, ErrorText(error)});
}

void TQVNDatabaseFile::WriteBuffer(std::span<const uint8_t> Buffer, int64_t Position, int32_t ErrorCode) {
  CheckOpened("WriteBuffer");
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    if (!FHandle->WriteAt(Buffer, Position)) return Fail(FHandle->LastError());
    FPosition = Position + static_cast<int64_t>(Buffer.size());
    return true;
  };
  // A negative position skips the attempt and the recovery entirely, and the message then reports
  // EINVAL.
  if (Position >= 0 && WithRecovery(attempt)) return;
  int error = Position < 0 ? EINVAL : FLastError;
  throw EQVNException(
      ErrorCode,
      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
      "ErrorCode:%d. ErrorMessage: %s",
      {FFileName, Position, Buffer.size(), FPosition, SizeForMessage(), error, ErrorText(error)});
}

int64_t TQVNDatabaseFile::SizeForMessage() {
  int64_t size = -1;
  // This never raises and never retries, because it runs while an exception message is being
  // built. No handle or a failed size query gives -1.
  if (FHandle && !FHandle->GetSize(size)) size = -1;
  return size;
}

int64_t TQVNDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    return FHandle->GetSize(size) || Fail(FHandle->LastError());
  };
  if (!WithRecovery(attempt))
    throw EQVNException(QVNErrGetSize, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, FLastError, ErrorText(FLastError)});
  return size;
}

void TQVNDatabaseFile::SetSize(int64_t NewSize) {
  CheckOpened("SetSize");
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    return FHandle->SetSize(NewSize) || Fail(FHandle->LastError());
  };
  // A negative size fails with EINVAL before any attempt, and the same throw below reports it.
  if (NewSize < 0 ? Fail(EINVAL) : WithRecovery(attempt)) return;
  throw EQVNException(QVNErrSetSize, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, NewSize, FLastError, ErrorText(FLastError)});
}

int64_t TQVNDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  return FPosition;
}

void TQVNDatabaseFile::SetPosition(int64_t Position) {
  CheckOpened("SetPosition");
  if (Position < 0)
    throw EQVNException(QVNErrSetPosition,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {Position, FFileName, FPosition, SizeForMessage()});
  // Only the recorded value changes. Reads and writes take their position explicitly, so this does
  // not decide where the next one happens.
  FPosition = Position;
}

void TQVNDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  // A flush is never tried again: once it failed, the system may have dropped
  // the writes it should have made durable, and a second flush -- through
  // this handle or a new one -- would report success without them.
  bool flushed = FHandle ? FHandle->Flush() || Fail(FHandle->LastError()) : Fail(EBADF);
  if (!flushed)
    throw EQVNException(QVNErrFlush,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, FLastError, ErrorText(FLastError)});
}

bool TQVNDatabaseFile::LockByte(int64_t Offset, int64_t Count) {
  CheckOpened("LockByte");
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    return FHandle->LockRange(Offset, Count) || Fail(FHandle->LastError());
  };
  // Reset first so that LastLockCriticalError describes only this call.
  FLastLockCriticalError = 0;
  if (WithRecovery(attempt)) {
    // Recorded only after success, so ReplaceHandle takes back exactly the ranges this object
    // holds, including one taken on a replacement handle.
    FHeldLocks.push_back({Offset, Count});
    return true;
  }
  // A critical error is remembered, and the lock is still reported as not taken.
  if (platform::IsCriticalFileError(FLastError)) {
    FWasCriticalError = true;
    FLastLockCriticalError = FLastError;
  }
  return false;
}

bool TQVNDatabaseFile::UnlockByte(int64_t Offset, int64_t Count) {
  CheckOpened("UnlockByte");
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    return FHandle->UnlockRange(Offset, Count) || Fail(FHandle->LastError());
  };
  // Looked up before the attempt. ReplaceHandle only reads FHeldLocks, so the iterator stays valid
  // through a reopen. A range never recorded by LockByte is simply not found, and only the system
  // call decides the result.
  auto held = std::find_if(FHeldLocks.begin(), FHeldLocks.end(),
                           [&](const THeldLock& h) { return h.Offset == Offset && h.Count == Count; });
  if (WithRecovery(attempt)) {
    if (held != FHeldLocks.end()) FHeldLocks.erase(held);
    return true;
  }
  // On failure the entry stays in FHeldLocks, so a later replacement handle will lock that range
  // again.
  if (platform::IsCriticalFileError(FLastError)) {
    FWasCriticalError = true;
    return false;
  }
  // A design-time handle is closed after the operation, which releases the range anyway.
  return QVNDesignTime();
}

bool TQVNDatabaseFile::IsByteLocked(int64_t Offset) {
  CheckOpened("IsByteLocked");
  return IsRegionLocked(Offset, 1);
}

bool TQVNDatabaseFile::IsRegionLocked(int64_t Offset, int64_t Count) {
  CheckOpened("IsRegionLocked");
  // Probes by locking. A failed LockByte, whatever the cause, counts as locked. A probe lock that
  // was taken is released at once, which also removes it from FHeldLocks.
  if (!LockByte(Offset, Count)) return true;
  UnlockByte(Offset, Count);
  return false;
}

// Unlike ReadOnce, a short count is not an error here: the caller gets the count, which is 0 at
// the end of the file.
int64_t TQVNDatabaseFile::ReadSome(std::span<uint8_t> Buffer, int64_t Position) {
  int64_t n = -1;
  auto attempt = [&] {
    if (!FHandle) return Fail(EBADF);
    n = FHandle->ReadAt(Buffer, Position);
    return n >= 0 || Fail(FHandle->LastError());
  };
  if (!WithRecovery(attempt))
    throw EQVNException(
        QVNErrSignatureRead,
        "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
        "ErrorCode:%d. ErrorMessage: %s",
        {FFileName, Position, Buffer.size(), FPosition, SizeForMessage(), FLastError, ErrorText(FLastError)});
  return n;
}

bool TQVNDatabaseFile::FindSignature(int64_t& Offset) {
  CheckOpened("ReadBuffer");
  // Cleared first, so Offset reads 0 whenever no prologue is found.
  Offset = 0;
  auto isSignatureAt = [](std::span<const uint8_t> Bytes) {
    return std::equal(QVNSignature.begin(), QVNSignature.end(), Bytes.begin());
  };

  // The fast path reads 92 bytes at offset 0 but needs only the first 18: the signature and the
  // header-size field, which must equal 76.
  std::vector<uint8_t> buffer(QVNSignatureSize + QVNDBHeaderSize);
  int64_t n = ReadSome(buffer, 0);
  if (n >= static_cast<int64_t>(kSignatureProbe) && isSignatureAt(buffer) &&
      GetLEInt16(buffer, QVNSignatureSize) == QVNDBHeaderSize)
    return true;

  buffer.resize(kScanWindow);
  std::array<uint8_t, 2> sizeField{};
  // The window scan starts again at 0. A signature at 0 with a wrong header size is passed over,
  // and the search goes on.
  for (int64_t window = 0;; window += kScanStep) {
    n = ReadSome(buffer, window);
    // The index stops where fewer than 16 bytes remain; a signature starting there is found whole
    // in the next window.
    for (int64_t i = 0; i + static_cast<int64_t>(QVNSignatureSize) <= n; ++i) {
      std::span<const uint8_t> at(buffer.data() + i, static_cast<size_t>(n - i));
      if (at[0] != QVNSignature[0] || !isSignatureAt(at)) continue;
      // The header-size field may lie just beyond the window.
      int16_t headerSize = -1;
      if (at.size() >= kSignatureProbe)
        headerSize = GetLEInt16(at, QVNSignatureSize);
      else if (ReadSome(sizeField, window + i + static_cast<int64_t>(QVNSignatureSize)) == 2)
        headerSize = GetLEInt16(sizeField, 0);
      if (headerSize == QVNDBHeaderSize) {
        Offset = window + i;
        return true;
      }
    }
    // A full window means more data may follow; a shorter one reached the end of the file.
    if (n < kScanWindow) return false;
  }
}

void TQVNDatabaseFile::OpenFileForDesignTime() {
  // Only the first open of a nesting reopens the file, and only while it is closed. It uses the
  // name and modes kept from the last open.
  if (DesignOpenCount == 0 && !FIsOpened) OpenFile(FFileName, FAccessMode, FShareMode);
  ++DesignOpenCount;
}

void TQVNDatabaseFile::CloseFileForDesignTime() {
  // An unmatched close is ignored rather than driving the count below zero.
  if (DesignOpenCount == 0) return;
  if (--DesignOpenCount == 0 && FIsOpened) CloseFile();
}

}  // namespace qvn
