/*
 * Tests TQVNDatabaseFile: error texts for the wrong open state, reads and writes that report
 * failures under the caller's error code, and byte locks seen from a second handle. Further tests
 * cover the signature scan for the prologue and recovery when the platform loses the file handles.
 * The recovery tests route every call through test::TFaultyFileSystem, which can drop handles and
 * fail opens, locks, unlocks, flushes and writes on demand. They count the opens and flushes to
 * show how many retries were made.
 */
#include "engine/storage/file/database_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

using test::WriteFileBytes;

// Every file from this test gets the dbfile_ prefix in the temporary directory.
std::string TestPath(const std::string& Name) { return std::string(QVN_TEST_TMP_DIR) + "/dbfile_" + Name; }

// Puts a signature followed by HeaderSize at Offset, growing Bytes as needed.
void PlaceSignature(std::vector<uint8_t>& Bytes, size_t Offset, int16_t HeaderSize = QVNDBHeaderSize) {
  // 18 bytes are needed: a 16-byte signature followed by a 2-byte header size. Any padding is
  // filled with 0xAB.
  if (Bytes.size() < Offset + 18) Bytes.resize(Offset + 18, 0xAB);
  std::copy(QVNSignature.begin(), QVNSignature.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(Offset));
  PutLEInt16(Bytes, Offset + 16, HeaderSize);
}

// Returns the text of an EQVNException, or "(no exception)" if the action completes. Other
// exception types are not caught.
std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EQVNException& e) {
    return e.Text();
  }
  return "(no exception)";
}

TEST(TQVNDatabaseFile, OperationsCheckWhetherTheFileIsOpen) {
  TQVNDatabaseFile file;
  // On a closed file, each operation names itself in the error.
  EXPECT_EQ(MessageOf([&] { file.GetSize(); }), "Cannot perform this operation (GetSize) on a closed file");
  std::array<uint8_t, 4> b{};
  EXPECT_EQ(MessageOf([&] { file.ReadBuffer(b, 0, 1); }),
            "Cannot perform this operation (ReadBuffer) on a closed file");
  EXPECT_EQ(MessageOf([&] { file.LockByte(0); }),
            "Cannot perform this operation (LockByte) on a closed file");
  // A blank name is refused even though the file is closed.
  EXPECT_EQ(MessageOf([&] { file.CreateAndOpenFile(""); }), "Cannot create file with blank FileName");

  std::string path = TestPath("state.bin");
  file.CreateAndOpenFile(path);
  EXPECT_EQ(MessageOf([&] { file.OpenFile(path, amReadWrite, smShareDenyNone); }),
            "Cannot perform this operation (OpenFile) on a opened file");
  file.CloseFile();
  EXPECT_EQ(MessageOf([&] { file.OpenFile(path, static_cast<TQVNAccessMode>(7), smShareDenyNone); }),
            "Unknown Access mode: '7'");
  EXPECT_EQ(MessageOf([&] { file.OpenFile(path, amReadOnly, static_cast<TQVNShareMode>(9)); }),
            "Unknown Share mode: '9'");
  std::string missing = TestPath("missing.bin");
  EXPECT_EQ(MessageOf([&] { file.OpenFile(missing, amReadOnly, smShareDenyNone); }),
            "Cannot open file:'" + missing + "' Error code: 2. ErrorMessage: No such file or directory");
  std::remove(path.c_str());
}

