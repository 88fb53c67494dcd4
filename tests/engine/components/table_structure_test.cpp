// The table component's structure operations on a disk database and on the
// in-memory database: creating a table from the extended or the platform
// definitions (and the refusals), deleting, emptying and renaming it, its
// indexes and fields, the refusals inside a transaction, and deleting and
// renaming a database's file when the file system refuses.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/session/cursor.h"
#include "engine/sql/query/query_errors.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/database_error.h"
#include "platform/os/os_file.h"
#include "tests/support/expect_code.h"
#include "tests/support/faulty_file_system.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using test::ExpectCode;

// Returns Prefix plus a process-wide count that is shared by every prefix. For example,
// NewName("db") then NewName("Tbl") give "db1" and "Tbl2". Files, database names and tables
// therefore never collide between tests or between the two parameter values.
std::string NewName(const std::string& Prefix) {
  static std::atomic<int> counter{0};
  return Prefix + std::to_string(++counter);
}

// Builds an engine variant holding an integer, for use as a field's minimum, maximum or default
// value.
TQVNVariant Int(int32_t Value) {
  TQVNVariant v;
  v.SetAsInteger(Value);
  return v;
}

// The comparable parts of one index definition, copied out so that tests can check them after
// ReadStructure.
struct TIndexShape {
  std::string Name, Fields, DescFields, CaseInsFields;
  platform::TIndexOptions Options;
};

// Shapes come out in the definitions' own order, so tests can index them by position.
std::vector<TIndexShape> IndexShapes(const TQVNAdvIndexDefs& Indexes) {
  std::vector<TIndexShape> shapes;
  for (int32_t i = 0; i < Indexes.Count(); ++i) {
    const TQVNAdvIndexDef& d = Indexes.Items(i);
    shapes.push_back({d.Name(), d.Fields(), d.DescFields(), d.CaseInsFields(), d.Options()});
  }
  return shapes;
}

std::vector<std::string> FieldNames(const TQVNAdvFieldDefs& Fields) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Fields.Count(); ++i) names.push_back(Fields.Items(i).Name());
  return names;
}

// The parameter false runs each test on a new disk file. The parameter true runs it on the
// process-wide "MEMORY" database, which is why every table name comes from NewName.
class TableStructureTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "table_structure";
    fs::create_directories(dir);
    file = (dir / (NewName("db") + ".qvn")).string();
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    db.SetDatabaseName(NewName("base"));
    db.SetDatabaseFileName(file);
    // The component name prefixes its error messages, for example "QVNTable1: Missing TableName
    // property".
    table.SetName("QVNTable1");
    table.SetDatabaseName(InMemory() ? "MEMORY" : db.DatabaseName());
    table.SetTableName(NewName("Tbl"));
  }

  bool InMemory() const { return GetParam(); }

  // ID integer, NAME string(20), primary index on ID.
  void DefineSmallTable(TQVNTable& Table) {
    Table.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    Table.AdvFieldDefs().Add("NAME", aftString, 20);
    Table.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
  }

  // For memory, creates one connected local session on "MEMORY" on first use and keeps it for the
  // test. For disk, opens the database component and returns its engine handle.
  TQVNLocalSession& Session() {
    if (InMemory()) {
      if (!memory) {
        memory = std::make_unique<TQVNLocalSession>("MEMORY", "");
        memory->SetConnected(true);
      }
      return *memory;
    }
    db.Open();
    return *db.Handle();
  }

  // Writes rows through a raw cursor, bypassing the table component, with only field 0 (ID) set to
  // 1..Count; NAME stays null. A failing ASSERT here ends only this helper, not the test.
  void InsertRows(const std::string& TableName, int32_t Count) {
    TQVNLocalCursor cursor(Session());
    cursor.FTableName = TableName;
    cursor.FInMemory = InMemory();
    cursor.OpenTable();
    for (int32_t i = 1; i <= Count; ++i) {
      // Each row starts from a newly initialised record buffer before its ID is set and the row is
      // posted.
      cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
      TQVNVariant id;
      id.SetAsInteger(i);
      cursor.SetFieldValue(id, 0, true);
      cursor.InternalPost(true);
      ASSERT_EQ(cursor.FErrorCode, 0) << cursor.ErrorText();
    }
  }

  // Counts rows through a separate cursor, so the result reflects the stored table and not any
  // component's view of it.
  int64_t RowCount(const std::string& TableName) {
    TQVNLocalCursor cursor(Session());
    cursor.FTableName = TableName;
    cursor.FInMemory = InMemory();
    cursor.OpenTable();
    return cursor.GetRecordCount();
  }

  std::string file;
  TQVNDatabase db;
  TQVNTable table;
  std::unique_ptr<TQVNLocalSession> memory;
};

