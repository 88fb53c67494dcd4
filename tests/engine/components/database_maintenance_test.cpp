// Whole-file maintenance of the database component: compacting, repairing,
// re-keying and new page settings keep every row and index; a replacement
// that cannot be written, flushed or put in place leaves the original as it
// was; and an executable database opens behind its stub.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/database_format.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/ui_service.h"
#include "platform/os/os_file.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using test::ExpectCode;

// Every table's rows (as text, in stored order) and its index definitions.
struct TSnapshot {
  // Keyed by table name. Each row is every field's text followed by "|", with "<null>" for NULL,
  // in the table's stored order, so a reordering also counts as a difference.
  std::map<std::string, std::vector<std::string>> Rows;
  std::map<std::string, std::vector<std::string>> Indexes;
  // The defaulted comparison checks both maps entry by entry, so a lost table, row or index
  // definition makes two snapshots unequal.
  bool operator==(const TSnapshot&) const = default;
};

// Silent mode and the headless UI service keep every maintenance call from opening real dialogs.
// The service is uninstalled in `TearDown` so no later test sees a pointer to this fixture's
// member.
class DatabaseMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUIService(&ui);
    dir = fs::path(QVN_TEST_TMP_DIR) / "components_database_maintenance";
    fs::create_directories(dir);
    db.SetDatabaseName("kept");
    db.SetSilentMode(true);
  }
  void TearDown() override { platform::SetUIService(nullptr); }

  // The file and its ".tmp" sibling are removed first, so leftovers from an earlier run cannot
  // create a name clash or satisfy the tests' checks that ".tmp" is absent.
  std::string NewFile(const std::string& Name, const std::string& Password = "",
                      TQVNCryptoAlgorithm Cipher = craRijndael_128) {
    const std::string file = (dir / Name).string();
    fs::remove(file);
    fs::remove(file + ".tmp");
    TQVNDatabaseCreateOptions options;
    options.Password = TQVNPassword{Password, Cipher};
    QVNCreateDatabaseFile(file, options);
    return file;
  }

  // The query reaches the component only through the shared database name "kept", so every
  // statement runs against whatever file `db` currently names.
  void Exec(const std::string& Text) {
    TQVNQuery query;
    query.SetDatabaseName(db.DatabaseName());
    query.SQL().Add(Text);
    query.ExecSQL();
  }

  // Two tables with indexes, NULLs, text, a BLOB and enough rows for
  // several record pages.
  void Fill() {
    // Row layout: every 7th name is NULL (i = 0, 7, 14, …). Every 5th note is NULL, and the other
    // notes are i % 50 letters long. The photo is (4 + i % 3) × 4 characters, e.g. i = 2 gives 24
    // 'Q's.
    Exec("create table Pupils (ID integer, Name varchar(40), Paid double, Photo blob, Note memo)");
    Exec("create index byName on Pupils (Name)");
    Exec("create unique index byID on Pupils (ID)");
    for (int i = 0; i < 150; ++i) {
      const std::string name = i % 7 == 0 ? "NULL" : "'Pupil " + std::to_string(i) + "'";
      const std::string note =
          i % 5 == 0 ? "NULL" : "'" + std::string(static_cast<size_t>(i % 50), 'n') + "'";
      // `std::to_string` of a double prints six decimals, e.g. i = 3 gives "4.500000".
      Exec("insert into Pupils values (" + std::to_string(i) + ", " + name + ", " + std::to_string(i * 1.5) +
           ", MIMETOBIN('" + std::string(static_cast<size_t>(4 + i % 3) * 4, 'Q') + "'), " + note + ")");
    }
    Exec("create table Payments (PupilID integer, Amount double)");
    Exec("create index byPupil on Payments (PupilID desc)");
    for (int i = 0; i < 40; ++i)
      Exec("insert into Payments values (" + std::to_string(i % 9) + ", " + std::to_string(i) + ")");
    // This removes IDs 100 to 129, i.e. 30 rows, leaving 120 Pupils with a gap in the middle of
    // the record pages.
    Exec("delete from Pupils where ID >= 100 and ID < 130");
  }

  // Reads each table's index definitions as "Name(Fields;DescFields;Options)" and every row as
  // text. It then closes the database, because the maintenance calls refuse an open one (see
  // `RefusedOnAnOpenDatabase`).
  TSnapshot Snapshot() {
    TSnapshot shot;
    TQVNStringList tables;
    db.GetTablesList(tables);
    for (const std::string& name : tables) {
      TQVNTable table;
      table.SetDatabaseName(db.DatabaseName());
      table.SetTableName(name);
      TQVNAdvFieldDefs fields;
      TQVNAdvIndexDefs indexes;
      table.ReadStructure(fields, indexes);
      for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TQVNAdvIndexDef& def = indexes.Items(i);
        shot.Indexes[name].push_back(def.Name() + "(" + def.Fields() + ";" + def.DescFields() + ";" +
                                     std::to_string(def.Options()) + ")");
      }
      table.Open();
      for (table.First(); !table.Eof(); table.Next()) {
        std::string row;
        for (int32_t f = 0; f < table.FieldCount(); ++f) {
          const platform::TField* field = table.Fields()[f];
          row += field->IsNull() ? "<null>" : field->AsString();
          row += "|";
        }
        shot.Rows[name].push_back(row);
      }
      table.Close();
    }
    db.Close();
    return shot;
  }

  // A database with rows, closed, and its snapshot.
  TSnapshot Filled(const std::string& Name, const std::string& Password = "",
                   TQVNCryptoAlgorithm Cipher = craRijndael_128) {
    // Password and cipher are set to match the ones the file was created with, so `Open` succeeds.
    // The checks confirm 150 − 30 = 120 rows and the two Pupils indexes.
    db.SetDatabaseFileName(NewFile(Name, Password, Cipher));
    db.SetPassword(Password);
    db.SetCryptoAlgorithm(Cipher);
    db.Open();
    Fill();
    db.Close();
    TSnapshot shot = Snapshot();
    EXPECT_EQ(shot.Rows["Pupils"].size(), 120u);
    EXPECT_EQ(shot.Indexes["Pupils"].size(), 2u);
    return shot;
  }

  fs::path dir;
  platform::THeadlessUIService ui;
  TQVNDatabase db;
};

