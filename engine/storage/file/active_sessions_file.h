#pragma once
// The connection slots of a database: a direct internal file of page type 5
// whose size is the database's maximum connection count. Byte i of the file
// is the lock target of slot i; the byte values are never used. A connection
// holds its slot's byte locked for as long as it is connected, so a process
// that ends frees its slots with its file handle. Locking every byte is
// single-user mode.
//
// Every operation runs under the sessions-file lock (byte 0 of the file's
// first page), taken with the page manager's bounded retry. When it cannot
// be had, the operation fails at once with "Cannot lock sessions file"
// [QVNErrSessionsFileLocked] and touches no slot.

#include <cstdint>
#include <memory>

#include "engine/storage/file/internal_direct_file.h"

namespace qvn {

class TQVNDiskPageManager;

class TQVNActiveSessionsFile {
 public:
  explicit TQVNActiveSessionsFile(TQVNDiskPageManager& PageManager);
  TQVNActiveSessionsFile(const TQVNActiveSessionsFile&) = delete;
  TQVNActiveSessionsFile& operator=(const TQVNActiveSessionsFile&) = delete;

  // A file of MaxSessionCount bytes in the system session (the caller
  // applies); its first page. The file is left open.
  int32_t CreateFile(int32_t MaxSessionCount);
  void OpenFile(int32_t StartPageNo);
  void CloseFile();
  bool IsOpened() const { return FHandle != nullptr; }
  int32_t StartPageNo() const { return FHandle ? FHandle->StartPageNo() : -1; }
  // The connection limit: the stored size of the file.
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

  // Locks the first free slot; its number is the session's identifier. A
  // database that is not multi-user answers 0 without touching the file.
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t SessionID);
  // Locks every slot when none is locked and answers true; false when
  // another connection holds one.
  bool SingleUserConnect();
  void SingleUserDisconnect();
  // The slots locked by anyone, this process included.
  int32_t GetDBFileConnectionsCount();

 private:
  class TSessionsFileLock;

  void CheckOpened() const;

  TQVNDiskPageManager& LPageManager;
  // Present while the file is open.
  std::unique_ptr<TQVNInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};

}  // namespace qvn
