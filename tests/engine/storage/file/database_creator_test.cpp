/*
 * Creates databases with QVNCreateDatabaseFile and reopens them through TQVNDiskPageManager,
 * expecting no repair to be needed. The first test checks the default layout: file size, header
 * counters, page types, the used-page bitmap, the system directory entries and the two internal
 * files it points to. The second test checks that page size, extent size, session count and an
 * encryption password are applied.
 */
#include "engine/storage/file/database_creator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/internal_direct_file.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/system_directory.h"

namespace qvn {
namespace {

// Each test gets its own file, named after the test, which TearDown removes.
struct TCreatorTest : ::testing::Test {
  std::string FPath;
  void SetUp() override {
    FPath = std::string(QVN_TEST_TMP_DIR) + "/create_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".qvn";
  }
  void TearDown() override { std::remove(FPath.c_str()); }
  // Opening with ios::ate places the read position at the end, so tellg gives the file length in
  // bytes.
  int64_t FileSize() {
    std::ifstream in(FPath, std::ios::binary | std::ios::ate);
    return static_cast<int64_t>(in.tellg());
  }
  // repair goes in as true, so the expectation only passes if OpenDatabase sets it to false.
  void Open(TQVNDiskPageManager& PM, const TQVNPassword& Password = {}) {
    bool readOnly = false, repair = true, multiUser = false;
    PM.OpenDatabase(FPath, Password, readOnly, repair, false, multiUser);
    EXPECT_FALSE(repair);
  }
  static uint16_t PageType(TQVNDiskPageManager& PM, int32_t PageNo) {
    std::array<uint8_t, 2> type{};
    PM.ReadPageRegion(type, PageNo, QVNPageTypeOffset);
    return GetLE16(type, 0);
  }
};

TEST_F(TCreatorTest, ADefaultDatabaseHasItsSixPages) {
  QVNCreateDatabaseFile(FPath, TQVNDatabaseCreateOptions{});
  // 24956 = a 380-byte prologue plus six pages of 4096 bytes.
  EXPECT_EQ(FileSize(), 24956);
  TQVNDiskPageManager pm;
  Open(pm);
  // Six pages exist but only pages 0 to 4 are in use; page 5 is allocated and still free.
  EXPECT_EQ(pm.DBHeader().TotalPageCount, 6);
  EXPECT_EQ(pm.DBHeader().LastUsedPageNo, 4);
  EXPECT_EQ(pm.DBHeader().WriteChangesState, QVNWriteChangesComplete);
  std::array<uint16_t, 5> types = {ptPFS, ptEAM, ptFileSystemDirectory, ptActiveSessionList, ptTableList};
  for (int32_t n = 0; n < 5; ++n) EXPECT_EQ(PageType(pm, n), types[n]) << n;
  for (int32_t n = 0; n < 6; ++n) EXPECT_EQ(pm.FreeSpaceManager().IsPageUsed(n), n < 5) << n;

  TQVNSystemDirectory directory(pm);
  directory.LoadDirectory();
  ASSERT_EQ(directory.Items().size(), 2u);
  EXPECT_EQ(directory.Items()[0].FileID, dbftActiveSessionsList);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftActiveSessionsList), 3);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftTablesList), 4);
  // An ID with no directory entry gives -1.
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftUnknown), -1);

  TQVNInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
  sessions.OpenFile(3);
  EXPECT_EQ(sessions.GetSize(), 500);
  TQVNInternalDBTransactedAccessFile tables(pm, ptTableList);
  tables.OpenFile(4);
  EXPECT_EQ(tables.GetSize(QVNSystemSessionID), 0);
  // Locking the tables file locks byte 0 of its first page, and a second lock fails while that
  // lock is held.
  ASSERT_TRUE(tables.LockFile());
  EXPECT_TRUE(pm.IsPageByteLocked(4, 0));
  EXPECT_FALSE(tables.LockFile());
  EXPECT_TRUE(tables.UnlockFile());
  EXPECT_FALSE(pm.IsPageByteLocked(4, 0));
}

TEST_F(TCreatorTest, SettingsAndAPasswordAreHonoured) {
  TQVNDatabaseCreateOptions options;
  options.PageSize = 512;
  options.PageCountInExtent = 3;
  options.MaxSessionCount = 1000;  // two pages of 472 data bytes and a third
  options.Password = TQVNPassword{"open sesame", craTwofish_128};
  QVNCreateDatabaseFile(FPath, options);
  TQVNDiskPageManager pm;
  Open(pm, options.Password);
  EXPECT_TRUE(pm.Encrypted());
  EXPECT_EQ(pm.DBHeader().PageSize, 512);
  TQVNSystemDirectory directory(pm);
  directory.LoadDirectory();
  TQVNInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
  sessions.OpenFile(directory.GetFileFirstPageNo(dbftActiveSessionsList));
  EXPECT_EQ(sessions.GetSize(), 1000);
  // With 472 data bytes per page, two pages hold 944 bytes, so the remaining 56 bytes of 1000 need
  // a third page.
  EXPECT_EQ(sessions.FilePages().size(), 3u);
  // The directory's page is stored encrypted: its first data byte is not the 10 of the file header.
  std::array<uint8_t, 4> raw{};
  pm.ReadPageRegion(raw, QVNSystemDirectoryPageNo, QVNPageHeaderSize);
  EXPECT_FALSE(raw[0] == 10 && GetLEInt32(raw, 1) == 10);
  // The tables list is the last page handed out during creation.
  EXPECT_EQ(pm.DBHeader().LastUsedPageNo, directory.GetFileFirstPageNo(dbftTablesList));
}

}  // namespace
}  // namespace qvn
