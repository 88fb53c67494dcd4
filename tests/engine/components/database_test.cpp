/*
 * Exercises the database component over real files in a per-test temporary folder: opening and
 * closing, password and repair prompts, design time, loading, sessions, transactions and access
 * from two processes. Small helpers drive the engine directly through a local cursor on the
 * component's handle, so a test can create a one-column table, add rows and count them with no
 * other component involved. The fixture installs a headless UI service that records messages and
 * password requests and returns preset answers. Some tests damage header bytes of a closed file,
 * or put a faulty file system in scope so that close, create and flush can fail or be counted.
 */
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/base/little_endian.h"
#include "engine/components/components_errors.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/session_errors.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/file_errors.h"
#include "engine/types/variant.h"
#include "platform/data/database_error.h"
#include "platform/data/ui_service.h"
#include "platform/os/os_file.h"
#include "tests/support/child_process.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// A one-column table written through the database's engine session.
void CreateNumbers(TQVNDatabase& Database, const std::string& Table) {
  // Each helper dereferences Handle(), so the database must already be connected; the cursor lives
  // only until the helper returns.
  TQVNLocalCursor cursor(*Database.Handle());
  cursor.FTableName = Table;
  TQVNFieldDefs fields;
  TQVNFieldDef* id = fields.AddCreated();
  id->SetName("ID");
  id->SetFieldDefDataType(bftSignedInt32, 0);
  // No indexes or constraints, so the table holds just the ID column, created through the engine
  // rather than through SQL.
  cursor.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
}

void InsertNumber(TQVNDatabase& Database, const std::string& Table, int32_t Value) {
  TQVNLocalCursor cursor(*Database.Handle());
  cursor.FTableName = Table;
  cursor.OpenTable();
  // The record buffer is initialised before the value is set; field 0 is ID, the only column that
  // CreateNumbers defines.
  cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
  TQVNVariant v;
  v.SetAsInteger(Value);
  cursor.SetFieldValue(v, 0, true, cursor.FCurrentRecordBuffer);
  cursor.InternalInsert();
  cursor.InternalPost(true);
  // ASSERT in a void helper returns from the helper only; the calling test is marked failed and
  // goes on.
  ASSERT_EQ(cursor.FErrorCode, 0);
}

int64_t CountNumbers(TQVNDatabase& Database, const std::string& Table) {
  TQVNLocalCursor cursor(*Database.Handle());
  cursor.FTableName = Table;
  cursor.OpenTable();
  return cursor.GetRecordCount();
}

// Sets the header byte that a commit leaves at 1 until its pages are written.
void MarkHalfWritten(const std::string& File) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(File);
  // Setting this byte to 1 makes the next open of the file report that it needs repair, which
  // RepairPromptAtOpen relies on.
  bytes.at(42) = 1;
  test::WriteFileBytes(File, bytes);
}

void MarkOldFormat(const std::string& File) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(File);
  // Writes the little-endian double 2.5 at offset 18; RepairPromptAtOpen expects such a file to be
  // announced as old format and converted without asking.
  PutLEDouble(bytes, 18, 2.5);
  test::WriteFileBytes(File, bytes);
}