TEST_P(TableStructureTest, EveryFieldTypeAndIndexKindReadsBackAsCreated) {
  TQVNAdvFieldDefs& f = table.AdvFieldDefs();
  f.Add("ID", aftAutoInc);
  f.Add("NAME", aftString, 30, true);
  f.Add("WNAME", aftWideString, 12);
  f.Add("CODE", aftChar, 4);
  f.Add("SMALL", aftSmallint);
  // Add returns the new definition, so the minimum is set directly. The maximum goes through
  // Items(5), which is INT, the sixth field after ID, NAME, WNAME, CODE and SMALL.
  f.Add("INT", aftInteger).SetMinValue(Int(-5));
  f.Items(5).SetMaxValue(Int(500));
  f.Add("BIG", aftLargeint);
  f.Add("FLOAT", aftDouble);
  f.Add("MONEY", aftCurrency);
  f.Add("FLAG", aftBoolean);
  f.Add("DAY", aftDate);
  f.Add("CLOCK", aftTime);
  f.Add("STAMP", aftDateTime);
  f.Add("RAW", aftBytes, 8);
  f.Add("VRAW", aftVarBytes, 16);
  // A ZLIB-compressed blob at mode 6, one of the modes that CreateTable accepts.
  f.Add("PIC", aftBlob, 0, false, acaZLIB, 6);
  f.Add("NOTE", aftMemo);
  f.Add("WNOTE", aftWideMemo);
  f.Add("KEY", aftGuid);
  f.Add("LEVEL", aftInteger).SetDefaultValue(Int(3));
  table.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
  // The arguments, as the checks below confirm, are name, fields, options, unique, descending
  // fields ("DAY"), case-insensitive fields ("NAME") and key sizes.
  table.AdvIndexDefs().Add("BYNAME", "NAME;DAY", 0, false, "DAY", "NAME", "30;5");
  table.AdvIndexDefs().Add("UCODE", "CODE", platform::ixUnique);
  table.CreateTable();
  EXPECT_TRUE(table.Exists());

  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  ASSERT_EQ(fields.Count(), f.Count());
  for (int32_t i = 0; i < f.Count(); ++i) {
    const TQVNAdvFieldDef& want = f.Items(i);
    const TQVNAdvFieldDef& got = fields.Items(i);
    SCOPED_TRACE(want.Name());
    EXPECT_EQ(got.Name(), want.Name());
    EXPECT_EQ(got.DataType(), want.DataType());
    // Only sized types read back the size they were given; every other type reads back 0.
    EXPECT_EQ(got.Size(), IsSizedAdvancedType(want.DataType()) ? want.Size() : 0);
    EXPECT_EQ(got.Required(), want.Required());
    EXPECT_EQ(got.BLOBCompressionAlgorithm(), want.BLOBCompressionAlgorithm());
    EXPECT_EQ(got.BLOBCompressionMode(), want.BLOBCompressionMode());
  }
  EXPECT_EQ(fields.Find("INT")->MinValue().AsInteger(), -5);
  EXPECT_EQ(fields.Find("INT")->MaxValue().AsInteger(), 500);
  EXPECT_EQ(fields.Find("LEVEL")->DefaultValue().AsInteger(), 3);
  EXPECT_TRUE(fields.Find("NAME")->MinValue().IsNull());

  const std::vector<TIndexShape> shapes = IndexShapes(indexes);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0].Name, "PK");
  // A primary index reads back with the unique option added.
  EXPECT_EQ(shapes[0].Options, platform::ixPrimary | platform::ixUnique);
  EXPECT_EQ(shapes[1].Fields, "NAME;DAY");
  EXPECT_EQ(shapes[1].DescFields, "DAY");
  EXPECT_EQ(shapes[1].CaseInsFields, "NAME");
  EXPECT_EQ(shapes[1].Options, 0);
  EXPECT_EQ(shapes[2].Options, platform::ixUnique);
  // A character column keeps the key size it was given, others take the default.
  EXPECT_EQ(indexes.Items(1).MaxIndexedSizes(), "30;20");
  EXPECT_EQ(indexes.Items(2).MaxIndexedSizes(), "20");
}

