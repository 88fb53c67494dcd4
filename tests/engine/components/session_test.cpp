// Session components: the session list and its default session, session
// names, database components within a session, temporary databases, and
// database components that share one engine session.

#include "engine/components/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/session/database_registry.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/database_error.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;

// Deletes any file left at this path before creating it, so each test starts from a new, empty
// database file made with default options. The parent directory under QVN_TEST_TMP_DIR is created
// first, and the returned path is what database components take as their file name.
std::string MakeDatabase(const std::string& Name) {
  const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "components_session";
  fs::create_directories(dir);
  const std::string file = (dir / Name).string();
  fs::remove(file);
  QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions{});
  return file;
}

// The message of the dataset error Action raises.
std::string DatabaseErrorOf(const std::function<void()>& Action) {
  // Only platform::EDatabaseError is caught, so any other exception still fails the test. When
  // Action throws nothing, the empty string is returned, and a comparison against an expected
  // message then fails instead of passing.
  try {
    Action();
  } catch (const platform::EDatabaseError& error) {
    return error.what();
  }
  return "";
}

// Session lookups ignore case, and the empty name resolves to the default session. FindSession
// answers nullptr for an unknown name, while GetSessionByName throws with code 20002 and the
// quoted name.
TEST(SessionList, DefaultSessionAndLookups) {
  TQVNSessionList& list = QVNSessions();
  TQVNSession& def = list.DefaultSession();
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(list.FindSession(""), &def);
  EXPECT_EQ(&list.GetSessionByName(""), &def);
  EXPECT_EQ(list.FindSession("DEFAULT"), &def);
  EXPECT_EQ(list.FindSession("nobody"), nullptr);
  test::ExpectCode([&] { list.GetSessionByName("nobody"); }, 20002, "Invalid session name 'nobody'");

  // A session constructed here joins the global list by construction alone, without being opened.
  // It is found by "a" despite being named "A", and it shows up as the list's second entry.
  TQVNSession a;
  a.SetSessionName("A");
  EXPECT_FALSE(a.IsDefault());
  EXPECT_EQ(list.FindSession("a"), &a);
  TQVNStringList names;
  names.push_back("stale");
  // GetSessionNames replaces the list's contents rather than appending: the "stale" entry is gone.
  // The names come back in list order, with the default session first.
  list.GetSessionNames(names);
  EXPECT_EQ(names, (TQVNStringList{"Default", "A"}));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(&list.GetSession(1), &a);
}

// OpenSession returns the existing session whose name matches ignoring case, and otherwise creates
// and activates one. It also makes that session current; closing it makes the default session
// current again.
TEST(SessionList, OpenSessionFindsOrMakesAnActiveSession) {
  TQVNSessionList& list = QVNSessions();
  TQVNSession& made = list.OpenSession("Reports");
  EXPECT_TRUE(made.Active());
  EXPECT_EQ(&list.OpenSession("REPORTS"), &made);
  EXPECT_EQ(list.CurrentSession(), &made);
  made.Close();
  EXPECT_EQ(list.CurrentSession(), &list.DefaultSession());
}

TEST(SessionNames, UniqueFixedWhileActiveAndRequiredToActivate) {
  TQVNSession a;
  a.SetSessionName("A");
  TQVNSession b;
  b.SetName("Session2");
  // The component name "Session2" prefixes each message. "a" is refused because it clashes with
  // session A's name when case is ignored.
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetSessionName("a"); }), "Session2: Duplicate session name 'a'");
  // Open refuses a session whose SessionName was never set.
  EXPECT_EQ(DatabaseErrorOf([&] { b.Open(); }), "Session2: Session name missing");
  b.SetSessionName("B");
  int startups = 0;
  // OnStartup runs once for each Open, receiving the session being opened.
  b.OnStartup = [&](TQVNSession&) { ++startups; };
  b.Open();
  EXPECT_EQ(startups, 1);
  // Opening any session also leaves the default session active.
  EXPECT_TRUE(QVNSessions().DefaultSession().Active());  // the default one comes first
  // Once a session is active, its SessionName can no longer change.
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetSessionName("C"); }),
            "Session2: Cannot perform this operation on an active session");
}

