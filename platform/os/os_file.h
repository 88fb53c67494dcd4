#pragma once
// The engine's only way to the operating system's files.
//
// TOSFile is one open handle: positioned reads and writes, size, end of file,
// flush, and byte-range locks with the semantics of byte_range_locks.h.
// TOSFileSystem opens and creates handles and does the path-level operations.
// Engine code asks FileSystem() (or is handed a TOSFileSystem) for every file,
// so a test can put a faulty file system in place -- writes failing after the
// k-th one, a handle that is lost -- without touching the engine.
//
// Failures are reported as false (or -1) plus an error code: an errno value,
// or one of the codes below; ErrorText turns a code into the system's text.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qvn::platform {

// A positioned read that found fewer bytes than asked for.
inline constexpr int ShortReadError = 61;  // ENODATA

enum TOSFileAccess : uint8_t { ofaRead, ofaReadWrite };
// Who else may open the file while this handle is open: nobody, readers, anyone.
enum TOSFileShare : uint8_t { ofsExclusive, ofsDenyWrite, ofsDenyNone };

class TOSFile {
 public:
  TOSFile() = default;
  TOSFile(const TOSFile&) = delete;
  TOSFile& operator=(const TOSFile&) = delete;
  // Closes the handle if still open; the locks it holds go with it.
  virtual ~TOSFile() = default;

  // Reads up to Buffer.size() bytes at Position; the number read (less only at
  // the end of the file), or -1 on failure.
  virtual int64_t ReadAt(std::span<uint8_t> Buffer, int64_t Position) = 0;
  // Writes all of Data at Position, or fails.
  virtual bool WriteAt(std::span<const uint8_t> Data, int64_t Position) = 0;
  virtual bool GetSize(int64_t& Size) = 0;
  // Sets the end of the file (grows with zeros or truncates).
  virtual bool SetSize(int64_t Size) = 0;
  // Makes written data durable (fdatasync).
  virtual bool Flush() = 0;
  // Non-blocking exclusive lock of [Offset, Offset + Count); false when any
  // handle holds an overlapping range (LastError() is then LockBusyError) or on failure.
  virtual bool LockRange(int64_t Offset, int64_t Count) = 0;
  // Unlocks a range exactly as it was locked through this handle.
  virtual bool UnlockRange(int64_t Offset, int64_t Count) = 0;
  // Closes the handle; false when the system reported an error (the handle is closed anyway).
  virtual bool Close() = 0;
  // The error code of the last failed call.
  virtual int LastError() const = 0;
};

class TOSFileSystem {
 public:
  virtual ~TOSFileSystem() = default;

  // Opens an existing file; nullptr with Error set on failure (a share-mode
  // conflict gives SharingViolationError).
  virtual std::unique_ptr<TOSFile> Open(const std::string& Path, TOSFileAccess Access, TOSFileShare Share,
                                        int& Error) = 0;
  // Creates a new file with read-write access; fails when the file exists.
  virtual std::unique_ptr<TOSFile> Create(const std::string& Path, TOSFileShare Share, int& Error) = 0;
  virtual bool Delete(const std::string& Path, int& Error) = 0;
  virtual bool Rename(const std::string& From, const std::string& To, int& Error) = 0;
  // Puts From in To's place in one step: To, when it exists, is replaced, and
  // a crash leaves either the old To or the new one, never neither. (A POSIX
  // rename does exactly this.)
  virtual bool Replace(const std::string& From, const std::string& To, int& Error) {
    return Rename(From, To, Error);
  }
  virtual bool Exists(const std::string& Path) = 0;
  // The read-only attribute: no write permission for anyone in the mode bits.
  // (It is the attribute that counts, not whether this process could write:
  // a privileged process may write to any file.)
  virtual bool IsReadOnly(const std::string& Path) = 0;
  virtual bool SetReadOnly(const std::string& Path, bool ReadOnly, int& Error) = 0;
  // Bytes free to this user on the volume holding Path; -1 when unknown.
  virtual int64_t FreeDiskSpace(const std::string& Path) = 0;
  // Creates an empty file with a fresh name in the system's temporary folder
  // ($TMPDIR, else /tmp) and returns its path; empty with Error set on failure.
  virtual std::string TempFileName(std::string_view Prefix, int& Error) = 0;
  // Opens a fresh read-write file (mode 0600) in the same folder, named with
  // Prefix, and removes its name at once: the file lives only as long as the
  // handle, so nothing is left behind after a close or a crash. nullptr with
  // Error set on failure.
  virtual std::unique_ptr<TOSFile> CreateTempFile(std::string_view Prefix, int& Error) = 0;
  // The system's text for an error code.
  virtual std::string ErrorText(int Error) = 0;
};

// The real file system.
TOSFileSystem& PosixFileSystem();

// The file system engine code uses: PosixFileSystem() unless a test put another in place.
TOSFileSystem& FileSystem();

// Puts FS in place for the lifetime of the object and restores the previous one.
class TScopedFileSystem {
 public:
  explicit TScopedFileSystem(TOSFileSystem& FS);
  ~TScopedFileSystem();
  TScopedFileSystem(const TScopedFileSystem&) = delete;
  TScopedFileSystem& operator=(const TScopedFileSystem&) = delete;

 private:
  TOSFileSystem* FPrevious;
};

// Errors after which a handle can no longer be trusted: a bad descriptor, an
// I/O error, or a network file system that went away.
bool IsCriticalFileError(int Error);

}  // namespace qvn::platform
