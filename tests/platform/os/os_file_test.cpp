/*
 * Checks TOSFile handles and the path operations that FileSystem() exposes. Errors come back as
 * errno values, either in the int& argument or from LastError. The last test swaps in a counting
 * file system through TScopedFileSystem and checks that the POSIX one returns afterwards.
 */
#include "platform/os/os_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qvn::platform {
namespace {

std::string TestPath(const char* Name) { return std::string(QVN_TEST_TMP_DIR) + "/os_file_" + Name; }

TEST(OSFile, PositionedReadsAndWritesSizeAndEnd) {
  std::string path = TestPath("rw.bin");
  std::remove(path.c_str());
  int error = 0;
  auto f = FileSystem().Create(path, ofsExclusive, error);
  ASSERT_TRUE(f) << error;
  // The error argument receives the errno value, here EEXIST.
  EXPECT_FALSE(FileSystem().Create(path, ofsDenyNone, error));  // creation never truncates an existing file
  EXPECT_EQ(error, EEXIST);

  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  // Writing 5 bytes at offset 10 in an empty file makes it 15 bytes long, with bytes 0 to 9
  // reading as zero.
  ASSERT_TRUE(f->WriteAt(data, 10));
  int64_t size = 0;
  ASSERT_TRUE(f->GetSize(size));
  EXPECT_EQ(size, 15);
  std::vector<uint8_t> back(8, 0xEE);
  // Only bytes 9 to 14 exist, so 6 come back. back[0] is the zero at byte 9, and back[1] to
  // back[5] hold 1 to 5.
  EXPECT_EQ(f->ReadAt(back, 9), 6);  // short at the end of the file
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[5], 5);
  ASSERT_TRUE(f->SetSize(12));
  ASSERT_TRUE(f->GetSize(size));
  EXPECT_EQ(size, 12);
  EXPECT_TRUE(f->Flush());
  EXPECT_TRUE(f->Close());
  // After Close, a read returns -1 and LastError reports EBADF.
  EXPECT_EQ(f->ReadAt(back, 0), -1);
  EXPECT_EQ(f->LastError(), EBADF);
  EXPECT_TRUE(FileSystem().Delete(path, error));
  EXPECT_FALSE(FileSystem().Exists(path));
}

TEST(OSFile, AHandleForReadingNeverWrites) {
  std::string path = TestPath("ro.bin");
  std::remove(path.c_str());
  int error = 0;
  ASSERT_TRUE(FileSystem().Create(path, ofsDenyNone, error));
  auto r = FileSystem().Open(path, ofaRead, ofsDenyNone, error);
  ASSERT_TRUE(r);
  const std::vector<uint8_t> data = {9};
  // A handle opened for reading refuses writes and resizing, but it may still lock.
  EXPECT_FALSE(r->WriteAt(data, 0));
  EXPECT_FALSE(r->SetSize(100));
  EXPECT_TRUE(r->LockRange(0, 1));
  std::remove(path.c_str());
}

