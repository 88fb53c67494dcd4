/*
 * Checks byte-range locks and share modes on handles that PosixFileSystem opens, each test using
 * its own 4096-byte file. The fixture creates the file, OpenHandle opens more handles on it, and
 * InChild forks so that another process can check what it sees. A lock excludes every other holder
 * of any overlapping byte. That includes the same handle, a second handle in the same process and
 * any other process. Locks end only when the handle that took them unlocks them or is destroyed.
 */
#include "platform/os/byte_range_locks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/os/os_file.h"

namespace qvn::platform {
namespace {

class ByteRangeLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the test name to the path gives each test its own file. Removing a leftover file
    // first lets Create succeed, because Create refuses a path that already exists.
    FPath = std::string(QVN_TEST_TMP_DIR) + "/locks_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    std::remove(FPath.c_str());
    int error = 0;
    auto f = PosixFileSystem().Create(FPath, ofsDenyNone, error);
    ASSERT_TRUE(f) << error;
    // Gives the file 4096 bytes, so every offset these tests lock lies inside it; the largest is
    // 700.
    ASSERT_TRUE(f->SetSize(4096));
  }
  void TearDown() override { std::remove(FPath.c_str()); }

  std::unique_ptr<TOSFile> OpenHandle(TOSFileAccess Access = ofaReadWrite, TOSFileShare Share = ofsDenyNone) {
    int error = 0;
    auto f = PosixFileSystem().Open(FPath, Access, Share, error);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed open returns null, so a caller that may fail must check the pointer.
    EXPECT_TRUE(f) << "open failed: " << error;
    return f;
  }

