#pragma once
// TQVNDatabaseFile: the one handle of a database file -- positioned reads and
// writes, size, flush, byte-range locks, the signature search, and recovery
// of a handle that was lost (for example when a network share dropped).
//
// Every positioned operation runs once; if it fails, ReopenDatabaseFile
// checks the handle and replaces it when it is no longer usable, and the
// operation is tried once more before its error is raised. A flush is the
// exception: the writes a failed flush should have made durable may be lost
// for good, so its failure is raised at once. Locks taken
// through the old handle died with it, so a replacement handle takes every
// one of them again -- or is given up, so that nothing runs on a handle that
// lacks locks the engine believes it holds.
//
// The object holds no lock of its own: its owner serialises its users.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/file/file_errors.h"
#include "platform/os/os_file.h"

namespace qvn {

enum TQVNAccessMode : uint8_t { amReadOnly, amReadWrite };
enum TQVNShareMode : uint8_t { smExclusive, smShareDenyNone, smShareDenyWrite };

// The process-wide design-time flag: while set, database files are kept
// closed between operations (see OpenFileForDesignTime). It stays off unless
// a component designer turns it on.
bool QVNDesignTime();
void SetQVNDesignTime(bool DesignTime);

class TQVNDatabaseFile {
 public:
  // FileSystem is where handles come from; nullptr means platform::FileSystem().
  explicit TQVNDatabaseFile(platform::TOSFileSystem* FileSystem = nullptr);
  // Closes an open file without raising.
  ~TQVNDatabaseFile();
  TQVNDatabaseFile(const TQVNDatabaseFile&) = delete;
  TQVNDatabaseFile& operator=(const TQVNDatabaseFile&) = delete;

  // Deletes an existing file of that name (also a read-only one) and creates a
  // new one, read-write and not shared.
  void CreateAndOpenFile(const std::string& FileName);
  void OpenFile(const std::string& FileName, TQVNAccessMode AccessMode, TQVNShareMode ShareMode);
  // Raises when the system reports an error; the file counts as closed anyway.
  void CloseFile();

  // Reads Buffer.size() bytes at Position; raises with ErrorCode on failure.
  void ReadBuffer(std::span<uint8_t> Buffer, int64_t Position, int32_t ErrorCode);
  // The same, answering false instead of raising.
  bool ReadBuffer(std::span<uint8_t> Buffer, int64_t Position);
  void WriteBuffer(std::span<const uint8_t> Buffer, int64_t Position, int32_t ErrorCode);

  int64_t GetSize();
  // Sets the end of the file.
  void SetSize(int64_t NewSize);
  // The position after the last read or write, or the one set.
  int64_t GetPosition();
  void SetPosition(int64_t Position);
  // Raises at the first failure, never retrying (see above).
  void FlushFileBuffers();

  // Non-blocking exclusive locks of Count bytes at Offset. False when the range
  // is held by any handle (this one included) or the call failed; a failure
  // with a critical system error also sets WasCriticalError().
  bool LockByte(int64_t Offset, int64_t Count = 1);
  bool UnlockByte(int64_t Offset, int64_t Count = 1);
  // True when the range cannot be locked now (also when this handle holds it).
  bool IsByteLocked(int64_t Offset);
  bool IsRegionLocked(int64_t Offset, int64_t Count);

  // Locates the prologue: at offset 0, else the first signature followed by a
  // header size of 76, scanning in overlapping windows. Offset is 0 when none is found.
  bool FindSignature(int64_t& Offset);

  // Counted open and close for design-time mode: the first open of a nesting
  // reopens the file with the stored modes, the last close closes it.
  void OpenFileForDesignTime();
  void CloseFileForDesignTime();

  // Checks the handle and, when it no longer works, replaces it (up to 3
  // attempts, ReopenPauseMs apart), taking back every lock held through the
  // old one. True when a usable handle holding all those locks is in place.
  bool ReopenDatabaseFile();

  const std::string& FileName() const { return FFileName; }
  platform::TOSFileSystem& FileSystem() const { return FFileSystem; }
  TQVNAccessMode AccessMode() const { return FAccessMode; }
  TQVNShareMode ShareMode() const { return FShareMode; }
  bool IsOpened() const { return FIsOpened; }
  bool WasCriticalError() const { return FWasCriticalError; }
  // The critical system error with which the last LockByte failed; 0 when it
  // succeeded or found the range held by another.
  int LastLockCriticalError() const { return FLastLockCriticalError; }
  // The pause between reopen attempts (1000 ms); tests shorten it.
  void SetReopenPauseMs(int Ms) { FReopenPauseMs = Ms; }

 protected:
  struct THeldLock {
    int64_t Offset;
    int64_t Count;
  };

  void CheckOpened(const char* Operation) const;
  void CheckClosed(const char* Operation) const;
  // Runs Attempt; on failure reopens when needed and runs it once more.
  template <class F>
  bool WithRecovery(F&& Attempt);
  bool ReadOnce(std::span<uint8_t> Buffer, int64_t Position);
  // Reads up to Buffer.size() bytes; the count read. Raises when reading fails.
  int64_t ReadSome(std::span<uint8_t> Buffer, int64_t Position);
  bool ReplaceHandle();
  // Size for messages: -1 when it cannot be had.
  int64_t SizeForMessage();
  std::string ErrorText(int Error);
  bool Fail(int Error);

  platform::TOSFileSystem& FFileSystem;
  std::string FFileName;
  TQVNAccessMode FAccessMode = amReadWrite;
  TQVNShareMode FShareMode = smShareDenyNone;
  std::unique_ptr<platform::TOSFile> FHandle;  // null while closed or after a failed reopen
  bool FIsOpened = false;
  int DesignOpenCount = 0;
  bool FWasCriticalError = false;
  int FLastLockCriticalError = 0;
  int64_t FPosition = 0;
  int FLastError = 0;                 // error code of the last failed call
  std::vector<THeldLock> FHeldLocks;  // ranges locked through this object, to take back on reopen
  int FReopenPauseMs = 1000;
};

}  // namespace qvn
