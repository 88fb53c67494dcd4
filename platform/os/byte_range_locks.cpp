#include "platform/os/byte_range_locks.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn::platform {
namespace {

struct THeldRange {
  const void* Owner;
  int64_t Offset;
  int64_t Count;
};

using TFileKey = std::pair<dev_t, ino_t>;

struct TRegistry {
  std::mutex Lock;
  std::map<TFileKey, std::vector<THeldRange>> Files;
};

TRegistry& Registry();

// A forked child is another process: the ranges its parent's handles hold
// are the parent's, and the kernel keeps the child's own handles out of them.
// The registry lock is held across fork so the child never copies it taken.
void RegisterForkHandlers() {
  pthread_atfork([] { Registry().Lock.lock(); }, [] { Registry().Lock.unlock(); },
                 [] {
                   Registry().Files.clear();
                   Registry().Lock.unlock();
                 });
}

TRegistry& Registry() {
  static TRegistry registry;
  static const bool forkHandlers = (RegisterForkHandlers(), true);
  (void)forkHandlers;
  return registry;
}

TFileKey KeyOf(const TFileIdentity& File) { return {File.Device, File.Inode}; }

bool Overlaps(const THeldRange& R, int64_t Offset, int64_t Count) {
  return R.Offset < Offset + Count && Offset < R.Offset + R.Count;
}

// One kernel OFD lock call; EINTR is retried, and both answers the kernel
// gives for a held range become LockBusyError.
bool KernelLock(int Fd, short Type, int64_t Offset, int64_t Count, int& Error) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = Offset;
  fl.l_len = Count;
  fl.l_pid = 0;  // required by OFD locks
  for (;;) {
    if (fcntl(Fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    Error = (errno == EAGAIN || errno == EACCES) ? LockBusyError : errno;
    return false;
  }
}

// True when some other open file description holds a lock on Offset that
// conflicts with an exclusive one.
bool HeldByOthers(int Fd, int64_t Offset, int& Error) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = Offset;
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(Fd, F_OFD_GETLK, &fl) != 0) {
    Error = errno;
    return true;
  }
  return fl.l_type != F_UNLCK;
}

bool ValidRange(int64_t Offset, int64_t Count) {
  // A zero length would mean "to the end of the file" to the kernel.
  return Offset >= 0 && Count > 0 && Offset <= ShareLockBase - Count;
}

}  // namespace

bool TByteRangeLocks::Lock(const TFileIdentity& File, const void* Owner, int Fd, bool WriteLock,
                           int64_t Offset, int64_t Count, int& Error) {
  if (!ValidRange(Offset, Count)) {
    Error = EINVAL;
    return false;
  }
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  std::vector<THeldRange>& held = r.Files[KeyOf(File)];
  for (const THeldRange& h : held)
    if (Overlaps(h, Offset, Count)) {
      Error = LockBusyError;
      return false;
    }
  if (!KernelLock(Fd, WriteLock ? F_WRLCK : F_RDLCK, Offset, Count, Error)) {
    if (held.empty()) r.Files.erase(KeyOf(File));
    return false;
  }
  held.push_back({Owner, Offset, Count});
  return true;
}

bool TByteRangeLocks::Unlock(const TFileIdentity& File, const void* Owner, int Fd, int64_t Offset,
                             int64_t Count, int& Error) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  auto file = r.Files.find(KeyOf(File));
  if (file == r.Files.end()) {
    Error = EINVAL;
    return false;
  }
  std::vector<THeldRange>& held = file->second;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (it->Owner != Owner || it->Offset != Offset || it->Count != Count) continue;
    if (!KernelLock(Fd, F_UNLCK, Offset, Count, Error)) return false;
    held.erase(it);
    if (held.empty()) r.Files.erase(file);
    return true;
  }
  Error = EINVAL;
  return false;
}

int TByteRangeLocks::CloseAndRelease(const TFileIdentity& File, const void* Owner, int Fd) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  int result = close(Fd);
  int closeError = errno;
  auto file = r.Files.find(KeyOf(File));
  if (file != r.Files.end()) {
    std::erase_if(file->second, [Owner](const THeldRange& h) { return h.Owner == Owner; });
    if (file->second.empty()) r.Files.erase(file);
  }
  errno = closeError;
  return result;
}

int TByteRangeLocks::HeldCount(const TFileIdentity& File, const void* Owner) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  auto file = r.Files.find(KeyOf(File));
  if (file == r.Files.end()) return 0;
  int n = 0;
  for (const THeldRange& h : file->second) n += h.Owner == Owner;
  return n;
}

bool AcquireShareMarks(int Fd, bool WriteAccess, TShareMarks Share, int& Error) {
  std::vector<int64_t> marks = {ShareLockOpenByte};
  if (WriteAccess) marks.push_back(ShareLockWriterByte);
  if (Share != smkDenyNone) marks.push_back(ShareLockDenyWriteByte);
  if (Share == smkExclusive) marks.push_back(ShareLockExclusiveByte);
  for (int64_t m : marks)
    if (!KernelLock(Fd, F_RDLCK, m, 1, Error)) {
      // A shared mark is only refused when someone holds it exclusively, which
      // nobody does; anything else is a real failure.
      return false;
    }

  // Which marks of other handles our open cannot live with.
  std::vector<int64_t> conflicts = {ShareLockExclusiveByte};
  if (WriteAccess) conflicts.push_back(ShareLockDenyWriteByte);
  if (Share == smkExclusive) conflicts.push_back(ShareLockOpenByte);
  if (Share == smkDenyWrite) conflicts.push_back(ShareLockWriterByte);
  for (int64_t c : conflicts) {
    int probeError = 0;
    if (HeldByOthers(Fd, c, probeError)) {
      Error = probeError != 0 ? probeError : SharingViolationError;
      return false;
    }
  }
  return true;
}

}  // namespace qvn::platform
