#pragma once
// Byte-range locks with the semantics the engine relies on: an attempt never
// waits, and it fails at once when ANY handle holds an overlapping range --
// a handle of another process, another handle of this process, or the very
// handle that asks. Locks are exclusive, go away when their handle closes, and
// closing some other handle of the same file releases nothing of ours.
//
// Plain POSIX record locks cannot give this: they belong to the process, so a
// second handle of the same process neither conflicts nor survives the close
// of the first. The mechanism here has two layers:
//  - open-file-description locks (F_OFD_SETLK) belong to one open() and keep
//    other processes out;
//  - a process-wide registry, keyed by the file's (device, inode), records
//    every range held by any handle of this process and refuses overlaps,
//    including those of the asking handle, which the kernel would merge.
// A probe ("is this byte locked?") goes through the same path: it locks and,
// on success, unlocks at once; a byte the probing handle holds answers locked.
//
// Share modes (exclusive, deny-write) are emulated with shared OFD locks on
// reserved bytes far beyond any page offset (see ShareLockBase below); ranges
// the engine locks must end before that area.

#include <sys/types.h>

#include <cstdint>

namespace qvn::platform {

// The reserved share-mode bytes start at 2^62. The largest offset the engine
// ever forms is below 2^48 (2^31 pages of at most 65535 bytes), so they never
// meet a page or prologue byte.
inline constexpr int64_t ShareLockBase = int64_t{1} << 62;
// Every handle holds a shared lock here while it is open.
inline constexpr int64_t ShareLockOpenByte = ShareLockBase + 0;
// Handles with write access hold a shared lock here.
inline constexpr int64_t ShareLockWriterByte = ShareLockBase + 1;
// Handles that deny writing to others (deny-write and exclusive) hold a shared lock here.
inline constexpr int64_t ShareLockDenyWriteByte = ShareLockBase + 2;
// Handles that deny everything to others (exclusive) hold a shared lock here.
inline constexpr int64_t ShareLockExclusiveByte = ShareLockBase + 3;

// The error code of a lock attempt that failed because the range is held.
inline constexpr int LockBusyError = 11;  // EAGAIN
// The error code of a share-mode conflict at open.
inline constexpr int SharingViolationError = 16;  // EBUSY

// Identity of the file behind a handle.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
};

// The process-wide registry. Owner is any address that names one handle.
class TByteRangeLocks {
 public:
  // Locks [Offset, Offset + Count) for Owner on Fd. WriteLock chooses an
  // exclusive kernel lock (the descriptor must be open for writing); a
  // read-only descriptor can only place shared kernel locks, which still keep
  // writers of other processes out and are exclusive within this process.
  // False with Error = LockBusyError when held, another errno on failure.
  static bool Lock(const TFileIdentity& File, const void* Owner, int Fd, bool WriteLock, int64_t Offset,
                   int64_t Count, int& Error);
  // Unlocks a range exactly as Owner locked it; a range not held fails with EINVAL.
  static bool Unlock(const TFileIdentity& File, const void* Owner, int Fd, int64_t Offset, int64_t Count,
                     int& Error);
  // Closes Fd (which drops its kernel locks) and forgets every range of Owner
  // in one step, so no other handle of this process sees a half-released state.
  // Returns close()'s result.
  static int CloseAndRelease(const TFileIdentity& File, const void* Owner, int Fd);
  // Number of ranges Owner holds (for tests and diagnostics).
  static int HeldCount(const TFileIdentity& File, const void* Owner);
};

// Places the share-mode marks of a handle that was just opened on Fd and
// checks them against every other open handle of the file (of any process).
// Marks are placed before the check, so two conflicting opens racing each
// other may both fail but never both succeed. False with Error =
// SharingViolationError on a conflict (the caller closes Fd).
enum TShareMarks : uint8_t { smkExclusive, smkDenyWrite, smkDenyNone };
bool AcquireShareMarks(int Fd, bool WriteAccess, TShareMarks Share, int& Error);

}  // namespace qvn::platform
