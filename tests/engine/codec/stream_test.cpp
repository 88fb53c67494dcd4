/*
 * Exercises the engine's streams. Memory streams grow, shrink and adopt blocks from the memory
 * manager, with its guard checks. Checked read, write and seek helpers raise an error code chosen
 * by the caller. Block copies run between streams and files with progress events. File streams are
 * opened in their modes, and temporary streams move from memory to a file beyond a size limit.
 * ReadWhole and TempPath serve all of these tests.
 */
#include "engine/codec/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engine/base/memory_manager.h"
#include "engine/codec/codec_errors.h"
#include "engine/codec/file_stream.h"
#include "engine/codec/memory_stream.h"
#include "engine/codec/temporary_stream.h"
#include "engine/errors/exceptions.h"
#include "tests/engine/codec/codec_test_data.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

using test::RandomBytes;

// Reads the whole stream from its start. The last argument is the code raised if fewer bytes
// arrive, so a short stream fails the test.
std::vector<uint8_t> ReadWhole(platform::TStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.Seek(0, platform::soBeginning);
  QVNStreamRead(s, out.data(), static_cast<int64_t>(out.size()), 1);
  return out;
}

// Creates the folder first if it is missing; every name gets a codec_stream_ prefix.
std::string TempPath(const std::string& name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/codec_stream_" + name;
}

TEST(MemoryStreamTest, GrowsShrinksAndKeepsPositionInside) {
  TQVNMemoryStream s;
  const std::vector<uint8_t> data = RandomBytes(1000);
  EXPECT_EQ(s.Write(data.data(), 1000), 1000);
  EXPECT_EQ(s.BufferSize(), 1000);
  // A growing write reserves twice what it needs: 1000 bytes give 2000.
  EXPECT_EQ(s.AllocatedBufferSize(), 2000);  // twice the requested size
  EXPECT_EQ(ReadWhole(s), data);

  // One byte written at 1500 makes the size 1501, with bytes 1000 to 1499 zero.
  s.Seek(1500, platform::soBeginning);  // a write beyond the end leaves zeros in the gap
  const uint8_t one = 7;
  EXPECT_EQ(s.Write(&one, 1), 1);
  std::vector<uint8_t> whole = ReadWhole(s);
  ASSERT_EQ(whole.size(), 1501u);
  EXPECT_TRUE(std::all_of(whole.begin() + 1000, whole.begin() + 1500, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(whole[1500], 7);

  s.Seek(1200, platform::soBeginning);
  // Shrinking below the position moves the position to the new end: 1200 becomes 600.
  s.SetSize(600);
  EXPECT_EQ(s.Position(), 600);
  s.SetSize(800);  // regrown bytes are zero, not the old contents
  whole = ReadWhole(s);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 600, whole.begin()));
  EXPECT_TRUE(std::all_of(whole.begin() + 600, whole.end(), [](uint8_t b) { return b == 0; }));
  // Size 0 releases the buffer entirely rather than keeping an empty one.
  s.SetSize(0);
  EXPECT_EQ(s.Buffer(), nullptr);
  EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStreamTest, AdoptsAManagerBuffer) {
  uint8_t* buffer = QVNMemoryManager().GetMem(64);
  for (int i = 0; i < 64; ++i) buffer[i] = static_cast<uint8_t>(i);
  // An adopted block's size comes from the memory manager, here 64. A read of 10 at position 60
  // returns the 4 bytes left.
  TQVNMemoryStream s(buffer);
  EXPECT_EQ(s.Size(), 64);
  uint8_t b[4];
  s.Seek(60, platform::soBeginning);
  EXPECT_EQ(s.Read(b, 10), 4);
  EXPECT_EQ(b[3], 63);
}

