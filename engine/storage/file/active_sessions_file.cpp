#include "engine/storage/file/active_sessions_file.h"

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"

namespace qvn {

// Holds the sessions-file lock for an operation. Release() reports a failure
// to let it go with the operation's code; the destructor, reached when the
// operation already failed, lets it go quietly (the lock ends with the file
// handle at the latest).
class TQVNActiveSessionsFile::TSessionsFileLock {
 public:
  TSessionsFileLock(TQVNDiskPageManager& PageManager, TQVNInternalDBDirectAccessFile& File) : FFile(File) {
    PageManager.RetryLock([this] { return FFile.LockFile(); }, QVNErrSessionsFileLocked,
                          "Cannot lock sessions file");
    FHeld = true;
  }
  ~TSessionsFileLock() {
    if (FHeld) FFile.UnlockFile();
  }
  TSessionsFileLock(const TSessionsFileLock&) = delete;
  TSessionsFileLock& operator=(const TSessionsFileLock&) = delete;

  void Release(int32_t ErrorCode) {
    FHeld = false;
    if (!FFile.UnlockFile()) throw EQVNException(ErrorCode, "Cannot unlock sessions file");
  }

 private:
  TQVNInternalDBDirectAccessFile& FFile;
  bool FHeld = false;
};

TQVNActiveSessionsFile::TQVNActiveSessionsFile(TQVNDiskPageManager& PageManager)
    : LPageManager(PageManager) {}

int32_t TQVNActiveSessionsFile::CreateFile(int32_t MaxSessionCount) {
  if (MaxSessionCount < 1)
    throw EQVNException(QVNErrSessionsFileSize, "Invalid active sessions file size: %d", {MaxSessionCount});
  auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
  handle->CreateFile(MaxSessionCount);
  FHandle = std::move(handle);
  FMaxSessionCount = MaxSessionCount;
  return FHandle->StartPageNo();
}

void TQVNActiveSessionsFile::OpenFile(int32_t StartPageNo) {
  auto handle = std::make_unique<TQVNInternalDBDirectAccessFile>(LPageManager, ptActiveSessionList);
  handle->OpenFile(StartPageNo);
  // The size is the connection limit: every slot number must fit a session
  // identifier and a table-locks file of 12 bytes per slot.
  const int32_t size = handle->GetSize();
  if (size < 1 || size > INT32_MAX / 12)
    throw EQVNException(QVNErrSessionsFileSize, "Invalid active sessions file size: %d", {size});
  FHandle = std::move(handle);
  FMaxSessionCount = size;
}

void TQVNActiveSessionsFile::CloseFile() {
  FHandle.reset();
  FMaxSessionCount = 0;
}

void TQVNActiveSessionsFile::CheckOpened() const {
  if (!FHandle) throw EQVNException(QVNErrSessionsFileClosed, "Active sessions file is not opened.");
}

int32_t TQVNActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager.MultiUser()) return 0;
  CheckOpened();
  TSessionsFileLock lock(LPageManager, *FHandle);
  int32_t sessionID = -1;
  for (int32_t slot = 0; slot < FMaxSessionCount && sessionID < 0; ++slot)
    if (FHandle->LockByte(slot)) sessionID = slot;
  if (sessionID < 0)
    throw EQVNException(
        QVNErrNoFreeSessionSlot,
        "Cannot connect session. Maximum connections quantity exceeded or database is open in "
        "single-user mode");
  try {
    lock.Release(QVNErrUnlockSessionsFileConnect);
  } catch (...) {
    // A slot the caller never learns of would stay taken for the process's life.
    FHandle->UnlockByte(sessionID);
    throw;
  }
  return sessionID;
}

void TQVNActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  CheckOpened();
  TSessionsFileLock lock(LPageManager, *FHandle);
  if (SessionID < 0 || SessionID >= FMaxSessionCount || !FHandle->UnlockByte(SessionID))
    throw EQVNException(QVNErrDisconnectSession, "Cannot disconnect session");
  lock.Release(QVNErrUnlockSessionsFileDisconnect);
}

bool TQVNActiveSessionsFile::SingleUserConnect() {
  CheckOpened();
  TSessionsFileLock lock(LPageManager, *FHandle);
  bool connected = !FHandle->IsRegionLocked(0, FMaxSessionCount);
  int32_t locked = 0;
  // A slot taken between the probe and its lock (by a process that connects
  // without the sessions-file lock) means someone else is connected after all.
  while (connected && locked < FMaxSessionCount)
    if (FHandle->LockByte(locked))
      ++locked;
    else
      connected = false;
  if (!connected)
    for (int32_t slot = 0; slot < locked; ++slot) FHandle->UnlockByte(slot);
  try {
    lock.Release(QVNErrUnlockSessionsFileSingleConnect);
  } catch (...) {
    for (int32_t slot = 0; connected && slot < locked; ++slot) FHandle->UnlockByte(slot);
    throw;
  }
  return connected;
}

void TQVNActiveSessionsFile::SingleUserDisconnect() {
  CheckOpened();
  TSessionsFileLock lock(LPageManager, *FHandle);
  bool released = true;
  for (int32_t slot = 0; slot < FMaxSessionCount; ++slot)
    if (!FHandle->UnlockByte(slot)) released = false;
  if (!released) throw EQVNException(QVNErrDisconnectSession, "Cannot disconnect session");
  lock.Release(QVNErrUnlockSessionsFileSingleDisconnect);
}

int32_t TQVNActiveSessionsFile::GetDBFileConnectionsCount() {
  CheckOpened();
  TSessionsFileLock lock(LPageManager, *FHandle);
  int32_t count = 0;
  for (int32_t slot = 0; slot < FMaxSessionCount; ++slot)
    if (FHandle->IsByteLocked(slot)) ++count;
  lock.Release(QVNErrUnlockSessionsFileCount);
  return count;
}

}  // namespace qvn
