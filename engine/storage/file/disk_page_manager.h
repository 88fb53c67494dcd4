#pragma once
// TQVNDiskPageManager: the page manager of a database file.
//
// This header declares its file-level part: opening and creating a database
// up to its prologue (database header, crypto header, locked-bytes record,
// last object identifier), the re-entrant database-header lock and the other
// one-byte lock targets, raw access to regions of pages, object identifiers,
// and growing and shrinking the file in whole pages. The page-level part
// (reading, writing, allocating pages through the page cache, and committing
// a session's pages) builds on it.
//
// Nothing read from the file is trusted: the prologue is located first (a
// database may sit behind other content), and the header's sizes and counts
// are checked before any offset, buffer or loop depends on them. No byte
// before the prologue is ever read for its value, written or locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/codec/encryption.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_table_pages_cache_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/storage/file/lock_retry.h"
#include "engine/storage/file/page_manager.h"

namespace qvn {

class TQVNDatabaseFreeSpaceManager;

class TQVNDiskPageManager : public TQVNPageManager {
 public:
  // FileSystem is where file handles come from; nullptr means platform::FileSystem().
  explicit TQVNDiskPageManager(platform::TOSFileSystem* FileSystem = nullptr);
  // Closes an open database without raising.
  virtual ~TQVNDiskPageManager();
  TQVNDiskPageManager(const TQVNDiskPageManager&) = delete;
  TQVNDiskPageManager& operator=(const TQVNDiskPageManager&) = delete;

  // Creates a new file holding the prologue (no pages yet). A non-empty
  // password makes an encrypted database with Password's algorithm.
  void CreateAndOpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password,
                             uint16_t PageSize, uint16_t ExtentPageCount);
  // Opens an existing database. ReadOnly and aMultiUser come in as the
  // caller's wishes and go out as granted; RepairNeeded goes out (an
  // interrupted write, an old format, or a file shorter than its header says).
  void OpenDatabase(const std::string& DatabaseFileName, const TQVNPassword& Password, bool& ReadOnly,
                    bool& RepairNeeded, bool Exclusive, bool& aMultiUser);
  void CloseDatabase();

  // The prologue records. Reading the database header checks it again (the
  // page size may not change under an open database).
  void ReadDBHeader();
  // CheckExternalChanges: in design-time mode, first make sure no other
  // program is in the middle of writing the file.
  void WriteDBHeader(bool CheckExternalChanges = true);
  void ReadCryptoHeader();
  void WriteCryptoHeader();
  int16_t ReadLockedByteSize();
  void WriteLockedBytes();

  // One-byte locks on the prologue's lock targets; single attempts.
  // LockDBHeader is re-entrant: only the outermost call locks the byte.
  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockTables();
  bool UnlockTables();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockLastObjectID();
  bool UnlockLastObjectID();

  // Locks on bytes inside a page; Offset counts from the page start, header included.
  bool LockPageByte(int32_t PageNo, int32_t Offset);
  bool UnlockPageByte(int32_t PageNo, int32_t Offset);
  bool IsPageByteLocked(int32_t PageNo, int32_t Offset);
  bool IsPageRegionLocked(int32_t PageNo, int32_t Offset, int32_t Count);

  // Raw read or write of Buffer.size() bytes of a page at Offset (no decryption).
  void ReadPageRegion(std::span<uint8_t> Buffer, int32_t PageNo, int32_t Offset);
  void WritePageRegion(std::span<const uint8_t> Buffer, int32_t PageNo, int32_t Offset);

  // The next object identifier. A read-only database cannot record it, so it
  // answers stored value + 1 + a random 0..9999 and leaves the file alone.
  int32_t GetNextObjectID();
  // Writes 0 into the last object identifier (when the file is writable).
  void InitObjectID();