// Does any file below Dir hold Needle's bytes?
std::vector<std::string> FilesHolding(const fs::path& Dir, const std::string& Needle) {
  // Returns paths rather than a yes or no, so an empty result means no regular file below Dir
  // contains Needle anywhere in its raw bytes.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(Dir)) {
    if (!entry.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(entry.path().string());
    const std::string text(bytes.begin(), bytes.end());
    if (text.find(Needle) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// Every test gets a fresh db named QVNDatabase1 under the database name spisak; error texts carry
// that Name, and the registered database name blocks any other component from using it.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(QVN_TEST_TMP_DIR) / "components_database";
    fs::create_directories(dir);
    // TearDown removes the service again so that no later test reaches this fixture's ui after it
    // is destroyed.
    platform::SetUIService(&ui);
    db.SetName("QVNDatabase1");
    db.SetDatabaseName("spisak");
  }
  void TearDown() override {
    platform::SetUIService(nullptr);
    // Design time is a process-wide flag that SetDesigning turns on; resetting it keeps it from
    // leaking into later tests.
    SetQVNDesignTime(false);
  }

  std::string MakeDatabase(const std::string& Name, const std::string& Password = "") {
    const std::string file = (dir / Name).string();
    // Removes any file left by an earlier run, so every test starts from a newly created file.
    fs::remove(file);
    TQVNDatabaseCreateOptions options;
    // The Rijndael-128 choice is passed even when Password is empty.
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
    // The file exists, so the failure comes from the missing database name alone, reported under
    // the component's Name.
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
  // 4096 is what a file created by MakeDatabase reports; it is read back from the file at open.
  EXPECT_EQ(db.PageSize(), 4096);
  db.SetReadOnly(true);
  // ReadOnly set on a connected component does not change the open handle; it takes effect only at
  // the next Open, hence the close and reopen.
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
  // From here on every close on the faulty file system fails with EIO; Close raises
  // QVNErrCloseFile but still leaves the component disconnected.
  faulty.CloseError = EIO;
  test::ExpectCode([&] { db.Close(); }, QVNErrCloseFile);
  EXPECT_FALSE(db.Connected());
  {
    // A second component on the same file meets the same failing close in its destructor at the
    // end of this block, which must drop the error instead of throwing.
    TQVNDatabase other;
    other.SetDatabaseName("other");
    other.SetDatabaseFileName(file);
    other.Open();
    ASSERT_TRUE(other.Connected());
  }  // the same failure, with no caller to take it
  // After both failed closes the faulty file system holds no files.
  EXPECT_TRUE(faulty.Files.empty());
}

TEST_F(DatabaseTest, AFileWithoutAValidPrologueIsRefused) {
  const std::string file = (dir / "garbage.qvn").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Two 4096-byte pages of filler with no valid prologue: Open must raise an engine exception
    // and must not connect.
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
    // No FPasswordAnswer is set yet, so the prompt counts as cancelled: Open raises
    // QVNErrIncorrectPassword after asking once and leaves the stored password unchanged.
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
  // Once the answered password opens the file, it replaces the stored one.
  EXPECT_EQ(db.Password(), "right");
}

TEST_F(DatabaseTest, SilentModeAsksNobody) {
  db.SetDatabaseFileName(MakeDatabase("silent.qvn", "right"));
  db.SetSilentMode(true);
  // Silent mode with no password given: Open raises without a single password request reaching the
  // UI.
  EXPECT_THROW(db.Open(), EQVNException);
  EXPECT_TRUE(ui.FPasswordNames.empty());
}

TEST_F(DatabaseTest, NamesAreUniqueAndFixedWhileConnected) {
  TQVNDatabase second;
  second.SetName("QVNDatabase2");
  // The name check ignores case, so SPISAK clashes with the fixture's spisak, and the lookup finds
  // db as Spisak.
  EXPECT_THROW(second.SetDatabaseName("SPISAK"), platform::EDatabaseError);
  EXPECT_EQ(QVNFindDatabase("Spisak"), &db);
  db.SetDatabaseFileName(MakeDatabase("fixed.qvn"));
  db.Open();
  // Once connected, renaming raises instead of closing; at design time a rename closes instead.
  EXPECT_THROW(db.SetDatabaseName("other"), platform::EDatabaseError);
}

TEST_F(DatabaseTest, TableStoresItsPropertiesAndAMissingTableDoesNotOpen) {
  db.SetDatabaseFileName(MakeDatabase("table.qvn"));
  TQVNTable table;
  table.SetName("QVNTable1");
  table.SetDatabaseName("spisak");
  try {
    // The first Open fails on the empty TableName before the database is touched.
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

TEST_F(DatabaseTest, RepairPromptAtOpen) {
  enum TWho { kBox, kHandler, kNobody };
  struct Case {
    const char* What;
    std::function<void(const std::string&)> Damage;
    TWho Who;
    // Who decides the repair: the UI message box, the OnNeedRepair handler, or nobody.
    bool Answer;  // the box's or the handler's
    bool Silent;
    std::string Shown;  // the box's text; empty when none
    bool Repaired;      // else it opens as it is, still needing repair
  };
  const std::string notClosed = "Database file was not correctly closed last time. Do you want to repair it?";
  const std::string oldFormat =
      "Database file you are opening is of old format. It will be converted to the current Quorvane Database "
      "format now. It is recommended to make a backup of the database before continuing.";
  // Each row is traced on its own; for example, in the row declined by the handler, the handler
  // sets DoRepair to false, no box is shown, and the file opens still needing repair, yet all five
  // rows stay readable.
  const Case cases[] = {
      {"declined in the box", MarkHalfWritten, kBox, false, false, notClosed, false},
      {"accepted in the box", MarkHalfWritten, kBox, true, false, notClosed, true},
      {"declined by the handler", MarkHalfWritten, kHandler, false, false, "", false},
      {"accepted by the handler", MarkHalfWritten, kHandler, true, false, "", true},
      {"silent mode", MarkHalfWritten, kNobody, true, true, "", false},
      {"old format is announced, not asked", MarkOldFormat, kHandler, false, false, oldFormat, true},
      {"intact file", [](const std::string&) {}, kNobody, true, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = MakeDatabase("repair.qvn");
    {
      // The file is filled by a separate component that is destroyed before the damage, so the
      // damage is written into a closed file.
      TQVNDatabase filler;
      filler.SetDatabaseName("filler");
      filler.SetDatabaseFileName(file);
      filler.Open();
      CreateNumbers(filler, "Numbers");
      for (int32_t i = 0; i < 5; ++i) InsertNumber(filler, "Numbers", i);
    }
    c.Damage(file);
    ui.FMessages.clear();
    // The box answer is set for every case but is shown only when no handler is assigned and
    // silent mode is off.
    ui.FMessageResult = c.Answer ? platform::mrYes : platform::mrNo;
    TQVNDatabase repaired;
    repaired.SetDatabaseName("repaired");
    repaired.SetDatabaseFileName(file);
    repaired.SetSilentMode(c.Silent);
    int handlerCalls = 0;
    if (c.Who == kHandler) {
      repaired.OnNeedRepair = [&](TQVNDatabase& Sender, bool& DoRepair) {
        EXPECT_EQ(&Sender, &repaired);
        // The handler receives DoRepair already false, so a handler that leaves it alone declines
        // the repair.
        EXPECT_FALSE(DoRepair);
        ++handlerCalls;
        DoRepair = c.Answer;
      };
    }
    repaired.Open();
    ASSERT_TRUE(repaired.Connected());
    // RepairNeeded stays true exactly when the repair was declined or, in silent mode, never
    // offered.
    EXPECT_EQ(repaired.Handle()->RepairNeeded(), !c.Repaired);
    EXPECT_EQ(CountNumbers(repaired, "Numbers"), 5);
    // No working copy with the .tmp suffix may be left behind, whether or not a repair ran.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    EXPECT_EQ(ui.FMessages, c.Shown.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Shown});
    // The old format is converted without consulting the handler, so only the half-written cases
    // count a handler call.
    const bool handlerAsked = c.Who == kHandler && c.Shown != oldFormat;
    EXPECT_EQ(handlerCalls, handlerAsked ? 1 : 0);
  }
}

// A repair that cannot run ends the open with the reason; the file is left as it was.
TEST_F(DatabaseTest, ARepairThatFailsLeavesTheFileAndTheComponentClosed) {
  const std::string file = MakeDatabase("repair_fails.qvn");
  MarkHalfWritten(file);
  const std::vector<uint8_t> before = test::ReadFileBytes(file);
  db.SetDatabaseFileName(file);
  db.OnNeedRepair = [](TQVNDatabase&, bool& DoRepair) { DoRepair = true; };
  {
    test::TFaultyFileSystem faulty;
    platform::TScopedFileSystem scope(faulty);
    // Creating any file fails with EACCES, so the repair cannot make its working copy; the error
    // text must begin with the conversion message, which rfind at position 0 checks.
    faulty.CreateError = EACCES;
    try {
      db.Open();
      ADD_FAILURE() << "the repair did not fail";
    } catch (const EQVNException& error) {
      EXPECT_EQ(error.NativeError, QVNErrCannotConvertDatabase);
      EXPECT_EQ(error.Text().rfind("Cannot convert database to the new format. ", 0), 0u) << error.Text();
    }
  }
  EXPECT_FALSE(db.Connected());
  // The file is byte for byte the same as before the failed open.
  EXPECT_EQ(test::ReadFileBytes(file), before);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST_F(DatabaseTest, ARepairHandlerThatRaisesLeavesTheDatabaseClosed) {
  const std::string file = MakeDatabase("handler_raises.qvn");
  MarkHalfWritten(file);
  db.SetDatabaseFileName(file);
  // An exception from the handler propagates unchanged out of Open.
  db.OnNeedRepair = [](TQVNDatabase&, bool&) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(db.Open(), std::runtime_error);
  EXPECT_FALSE(db.Connected());
  // Nothing of the failed open is left: the file opens again.
  db.OnNeedRepair = nullptr;
  // With no handler the box is asked and answers No, so the reopen connects without repairing.
  ui.FMessageResult = platform::mrNo;
  db.Open();
  EXPECT_TRUE(db.Connected());
}

TEST_F(DatabaseTest, DesignTimeOffersNoRepairAndShowsOpenErrors) {
  const std::string file = MakeDatabase("designed.qvn");
  MarkHalfWritten(file);
  // SetDesigning also sets the process-wide design-time flag that TearDown resets.
  db.SetDesigning(true);
  EXPECT_TRUE(QVNDesignTime());
  db.SetDatabaseFileName(file);
  // At design time the half-written file opens with neither box nor handler asked.
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(ui.FMessages.empty());
  // A name change closes instead of failing.
  db.SetDatabaseName("renamed");
  EXPECT_FALSE(db.Connected());
  db.SetDatabaseFileName((dir / "missing.qvn").string());
  fs::remove(dir / "missing.qvn");
  // At design time a failed open shows its error as a UI message instead of raising, and the
  // component stays closed.
  db.Open();
  EXPECT_FALSE(db.Connected());
  ASSERT_EQ(ui.FMessages.size(), 1u);
  EXPECT_EQ(ui.FMessages[0], "Database file '" + (dir / "missing.qvn").string() + "' does not exist");
}

TEST_F(DatabaseTest, ConnectedIsAppliedAfterLoading) {
  db.SetDatabaseFileName(MakeDatabase("loaded.qvn"));
  db.BeginLoading();
  // Between BeginLoading and Loaded, SetConnected only records the request; Loaded then opens.
  db.SetConnected(true);
  EXPECT_FALSE(db.Connected());
  db.Loaded();
  EXPECT_TRUE(db.Connected());

  // Stored closed: loading only joins the named session.
  TQVNSession other;
  other.SetName("Session1");
  other.SetSessionName("LoadSession");
  TQVNDatabase stored;
  stored.SetDatabaseName("stored");
  stored.BeginLoading();
  stored.SetSessionName("LoadSession");
  stored.Loaded();
  // The session name LoadSession is resolved at Loaded and binds the component to other's session,
  // but it stays closed because Connected was never set.
  EXPECT_EQ(stored.Session(), &other);
  EXPECT_FALSE(stored.Connected());
}

TEST_F(DatabaseTest, UnknownSessionNameIsRefusedAtOpen) {
  db.SetDatabaseFileName(MakeDatabase("session.qvn"));
  db.SetSessionName("NoSuchSession");
  // The session name is checked only when opening, not when it is set.
  test::ExpectCode([&] { db.Open(); }, QVNErrInvalidSessionName, "Invalid session name 'NoSuchSession'");
  EXPECT_FALSE(db.Connected());
}

// The session lock is held from the file check to the end of the open,
// prompts included, and given back on every path.
TEST_F(DatabaseTest, OpenHoldsTheSessionLockAndReleasesIt) {
  // Tries the shared session lock from a separate thread, so the answer shows whether another
  // thread could take it now; a lock that was taken is released at once.
  auto lockFree = [] {
    bool free = false;
    std::thread other([&free] {
      platform::TCriticalSection& lock = QVNSessions().SessionLock();
      free = lock.TryEnter();
      if (free) lock.Leave();
    });
    other.join();
    return free;
  };
  db.SetDatabaseFileName(MakeDatabase("locked.qvn", "right"));
  int asked = 0;
  db.OnPassword = [&](TQVNDatabase&, bool& Continue) {
    EXPECT_FALSE(lockFree());
    // Continue is true on the first call, so Open retries with the still wrong password, and false
    // on the second, which ends it; asked therefore reaches 2 while the lock is held throughout.
    Continue = ++asked == 1;
    db.SetPassword("still wrong");
  };
  test::ExpectCode([&] { db.Open(); }, QVNErrIncorrectPassword);
  EXPECT_EQ(asked, 2);
  // After the failing open the lock is free again.
  EXPECT_TRUE(lockFree());
}

TEST_F(DatabaseTest, OpenReadsBackWhatTheFileUses) {
  TQVNDatabase creator;
  creator.SetDatabaseName("creator");
  creator.SetDatabaseFileName((dir / "settings.qvn").string());
  fs::remove(dir / "settings.qvn");
  creator.SetPassword("pw");
  creator.SetCryptoAlgorithm(craBlowfish);
  creator.SetPageSize(8192);
  creator.SetPageCountInExtent(4);
  creator.SetMaxConnections(7);
  // The settings given before CreateDatabase are written into the new file, and CreateDatabase
  // leaves the component closed.
  creator.CreateDatabase();
  EXPECT_FALSE(creator.Connected());

  db.SetDatabaseFileName(creator.DatabaseFileName());
  db.SetPassword("pw");
  // Before opening, db shows its own defaults of Rijndael-128 and 500 connections; Open replaces
  // them with what the file stores.
  ASSERT_EQ(db.CryptoAlgorithm(), craRijndael_128);
  ASSERT_EQ(db.MaxConnections(), 500);
  db.Open();
  EXPECT_EQ(db.CryptoAlgorithm(), craBlowfish);
  EXPECT_EQ(db.PageSize(), 8192);
  EXPECT_EQ(db.PageCountInExtent(), 4);
  EXPECT_EQ(db.MaxConnections(), 7);
  // At least this component's own connection is counted.
  EXPECT_GE(db.GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(db.CurrentVersion(), "3.00 ");
}

TEST_F(DatabaseTest, Transactions) {
  const std::string file = MakeDatabase("transactions.qvn");
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  try {
    // Commit on a closed database raises before any file work; the faulty file system is in scope
    // here only to count flushes later.
    db.Commit();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNDatabase1: Cannot perform this operation on a closed database");
  }
  db.SetDatabaseFileName(file);
  db.Open();
  CreateNumbers(db, "T");
  EXPECT_FALSE(db.InTransaction());
  test::ExpectCode([&] { db.Rollback(); }, QVNErrNotInTransaction,
                   "Database is not within a transaction. Cannot perform operation");

  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  try {
    // A second StartTransaction raises instead of nesting.
    db.StartTransaction();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNDatabase1: Database is already within a transaction");
  }
  InsertNumber(db, "T", 1);
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(CountNumbers(db, "T"), 0);

  // Committed rows stay; a commit asked to flush adds the one barrier that
  // makes the commit itself durable.
  int flushes[2] = {0, 0};
  // The first pass commits without a flush and the second with one; each pass counts only the
  // flushes that Commit itself makes.
  for (const bool flush : {false, true}) {
    db.StartTransaction();
    InsertNumber(db, "T", flush ? 3 : 2);
    const int before = faulty.Flushes;
    db.Commit(flush);
    flushes[flush ? 1 : 0] = faulty.Flushes - before;
    EXPECT_FALSE(db.InTransaction());
  }
  // For example, if a plain commit flushes 0 times, a flushing commit must flush exactly once.
  EXPECT_EQ(flushes[1], flushes[0] + 1);
  EXPECT_EQ(CountNumbers(db, "T"), 2);
  db.Close();
  db.Open();
  EXPECT_EQ(CountNumbers(db, "T"), 2);
  db.Close();  // before the file system it used goes
}

TEST_F(DatabaseTest, TableNamesAndTableExists) {
  db.SetDatabaseFileName(MakeDatabase("tables.qvn"));
  db.Open();
  CreateNumbers(db, "Ucenici");
  db.Close();
  TQVNStringList names;
  // On a closed component GetTablesList connects, lists and closes again.
  db.GetTablesList(names);
  EXPECT_EQ(names, TQVNStringList{"Ucenici"});
  EXPECT_FALSE(db.Connected());  // connected for the call only
  // TableExists ignores case and, unlike GetTablesList, leaves the component connected.
  EXPECT_TRUE(db.TableExists("UCENICI"));
  EXPECT_TRUE(db.Connected());
  EXPECT_FALSE(db.TableExists("Uplate"));
  // Closed with no file: the list stays as it was and nothing is raised.
  db.SetDatabaseFileName((dir / "none.qvn").string());
  names = {"kept"};
  db.GetTablesList(names);
  EXPECT_EQ(names, TQVNStringList{"kept"});
}

// The password is kept in memory only: the files written while an encrypted
// database was opened (after a refused password), changed and closed never
// hold its text, and neither do the messages shown.
TEST_F(DatabaseTest, PasswordReachesNoFileAndNoMessage) {
  // A distinctive password, so the byte search cannot match by chance.
  const std::string password = "Pw-7f3c9e1b-unique";
  const fs::path folder = dir / "password_scan";
  fs::remove_all(folder);
  fs::create_directories(folder);
  db.SetDatabaseFileName((folder / "secret.qvn").string());
  db.SetPassword(password);
  db.CreateDatabase();
  // The wrong password forces the UI prompt, whose answer opens the file.
  db.SetPassword("wrong");
  ui.FPasswordAnswer = password;
  db.Open();
  ASSERT_TRUE(db.Connected());
  CreateNumbers(db, "T");
  // Fifty rows make the engine write pages while the password is held in memory.
  for (int32_t i = 0; i < 50; ++i) InsertNumber(db, "T", i);
  db.Close();
  ASSERT_FALSE(FilesHolding(folder, "QU0RVANEDATABASE").empty());  // the scan reads the file
  EXPECT_TRUE(FilesHolding(folder, password).empty());
  // Every recorded UI message is checked as well, including any from the refused first attempt.
  for (const std::string& text : ui.FMessages) EXPECT_EQ(text.find(password), std::string::npos);
}

TEST_F(DatabaseTest, CreateDatabaseRefusesAnOpenFile) {
  const std::string file = MakeDatabase("create.qvn");
  db.SetDatabaseFileName(file);
  db.Open();
  try {
    // This component already has the file open, so CreateDatabase raises a component error before
    // reaching the engine.
    db.CreateDatabase();
    FAIL();
  } catch (const platform::EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "QVNDatabase1: Cannot perform this operation on an open database");
  }
  TQVNDatabase second;
  second.SetDatabaseName("second");
  second.SetDatabaseFileName(file);
  // A second component on the same file gets the engine's QVNErrDatabaseAlreadyOpen.
  test::ExpectCode([&] { second.CreateDatabase(); }, QVNErrDatabaseAlreadyOpen,
                   "Cannot create database. Database is already open");
  // Neither failed create disturbed the open connection.
  EXPECT_TRUE(db.Connected());
}

// Only a multi-user connection carries its session component's name to the
// engine: single-user components of different sessions share the file's
// database data, multi-user ones meet only through the file.
TEST_F(DatabaseTest, MultiUserConnectionsOfOtherSessionsKeepApart) {
  const std::string file = MakeDatabase("sessions.qvn");
  TQVNSession session;
  session.SetName("Session1");
  session.SetSessionName("Second");
  // Both modes use fresh components; their destructors at the end of a pass close them before the
  // next pass.
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser);
    TQVNDatabase first;
    first.SetDatabaseName("first");
    // Built with the session, the component takes its session name Second, while first stays in
    // the default session.
    TQVNDatabase second(&session);
    second.SetDatabaseName("second");
    EXPECT_EQ(second.SessionName(), "Second");
    for (TQVNDatabase* database : {&first, &second}) {
      database->SetDatabaseFileName(file);
      database->SetMultiUser(multiUser);
      database->Open();
    }
    // In single-user mode both handles report an empty session name and share one DatabaseData; in
    // multi-user mode each carries its own name, Default or Second, and they have separate data.
    EXPECT_EQ(first.Handle()->SessionName(), multiUser ? "Default" : "");
    EXPECT_EQ(second.Handle()->SessionName(), multiUser ? "Second" : "");
    EXPECT_EQ(first.Handle()->DatabaseData() == second.Handle()->DatabaseData(), !multiUser);
  }
}

TEST_F(DatabaseTest, DroppingKeepConnectionClosesAnUnusedDatabase) {
  db.SetDatabaseFileName(MakeDatabase("keep.qvn"));
  db.Open();
  db.SetKeepConnection(true);
  EXPECT_TRUE(db.Connected());
  db.SetKeepConnection(false);
  // Clearing KeepConnection closes at once because nothing else uses the database.
  EXPECT_FALSE(db.Connected());
}

// The other process: a multi-user database component on the same file that
// counts the rows of T whenever asked.
QVN_CHILD_TEST(DatabaseChild, CountsRows) {
  // The protocol is one line "ready N", then one "count N" answer per request, until the parent
  // sends "stop".
  TQVNDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(test::ChildParameter("path"));
  other.SetMultiUser(true);
  other.Open();
  // N is the file's connection count as seen here, so 2 while the parent is connected.
  test::ReportToParent("ready " + std::to_string(other.GetDBFileConnectionsCount()));
  for (;;) {
    std::optional<std::string> command = test::WaitForParent();
    // With no command the parent is gone, and the child fails instead of waiting forever.
    ASSERT_TRUE(command.has_value());
    if (*command == "stop") break;
    test::ReportToParent("count " + std::to_string(CountNumbers(other, "T")));
  }
  other.Close();
}

// Two processes on one file: what one commits the other reads, what it rolls
// back the other never sees, and each counts the other's connection.
TEST_F(DatabaseTest, MultiUserTransactionsBetweenProcesses) {
  const std::string file = MakeDatabase("multi_user.qvn");
  db.SetDatabaseFileName(file);
  db.SetMultiUser(true);
  db.Open();
  ASSERT_TRUE(db.Handle()->MultiUser());
  CreateNumbers(db, "T");
  // The child writes its log to child.log so that failures can print it.
  test::TChildProcess child("DatabaseChild.CountsRows", {{"path", file}}, (dir / "child.log").string());
  std::optional<std::string> ready = child.NextLine();
  // The first line both waits for the child's open and checks that it counted both connections.
  ASSERT_EQ(ready.value_or(""), "ready 2") << child.Log();
  EXPECT_EQ(db.GetDBFileConnectionsCount(), 2);
  auto childCount = [&] {
    child.Send("count");
    return child.NextLine().value_or("nothing");
  };

  db.StartTransaction();
  InsertNumber(db, "T", 1);
  // The other process sees 0 rows while the insert is uncommitted.
  EXPECT_EQ(childCount(), "count 0");
  db.Rollback();
  EXPECT_EQ(childCount(), "count 0");

  db.StartTransaction();
  InsertNumber(db, "T", 2);
  InsertNumber(db, "T", 3);
  EXPECT_EQ(childCount(), "count 0");
  db.Commit(false);
  // Both committed rows become visible to the other process.
  EXPECT_EQ(childCount(), "count 2");

  child.Send("stop");
  EXPECT_TRUE(child.Wait());
  EXPECT_TRUE(child.Passed()) << child.Log();
}

}  // namespace
}  // namespace qvn
