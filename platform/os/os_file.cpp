/*
 * Implements the file abstraction on POSIX descriptors. TPosixFileSystem opens, creates and makes
 * temporary files; each path goes through OpenDescriptor or mkostemp, then WrapDescriptor, which
 * reads the file's device and inode and acquires share marks before handing the descriptor to a
 * TPosixFile. TPosixFile owns the descriptor, retries interrupted reads and writes, keeps the last
 * errno for LastError, and routes locking and closing through TByteRangeLocks. FileSystem()
 * returns the file system installed by the innermost TScopedFileSystem, else the single
 * TPosixFileSystem.
 */
#include "platform/os/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/byte_range_locks.h"

namespace qvn::platform {
namespace {

TShareMarks MarksOf(TOSFileShare Share) {
  switch (Share) {
    case ofsExclusive:
      return smkExclusive;
    case ofsDenyWrite:
      return smkDenyWrite;
    default:
      return smkDenyNone;
  }
}

class TPosixFile final : public TOSFile {
 public:
  TPosixFile(int Fd, TFileIdentity Identity, bool WriteAccess, bool DescriptorWritable)
      : FFd(Fd), FIdentity(Identity), FWriteAccess(WriteAccess), FDescriptorWritable(DescriptorWritable) {}
  ~TPosixFile() override { Close(); }

