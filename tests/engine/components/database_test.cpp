#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine/components/components_errors.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "platform/data/database_error.h"
#include "platform/data/ui_service.h"
#include "platform/os/os_file.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(QVN_TEST_TMP_DIR) / "components_database";
    fs::create_directories(dir);
    platform::SetUIService(&ui);
    db.SetName("QVNDatabase1");
    db.SetDatabaseName("spisak");
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  std::string MakeDatabase(const std::string& Name, const std::string& Password = "") {
    const std::string file = (dir / Name).string();
    fs::remove(file);
    TQVNDatabaseCreateOptions options;
    options.Password = TQVNPassword{Password, craRijndael_128};
    QVNCreateDatabaseFile(file, options);
    return file;
  }

  fs::path dir;
  platform::THeadlessUIService ui;
  TQVNDatabase db;
};

TEST_F(DatabaseTest, MissingFileNamesTheFullPath) {
  const std::string file = (dir / "spisak.qvn").string();
  fs::remove(file);
  db.SetDatabaseFileName(file);
  try {
    db.SetConnected(true);
    FAIL() << "opened a missing file";
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "Database file '" + file + "' does not exist");
  }
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, DatabaseNameIsRequired) {
  TQVNDatabase unnamed;
  unnamed.SetName("QVNDatabase2");
  unnamed.SetDatabaseFileName(MakeDatabase("unnamed.qvn"));
  try {
    unnamed.Open();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNDatabase2: Database name missing");
  }
}

TEST_F(DatabaseTest, OpensAValidFileAndReadOnlyWaitsForTheNextOpen) {
  db.SetDatabaseFileName(MakeDatabase("valid.qvn"));
  db.SetConnected(true);
  ASSERT_TRUE(db.Connected());
  ASSERT_NE(db.Handle(), nullptr);
  EXPECT_FALSE(db.Handle()->ReadOnly());
  EXPECT_EQ(db.PageSize(), 4096);
  db.SetReadOnly(true);
  EXPECT_FALSE(db.Handle()->ReadOnly());
  db.Close();
  db.Open();
  EXPECT_TRUE(db.Handle()->ReadOnly());
  // Another file name closes the connection.
  db.SetDatabaseFileName((dir / "other.qvn").string());
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, AFailedCloseIsRaisedByCloseAndDroppedByTheDestructor) {
  const std::string file = MakeDatabase("close_fails.qvn");
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  db.SetDatabaseFileName(file);
  db.Open();
  faulty.CloseError = EIO;
  test::ExpectCode([&] { db.Close(); }, QVNErrCloseFile);
  EXPECT_FALSE(db.Connected());
  {
    TQVNDatabase other;
    other.SetDatabaseName("other");
    other.SetDatabaseFileName(file);
    other.Open();
    ASSERT_TRUE(other.Connected());
  }  // the same failure, with no caller to take it
  EXPECT_TRUE(faulty.Files.empty());
}

TEST_F(DatabaseTest, AFileWithoutAValidPrologueIsRefused) {
  const std::string file = (dir / "garbage.qvn").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << std::string(8192, 'x');
  }
  db.SetDatabaseFileName(file);
  EXPECT_THROW(db.Open(), EQVNException);
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, RefusedPasswordAsksAndCancelKeepsThePassword) {
  db.SetDatabaseFileName(MakeDatabase("secret.qvn", "right"));
  db.SetPassword("wrong");
  try {
    db.Open();
    FAIL();
  } catch (const EQVNException& error) {
    EXPECT_EQ(error.NativeError, QVNErrIncorrectPassword);
  }
  EXPECT_EQ(ui.FPasswordNames.size(), 1u);
  EXPECT_EQ(db.Password(), "wrong");
  // OK with the right password opens the file.
  ui.FPasswordAnswer = "right";
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "right");
}

TEST_F(DatabaseTest, SilentModeAsksNobody) {
  db.SetDatabaseFileName(MakeDatabase("silent.qvn", "right"));
  db.SetSilentMode(true);
  EXPECT_THROW(db.Open(), EQVNException);
  EXPECT_TRUE(ui.FPasswordNames.empty());
}

TEST_F(DatabaseTest, NamesAreUniqueAndFixedWhileConnected) {
  TQVNDatabase second;
  second.SetName("QVNDatabase2");
  EXPECT_THROW(second.SetDatabaseName("SPISAK"), platform::EDatabaseError);
  EXPECT_EQ(QVNFindDatabase("Spisak"), &db);
  db.SetDatabaseFileName(MakeDatabase("fixed.qvn"));
  db.Open();
  EXPECT_THROW(db.SetDatabaseName("other"), platform::EDatabaseError);
}

TEST_F(DatabaseTest, TableStoresItsPropertiesAndAMissingTableDoesNotOpen) {
  db.SetDatabaseFileName(MakeDatabase("table.qvn"));
  TQVNTable table;
  table.SetName("QVNTable1");
  table.SetDatabaseName("spisak");
  try {
    table.Open();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNTable1: Missing TableName property");
  }
  table.SetTableName("Ucenici");
  table.SetIndexName("imeiprezimeASC");
  EXPECT_EQ(table.IndexName(), "imeiprezimeASC");
  EXPECT_EQ(table.IndexFieldNames(), "");
  EXPECT_THROW(table.Open(), EQVNException);  // the file has no such table
  EXPECT_FALSE(table.Active());
  EXPECT_TRUE(db.Connected());  // opening the table connected its database
}

}  // namespace
}  // namespace qvn