TEST(MemoryStreamTest, OwnsItsBlockAndReportsAnOverrunOnlyWhenFreedOnPurpose) {
  TQVNMemoryManager& mm = QVNMemoryManager();
  const int64_t before = mm.TotalMemAllocated();
  {
    // A null buffer with size 16 makes the stream allocate 16 bytes from the manager, which counts
    // them in TotalMemAllocated.
    TQVNMemoryStream s(nullptr, 16);
    EXPECT_EQ(mm.TotalMemAllocated(), before + 16);
    s.Buffer()[16] ^= 0xFF;  // the tail guard
    // Freeing the buffer checks the guard. SetSize(0) raises 30137, yet the block has already gone
    // back to the manager and the stream is empty and usable.
    test::ExpectCode([&] { s.SetSize(0); }, 30137, "Memory overrun detected");
    EXPECT_EQ(mm.TotalMemAllocated(), before);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.AllocatedBufferSize(), 0);
    const uint8_t bytes[3] = {1, 2, 3};  // still usable afterwards
    EXPECT_EQ(s.Write(bytes, 3), 3);
    EXPECT_EQ(ReadWhole(s), std::vector<uint8_t>(bytes, bytes + 3));
    s.Buffer()[s.AllocatedBufferSize()] ^= 0xFF;  // the destructor drops the report
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);

  // A block whose head is damaged is refused and stays the caller's.
  uint8_t* block = mm.GetMem(8);
  // The byte before the block is part of the manager's header. Damaging it makes adoption fail
  // with 30005 and leaves the block with the caller, who restores the byte before freeing it.
  block[-1] ^= 0xFF;
  test::ExpectCode([&] { TQVNMemoryStream s(block); }, 30005, "Invalid pointer");
  block[-1] ^= 0xFF;
  mm.FreeMem(block);
  EXPECT_EQ(mm.TotalMemAllocated(), before);
}

TEST(StreamChecksTest, ShortReadWriteAndSeekRaiseTheCallersCode) {
  TQVNMemoryStream s;
  uint8_t buffer[16] = {};
  // The code argument is raised only on failure; this write succeeds and leaves the position at
  // 10.
  QVNStreamWrite(s, buffer, 10, 11111);
  s.Seek(0, platform::soBeginning);
  try {
    // Asking for 16 bytes from a 10-byte stream gets 10. The message gives the position after that
    // partial read.
    QVNStreamRead(s, buffer, 16, 12345);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 12345);
    EXPECT_EQ(e.Text(),
              "Cannot read from stream. Position = 10, Stream size = 10, Block size = 16, Bytes Read = 10");
  }
  try {
    // A negative target is refused with the caller's code, and the position stays at 10.
    QVNStreamSeek(s, -5, 23456);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, 23456);
    EXPECT_EQ(e.Text(), "Cannot set stream position to -5. Position = 10, Size = 10");
  }
}

TEST(StreamCopyTest, SaveLoadReportProgressAndRestorePositions) {
  TQVNMemoryStream source;
  const std::vector<uint8_t> data = RandomBytes(250000);
  QVNStreamWrite(source, data.data(), static_cast<int64_t>(data.size()), 1);
  source.Seek(123, platform::soBeginning);
  std::vector<double> progress;
  source.OnProgress = [&](TQVNStream* sender, double percent) {
    EXPECT_EQ(sender, &source);
    progress.push_back(percent);
  };
  TQVNMemoryStream target;
  // Copies the whole source whatever its position, puts the source back at 123 and leaves the
  // target at 0.
  source.SaveToStream(target);
  EXPECT_EQ(source.Position(), 123);
  EXPECT_EQ(target.Position(), 0);
  EXPECT_EQ(ReadWhole(target), data);
  // 250000 bytes in blocks of 102400: 0, three steps, 100.
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress.front(), 0);
  // 40.96 is the first block of 102400 bytes out of 250000.
  EXPECT_NEAR(progress[1], 40.96, 1e-9);
  EXPECT_EQ(progress.back(), 100);

  TQVNMemoryStream part;
  // Copies 5000 bytes starting at offset 1000 of the source.
  part.LoadFromStreamWithPosition(source, 1000, 5000);
  EXPECT_EQ(ReadWhole(part), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 6000));

  const std::string path = TempPath("copy.bin");
  source.SaveToFile(path);
  TQVNMemoryStream loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(ReadWhole(loaded), data);
  std::filesystem::remove(path);

  // The setter accepts zero; the next copy refuses it with QVNErrStreamBlockSizeZero.
  source.SetBlockSize(0);
  try {
    source.SaveToStream(target);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrStreamBlockSizeZero);
    EXPECT_EQ(e.Text(), "Stream block size = 0 is not allowed");
  }
}