TEST(OSFile, ReadOnlyAttributeIsTheModeBits) {
  std::string path = TestPath("attr.bin");
  std::remove(path.c_str());
  int error = 0;
  ASSERT_TRUE(FileSystem().Create(path, ofsDenyNone, error));
  EXPECT_FALSE(FileSystem().IsReadOnly(path));
  ASSERT_TRUE(FileSystem().SetReadOnly(path, true, error));
  EXPECT_TRUE(FileSystem().IsReadOnly(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Read-only means all three write bits are clear, and a missing file does not count as
  // read-only.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_TRUE(FileSystem().SetReadOnly(path, false, error));
  EXPECT_FALSE(FileSystem().IsReadOnly(path));
  EXPECT_FALSE(FileSystem().IsReadOnly(TestPath("missing.bin")));
  std::remove(path.c_str());
}

TEST(OSFile, PathOperations) {
  int error = 0;
  std::string tmp = FileSystem().TempFileName("qvn", error);
  ASSERT_FALSE(tmp.empty()) << error;
  // TempFileName creates the file as well as choosing its name.
  EXPECT_TRUE(FileSystem().Exists(tmp));
  std::string moved = tmp + ".moved";
  EXPECT_TRUE(FileSystem().Rename(tmp, moved, error));
  EXPECT_FALSE(FileSystem().Exists(tmp));
  EXPECT_GE(FileSystem().FreeDiskSpace(moved), 0);
  EXPECT_TRUE(FileSystem().Delete(moved, error));
  // A second delete fails with ENOENT.
  EXPECT_FALSE(FileSystem().Delete(moved, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(FileSystem().ErrorText(ENOENT), "No such file or directory");
  EXPECT_FALSE(FileSystem().Open(moved, ofaRead, ofsDenyNone, error));
  EXPECT_TRUE(IsCriticalFileError(EIO));
  EXPECT_FALSE(IsCriticalFileError(EAGAIN));
}

// A temporary file has no name from the moment it is open: a private $TMPDIR
// stays empty while the handle reads and writes.
TEST(OSFile, ATemporaryFileLeavesNoNameBehind) {
  const std::string dir = TestPath("tmpdir");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // TMPDIR is redirected so the file would appear in a private directory. The old value is
  // restored right after the call, before any ASSERT can end the test early.
  setenv("TMPDIR", dir.c_str(), 1);
  int error = 0;
  auto f = FileSystem().CreateTempFile("QVN", error);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_TRUE(f) << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  const std::vector<uint8_t> data = {7, 8, 9};
  // Writing at 4096 grows the nameless file, and reading at the same offset returns the same
  // bytes.
  ASSERT_TRUE(f->WriteAt(data, 4096));
  std::vector<uint8_t> back(3);
  EXPECT_EQ(f->ReadAt(back, 4096), 3);
  EXPECT_EQ(back, data);
  EXPECT_TRUE(f->Close());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The seam: a test file system replaces the real one for a scope.
class TCountingFileSystem : public TOSFileSystem {
 public:
  // Counts every Open and passes it and every other call on to PosixFileSystem.
  std::unique_ptr<TOSFile> Open(const std::string& P, TOSFileAccess A, TOSFileShare S, int& E) override {
    ++Opens;
    return PosixFileSystem().Open(P, A, S, E);
  }
  std::unique_ptr<TOSFile> Create(const std::string& P, TOSFileShare S, int& E) override {
    return PosixFileSystem().Create(P, S, E);
  }
  bool Delete(const std::string& P, int& E) override { return PosixFileSystem().Delete(P, E); }
  bool Rename(const std::string& F, const std::string& T, int& E) override {
    return PosixFileSystem().Rename(F, T, E);
  }
  bool Exists(const std::string& P) override { return PosixFileSystem().Exists(P); }
  bool IsReadOnly(const std::string& P) override { return PosixFileSystem().IsReadOnly(P); }
  bool SetReadOnly(const std::string& P, bool R, int& E) override {
    return PosixFileSystem().SetReadOnly(P, R, E);
  }
  int64_t FreeDiskSpace(const std::string& P) override { return PosixFileSystem().FreeDiskSpace(P); }
  std::string TempFileName(std::string_view P, int& E) override {
    return PosixFileSystem().TempFileName(P, E);
  }
  std::unique_ptr<TOSFile> CreateTempFile(std::string_view P, int& E) override {
    return PosixFileSystem().CreateTempFile(P, E);
  }
  std::string ErrorText(int E) override { return PosixFileSystem().ErrorText(E); }
  int Opens = 0;
};

TEST(OSFile, AScopedFileSystemTakesOverAndIsRestored) {
  TCountingFileSystem counting;
  int error = 0;
  {
    // While the scope lives, FileSystem() returns `counting`. The open of a missing path still
    // counts as one call.
    TScopedFileSystem scope(counting);
    EXPECT_EQ(&FileSystem(), &counting);
    FileSystem().Open(TestPath("none"), ofaRead, ofsDenyNone, error);
  }
  EXPECT_EQ(counting.Opens, 1);
  EXPECT_EQ(&FileSystem(), &PosixFileSystem());
}

}  // namespace
}  // namespace qvn::platform