TEST(TQVNDatabaseFile, ReadsWritesAndReportsFailuresWithTheCallersCode) {
  std::string path = TestPath("rw.bin");
  TQVNDatabaseFile file;
  file.CreateAndOpenFile(path);
  std::vector<uint8_t> data = {1, 2, 3};
  // Writing 3 bytes at offset 5 extends the file to 8 bytes and leaves the position at 8.
  file.WriteBuffer(data, 5, 111);
  EXPECT_EQ(file.GetSize(), 8);
  EXPECT_EQ(file.GetPosition(), 8);
  std::vector<uint8_t> back(3);
  file.ReadBuffer(back, 5, 112);
  EXPECT_EQ(back, data);

  std::vector<uint8_t> tooMuch(10);
  // With no error code, a short read returns false. With a code, it throws that code as
  // NativeError, and the text reports the position, the size and error 61.
  EXPECT_FALSE(file.ReadBuffer(tooMuch, 5));
  try {
    file.ReadBuffer(tooMuch, 5, 12345);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 12345);
    EXPECT_EQ(e.Text(), "Cannot Read from file: '" + path +
                            "' Position = 5, Count = 10, FilePosition = 8, FileSize = 8, ErrorCode:61. "
                            "ErrorMessage: No data available");
  }
  // SetSize cuts the 8-byte file down to 2 bytes.
  file.SetSize(2);
  EXPECT_EQ(file.GetSize(), 2);
  file.FlushFileBuffers();
  file.CloseFile();

  // A file opened for reading refuses writes with the caller's code.
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  try {
    file.WriteBuffer(data, 0, 777);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 777);
    // rfind with position 0 only checks that the text starts with this prefix.
    EXPECT_EQ(e.Text().rfind("Cannot Write to file: '" + path + "' Position = 0, Count = 3", 0), 0u)
        << e.Text();
  }
  file.CloseFile();

  // Creating replaces an existing file, also a read-only one.
  int error = 0;
  // The file is made read-only first, to show that CreateAndOpenFile still truncates it to 0
  // bytes.
  ASSERT_TRUE(platform::FileSystem().SetReadOnly(path, true, error));
  file.CreateAndOpenFile(path);
  EXPECT_EQ(file.GetSize(), 0);
  file.CloseFile();
  std::remove(path.c_str());
}

TEST(TQVNDatabaseFile, LockProbesGoThroughTheSamePath) {
  std::string path = TestPath("probe.bin");
  TQVNDatabaseFile a;
  a.CreateAndOpenFile(path);
  a.CloseFile();
  a.OpenFile(path, amReadWrite, smShareDenyNone);
  TQVNDatabaseFile b;
  b.OpenFile(path, amReadOnly, smShareDenyNone);

  ASSERT_TRUE(a.LockByte(360));
  // IsByteLocked reports true on the handle holding the lock, and also on any other handle.
  EXPECT_TRUE(a.IsByteLocked(360));  // held by this very handle
  EXPECT_TRUE(b.IsByteLocked(360));
  // Region 355..364 covers byte 360, and region 361..370 does not.
  EXPECT_TRUE(b.IsRegionLocked(355, 10));
  EXPECT_FALSE(b.IsRegionLocked(361, 10));
  EXPECT_FALSE(b.LockByte(360));
  // If the probe on 360 had left a lock behind, taking the neighbouring byte could still succeed,
  // but this also shows that probing took no lock on 361.
  EXPECT_TRUE(b.LockByte(361));  // the probe above left nothing behind
  EXPECT_TRUE(a.UnlockByte(360));
  // Unlocking a byte that is not locked returns false.
  EXPECT_FALSE(a.UnlockByte(360));
  EXPECT_FALSE(a.IsByteLocked(360));
  std::remove(path.c_str());
}

TEST(TQVNDatabaseFile, FindSignatureLocatesThePrologue) {
  struct Case {
    const char* What;
    // Each offset gets a signature with HeaderSize 76, the default QVNDBHeaderSize.
    std::vector<size_t> Real;    // where proper signatures are
    std::vector<size_t> Decoys;  // signatures whose HeaderSize is not 76
    size_t FileSize;
    bool Found;
    int64_t Expected;
  };
  // The offsets near 9984, 10000 and their multiples place the 18-byte prologue across the scan's
  // window edges that each description names. When nothing is found, the expected offset is 0.
  const Case cases[] = {
      {"at offset 0", {0}, {}, 500, true, 0},
      {"behind other content", {12345}, {}, 30000, true, 12345},
      {"straddling two scan windows", {9990}, {}, 30000, true, 9990},
      {"header size beyond the window", {9983}, {}, 30000, true, 9983},
      {"straddling a later window boundary", {3 * 9984 + 9995}, {}, 60000, true, 3 * 9984 + 9995},
      {"after a decoy", {5000}, {100}, 20000, true, 5000},
      {"decoy at offset 0", {7000}, {0}, 20000, true, 7000},
      {"only a decoy", {}, {42}, 20000, false, 0},
      {"nothing", {}, {}, 25000, false, 0},
      {"tiny file", {}, {}, 5, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.FileSize, 0x51);  // 'Q': every byte starts a false candidate
    // Decoys go in first, so any real signature written over them wins.
    for (size_t d : c.Decoys) PlaceSignature(bytes, d, 77);
    for (size_t r : c.Real) PlaceSignature(bytes, r);
    std::string path = TestPath("scan.bin");
    WriteFileBytes(path, bytes);
    TQVNDatabaseFile file;
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    // -1 is overwritten in every case, because the not-found cases expect 0.
    int64_t offset = -1;
    EXPECT_EQ(file.FindSignature(offset), c.Found) << c.What;
    EXPECT_EQ(offset, c.Expected) << c.What;
    file.CloseFile();
    std::remove(path.c_str());
  }
}

