// Local sessions: which database data a session connects to, transactions
// and what each session sees of another's changes, the password check, and
// that a failed connect leaves nothing behind (no slot, no open file, no
// database data in the registry).

#include "engine/session/local_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/codec/memory_stream.h"
#include "engine/session/database_registry.h"
#include "engine/session/local_blob_stream.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/file/file_errors.h"
#include "tests/support/child_process.h"
#include "tests/support/disk_test_session.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn::test {
namespace {

// Creating the directory on every call lets any test run first; the name prefix keeps each test on
// its own file.
std::string TestPath(const std::string& Name) {
  std::filesystem::create_directories(QVN_TEST_TMP_DIR);
  return std::string(QVN_TEST_TMP_DIR) + "/local_session_" + Name + ".qvn";
}

TQVNDatabaseRegistry& Registry() { return TQVNDatabaseRegistry::Instance(); }

// A session on a disk file with the given connection count and password.
std::unique_ptr<TQVNLocalSession> DiskSession(const std::string& Path, const std::string& Password = "",
                                              int32_t MaxSessions = 500, bool MultiUser = false) {
  // Every session built here uses the session name "db", so sessions on one path share one
  // database data unless the test renames them.
  auto session = std::make_unique<TQVNLocalSession>("db", Path);
  session->SetPassword(TQVNPassword{Password, craRijndael_128});
  session->SetMaxSessionCount(MaxSessions);
  session->SetMultiUser(MultiUser);
  return session;
}

// Creates the file anew through a session.
void CreateFile(const std::string& Path, const std::string& Password = "", int32_t MaxSessions = 500) {
  // The old file is removed so that each test starts from a freshly created database. The creating
  // session is destroyed unconnected at the end of the statement, which leaves the registry with
  // no disk database data.
  std::error_code ignored;
  std::filesystem::remove(Path, ignored);
  DiskSession(Path, Password, MaxSessions)->CreateDatabase();
}

TQVNDiskDatabaseData& DiskData(const TQVNLocalSession& Session) {
  // The reference dynamic_cast throws std::bad_cast if the session is connected to the memory or
  // temporary database instead of a file.
  return dynamic_cast<TQVNDiskDatabaseData&>(*Session.DatabaseData());
}

// ---- which database data ----------------------------------------------------------

TEST(LocalSessionConnect, MemoryAndTempAreTheRegistrysOwnDatabases) {
  // Holding the expected database by reference lets the loop compare addresses, that is, identity
  // rather than equal contents.
  struct TCase {
    const char* Name;
    TQVNDatabaseData& Expected;
  };
  for (const TCase& c :
       {TCase{"MEMORY", Registry().MemoryDatabase()}, TCase{"TEMP", Registry().TemporaryDatabase()}}) {
    SCOPED_TRACE(c.Name);
    TQVNLocalSession a(c.Name, "");
    TQVNLocalSession b(c.Name, "");
    a.SetConnected(true);
    b.SetConnected(true);
    EXPECT_EQ(a.DatabaseData(), &c.Expected);
    EXPECT_EQ(b.DatabaseData(), &c.Expected);
    // The registry's own databases are not counted among disk databases, however many sessions use
    // them.
    EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
    a.SetConnected(false);
    b.SetConnected(false);
    EXPECT_FALSE(a.Connected());
    // A disconnected session reports -1 as its session id.
    EXPECT_EQ(a.SessionID(), -1);
    // The registry keeps them for the life of the process.
    EXPECT_EQ(c.Expected.DatabaseName(), c.Name);
  }
}

TEST(LocalSessionConnect, DiskDatabaseDataLivesFromFirstConnectToLastDisconnect) {
  const std::string path = TestPath("lifetime");
  CreateFile(path);
  auto a = DiskSession(path);
  auto b = DiskSession(path);
  // Building a session opens nothing; the registry gains the file's database data only on the
  // first connect.
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
  a->SetConnected(true);
  b->SetConnected(true);
  EXPECT_EQ(Registry().DiskDatabaseCount(), 1u);
  EXPECT_EQ(a->DatabaseData(), b->DatabaseData());
  // Sessions that share one database data still get distinct session ids.
  EXPECT_NE(a->SessionID(), b->SessionID());
  EXPECT_TRUE(DiskData(*a).IsOpen());
  a->SetConnected(false);
  // The database data stays registered while b is connected and goes away only with the last
  // disconnect.
  EXPECT_EQ(Registry().DiskDatabaseCount(), 1u);
  b->SetConnected(false);
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
}

TEST(LocalSessionConnect, SessionNamesDecideWhichSessionsShareDatabaseData) {
  const std::string path = TestPath("names");
  CreateFile(path);
  auto a = DiskSession(path);
  auto sameName = DiskSession(path);
  auto otherName = DiskSession(path);
  a->SetSessionName("Workers");
  sameName->SetSessionName("WORKERS");  // names compare ignoring case
  otherName->SetSessionName("Reports");
  for (auto* s : {a.get(), sameName.get(), otherName.get()}) s->SetConnected(true);
  EXPECT_EQ(a->DatabaseData(), sameName->DatabaseData());
  EXPECT_NE(a->DatabaseData(), otherName->DatabaseData());
  // Two session names on one file give two separate database data entries, each counted by the
  // registry.
  EXPECT_EQ(Registry().DiskDatabaseCount(), 2u);
  for (auto* s : {a.get(), sameName.get(), otherName.get()}) s->SetConnected(false);
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
}

TEST(LocalSessionConnect, OnlyTheExactNamesMemoryAndTempPickTheirDatabases) {
  const std::string path = TestPath("memory");
  CreateFile(path);
  // Unlike session names, the special name is matched with its case, so "memory" falls through to
  // a disk database on the path.
  TQVNLocalSession s("memory", path);
  s.SetConnected(true);
  EXPECT_NE(s.DatabaseData(), &Registry().MemoryDatabase());
  EXPECT_NE(dynamic_cast<TQVNDiskDatabaseData*>(s.DatabaseData()), nullptr);
  s.SetConnected(false);
}

TEST(LocalSessionConnect, CreatingAnOpenDatabaseFails) {
  const std::string path = TestPath("create_open");
  CreateFile(path);
  auto a = DiskSession(path);
  a->SetConnected(true);
  ExpectCode([&] { DiskSession(path)->CreateDatabase(); }, 20092,
             "Cannot create database. Database is already open");
  a->SetConnected(false);
  EXPECT_NO_THROW(DiskSession(path)->CreateDatabase());
}

TEST(LocalSessionConnect, TablesListWithoutConnectingLeavesNothingOpen) {
  const std::string path = TestPath("tables_list");
  CreateFile(path);
  {
    auto a = DiskSession(path);
    a->SetConnected(true);
    TDiskTestTable t(DiskData(*a), *a, *a, "PEOPLE");
    t.Create({{"ID", bftSignedInt32, 0}});
    a->SetConnected(false);
  }
  auto look = DiskSession(path);
  TQVNStringList names;
  // GetTablesList and TableExists read the file without connecting, and the registry stays at zero
  // afterwards. TableExists ignores case, as "people" finds PEOPLE.
  look->GetTablesList(names);
  EXPECT_EQ(names, TQVNStringList{"PEOPLE"});
  EXPECT_TRUE(look->TableExists("people"));
  EXPECT_FALSE(look->TableExists("other"));
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
}

// ---- password ---------------------------------------------------------------------

TEST(LocalSessionPassword, ASessionJoiningAnOpenDatabaseMustBringItsPassword) {
  const std::string path = TestPath("password");
  // The file allows two connections, so the refused session and the later right one compete for
  // the single slot that a does not hold.
  CreateFile(path, "secret", 2);
  auto a = DiskSession(path, "secret");
  a->SetConnected(true);
  // The password check keeps case: "Secret" is refused against "secret", with error 20298.
  auto wrong = DiskSession(path, "Secret");
  ExpectCode([&] { wrong->SetConnected(true); }, 20298, "Database password is invalid.");
  EXPECT_FALSE(wrong->Connected());
  // A refused connect keeps the password the session was given.
  EXPECT_EQ(wrong->Password().Password, "Secret");
  EXPECT_EQ(DiskData(*a).ConnectedSessionCount(), 1);
  // The refused session's slot is free again: the second of two connects.
  auto right = DiskSession(path, "secret");
  EXPECT_NO_THROW(right->SetConnected(true));
  right->SetConnected(false);
  a->SetConnected(false);
}

// ---- a failed connect leaves nothing behind ---------------------------------------

TEST(LocalSessionFailedConnect, WrongPasswordThenTheRightOneOnAOneConnectionDatabase) {
  const std::string path = TestPath("one_connection");
  // On a one-connection file, the wrong guess must give back its slot and the database data it
  // registered; otherwise the retry below with the right password would find no free slot.
  CreateFile(path, "secret", 1);
  auto s = DiskSession(path, "guess", 1);
  EXPECT_NE(NativeErrorOf([&] { s->SetConnected(true); }), 0);
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
  s->SetPassword(TQVNPassword{"secret", craRijndael_128});
  ASSERT_NO_THROW(s->SetConnected(true));
  // Slot 0 is the only one, so getting it proves that the refused attempt left it free.
  EXPECT_EQ(s->SessionID(), 0);
  s->SetConnected(false);
}

TEST(LocalSessionFailedConnect, AnIOErrorWhileConnectingFreesTheDatabaseData) {
  const std::string path = TestPath("io_error");
  CreateFile(path, "", 1);
  TFaultyFileSystem fs;
  auto s = DiskSession(path, "", 1);
  // The faulty file system must be set before connecting, so that the lock taken during connect
  // sees the EIO.
  s->SetFileSystem(&fs);
  fs.LockError = EIO;
  EXPECT_NE(NativeErrorOf([&] { s->SetConnected(true); }), 0);
  EXPECT_FALSE(s->Connected());
  // Because the lock failed, no database data for the file may remain registered.
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
  fs.LockError = 0;
  ASSERT_NO_THROW(s->SetConnected(true));
  s->SetConnected(false);
}

TEST(LocalSessionFailedConnect, AFullConnectionTableLeavesNoSlotTaken) {
  const std::string path = TestPath("full_table");
  CreateFile(path, "", 1);
  // A second session of the same database data finds its one slot taken.
  auto first = DiskSession(path, "", 1);
  first->SetConnected(true);
  auto second = DiskSession(path, "", 1);
  // Both sessions share one database data, so the second finds its single slot taken by first and
  // is refused with QVNErrNoFreeSessionSlot. It still has no session id, and the registry keeps
  // only first's entry.
  ExpectCode([&] { second->SetConnected(true); }, QVNErrNoFreeSessionSlot);
  EXPECT_FALSE(second->Connected());
  EXPECT_EQ(second->SessionID(), -1);
  EXPECT_EQ(Registry().DiskDatabaseCount(), 1u);
  first->SetConnected(false);
  EXPECT_EQ(Registry().DiskDatabaseCount(), 0u);
  // Once first has disconnected, the same session object connects and gets slot 0.
  ASSERT_NO_THROW(second->SetConnected(true));
  EXPECT_EQ(second->SessionID(), 0);
  second->SetConnected(false);
}

TEST(LocalSessionFailedConnect, AFullMultiUserConnectionTableLeavesNoSlotTaken) {
  const std::string path = TestPath("full_multi_user");
  CreateFile(path, "", 1);
  // Sessions of different names meet only through the file, as processes do.
  auto first = DiskSession(path, "", 1, true);
  first->SetConnected(true);
  auto refused = DiskSession(path, "", 1, true);
  // With a different name the refused session gets its own database data, so the slot it is
  // refused is the one recorded in the file, not one held in memory.
  refused->SetSessionName("other");
  ExpectCode([&] { refused->SetConnected(true); }, QVNErrNoFreeSessionSlot);
  EXPECT_FALSE(refused->Connected());
  EXPECT_EQ(Registry().DiskDatabaseCount(), 1u) << "the refused session's database data is gone";
  first->SetConnected(false);
  // Neither this process nor another finds the one slot taken.
  ASSERT_NO_THROW(refused->SetConnected(true));
  EXPECT_EQ(refused->SessionID(), 0);
  refused->SetConnected(false);
  // The child runs the ConnectMultiUser test in another process and must get slot 0. That shows
  // the refused attempt left the slot free in the file as well, not only in this process.
  TChildProcess child("LocalSessionChild.ConnectMultiUser", {{"path", path}, {"password", ""}},
                      path + ".child.log");
  const auto line = child.NextLine();
  ASSERT_TRUE(line.has_value()) << child.Log();
  EXPECT_EQ(*line, "connected 0");
  EXPECT_TRUE(child.Wait());
}

// Connects multi-user to the file and reports whether it got a slot.
QVN_CHILD_TEST(LocalSessionChild, ConnectMultiUser) {
  // The child allows two connections and connects multi-user, so it meets the parent's sessions
  // only through the file.
  auto s = DiskSession(ChildParameter("path"), ChildParameter("password"), 2, true);
  try {
    s->SetConnected(true);
    ReportToParent("connected " + std::to_string(s->SessionID()));
    s->SetConnected(false);
  } catch (const EQVNException& e) {
    ReportToParent(std::string("failed ") + e.what());
  }
}

TEST(LocalSessionFailedConnect, ARefusedSessionsSlotIsFreeForAnotherProcess) {
  const std::string path = TestPath("slot_for_process");
  // Two slots: a takes one, and the child can only get the other if the session refused for its
  // password gave its slot back in the file.
  CreateFile(path, "secret", 2);
  auto a = DiskSession(path, "secret", 2, true);
  a->SetConnected(true);
  auto wrong = DiskSession(path, "other", 2, true);
  ExpectCode([&] { wrong->SetConnected(true); }, 20298);
  TChildProcess child("LocalSessionChild.ConnectMultiUser", {{"path", path}, {"password", "secret"}},
                      path + ".child.log");
  const auto line = child.NextLine();
  ASSERT_TRUE(line.has_value()) << child.Log();
  EXPECT_TRUE(line->starts_with("connected ")) << *line;
  EXPECT_TRUE(child.Wait());
  // Passed checks the child's own expectations, while Wait covers the child's exit.
  EXPECT_TRUE(child.Passed()) << child.Log();
  a->SetConnected(false);
}

// ---- transactions -----------------------------------------------------------------

TEST(LocalSessionTransaction, CommitAndRollbackNeedATransaction) {
  const std::string path = TestPath("no_transaction");
  CreateFile(path);
  auto s = DiskSession(path);
  s->SetConnected(true);
  // Commit and Rollback outside a transaction both fail with 20229. After a commit the session is
  // out of the transaction again, so a second commit fails the same way.
  ExpectCode([&] { s->Commit(); }, 20229, "Database is not within a transaction. Cannot perform operation");
  ExpectCode([&] { s->Rollback(); }, 20229, "Database is not within a transaction. Cannot perform operation");
  s->StartTransaction();
  EXPECT_TRUE(s->InTransaction());
  s->Commit();
  EXPECT_FALSE(s->InTransaction());
  ExpectCode([&] { s->Commit(); }, 20229);
  s->SetConnected(false);
}

int64_t Id(const TTestRow& Row) { return std::get<int64_t>(Row[0]); }

std::vector<int64_t> Ids(TDiskTestTable& Table) {
  std::vector<int64_t> ids;
  for (const TTestRow& row : Table.Scan()) ids.push_back(Id(row));
  return ids;
}

TEST(LocalSessionTransaction, UncommittedChangesStayWithTheirSession) {
  const std::string path = TestPath("visibility");
  CreateFile(path);
  auto a = DiskSession(path);
  auto b = DiskSession(path);
  a->SetConnected(true);
  b->SetConnected(true);
  // What each session sees depends on the two sharing one database data; with separate data the
  // checks below would test nothing.
  ASSERT_EQ(a->DatabaseData(), b->DatabaseData());
  TDiskTestTable ta(DiskData(*a), *a, *a, "T");
  ta.Create({{"ID", bftSignedInt32, 0}});
  ta.Open();
  TDiskTestTable tb(DiskData(*b), *b, *b, "T");
  tb.Open();

  // Outside a transaction a posted record is everyone's at once.
  ASSERT_TRUE(ta.Insert({int64_t{1}}));
  // Table.Scan gives rows in insertion order here, so the id vectors can be compared in order.
  EXPECT_EQ(Ids(tb), (std::vector<int64_t>{1}));

  // A transaction's insert is its session's alone until the commit. (The
  // two transactions take turns: overlapping writers of one table are kept
  // apart by the cursors' locks, which these bare table clients do not take.)
  a->StartTransaction();
  ASSERT_TRUE(ta.Insert({int64_t{2}}));
  EXPECT_EQ(Ids(ta), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Ids(tb), (std::vector<int64_t>{1}));
  a->Commit();
  EXPECT_EQ(Ids(tb), (std::vector<int64_t>{1, 2}));

  // A rolled-back insert is gone for both.
  b->StartTransaction();
  ASSERT_TRUE(tb.Insert({int64_t{3}}));
  EXPECT_EQ(Ids(tb), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(Ids(ta), (std::vector<int64_t>{1, 2}));
  b->Rollback();
  EXPECT_EQ(Ids(tb), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Ids(ta), (std::vector<int64_t>{1, 2}));

  ta.Close();
  tb.Close();
  a->SetConnected(false);
  b->SetConnected(false);
}

// ---- named objects ----------------------------------------------------------------

TEST(LocalSessionNamedObjects, ReplaceFindAndDelete) {
  // Named objects are held by the session itself, so this session is never connected.
  TQVNLocalSession s("MEMORY", "");
  s.SetObject(std::make_unique<TQVNSessionNamedObject>("Counter"));
  s.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(7, 10));
  s.SetObject(std::make_unique<TQVNSessionNamedObjectSequenceValue>(7, 11));
  s.SetObject(std::make_unique<TQVNSessionNamedObject>("Counter"));

  ASSERT_NE(s.GetObjectByName("counter"), nullptr);
  // An object made with only a name has ID -1, and lookup by name ignores case.
  EXPECT_EQ(s.GetObjectByName("counter")->ObjectID(), -1);
  EXPECT_EQ(s.GetObjectByName("missing"), nullptr);
  auto* value = dynamic_cast<TQVNSessionNamedObjectSequenceValue*>(s.GetObjectByID(7));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Value(), 11);