// With AdvFieldDefs empty, CreateTable uses the platform FieldDefs and IndexDefs. The required
// flag, the size and ixDescending all survive as extended definitions.
TEST_P(TableStructureTest, PlatformDefinitionsMakeTheTableWhenNoExtendedOnesAreGiven) {
  table.FieldDefs().Add("ID", platform::ftInteger, 0, true);
  table.FieldDefs().Add("NAME", platform::ftString, 25);
  table.FieldDefs().Add("PAID", platform::ftFloat);
  table.IndexDefs().Add("BYNAME", "NAME", platform::ixDescending);
  table.CreateTable();
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  EXPECT_EQ(FieldNames(fields), (std::vector<std::string>{"ID", "NAME", "PAID"}));
  EXPECT_EQ(fields.Items(0).DataType(), aftInteger);
  EXPECT_TRUE(fields.Items(0).Required());
  EXPECT_EQ(fields.Items(1).Size(), 25);
  ASSERT_EQ(indexes.Count(), 1);
  // The descending option reads back as the index's descending field list.
  EXPECT_EQ(indexes.Items(0).DescFields(), "NAME");
}

TEST_P(TableStructureTest, CreateRefusesIncompleteFieldsAndLeavesNoTable) {
  struct TCase {
    const char* What;
    TQVNAdvancedFieldType Type;
    const char* Name;
    int32_t Size;
    TQVNCompressionAlgorithm Algorithm;
    uint8_t Mode;
    int32_t Code;
  };
  // Each case is one bad field. Mode 10 and mode 0 with a compression algorithm are both refused,
  // while mode 6 was accepted in the first test.
  const TCase cases[] = {
      {"string of size 0", aftString, "S", 0, acaNone, 0, QVNErrInvalidFieldSize},
      {"bytes of negative size", aftBytes, "B", -1, acaNone, 0, QVNErrInvalidFieldSize},
      {"compressed BLOB at mode 10", aftBlob, "P", 0, acaZLIB, 10, QVNErrBlobCompressionMode},
      {"compressed BLOB at mode 0", aftMemo, "M", 0, acaBZIP, 0, QVNErrBlobCompressionMode},
      {"field without a name", aftInteger, "", 0, acaNone, 0, QVNErrMissingFieldName},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TQVNTable t;
    t.SetDatabaseName(table.DatabaseName());
    t.SetTableName(NewName("Bad"));
    t.AdvFieldDefs().Add("ID", aftInteger);
    // A valid ID field comes first, so only the second field can be the cause of the refusal.
    t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, false, c.Algorithm, c.Mode);
    ExpectCode([&] { t.CreateTable(); }, c.Code);
    // A refused create must leave no partial table behind.
    EXPECT_FALSE(t.Exists());
  }
  TQVNTable t;
  t.SetDatabaseName(table.DatabaseName());
  t.SetTableName("Customers");
  t.AdvFieldDefs().Add("Name", aftString, 0);
  // The message names the table and the field as declared, showing its type and size.
  ExpectCode([&] { t.CreateTable(); }, QVNErrInvalidFieldSize,
             "Cannot create table 'Customers' with field: Name STRING(0)");
}

TEST_P(TableStructureTest, RenameEmptyAndDeleteFollowTheTable) {
  DefineSmallTable(table);
  table.CreateTable();
  const std::string first = table.TableName();
  InsertRows(first, 3);
  ASSERT_EQ(RowCount(first), 3);

  const std::string renamed = NewName("Renamed");
  // The component follows the new name, and a second component under the old name finds nothing.
  table.RenameTable(renamed);
  EXPECT_EQ(table.TableName(), renamed);
  EXPECT_TRUE(table.Exists());
  TQVNTable old;
  old.SetDatabaseName(table.DatabaseName());
  old.SetTableName(first);
  EXPECT_FALSE(old.Exists());
  EXPECT_EQ(RowCount(renamed), 3);

  // EmptyTable removes the rows but keeps the table and its structure.
  table.EmptyTable();
  EXPECT_EQ(RowCount(renamed), 0);
  EXPECT_TRUE(table.Exists());

  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
}