  // Loops until the buffer is full or pread returns 0 at end of file, so the count is short only
  // at end of file; EINTR is retried and an error gives -1 with LastError set.
  int64_t ReadAt(std::span<uint8_t> Buffer, int64_t Position) override {
    if (!CheckOpen()) return -1;
    size_t done = 0;
    while (done < Buffer.size()) {
      ssize_t n = pread(FFd, Buffer.data() + done, Buffer.size() - done, static_cast<off_t>(Position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno), -1;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  bool WriteAt(std::span<const uint8_t> Data, int64_t Position) override {
    if (!CheckOpen()) return false;
    // The descriptor may be writable although the caller asked for reading only (see Open).
    if (!FWriteAccess) return Fail(EBADF);
    // pwrite may write fewer bytes than asked, so the loop resumes at the advanced position until
    // all of Data is written.
    size_t done = 0;
    while (done < Data.size()) {
      ssize_t n = pwrite(FFd, Data.data() + done, Data.size() - done, static_cast<off_t>(Position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool GetSize(int64_t& Size) override {
    if (!CheckOpen()) return false;
    struct stat st {};
    if (fstat(FFd, &st) != 0) return Fail(errno);
    Size = st.st_size;
    return true;
  }

  bool SetSize(int64_t Size) override {
    if (!CheckOpen()) return false;
    if (!FWriteAccess) return Fail(EBADF);
    if (Size < 0) return Fail(EINVAL);
    while (ftruncate(FFd, static_cast<off_t>(Size)) != 0)
      if (errno != EINTR) return Fail(errno);
    return true;
  }

  bool Flush() override {
    if (!CheckOpen()) return false;
    // fdatasync flushes the data and only the metadata needed to read it back, such as a changed
    // size.
    if (fdatasync(FFd) != 0) return Fail(errno);
    return true;
  }

  bool LockRange(int64_t Offset, int64_t Count) override {
    if (!CheckOpen()) return false;
    int error = 0;
    // Locks go through TByteRangeLocks with the device-and-inode identity and this handle, and it
    // is told whether the descriptor is writable.
    if (TByteRangeLocks::Lock(FIdentity, this, FFd, FDescriptorWritable, Offset, Count, error)) return true;
    return Fail(error);
  }

  bool UnlockRange(int64_t Offset, int64_t Count) override {
    if (!CheckOpen()) return false;
    int error = 0;
    if (TByteRangeLocks::Unlock(FIdentity, this, FFd, Offset, Count, error)) return true;
    return Fail(error);
  }

  bool Close() override {
    if (FFd < 0) return true;
    // FFd is cleared before the release, so a failed release is not retried and any later Close,
    // including the destructor's, returns true at once; EINTR is not reported.
    int fd = FFd;
    FFd = -1;
    if (TByteRangeLocks::CloseAndRelease(FIdentity, this, fd) != 0 && errno != EINTR) return Fail(errno);
    return true;
  }

  int LastError() const override { return FLastError; }

 private:
  bool CheckOpen() { return FFd >= 0 || Fail(EBADF); }
  bool Fail(int Error) {
    FLastError = Error;
    return false;
  }

  int FFd;
  TFileIdentity FIdentity;
  bool FWriteAccess;         // the caller may write through this handle
  bool FDescriptorWritable;  // the descriptor is open for writing, so exclusive kernel locks are possible
  int FLastError = 0;
};

// Every failure path closes the descriptor, so when null is returned the caller owns nothing.
std::unique_ptr<TOSFile> WrapDescriptor(int Fd, bool WriteAccess, bool DescriptorWritable, TOSFileShare Share,
                                        int& Error) {
  struct stat st {};
  if (fstat(Fd, &st) != 0) {
    Error = errno;
    close(Fd);
    return nullptr;
  }
  // Share marks follow the requested access, not the descriptor's, and are taken before a
  // TPosixFile exists.
  if (!AcquireShareMarks(Fd, WriteAccess, MarksOf(Share), Error)) {
    close(Fd);
    return nullptr;
  }
  return std::make_unique<TPosixFile>(Fd, TFileIdentity{st.st_dev, st.st_ino}, WriteAccess,
                                      DescriptorWritable);
}

// O_CLOEXEC keeps descriptors from being inherited by exec'd programs; EINTR repeats the open.
int OpenDescriptor(const std::string& Path, int Flags, mode_t Mode = 0) {
  int fd;
  do fd = open(Path.c_str(), Flags | O_CLOEXEC, Mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A mkstemp pattern in the system's temporary folder ($TMPDIR, else /tmp).
std::vector<char> TempFilePattern(std::string_view Prefix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = (dir && *dir) ? dir : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += Prefix;
  pattern += "XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so a writable NUL-terminated buffer is returned: TMPDIR
  // "/var/tmp" and prefix "db" give "/var/tmp/dbXXXXXX".
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return name;
}

class TPosixFileSystem final : public TOSFileSystem {
 public:
  std::unique_ptr<TOSFile> Open(const std::string& Path, TOSFileAccess Access, TOSFileShare Share,
                                int& Error) override {
    // Exclusive kernel locks need a descriptor open for writing, so a handle
    // for reading still asks for one and only falls back to reading when the
    // system refuses; writes through it are refused by TPosixFile.
    int fd = OpenDescriptor(Path, O_RDWR);
    bool writable = fd >= 0;
    // Only a read-only request falls back, and only on permission or read-only file system errors;
    // otherwise the first open's errno is reported.
    if (fd < 0 && Access == ofaRead && (errno == EACCES || errno == EROFS || errno == EPERM))
      fd = OpenDescriptor(Path, O_RDONLY);
    if (fd < 0) {
      Error = errno;
      return nullptr;
    }
    return WrapDescriptor(fd, Access == ofaReadWrite, writable, Share, Error);
  }

  std::unique_ptr<TOSFile> Create(const std::string& Path, TOSFileShare Share, int& Error) override {
    // O_EXCL makes creation fail with EEXIST if the path exists; 0666 is reduced by the process
    // umask.
    int fd = OpenDescriptor(Path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
      Error = errno;
      return nullptr;
    }
    return WrapDescriptor(fd, true, true, Share, Error);
  }

  bool Delete(const std::string& Path, int& Error) override {
    if (unlink(Path.c_str()) == 0) return true;
    Error = errno;
    return false;
  }

  bool Rename(const std::string& From, const std::string& To, int& Error) override {
    if (rename(From.c_str(), To.c_str()) == 0) return true;
    Error = errno;
    return false;
  }

  bool Exists(const std::string& Path) override {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0;
  }

  bool IsReadOnly(const std::string& Path) override {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  }

  bool SetReadOnly(const std::string& Path, bool ReadOnly, int& Error) override {
    struct stat st {};
    if (stat(Path.c_str(), &st) != 0) {
      Error = errno;
      return false;
    }
    // Permission, setuid, setgid and sticky bits are kept; read-only clears all three write bits,
    // while writable adds only the owner's.
    mode_t mode = st.st_mode & 07777;
    mode = ReadOnly ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (chmod(Path.c_str(), mode) == 0) return true;
    Error = errno;
    return false;
  }

  int64_t FreeDiskSpace(const std::string& Path) override {
    struct statvfs vfs {};
    if (statvfs(Path.c_str(), &vfs) != 0) return -1;
    // Blocks available to unprivileged users times the fragment size; -1 means statvfs failed.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  }

  std::string TempFileName(std::string_view Prefix, int& Error) override {
    std::vector<char> name = TempFilePattern(Prefix);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      Error = errno;
      return {};
    }
    // The empty file stays on disk, so the name remains reserved until the caller uses or deletes
    // it.
    close(fd);
    return std::string(name.data());
  }

  std::unique_ptr<TOSFile> CreateTempFile(std::string_view Prefix, int& Error) override {
    std::vector<char> name = TempFilePattern(Prefix);
    // mkostemp creates the file with mode 0600 and opens it read-write.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      Error = errno;
      return nullptr;
    }
    // After unlinking, the file is reachable only through the descriptor and its storage is freed
    // once that is closed.
    if (unlink(name.data()) != 0) {
      Error = errno;
      close(fd);
      return nullptr;
    }
    return WrapDescriptor(fd, true, true, ofsDenyNone, Error);
  }

  std::string ErrorText(int Error) override {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(Error, buffer, sizeof buffer);
  }
};

std::atomic<TOSFileSystem*> gCurrentFileSystem{nullptr};

}  // namespace

TOSFileSystem& PosixFileSystem() {
  static TPosixFileSystem fs;
  return fs;
}

TOSFileSystem& FileSystem() {
  TOSFileSystem* fs = gCurrentFileSystem.load();
  return fs ? *fs : PosixFileSystem();
}

// The destructor restores the saved pointer, so scopes must end in reverse order of creation.
TScopedFileSystem::TScopedFileSystem(TOSFileSystem& FS) : FPrevious(gCurrentFileSystem.exchange(&FS)) {}

TScopedFileSystem::~TScopedFileSystem() { gCurrentFileSystem.store(FPrevious); }

// True for an invalid descriptor, I/O failure, missing device, stale handle or lost network
// connection; any other errno, such as ENOSPC or EACCES, gives false.
bool IsCriticalFileError(int Error) {
  switch (Error) {
    case EBADF:
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case EREMOTEIO:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOLINK:
    case ECOMM:
      return true;
    default:
      return false;
  }
}

}  // namespace qvn::platform