// Each test starts with 1000 bytes of 7 opened read-write through the faulty file system. The
// reopen pause is 0 so that retries do not wait.
class DatabaseFileRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = TestPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bin");
    std::vector<uint8_t> bytes(1000, 7);
    WriteFileBytes(FPath, bytes);
    FFile.SetReopenPauseMs(0);
    FFile.OpenFile(FPath, amReadWrite, smShareDenyNone);
  }
  void TearDown() override {
    if (FFile.IsOpened()) FFile.CloseFile();
    std::remove(FPath.c_str());
  }

  std::string FPath;
  // FFS is declared before FFile. It is therefore built first and destroyed last, and stays valid
  // for as long as FFile uses it.
  test::TFaultyFileSystem FFS;
  TQVNDatabaseFile FFile{&FFS};
};

TEST_F(DatabaseFileRecovery, ALostHandleIsReplacedAndItsLocksAreTakenBack) {
  ASSERT_TRUE(FFile.LockByte(100));
  ASSERT_TRUE(FFile.LockByte(200, 4));
  FFS.LoseAllHandles();

  std::array<uint8_t, 4> b{};
  FFile.ReadBuffer(b, 0, 1);  // recovers on a new handle
  EXPECT_EQ(b[0], 7);
  // Two opens: the one in SetUp and the single reopen during recovery.
  EXPECT_EQ(FFS.Opens, 2);

  TQVNDatabaseFile other;
  other.OpenFile(FPath, amReadWrite, smShareDenyNone);
  // The locks on byte 100 and on bytes 200..203 were taken again on the new handle, so another
  // handle sees them.
  EXPECT_TRUE(other.IsByteLocked(100));
  EXPECT_TRUE(other.IsRegionLocked(203, 1));
  EXPECT_TRUE(FFile.UnlockByte(100));
  EXPECT_TRUE(other.LockByte(100));
  other.CloseFile();
}

TEST_F(DatabaseFileRecovery, ALockTakenByOthersMeanwhileFailsTheOperation) {
  ASSERT_TRUE(FFile.LockByte(100));
  FFS.LoseAllHandles();  // the lock on byte 100 is gone with the handle
  TQVNDatabaseFile other;
  other.OpenFile(FPath, amReadWrite, smShareDenyNone);
  // Byte 100 now belongs to another handle, so FFile cannot take its lock back.
  ASSERT_TRUE(other.LockByte(100));

  std::array<uint8_t, 4> b{};
  // While byte 100 cannot be taken back, every operation fails. ReadBuffer throws when given a
  // code, returns false without one, LockByte returns false and GetSize throws.
  EXPECT_THROW(FFile.ReadBuffer(b, 0, 1), EQVNException);
  EXPECT_FALSE(FFile.ReadBuffer(b, 0));
  EXPECT_FALSE(FFile.LockByte(300));
  EXPECT_THROW(FFile.GetSize(), EQVNException);

  // Once the range is free again, the next operation recovers with it.
  ASSERT_TRUE(other.UnlockByte(100));
  // Recovery succeeds on the next call and retakes byte 100, which the other handle then sees as
  // locked.
  EXPECT_EQ(FFile.GetSize(), 1000);
  EXPECT_TRUE(other.IsByteLocked(100));
  other.CloseFile();
}