  // Re-reads the header under its lock and answers TotalPageCount.
  int32_t PageCount() override;
  // Grows the file by PageCount pages; the caller writes the header.
  void ExtendFile(int32_t PageCount);
  // Shrinks the file by PageCount pages and writes the header; nothing when
  // PageCount exceeds the pages the file holds.
  void TruncateFile(int32_t PageCount);
  // Drops the pages after the last used one.
  void TruncateDatabase();
  // The file's length in bytes, and setting it back after a growth that
  // failed (the header is not written).
  int64_t FileSize();
  void RestoreFileSize(int64_t Size);
  // Makes everything written so far durable (a write barrier).
  void FlushFile();

  // File offset of page PageNo; "Invalid PageNo = %d" for a negative number.
  int64_t PageOffset(int32_t PageNo) const;

  bool Encrypted() const { return FDBHeader.Encrypted; }
  bool IsOpened() const { return FIsOpened; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  const TQVNPassword& Password() const { return FPassword; }
  const TQVNDBHeader& DBHeader() const { return FDBHeader; }
  TQVNDBHeader& DBHeader() { return FDBHeader; }
  const TQVNCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
  int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  int32_t LockDBHeaderCount() const { return FLockDBHeaderCount; }
  TQVNDatabaseFile& DatabaseFile() { return *FDatabaseFile; }

  // Takes a lock with the bounded retry loop; LockedMessage with LockedCode
  // when it stays held. A lock call that fails because the file failed ends
  // the wait at once with that I/O error (QVNErrLockIO).
  void RetryLock(const std::function<bool()>& Attempt, int32_t LockedCode, const char* LockedMessage);
  // The bounded wait of every lock taken with retries (4500 x 20 ms); tests shorten it.
  const TQVNLockRetry& LockRetry() const { return FLockRetry; }
  void SetLockRetry(const TQVNLockRetry& Retry) { FLockRetry = Retry; }

  // ---- Page level (disk_page_manager_pages.cpp) ------------------------------------
  // Pages of the file through the cache. Free-space pages are refused
  // ("Cannot delete PFS or EAM page. PageNo=%d"): only the free-space manager
  // reads and writes them.
  TQVNPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed) override;
  void RemovePage(int32_t SessionID, int32_t PageNo) override;
  // Single-user: every cached page is trusted. Multi-user: a cached page is
  // trusted while it was last found valid at the State of the session's work
  // table, which the session holds locked and has loaded (see
  // disk_table_pages_cache_manager.h); MarkPageUpToDate records that State.
  bool IsPageUpToDate(int32_t SessionID, TQVNPage& Page) override;
  void MarkPageUpToDate(int32_t SessionID, TQVNPage& Page) override;
  TQVNDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
  // Multi-user: re-reads a cached page whose State on disk differs or is not a valid State.
  void SynchronizePage(TQVNPage& Page) override;
  // Writes a session's pages under the header lock: WriteChangesState 1, a
  // barrier, the pages, a barrier, State + 1, WriteChangesState 2, and with
  // FlushBuffers a last barrier that makes the commit durable. After a failure
  // the header stays at 1 (the file then needs repair) and the session's
  // remaining pages are dropped without giving any page back. A file already
  // marked as half-written is refused ("Cannot write changes. Database file
  // needs repair") and its mark is left as it is.
  using TQVNPageManager::ApplyChanges;
  void ApplyChanges(int32_t SessionID, bool FlushBuffers) override;
  // A page's State on disk (MaxInt when it cannot be read), and writing it.
  int32_t InternalReadPageState(int32_t PageNo);
  void InternalWritePageState(int32_t PageNo, int32_t PageState);
  TQVNDatabaseFreeSpaceManager& FreeSpaceManager() const;
  bool IsFreeSpacePage(int32_t PageNo) const;
  // A write of a session's changes failed since the database was opened.
  bool WriteChangesFailed() const { return FWriteChangesFailed; }