TEST_P(TableStructureTest, IndexesAreAddedAndDeleted) {
  DefineSmallTable(table);
  table.CreateTable();
  InsertRows(table.TableName(), 4);
  // An empty index name and an empty field list are each refused with their own code and message.
  ExpectCode([&] { table.AddIndex("", "NAME"); }, QVNErrInvalidIndexName, "Invalid index name ''");
  ExpectCode([&] { table.AddIndex("BYNAME", ""); }, QVNErrMissingIndexField, "Cannot find index field ''");

  // The arguments are name, fields, options, descending fields ("ID") and case-insensitive fields
  // ("NAME").
  table.AddIndex("BYNAME", "NAME;ID", 0, "ID", "NAME");
  // ixDescending on the whole index reads back as NAME in DescFields, with only ixUnique left in
  // Options.
  table.AddIndex("UNAME", "NAME", platform::ixUnique | platform::ixDescending);
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  std::vector<TIndexShape> shapes = IndexShapes(indexes);
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[1].Name, "BYNAME");
  EXPECT_EQ(shapes[1].DescFields, "ID");
  EXPECT_EQ(shapes[1].CaseInsFields, "NAME");
  EXPECT_EQ(shapes[2].DescFields, "NAME");
  EXPECT_EQ(shapes[2].Options, platform::ixUnique);

  // The index is found under a lower-case name, so index names match regardless of case.
  table.DeleteIndex("byname");
  table.ReadStructure(fields, indexes);
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes.Items(1).Name(), "UNAME");

  // DeleteAllIndexes removes the primary index as well, giving a count of 0, while every row
  // stays.
  table.DeleteAllIndexes();
  table.ReadStructure(fields, indexes);
  EXPECT_EQ(indexes.Count(), 0);
  EXPECT_EQ(RowCount(table.TableName()), 4);
}

// A second database component on the same file counts as another user. Its open table blocks index
// changes until it closes.
TEST_P(TableStructureTest, IndexesChangeOnlyWhileNoOtherUserHasTheTableOpen) {
  if (InMemory()) GTEST_SKIP() << "tables in memory take no table locks";
  DefineSmallTable(table);
  table.CreateTable();
  TQVNDatabase second;
  second.SetDatabaseName(NewName("second"));
  second.SetDatabaseFileName(file);
  TQVNTable reader;
  reader.SetDatabaseName(second.DatabaseName());
  reader.SetTableName(table.TableName());
  reader.Open();
  ExpectCode(
      [&] { table.AddIndex("BYNAME", "NAME"); }, QVNErrTableNotExclusive,
      "Cannot access table '" + table.TableName() + "' in exclusive mode. Table is open by another user");
  reader.Close();
  table.AddIndex("BYNAME", "NAME");
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  // Two indexes: the original PK plus the BYNAME just added.
  EXPECT_EQ(indexes.Count(), 2);
}

TEST_P(TableStructureTest, RenameFieldKeepsTheRows) {
  DefineSmallTable(table);
  table.CreateTable();
  InsertRows(table.TableName(), 2);
  // The new name replaces the old one in place, keeping field order and rows.
  table.RenameField("NAME", "FULLNAME");
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  EXPECT_EQ(FieldNames(fields), (std::vector<std::string>{"ID", "FULLNAME"}));
  EXPECT_EQ(RowCount(table.TableName()), 2);
}