TEST_F(DatabaseMaintenanceTest, CompactAndRepairKeepEveryRowAndIndex) {
  const TSnapshot before = Filled("compact.qvn");
  const auto sizeBefore = fs::file_size(db.DatabaseFileName());
  // An in-place compaction must remove its ".tmp" working file and must not grow the file.
  EXPECT_TRUE(db.CompactDatabase());
  EXPECT_FALSE(fs::exists(db.DatabaseFileName() + ".tmp"));
  EXPECT_LE(fs::file_size(db.DatabaseFileName()), sizeBefore);
  EXPECT_EQ(Snapshot(), before);

  // An empty string from `RepairDatabase` is a repair with nothing to report.
  EXPECT_EQ(db.RepairDatabase(), "");
  EXPECT_EQ(Snapshot(), before);

  // Into another file: the original stays as it is.
  const std::string other = (dir / "compact_copy.qvn").string();
  fs::remove(other);
  EXPECT_TRUE(db.CompactDatabase(other));
  db.SetDatabaseFileName(other);
  EXPECT_EQ(Snapshot(), before);
  // The log starts non-empty to show that the call replaces its contents rather than appending.
  std::string log = "old text";
  const std::string repaired = (dir / "repair_copy.qvn").string();
  fs::remove(repaired);
  EXPECT_TRUE(db.RepairDatabase(repaired, log));
  EXPECT_EQ(log, "");
  db.SetDatabaseFileName(repaired);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseMaintenanceTest, RekeyToEachCipherAndBackToNoPassword) {
  const TSnapshot before = Filled("rekey.qvn");
  const TQVNCryptoAlgorithm ciphers[] = {craRijndael_128, craRijndael_256, craDES_Single,  craDES_Triple,
                                         craBlowfish,     craTwofish_128,  craTwofish_256, craSquare};
  // Each pass re-keys the current file to the next cipher, with the password "secret" followed by
  // the cipher's number. Each cipher therefore starts from data encrypted by the one before it.
  for (TQVNCryptoAlgorithm cipher : ciphers) {
    SCOPED_TRACE(static_cast<int>(cipher));
    EXPECT_EQ(db.ChangePassword("secret" + std::to_string(cipher), cipher), "");
    EXPECT_EQ(db.Password(), "secret" + std::to_string(cipher));
    EXPECT_EQ(db.CryptoAlgorithm(), cipher);
    // The file holds no plain text any more, and the old password is refused.
    const std::vector<uint8_t> bytes = test::ReadFileBytes(db.DatabaseFileName());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("Pupil 1"), std::string::npos);
    // This second component has no password set, so opening the re-keyed file must throw.
    TQVNDatabase wrong;
    wrong.SetDatabaseName("wrong");
    wrong.SetDatabaseFileName(db.DatabaseFileName());
    wrong.SetSilentMode(true);
    EXPECT_THROW(wrong.Open(), EQVNException);
    EXPECT_EQ(Snapshot(), before);
  }
  // Re-keying to an empty password removes the encryption, so the row text can be read straight
  // from the file again.
  EXPECT_EQ(db.ChangePassword(""), "");
  const std::vector<uint8_t> bytes = test::ReadFileBytes(db.DatabaseFileName());
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Pupil 1"), std::string::npos);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseMaintenanceTest, NewPageSettingsKeepEveryRow) {
  const TSnapshot before = Filled("settings.qvn", "pw", craBlowfish);
  std::string log;
  // The new page size, extent length and connection limit are read back from the reopened file,
  // and the rows must survive the change from Blowfish to Rijndael.
  ASSERT_TRUE(db.ChangeDatabaseSettings(log, false, "", craRijndael_128, 8192, 16, 20));
  EXPECT_EQ(log, "");
  db.Open();
  EXPECT_EQ(db.PageSize(), 8192);
  EXPECT_EQ(db.PageCountInExtent(), 16);
  EXPECT_EQ(db.MaxConnections(), 20);
  db.Close();
  EXPECT_EQ(Snapshot(), before);

  // A connection limit of 0 is refused with its own code, and the refused call must leave the data
  // untouched.
  ExpectCode([&] { db.ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 0); },
             QVNErrMaxConnectionsNotPositive);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseMaintenanceTest, RefusedOnAnOpenDatabase) {
  db.SetDatabaseFileName(NewFile("open.qvn"));
  db.Open();
  // Each maintenance call throws `EDatabaseError` on an open database and leaves the connection
  // open.
  try {
    db.CompactDatabase();
    FAIL() << "compacted an open database";
  } catch (const platform::EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot perform this operation on an open database"),
              std::string::npos);
  }
  EXPECT_THROW(db.RepairDatabase(), platform::EDatabaseError);
  EXPECT_THROW(db.TruncateDatabase(), platform::EDatabaseError);
  EXPECT_TRUE(db.Connected());
}