  int64_t last = 0;
  EXPECT_TRUE(s.GetSequenceValue(7, last));
  EXPECT_EQ(last, 11);
  s.SetSequenceValue(7, 12);
  EXPECT_TRUE(s.GetSequenceValue(7, last));
  EXPECT_EQ(last, 12);
  s.DeleteObject(7);
  EXPECT_EQ(s.GetObjectByID(7), nullptr);
  EXPECT_FALSE(s.GetSequenceValue(7, last));
  // Names longer than 255 characters are cut to 255.
  EXPECT_EQ(TQVNSessionNamedObject(std::string(300, 'x')).Name().size(), 255u);
}

// ---- local BLOB stream ------------------------------------------------------------

TEST(LocalBLOBStream, ReadOnlyStreamRefusesWritesAndResizes) {
  auto contents = std::make_unique<TQVNMemoryStream>();
  contents->WriteAll("abc");
  contents->SetPosition(0);
  // The read-only stream is built in bomRead mode over contents rewound to position 0.
  TQVNLocalBLOBStream read(std::move(contents), bomRead, 1, nullptr);
  EXPECT_EQ(read.ReadAll(), "abc");
  ExpectCode([&] { read.WriteAll("x"); }, 10115, "Cannot write to read only stream");
  // Resizing counts as writing: it is refused with its own code, 10116, but the same message, and
  // the stream stays unmodified.
  ExpectCode([&] { read.SetSize(0); }, 10116, "Cannot write to read only stream");
  EXPECT_FALSE(read.Modified());

  TQVNLocalBLOBStream write(std::make_unique<TQVNMemoryStream>(), bomReadWrite, 1, nullptr);
  write.WriteAll("hello");
  EXPECT_EQ(write.Position(), 5);
  // SetSize shrinks the five written bytes to four, the read returns "hell", and the write marks
  // the stream modified.
  write.SetSize(4);
  EXPECT_EQ(write.ReadAll(), "hell");
  EXPECT_TRUE(write.Modified());
}

}  // namespace
}  // namespace qvn::test