TEST_P(TableStructureTest, ATransactionRefusesEveryChangeOfStructure) {
  // Transactions are started through a database component, which the
  // in-memory database does not have.
  if (InMemory()) GTEST_SKIP();
  DefineSmallTable(table);
  table.CreateTable();
  TQVNTable other;
  other.SetDatabaseName(table.DatabaseName());
  other.SetTableName(NewName("Other"));
  DefineSmallTable(other);
  // Session() opens the database component, and the transaction is started on its engine handle.
  Session().StartTransaction();
  const std::string name = table.TableName();
  ExpectCode([&] { other.CreateTable(); }, QVNErrCreateTableInTransaction,
             "Cannot perform 'CreateTable' operation on a database in a transaction");
  // Each structural operation is refused with its own code while the transaction lasts.
  ExpectCode([&] { table.DeleteTable(); }, QVNErrDropTableInTransaction);
  ExpectCode([&] { table.RenameTable("Elsewhere"); }, QVNErrRenameTableInTransaction);
  ExpectCode([&] { table.AddIndex("BYNAME", "NAME"); }, QVNErrAddIndexInTransaction);
  ExpectCode([&] { table.DeleteIndex("PK"); }, QVNErrDeleteIndexInTransaction,
             "Cannot perform 'DeleteIndex' operation on a database in a transaction");
  ExpectCode([&] { table.DeleteAllIndexes(); }, QVNErrDeleteAllIndexesInTransaction);
  ExpectCode([&] { table.RenameField("NAME", "N"); }, QVNErrRenameFieldInTransaction);
  ExpectCode([&] { table.RestructureTable(); }, QVNErrRestructureInTransaction);
  // After the rollback the table keeps its name, fields and single index, and the refused
  // CreateTable left no table.
  Session().Rollback();
  EXPECT_EQ(table.TableName(), name);
  EXPECT_TRUE(table.Exists());
  EXPECT_FALSE(other.Exists());
  TQVNAdvFieldDefs fields;
  TQVNAdvIndexDefs indexes;
  table.ReadStructure(fields, indexes);
  EXPECT_EQ(FieldNames(fields), (std::vector<std::string>{"ID", "NAME"}));
  EXPECT_EQ(indexes.Count(), 1);
}

TEST_P(TableStructureTest, ExistsIsFalseWithoutADatabaseOrATable) {
  TQVNTable t;
  EXPECT_FALSE(t.Exists());
  t.SetTableName("Anything");
  EXPECT_FALSE(t.Exists());
  t.SetDatabaseName("NoSuchDatabase");
  EXPECT_FALSE(t.Exists());
  // A name of only spaces counts as missing, and the error is prefixed with the component name
  // "QVNTable1".
  table.SetTableName("   ");
  try {
    table.CreateTable();
    ADD_FAILURE() << "created a table without a name";
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "QVNTable1: Missing TableName property");
  }
}

// The two instances are named Disk and Memory after the parameter.
INSTANTIATE_TEST_SUITE_P(Storage, TableStructureTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Memory" : "Disk"; });

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(QVN_TEST_TMP_DIR) / "database_files";
    fs::create_directories(dir);
    file = (dir / "kept.qvn").string();
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    db.SetDatabaseName("files");
    db.SetDatabaseFileName(file);
  }
  fs::path dir;
  std::string file;
  TQVNDatabase db;
};

// The faulty file system stays in force while scope lives, and fails every delete and rename with
// EACCES. The component reports its own codes and keeps the file and file name unchanged.
TEST_F(DatabaseFileTest, ARefusedDeleteOrRenameIsReportedAndChangesNothing) {
  test::TFaultyFileSystem faulty;
  platform::TScopedFileSystem scope(faulty);
  faulty.DeleteError = EACCES;
  faulty.RenameError = EACCES;
  const std::string target = (dir / "moved.qvn").string();
  ExpectCode([&] { db.DeleteDatabase(); }, QVNErrDeleteDatabaseFile);
  EXPECT_TRUE(fs::exists(file));
  ExpectCode([&] { db.RenameDatabase(target); }, QVNErrRenameDatabaseFile);
  EXPECT_EQ(db.DatabaseFileName(), file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(DatabaseFileTest, RenameMovesTheFileAndDeleteRemovesIt) {
  const std::string target = (dir / "moved.qvn").string();
  // Removing the target first means a file left by an earlier run cannot stand in the way of the
  // rename.
  fs::remove(target);
  db.Open();
  try {
    // A rename is refused while the database is open; any database error passes here.
    db.RenameDatabase(target);
    ADD_FAILURE() << "renamed an open database";
  } catch (const platform::EDatabaseError&) {
  }
  db.Close();
  // After Close the rename moves the file, and DatabaseFileName follows it so that Open finds the
  // moved file.
  db.RenameDatabase(target);
  EXPECT_EQ(db.DatabaseFileName(), target);
  EXPECT_FALSE(fs::exists(file));
  db.Open();
  db.Close();
  db.DeleteDatabase();
  EXPECT_FALSE(fs::exists(target));
  // A file that is no longer there cannot be deleted: that is said too.
  ExpectCode([&] { db.DeleteDatabase(); }, QVNErrDeleteDatabaseFile);
}

}  // namespace
}  // namespace qvn