TEST(SessionNames, AutomaticNamesFollowTheComponentAndTheOwner) {
  platform::TComponent form;
  TQVNSession session(&form);
  session.SetName("Session1");
  TQVNDatabase database(&form);
  // With AutoSessionName on, the session name is the component name followed by "_" and a suffix.
  // A database owned by the same form picks up that name and resolves to this session.
  session.SetAutoSessionName(true);
  const std::string name = session.SessionName();
  EXPECT_TRUE(name.starts_with("Session1_")) << name;
  EXPECT_EQ(database.SessionName(), name);
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(DatabaseErrorOf([&] { session.SetSessionName("X"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");
  session.SetName("Renamed");
  // Renaming the component swaps only the prefix. The part after the 8 characters of "Session1" is
  // kept, so "Session1_x" becomes "Renamed_x".
  EXPECT_EQ(session.SessionName(), "Renamed" + name.substr(std::string("Session1").size()));
  // While a session on this owner has AutoSessionName enabled, constructing a second session on
  // the same owner throws.
  EXPECT_EQ(DatabaseErrorOf([&] { TQVNSession second(&form); }),
            "Cannot add a session to the form or data-module while session '" + session.SessionName() +
                "' has AutoSessionName enabled");
}

TEST(SessionDatabases, ComponentsJoinTheirSessionAndNotify) {
  TQVNSession session;
  session.SetSessionName("Notified");
  std::vector<TQVNDatabaseEvent> events;
  session.OnDBNotify = [&](TQVNDatabaseEvent Event, TQVNDatabase&) { events.push_back(Event); };
  {
    // A database owned by a session takes that session's name and joins its database list.
    TQVNDatabase db(&session);
    EXPECT_EQ(db.SessionName(), "Notified");
    db.SetDatabaseName("people");
    db.SetDatabaseFileName(MakeDatabase("notify.qvn"));
    // FindDatabase matches the database name ignoring case.
    EXPECT_EQ(session.FindDatabase("PEOPLE"), &db);
    db.Open();
    db.Close();
  }
  // Leaving the block destroys db, which is what raises dbRemove and empties the session's list.
  // The four events arrive in lifecycle order.
  EXPECT_EQ(events, (std::vector<TQVNDatabaseEvent>{dbAdd, dbOpen, dbClose, dbRemove}));
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST(SessionDatabases, DuplicateNamesAndUnknownSessions) {
  TQVNSession session;
  session.SetSessionName("Dupes");
  TQVNDatabase first(&session);
  first.SetDatabaseName("data");
  TQVNDatabase second(&session);
  second.SetName("Second");
  // Database names within one session must differ ignoring case, so "DATA" clashes with "data".
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetDatabaseName("DATA"); }),
            "Second: Duplicate database name 'DATA'");
  // Components that both share handles may share the name.
  first.SetHandleShared(true);
  second.SetHandleShared(true);
  EXPECT_NO_THROW(second.SetDatabaseName("DATA"));

  TQVNDatabase lost;
  lost.SetDatabaseName("lost");
  // An unknown session name is accepted when it is set. The error only comes when Open tries to
  // resolve the name, with the same code 20002 as GetSessionByName.
  lost.SetSessionName("NoSuchSession");
  lost.SetDatabaseFileName(MakeDatabase("lost.qvn"));
  test::ExpectCode([&] { lost.Open(); }, 20002, "Invalid session name 'NoSuchSession'");
}

TEST(SessionDatabases, TemporaryDatabaseLivesWhileADatasetHoldsIt) {
  TQVNSession session;
  session.SetSessionName("Temps");
  // With KeepConnections off, this test expects the temporary database to be freed as soon as its
  // reference count reaches zero.
  session.SetKeepConnections(false);
  // No component is named "MEMORY": the session makes a temporary one.
  TQVNDatabase& temp = session.OpenDatabase("MEMORY");
  EXPECT_TRUE(temp.Temporary());
  EXPECT_TRUE(temp.Connected());
  EXPECT_EQ(temp.RefCount(), 1);
  // A second OpenDatabase, with the name in a different case, returns the same temporary and
  // raises its reference count. Each CloseDatabase lowers the count by one.
  EXPECT_EQ(&session.OpenDatabase("memory"), &temp);
  EXPECT_EQ(temp.RefCount(), 2);
  session.CloseDatabase(temp);
  EXPECT_EQ(session.DatabaseCount(), 1);
  session.CloseDatabase(temp);  // the last holder: freed
  EXPECT_EQ(session.DatabaseCount(), 0);
}

TEST(SessionDatabases, DeactivatingClosesDatabasesAndFreesTemporaryOnes) {
  TQVNSession session;
  session.SetSessionName("Deactivated");
  TQVNDatabase db(&session);
  db.SetDatabaseName("kept");
  db.SetDatabaseFileName(MakeDatabase("deactivate.qvn"));
  db.Open();
  session.OpenDatabase("MEMORY");
  EXPECT_EQ(session.DatabaseCount(), 2);
  // Closing the session disconnects its databases and frees the temporary one. The "kept"
  // component stays in the list, disconnected.
  session.Close();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(session.DatabaseCount(), 1);
  TQVNStringList names;
  session.GetDatabaseNames(names);
  EXPECT_EQ(names, TQVNStringList{"kept"});
}

// Components with HandleShared hold one engine session together: it stays
// connected until the last of them closes, whichever opened it.
TEST(SessionDatabases, ASharedHandleLivesUntilItsLastHolderCloses) {
  const std::string file = MakeDatabase("shared.qvn");
  TQVNSession session;
  session.SetSessionName("Sharing");
  // The opener lives on the heap so the test can destroy it while the joiner still holds the
  // shared engine session.
  auto opener = std::make_unique<TQVNDatabase>(&session);
  TQVNDatabase joiner(&session);
  for (TQVNDatabase* db : {opener.get(), &joiner}) {
    db->SetHandleShared(true);
    db->SetDatabaseName("shared");
    db->SetDatabaseFileName(file);
  }
  opener->Open();
  joiner.Open();
  // Both components report the same handle object. The weak_ptr watches the engine session without
  // keeping it alive.
  ASSERT_EQ(joiner.Handle(), opener->Handle());
  std::weak_ptr<TQVNLocalSession> engineSession = joiner.SharedHandle();

  // The opener closes (and goes) first: the joiner's engine session is untouched.
  opener->Close();
  ASSERT_TRUE(joiner.Connected());
  EXPECT_TRUE(joiner.Handle()->Connected());
  // The joiner's engine session must outlive both the opener's Close and the opener's destruction.
  // The transaction and the registry count of one disk database show that it does.
  opener.reset();
  joiner.StartTransaction();
  joiner.Commit();
  EXPECT_EQ(TQVNDatabaseRegistry::Instance().DiskDatabaseCount(), 1u);

  joiner.Close();
  // The last holder's Close releases the engine session: the weak_ptr expires and the registry
  // holds no disk database.
  EXPECT_TRUE(engineSession.expired());
  EXPECT_EQ(TQVNDatabaseRegistry::Instance().DiskDatabaseCount(), 0u);
}

TEST(SessionDatabases, TableNamesThroughTheSession) {
  TQVNSession session;
  session.SetSessionName("Tables");
  TQVNDatabase db(&session);
  db.SetDatabaseName("empty");
  db.SetDatabaseFileName(MakeDatabase("tables.qvn"));
  // With KeepConnection off, GetTableNames connects only for the lookup and disconnects
  // afterwards.
  db.SetKeepConnection(false);
  TQVNStringList names{"stale"};
  // The list is cleared before it is filled. The new file has no tables, so "stale" does not
  // survive.
  session.GetTableNames("empty", names);
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(db.Connected());  // not kept: closed when the look is over
  // An empty database name also yields an empty list, without throwing.
  session.GetTableNames("", names);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace qvn