TEST_F(DatabaseFileRecovery, AFailingReopenReportsTheOriginalError) {
  FFS.LoseAllHandles();
  // The reopen fails with ENOENT, but the error reported is the original one: code 5, an I/O
  // error.
  FFS.OpenError = ENOENT;
  std::array<uint8_t, 4> b{};
  try {
    FFile.ReadBuffer(b, 0, 4242);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 4242);
    EXPECT_NE(e.Text().find("ErrorCode:5. ErrorMessage: Input/output error"), std::string::npos) << e.Text();
  }
  EXPECT_EQ(FFS.Opens, 1 + 3 + 3);  // three reopen attempts for the lock probe, three for the read's retry
}

TEST_F(DatabaseFileRecovery, LocksThatFailWithCriticalErrorsReportFailure) {
  // A lock failing with EIO counts as critical and is remembered by WasCriticalError.
  FFS.LockError = EIO;
  EXPECT_FALSE(FFile.LockByte(10));
  EXPECT_TRUE(FFile.WasCriticalError());
  EXPECT_FALSE(FFile.LockByte(11));  // later calls are not answered as successful either
  FFS.LockError = 0;
  ASSERT_TRUE(FFile.LockByte(10));
  // ENETDOWN on unlock returns false.
  FFS.UnlockError = ENETDOWN;
  EXPECT_FALSE(FFile.UnlockByte(10));
  FFS.UnlockError = 0;
  EXPECT_TRUE(FFile.UnlockByte(10));

  // In design-time mode a failed unlock counts as done (the handle closes
  // anyway), but never one that failed with a critical error.
  SetQVNDesignTime(true);
  ASSERT_TRUE(FFile.LockByte(12));
  FFS.UnlockError = EIO;
  // EIO is treated as critical, so the unlock is reported as failed. EINVAL is not, so design-time
  // mode counts it as done.
  EXPECT_FALSE(FFile.UnlockByte(12));
  FFS.UnlockError = EINVAL;
  EXPECT_TRUE(FFile.UnlockByte(12));
  SetQVNDesignTime(false);
  FFS.UnlockError = 0;
}

TEST_F(DatabaseFileRecovery, BusyLocksAreNotCritical) {
  TQVNDatabaseFile other;
  other.OpenFile(FPath, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(other.LockByte(10));
  // Losing a lock to another holder returns false without marking a critical error.
  EXPECT_FALSE(FFile.LockByte(10));
  EXPECT_FALSE(FFile.WasCriticalError());
  other.CloseFile();
}

// After a failed flush the system may have dropped the writes it was to make
// durable; a second flush would report success without them.
TEST_F(DatabaseFileRecovery, AFailedFlushIsRaisedAtOnceAndNeverRetried) {
  // The flush error is raised with QVNErrFlush after exactly one attempt.
  FFS.FlushError = EIO;
  try {
    FFile.FlushFileBuffers();
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrFlush);
  }
  EXPECT_EQ(FFS.Flushes, 1);
  FFS.FlushError = 0;
  // Once the fault is cleared, a new flush call goes to the file system again.
  FFile.FlushFileBuffers();
  EXPECT_EQ(FFS.Flushes, 2);
}

TEST_F(DatabaseFileRecovery, WritesFailingAfterTheKthRaiseWithTheCallersCode) {
  // The first two writes succeed and the third fails. The message shows FilePosition 4, the
  // position after the second write, and the size still at 1000.
  FFS.WritesBeforeFailure = 2;
  std::array<uint8_t, 2> b{1, 2};
  FFile.WriteBuffer(b, 0, 1);
  FFile.WriteBuffer(b, 2, 1);
  try {
    FFile.WriteBuffer(b, 4, 9876);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 9876);
    EXPECT_EQ(e.Text(), "Cannot Write to file: '" + FPath +
                            "' Position = 4, Count = 2, FilePosition = 4, FileSize = 1000, ErrorCode:5. "
                            "ErrorMessage: Input/output error");
  }
}

}  // namespace
}  // namespace qvn