  // Runs Body in a forked child; its exit code is the child's answer.
  static int InChild(const std::function<int()>& Body) {
    // The forked child leaves through _exit, so its copy of the process runs no exit handlers or
    // test teardown. A child killed by a signal reads as 100, a value no body returns.
    pid_t pid = fork();
    if (pid == 0) _exit(Body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  std::string FPath;
};

// The lock (100, 10) covers bytes 100 to 109. (95, 6) reaches byte 100 and (109, 5) starts at byte
// 109, so both overlap it; (99, 1) ends just below it.
TEST_F(ByteRangeLocksTest, TheSameHandleCannotLockAnOverlappingRangeTwice) {
  auto h = OpenHandle();
  ASSERT_TRUE(h->LockRange(100, 10));
  EXPECT_FALSE(h->LockRange(100, 1));
  // A refused lock leaves LockBusyError in LastError.
  EXPECT_EQ(h->LastError(), LockBusyError);
  EXPECT_FALSE(h->LockRange(95, 6));
  EXPECT_FALSE(h->LockRange(109, 5));
  EXPECT_TRUE(h->LockRange(110, 1));  // adjacent, not overlapping
  EXPECT_TRUE(h->LockRange(99, 1));
  EXPECT_TRUE(h->UnlockRange(100, 10));
  EXPECT_TRUE(h->LockRange(105, 1));
}

// An unlock must match a range exactly as it was locked, and must come from the handle holding it.
// Unlocking twice, or unlocking a range that was never locked, fails.
TEST_F(ByteRangeLocksTest, OnlyARangeThatIsHeldCanBeUnlocked) {
  auto a = OpenHandle();
  auto b = OpenHandle();
  EXPECT_FALSE(a->UnlockRange(10, 1));
  ASSERT_TRUE(a->LockRange(10, 4));
  EXPECT_FALSE(a->UnlockRange(10, 2));  // not as it was locked
  EXPECT_FALSE(b->UnlockRange(10, 4));  // held by another handle
  EXPECT_FALSE(b->LockRange(10, 1));
  EXPECT_TRUE(a->UnlockRange(10, 4));
  EXPECT_FALSE(a->UnlockRange(10, 4));
  EXPECT_TRUE(b->LockRange(10, 1));
}

// b is opened for reading only, yet it can lock. a's (355, 10) covers bytes 355 to 364, so it
// meets both a's own byte 360 and b's byte 361.
TEST_F(ByteRangeLocksTest, TwoHandlesOfOneProcessExcludeEachOther) {
  auto a = OpenHandle();
  auto b = OpenHandle(ofaRead);
  ASSERT_TRUE(a->LockRange(360, 1));
  EXPECT_FALSE(b->LockRange(360, 1));
  ASSERT_TRUE(b->LockRange(361, 1));
  EXPECT_FALSE(a->LockRange(355, 10));
  EXPECT_TRUE(a->UnlockRange(360, 1));
  EXPECT_TRUE(b->LockRange(360, 1));
}

// Plain POSIX fcntl record locks are dropped when a process closes any descriptor of the file.
// This test shows that closing `other` leaves a's lock in force, both for a new handle here and
// for a forked child.
TEST_F(ByteRangeLocksTest, ClosingAnotherHandleOfTheFileReleasesNothing) {
  auto a = OpenHandle();
  ASSERT_TRUE(a->LockRange(376, 1));
  {
    auto other = OpenHandle();
    EXPECT_FALSE(other->LockRange(376, 1));
    EXPECT_TRUE(other->Close());
  }
  auto probe = OpenHandle();
  EXPECT_FALSE(probe->LockRange(376, 1));
  EXPECT_EQ(InChild([&] {
              auto c = OpenHandle();
              // The child answers 0 only when it could open the file and was refused the lock.
              return c && !c->LockRange(376, 1) ? 0 : 1;
            }),
            0);
}

TEST_F(ByteRangeLocksTest, LocksGoWhenTheirHandleCloses) {
  auto a = OpenHandle();
  ASSERT_TRUE(a->LockRange(0, 1));
  ASSERT_TRUE(a->LockRange(50, 5));
  // Destroying the handle releases both of its ranges at once.
  a.reset();
  auto b = OpenHandle();
  EXPECT_TRUE(b->LockRange(0, 1));
  EXPECT_TRUE(b->LockRange(50, 5));
}

TEST_F(ByteRangeLocksTest, AnotherProcessIsKeptOutAndSeesReleases) {
  auto a = OpenHandle();
  // The parent holds bytes 358 to 360, so the child is refused byte 360 but gets byte 361.
  ASSERT_TRUE(a->LockRange(358, 3));
  EXPECT_EQ(InChild([&] {
              auto c = OpenHandle();
              if (!c) return 1;
              if (c->LockRange(360, 1)) return 2;  // overlaps the parent's range
              if (!c->LockRange(361, 1)) return 3;
              return 0;
            }),
            0);
  ASSERT_TRUE(a->UnlockRange(358, 3));
  EXPECT_EQ(InChild([&] {
              auto c = OpenHandle();
              return c && c->LockRange(360, 1) ? 0 : 1;
            }),
            0);
  // A child's lock keeps this process out while the child holds it.
  int toParent[2], toChild[2];
  // toParent carries the child's one-byte answer. toChild keeps the child alive, and its lock
  // held, until the parent has finished probing.
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto c = OpenHandle();
    // After reporting, the child blocks on toChild, so the lock on byte 700 stays taken while the
    // parent tries it.
    char ok = c && c->LockRange(700, 1) ? 'y' : 'n';
    (void)!write(toParent[1], &ok, 1);
    char done;
    (void)!read(toChild[0], &done, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(toParent[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_FALSE(a->LockRange(700, 1));
  char done = 'x';
  ASSERT_EQ(write(toChild[1], &done, 1), 1);
  // Once the child has exited, its lock is gone, so the parent's next attempt on byte 700
  // succeeds.
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(a->LockRange(700, 1));
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(ByteRangeLocksTest, InvalidRangesAreRefused) {
  auto a = OpenHandle();
  EXPECT_FALSE(a->LockRange(10, 0));  // the kernel would read 0 as "to the end of the file"
  // A negative offset is refused, and so is a range that starts at ShareLockBase.
  EXPECT_FALSE(a->LockRange(-1, 1));
  EXPECT_FALSE(a->LockRange(ShareLockBase, 1));
}

// In each row, the first handle stays open while the second open is tried. Exclusive turns away
// any second open. DenyWrite on the first refuses a later writer. DenyWrite on the second is
// refused if a writer already has the file open. Two readers that both deny writing can coexist.
TEST_F(ByteRangeLocksTest, ShareModesFollowTheirRules) {
  struct Case {
    TOSFileAccess FirstAccess;
    TOSFileShare FirstShare;
    TOSFileAccess SecondAccess;
    TOSFileShare SecondShare;
    bool SecondOpens;
  };
  const Case cases[] = {
      {ofaReadWrite, ofsDenyNone, ofaReadWrite, ofsDenyNone, true},
      {ofaReadWrite, ofsExclusive, ofaRead, ofsDenyNone, false},
      {ofaRead, ofsDenyNone, ofaReadWrite, ofsExclusive, false},
      {ofaReadWrite, ofsDenyWrite, ofaRead, ofsDenyNone, true},
      {ofaReadWrite, ofsDenyWrite, ofaReadWrite, ofsDenyNone, false},
      {ofaReadWrite, ofsDenyNone, ofaRead, ofsDenyWrite, false},
      {ofaRead, ofsDenyNone, ofaRead, ofsDenyWrite, true},
      {ofaRead, ofsDenyWrite, ofaRead, ofsDenyWrite, true},
  };
  for (const Case& c : cases) {
    // Both handles live only for one loop pass, so no row's share marks carry over into the next.
    auto first = OpenHandle(c.FirstAccess, c.FirstShare);
    int error = 0;
    auto second = PosixFileSystem().Open(FPath, c.SecondAccess, c.SecondShare, error);
    EXPECT_EQ(second != nullptr, c.SecondOpens)
        << c.FirstAccess << "/" << c.FirstShare << " then " << c.SecondAccess << "/" << c.SecondShare;
    if (!second) {
      // A refused open reports SharingViolationError through its error argument.
      EXPECT_EQ(error, SharingViolationError);
    }
    // Another process sees the same marks.
    int child = InChild([&] {
      int e = 0;
      return PosixFileSystem().Open(FPath, c.SecondAccess, c.SecondShare, e) ? 1 : 0;
    });
    if (!second) {
      EXPECT_EQ(child, 0);
    }
  }
  // Once the exclusive handle is gone, anyone may open.
  { auto excl = OpenHandle(ofaReadWrite, ofsExclusive); }
  EXPECT_TRUE(OpenHandle(ofaReadWrite, ofsDenyNone));
}

}  // namespace
}  // namespace qvn::platform