// Each way the replacement can fail: an error, no new file left, and the
// original opens with every row.
TEST_F(DatabaseMaintenanceTest, AReplacementThatCannotBeWrittenLeavesTheOriginal) {
  struct Case {
    const char* What;
    std::function<void(test::TFaultyFileSystem&)> Fault;
    // A `Code` of 0 accepts any `EQVNException`; any other value must match its `NativeError`.
    int32_t Code;  // 0: any engine error
  };
  const Case cases[] = {
      {"a folder that cannot be written", [](test::TFaultyFileSystem& F) { F.CreateError = EACCES; }, 0},
      {"a full disk", [](test::TFaultyFileSystem& F) { F.FullDiskFrom = 3 * 4096; }, 0},
      {"a failed flush", [](test::TFaultyFileSystem& F) { F.FlushError = EIO; }, 0},
      {"a refused replace", [](test::TFaultyFileSystem& F) { F.ReplaceError = EACCES; },
       QVNErrReplaceDatabaseFile},
      {"too little free space", [](test::TFaultyFileSystem& F) { F.FreeSpace = 4096; },
       QVNErrNotEnoughFreeSpace},
  };
  const TSnapshot before = Filled("faults.qvn");
  const std::vector<uint8_t> original = test::ReadFileBytes(db.DatabaseFileName());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    {
      test::TFaultyFileSystem faulty;
      // File operations go through `faulty` only while `scope` lives. The inner block ends it
      // before the checks below, so those read the real file.
      platform::TScopedFileSystem scope(faulty);
      c.Fault(faulty);
      // Each of the three rebuilds runs under the same fault. Each must throw, leave the database
      // disconnected and leave no ".tmp" file.
      for (const auto& run :
           std::vector<std::function<void()>>{[&] { db.CompactDatabase(); }, [&] { db.RepairDatabase(); },
                                              [&] { db.ChangePassword("new", craBlowfish); }}) {
        try {
          run();
          ADD_FAILURE() << "the rebuild did not fail";
        } catch (const EQVNException& error) {
          if (c.Code != 0) {
            EXPECT_EQ(error.NativeError, c.Code) << error.what();
          }
        }
        EXPECT_FALSE(db.Connected());
        EXPECT_FALSE(fs::exists(db.DatabaseFileName() + ".tmp"));
      }
    }
    // A failed `ChangePassword` must not adopt the new password, and the file's bytes must be
    // identical to what they were before.
    EXPECT_EQ(db.Password(), "");
    EXPECT_EQ(test::ReadFileBytes(db.DatabaseFileName()), original);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(DatabaseMaintenanceTest, TooLittleFreeSpaceFailsBeforeAnyFileIsCreated) {
  Filled("space.qvn");
  const std::string other = (dir / "space_copy.qvn").string();
  fs::remove(other);
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  faulty.FreeSpace = 100;
  // If a create were attempted it would fail with a different error, so getting
  // `QVNErrNotEnoughFreeSpace` shows that the space check runs before any file is created.
  faulty.CreateError = EROFS;  // a create would fail with another error
  ExpectCode([&] { db.CompactDatabase(other); }, QVNErrNotEnoughFreeSpace);
  EXPECT_FALSE(fs::exists(other));
}

// An existing target file is refused by both `CompactDatabase` and `RepairDatabase`, and its three
// bytes stay as they were.
TEST_F(DatabaseMaintenanceTest, AnExistingTargetIsRefusedAndKept) {
  Filled("target.qvn");
  const std::string other = (dir / "target_taken.qvn").string();
  test::WriteFileBytes(other, {1, 2, 3});
  ExpectCode([&] { db.CompactDatabase(other); }, QVNErrNewDatabaseFileExists);
  std::string log;
  ExpectCode([&] { db.RepairDatabase(other, log); }, QVNErrNewDatabaseFileExists);
  EXPECT_EQ(test::ReadFileBytes(other), (std::vector<uint8_t>{1, 2, 3}));
  // A file left by an earlier in-place rebuild is the rebuild's own.
  test::WriteFileBytes(db.DatabaseFileName() + ".tmp", {1, 2, 3});
  EXPECT_TRUE(db.CompactDatabase());
  EXPECT_FALSE(fs::exists(db.DatabaseFileName() + ".tmp"));
}

TEST_F(DatabaseMaintenanceTest, EventsReplaceTheWaitDialogAndAbortStops) {
  const TSnapshot before = Filled("events.qvn");
  std::vector<std::string> calls;
  int32_t last = -1;
  db.BeforeCompact = [&](TQVNDatabase&) { calls.push_back("before"); };
  db.AfterCompact = [&](TQVNDatabase&) { calls.push_back("after"); };
  // With handlers set, progress goes to them; percentages must never decrease and must end at 100.
  db.OnCompactProgress = [&](TQVNDatabase&, int32_t Percent, bool&) {
    EXPECT_GE(Percent, last);
    last = Percent;
  };
  EXPECT_TRUE(db.CompactDatabase());
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(last, 100);

  // Stopped half-way: 30456 with the log, and nothing replaced.
  const std::vector<uint8_t> original = test::ReadFileBytes(db.DatabaseFileName());
  // Setting `Continue` to false once progress reaches 50 aborts the run. Unlike the wait dialog's
  // Abort below, this makes `CompactDatabase` throw.
  db.OnCompactProgress = [](TQVNDatabase&, int32_t Percent, bool& Continue) { Continue = Percent < 50; };
  try {
    db.CompactDatabase();
    FAIL() << "an aborted compaction succeeded";
  } catch (const EQVNException& error) {
    EXPECT_EQ(error.NativeError, QVNErrOperationFailed);
    EXPECT_NE(error.Text().find("Operation CompactDatabase failed: Terminated by User."), std::string::npos)
        << error.Text();
  }
  EXPECT_FALSE(fs::exists(db.DatabaseFileName() + ".tmp"));
  EXPECT_EQ(test::ReadFileBytes(db.DatabaseFileName()), original);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseMaintenanceTest, WithoutEventsAWaitDialogShowsAndItsAbortStops) {
  const TSnapshot before = Filled("dialog.qvn");
  // With silent mode off and no event handlers, the headless service records the wait dialog's
  // text, progress and message pumping. An open count of 0 shows that the dialog was closed again.
  db.SetSilentMode(false);
  EXPECT_EQ(db.RepairDatabase(), "");
  EXPECT_EQ(ui.FWaitTexts, std::vector<std::string>{"Repairing Database..."});
  EXPECT_EQ(ui.FOpenWaitDialogs, 0);
  ASSERT_FALSE(ui.FProgress.empty());
  EXPECT_EQ(ui.FProgress.back(), 100);
  EXPECT_GT(ui.FProcessMessagesCount, 0);

  // The dialog's Abort: the password stays, the file is left as it was.
  ui.FWaitTexts.clear();
  // An abort from the wait dialog does not throw: `ChangePassword` returns a log containing
  // "Terminated by User." and leaves both the password and the file unchanged.
  ui.FAbortAtProgress = 50;
  const std::vector<uint8_t> original = test::ReadFileBytes(db.DatabaseFileName());
  EXPECT_NE(db.ChangePassword("new").find("Terminated by User."), std::string::npos);
  EXPECT_EQ(ui.FWaitTexts, std::vector<std::string>{"Changing Database Password..."});
  EXPECT_EQ(ui.FOpenWaitDialogs, 0);
  EXPECT_EQ(db.Password(), "");
  EXPECT_EQ(test::ReadFileBytes(db.DatabaseFileName()), original);
  EXPECT_FALSE(fs::exists(db.DatabaseFileName() + ".tmp"));
  EXPECT_EQ(Snapshot(), before);
}

// A folder this user may not write to (root may write anywhere, so there
// the file seam's refused create stands in for it).
TEST_F(DatabaseMaintenanceTest, AReadOnlyFolderLeavesTheOriginal) {
  const fs::path folder = dir / "read_only";
  fs::create_directories(folder);
  // The folder is made writable first so the database can be created in it. It is restored
  // afterwards so later runs can delete the folder and `Snapshot` can reopen the file.
  fs::permissions(folder, fs::perms::owner_all);
  const std::string file = (folder / "locked.qvn").string();
  fs::remove(file);
  fs::copy_file(NewFile("locked_source.qvn"), file);
  db.SetDatabaseFileName(file);
  db.Open();
  Fill();
  db.Close();
  const TSnapshot before = Snapshot();
  const std::vector<uint8_t> original = test::ReadFileBytes(file);
  test::TFaultyFileSystem faulty;
  std::unique_ptr<platform::TScopedFileSystem> scope;
  // Root ignores folder permissions, so the refused create is injected through the file seam
  // instead.
  if (geteuid() == 0) {
    scope = std::make_unique<platform::TScopedFileSystem>(faulty);
    faulty.CreateError = EACCES;
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_THROW(db.CompactDatabase(), EQVNException);
  EXPECT_THROW(db.RepairDatabase(), EQVNException);
  // The seam is released before the file is checked, so the checks read the real file.
  scope.reset();
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(test::ReadFileBytes(file), original);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(DatabaseMaintenanceTest, ExecutableDatabaseOpensBehindItsStub) {
  const TSnapshot before = Filled("plain.qvn");
  const std::string stub = (dir / "stub.bin").string();
  // The stub's bytes follow a pattern rather than being uniform, so a database copied to the wrong
  // offset would not match `expected`.
  std::vector<uint8_t> stubBytes(1048576 + 777);
  for (size_t i = 0; i < stubBytes.size(); ++i) stubBytes[i] = static_cast<uint8_t>(i * 31);
  test::WriteFileBytes(stub, stubBytes);
  const std::string exe = (dir / "program.exe").string();
  test::WriteFileBytes(exe, std::vector<uint8_t>(5000000, 0xEE));  // overwritten, not appended to
  db.MakeExecutableDatabase(stub, exe);
  const std::vector<uint8_t> database = test::ReadFileBytes(db.DatabaseFileName());
  std::vector<uint8_t> expected = stubBytes;
  expected.insert(expected.end(), database.begin(), database.end());
  // The executable must be exactly the stub followed by the database file, with nothing left of
  // its earlier 5,000,000 bytes.
  EXPECT_EQ(test::ReadFileBytes(exe), expected);

  // While the database is open for writing its file cannot be copied as
  // one consistent whole: refused, the executable left as it was. Opened
  // read-only it is copied.
  db.Open();
  // While the database is open for writing the call is refused with `QVNErrExecutableOpen`. While
  // it is open read-only the call succeeds, and the result equals `expected` again.
  ExpectCode([&] { db.MakeExecutableDatabase(stub, exe); }, QVNErrExecutableOpen);
  db.Close();
  db.SetReadOnly(true);
  db.Open();
  db.MakeExecutableDatabase(stub, exe);
  db.Close();
  db.SetReadOnly(false);
  EXPECT_EQ(test::ReadFileBytes(exe), expected);

  // With the component pointed at the executable, an equal snapshot shows that the database is
  // found after the stub.
  db.SetDatabaseFileName(exe);
  EXPECT_EQ(Snapshot(), before);
  // Rows written into the executable database stay readable.
  db.Open();
  Exec("insert into Payments values (77, 7.5)");
  db.Close();
  // The new row must be readable, and the write must not have touched any byte of the stub prefix.
  EXPECT_EQ(Snapshot().Rows["Payments"].size(), before.Rows.at("Payments").size() + 1);
  const std::vector<uint8_t> after = test::ReadFileBytes(exe);
  EXPECT_EQ(
      std::vector<uint8_t>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(stubBytes.size())),
      stubBytes);
}

}  // namespace
}  // namespace qvn