TEST(FileStreamTest, CreateOpenSetSizeAndFailures) {
  const std::string path = TempPath("file.bin");
  const std::vector<uint8_t> data = RandomBytes(5000);
  {
    TQVNFileStream f(path, fmCreate, false);
    QVNStreamWrite(f, data.data(), 5000, 1);
    f.Seek(4000, platform::soBeginning);
    // Growing keeps the position at 4000. Shrinking to 3000, below that position, moves the
    // position to the new end.
    f.SetSize(4500);
    EXPECT_EQ(f.Position(), 4000);
    f.SetSize(3000);
    EXPECT_EQ(f.Position(), 3000);
  }
  {
    TQVNFileStream f(path, fmOpenRead | fmShareDenyWrite, false);
    EXPECT_EQ(ReadWhole(f), std::vector<uint8_t>(data.begin(), data.begin() + 3000));
    // A write through a read-only handle reports 0 bytes written instead of raising.
    EXPECT_EQ(f.Write(data.data(), 10), 0);  // read-only handle
  }
  {
    TQVNFileStream f(path, fmCreate, false);  // always a new, empty file
    EXPECT_EQ(f.Size(), 0);
  }
  std::filesystem::remove(path);
  try {
    TQVNFileStream f(path, fmOpenReadWrite | fmShareExclusive, false);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrOpenStreamFile);
    // The message carries the file name and the open mode flags as a number.
    EXPECT_EQ(e.Text(), "Cannot open file. FileName = " + path + ", Mode = 18");
  }
  try {
    TQVNFileStream f(TempPath("no_such_dir/x.bin"), fmCreate, false);
    FAIL();
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrCreateStreamFile);
  }
  {
    // With true as the last argument the file is temporary: it exists while the stream is open.
    TQVNFileStream f(path, fmCreate, true);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // temporary files go on close
}

// The spilled file lives in the temporary folder without a name, so a private
// $TMPDIR stays empty while the stream uses it and after.
TEST(TemporaryStreamTest, SpillsToAFileBeyondTheMemoryLimit) {
  // TMPDIR is pointed at a fresh empty folder, and afterwards it is restored to its old value or
  // unset.
  const std::string dir = std::string(QVN_TEST_TMP_DIR) + "/temporary_stream";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  const std::vector<uint8_t> data = RandomBytes(1048576 + 5000);
  {
    TQVNTemporaryStream s(false);
    // Exactly 1048576 bytes still fit in memory, and the seeks that follow do not spill.
    QVNStreamWrite(s, data.data(), 1048576, 1);
    EXPECT_TRUE(s.InMemory());
    s.Seek(100, platform::soBeginning);
    s.Seek(1048576, platform::soBeginning);
    // This write crosses the limit and moves the data to a file; the position stays at the end of
    // all 1053576 bytes.
    QVNStreamWrite(s, data.data() + 1048576, 5000, 1);
    EXPECT_FALSE(s.InMemory());
    EXPECT_EQ(s.Position(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(ReadWhole(s), data);
    TQVNTemporaryStream grown(false);
    // Growing past the limit with SetSize spills as well, without any write.
    grown.SetSize(2 * 1048576);
    EXPECT_FALSE(grown.InMemory());
    EXPECT_EQ(grown.Size(), 2 * 1048576);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(TemporaryStreamTest, StaysInMemoryWhenTempFilesAreDisabled) {
  const std::vector<uint8_t> data = RandomBytes(1048576 + 10);
  // true disables temporary files, so 10 bytes past the limit stay in memory.
  TQVNTemporaryStream s(true);
  QVNStreamWrite(s, data.data(), static_cast<int64_t>(data.size()), 1);
  EXPECT_TRUE(s.InMemory());
  EXPECT_EQ(ReadWhole(s), data);
}

}  // namespace
}  // namespace qvn