 protected:
  // Runs one file-level operation; in design-time mode the file is opened
  // around it and closed again.
  class TFileScope {
   public:
    explicit TFileScope(TQVNDiskPageManager& Owner);
    ~TFileScope();
    TFileScope(const TFileScope&) = delete;
    TFileScope& operator=(const TFileScope&) = delete;

   private:
    TQVNDiskPageManager& FOwner;
    bool FOpened = false;
  };

  // ---- Free-space manager hook ----------------------------------------------
  // The free-space manager is created once the prologue is in place (end of
  // OpenDatabase and CreateAndOpenDatabase) and freed by CloseDatabase. It
  // does not exist yet; these are where it is made and dropped.
  virtual void CreateFreeSpaceManager();
  virtual void FreeFreeSpaceManager();

  void CheckDatabaseOpened() const;
  void SetPageSizes(uint16_t PageSize);
  void ApplyLayout(const TQVNPrologueLayout& Layout);
  // Whether the database can be opened for writing, tested without changing
  // any byte before the prologue.
  bool IsFileWritable(const std::string& FileName, bool MultiUser);
  // Locates the prologue, reads and checks the records; RepairNeeded is set here.
  void LoadPrologue(bool& RepairNeeded);
  int64_t CheckedPageByteOffset(int32_t PageNo, int64_t Offset, int64_t Count) const;
  void CloseAfterFailure() noexcept;
  TQVNDBHeader ReadDBHeaderFromDisk();

  std::unique_ptr<TQVNDatabaseFile> FDatabaseFile;
  TQVNDBHeader FDBHeader;
  TQVNCryptoHeader FCryptoHeader;
  TQVNLockedBytes FLockedBytes;
  TQVNPassword FPassword;
  int32_t FLockDBHeaderCount = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FIsOpened = false;
  TQVNLockRetry FLockRetry;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = QVNDBHeaderSize;
  int64_t FOffsetToLockedBytes = QVNDBHeaderSize + QVNCryptoHeaderSize;
  int64_t FOffsetToLastObjectID = QVNDBHeaderSize + QVNCryptoHeaderSize + QVNLockedBytesSize;
  int64_t FOffsetToFirstPage =
      QVNDBHeaderSize + QVNCryptoHeaderSize + QVNLockedBytesSize + QVNLastObjectIDSize;

  // ---- Page level ---------------------------------------------------------------------
  friend class TQVNDatabaseFreeSpaceManager;
  void InternalAddPage(TQVNPage& Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  bool InternalReadPage(TQVNPage& Page) override;
  void InternalWritePage(TQVNPage& Page) override;
  // Refuses, before anything is written, what ApplyChanges could not write.
  void CheckSessionPagesWritable(int32_t SessionID) const;

  std::unique_ptr<TQVNDatabaseFreeSpaceManager> FFreeSpaceManager;
  bool FWriteChangesFailed = false;
  TQVNDiskTablePagesCacheManager FTablePagesCacheManager;
};

// Holds the database-header lock of a page manager for a scope and releases
// it on every path. Release() reports a failure to release; the destructor,
// which runs when something else already went wrong or the caller did not
// ask, drops it (the lock ends with the file handle at the latest).
class TQVNDBHeaderLock {
 public:
  explicit TQVNDBHeaderLock(TQVNDiskPageManager& PageManager) : FPageManager(PageManager) {}
  ~TQVNDBHeaderLock();
  TQVNDBHeaderLock(const TQVNDBHeaderLock&) = delete;
  TQVNDBHeaderLock& operator=(const TQVNDBHeaderLock&) = delete;

  // Takes the lock, retrying as the page manager's lock retry says; raises
  // ErrorCode "Database is locked" when it stays taken.
  void Take(int32_t ErrorCode);
  // Takes the lock with a single attempt.
  void TakeOnce(int32_t ErrorCode);
  void Release();

 private:
  TQVNDiskPageManager& FPageManager;
  bool FHeld = false;
};

}  // namespace qvn
