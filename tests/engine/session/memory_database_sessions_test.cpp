// Several sessions of the in-memory database: each sees the committed
// tables, and a transaction of one keeps its changes from the others until
// it commits.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/types/variant.h"

namespace qvn::test {
namespace {

std::unique_ptr<TQVNLocalSession> MemorySession() {
  auto session = std::make_unique<TQVNLocalSession>("MEMORY", "");
  session->SetConnected(true);
  return session;
}

std::unique_ptr<TQVNLocalCursor> OpenTable(TQVNLocalSession& Session, const std::string& Name) {
  auto cursor = std::make_unique<TQVNLocalCursor>(Session);
  cursor->FTableName = Name;
  cursor->OpenTable();
  return cursor;
}

void Insert(TQVNLocalCursor& Cursor, int32_t Value) {
  Cursor.InternalInitRecord(Cursor.FCurrentRecordBuffer, true);
  TQVNVariant v;
  v.SetAsInteger(Value);
  Cursor.SetFieldValue(v, 0, true);
  Cursor.InternalInsert();
  Cursor.InternalPost(true);
  ASSERT_EQ(Cursor.FErrorCode, QVNCursorOK) << Cursor.ErrorText();
}

int64_t Rows(TQVNLocalCursor& Cursor) {
  int64_t count = 0;
  Cursor.InternalFirst();
  while (Cursor.GetRecordBuffer(grmNext) == grrOK) ++count;
  return count;
}

// Known fault, kept off until the in-memory engine keeps each session's
// changes apart: today every session of the memory database shares one
// session id and the memory record manager writes records in place, so
// another session sees uncommitted rows and a rollback leaves them.
TEST(MemoryDatabaseSessionsTest, DISABLED_EachSessionSeesOnlyCommittedRowsOfAnother) {
  auto a = MemorySession();
  auto b = MemorySession();
  const std::string name = "MemSessions" + std::to_string(reinterpret_cast<uintptr_t>(a.get()));
  {
    TQVNFieldDefs fields;
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName("A");
    def->SetFieldDefDataType(aftInteger, 0);
    TQVNLocalCursor creator(*a);
    creator.FTableName = name;
    creator.CreateTable(fields, TQVNIndexDefs(), TQVNConstraintDefs());
  }
  auto ca = OpenTable(*a, name);
  Insert(*ca, 1);

  a->StartTransaction();
  Insert(*ca, 2);
  EXPECT_EQ(Rows(*ca), 2);
  // The other session still finds the table and sees only committed rows.
  EXPECT_TRUE(b->TableExists(name));
  auto cb = OpenTable(*b, name);
  EXPECT_EQ(Rows(*cb), 1);
  a->Commit(false);
  EXPECT_EQ(Rows(*cb), 2);

  a->StartTransaction();
  Insert(*ca, 3);
  a->Rollback();
  EXPECT_EQ(Rows(*ca), 2);
  EXPECT_EQ(Rows(*cb), 2);
  cb->CloseTable();
  ca->DeleteTable();
}

}  // namespace
}  // namespace qvn::test
