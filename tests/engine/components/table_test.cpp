// The table component over a memory and a disk table: opening, navigation,
// editing through the cursor, index switching, filters, locate and lookup,
// bookmarks, record numbers, key search, ranges and master-detail links.

#include "engine/components/table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/session/cursor.h"
#include "engine/session/local_session.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/ui_service.h"
#include "tests/platform/data/vector_dataset.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using platform::TVariant;
using test::ExpectCode;

// A table name no earlier test used (the memory database lives as long as the process).
std::string NewTableName() {
  // The names double as the disk file names at SetUp, so each disk test also gets its own file.
  static std::atomic<int> counter{0};
  return "TBL" + std::to_string(++counter);
}

// Size is 0 for types that take none.
void AddField(TQVNFieldDefs& Fields, const char* Name, TQVNBaseFieldType Type, int32_t Size = 0) {
  TQVNFieldDef* def = Fields.AddCreated();
  def->SetName(Name);
  def->SetFieldDefDataType(Type, Size);
}

// Every column is ascending and case-sensitive. Primary sets both primary and unique, so the other
// indexes allow duplicates.
void AddIndex(TQVNIndexDefs& Indexes, const char* Name, const TQVNStringList& Columns, bool Primary = false) {
  TQVNIndexDef* def = Indexes.AddCreated();
  def->SetName(Name);
  // One direction entry and one case entry per column, so the three lists line up.
  TQVNStringList asc(Columns.size(), "ASC");
  TQVNStringList cs(Columns.size(), "CASE");
  def->AssignByNames(Columns, asc, cs);
  def->SetPrimary(Primary);
  def->SetUnique(Primary);
}

// ID, NAME, AMOUNT, GRP with a primary key, a name index and a (GRP, NAME) index.
void CreateTable(TQVNLocalSession& Session, const std::string& Name) {
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  AddField(fields, "ID", bftSignedInt32);
  AddField(fields, "NAME", bftVarchar, 20);
  AddField(fields, "AMOUNT", bftDouble);
  AddField(fields, "GRP", bftSignedInt32);
  AddIndex(indexes, "PK", {"ID"}, true);
  AddIndex(indexes, "BYNAME", {"NAME"});
  AddIndex(indexes, "BYGRP", {"GRP", "NAME"});
  TQVNLocalCursor cursor(Session);
  cursor.FTableName = Name;
  cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
}

enum class TStorage { Memory, Disk };

std::string StorageName(const ::testing::TestParamInfo<TStorage>& Info) {
  return Info.param == TStorage::Memory ? "Memory" : "Disk";
}

// Runs each test on the memory database and on a fresh disk file. FTable is left open on five rows
// appended out of key order.
class TableTest : public ::testing::TestWithParam<TStorage> {
 protected:
  void SetUp() override {
    platform::SetUIService(&FUI);
    FTableName = NewTableName();
    if (GetParam() == TStorage::Memory) {
      FMemory = std::make_unique<TQVNLocalSession>("MEMORY", "");
      FMemory->SetConnected(true);
      CreateTable(*FMemory, FTableName);
      FDatabaseName = "MEMORY";
    } else {
      const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "components_table";
      fs::create_directories(dir);
      FFile = (dir / (FTableName + ".qvn")).string();
      fs::remove(FFile);
      QVNCreateDatabaseFile(FFile, TQVNDatabaseCreateOptions());
      FDatabase = std::make_unique<TQVNDatabase>();
      FDatabase->SetDatabaseName("tabletest");
      FDatabase->SetDatabaseFileName(FFile);
      FDatabase->Open();
      CreateTable(*FDatabase->Handle(), FTableName);
      FDatabaseName = "tabletest";
    }
    FTable = NewTable();
    FTable->Open();
    // The natural order is 3,1,5,2,4. BYNAME gives 1..5 because the names run Ana..Eva. BYGRP
    // gives (1,Ana),(1,Bora),(2,Cica),(2,Eva),(3,Dule), that is 1,2,3,5,4.
    for (const auto& [id, name, amount, grp] :
         std::vector<std::tuple<int, const char*, double, int>>{{3, "Cica", 30.5, 2},
                                                                {1, "Ana", 10.25, 1},
                                                                {5, "Eva", 50, 2},
                                                                {2, "Bora", 20, 1},
                                                                {4, "Dule", 40, 3}})
      FTable->AppendRecord({TVariant(id), TVariant(name), TVariant(amount), TVariant(grp)});
  }
  // The tables are released before the database and the session they read through, and the UI
  // service is removed last.
  void TearDown() override {
    FTable.reset();
    FOther.reset();
    FDatabase.reset();
    FMemory.reset();
    platform::SetUIService(nullptr);
  }

  std::unique_ptr<TQVNTable> NewTable() {
    auto table = std::make_unique<TQVNTable>();
    table->SetDatabaseName(FDatabaseName);
    table->SetTableName(FTableName);
    return table;
  }

  // The IDs from the first row on.
  static std::vector<int> Ids(TQVNTable& Table) {
    std::vector<int> ids;
    Table.First();
    while (!Table.Eof()) {
      ids.push_back(Table.FieldByName("ID")->AsInteger());
      Table.Next();
    }
    return ids;
  }
  // Always reads FTable, whichever table a test is using.
  int CurrentId() const { return FTable->FieldByName("ID")->AsInteger(); }

  platform::THeadlessUIService FUI;
  std::string FTableName;
  std::string FDatabaseName;
  std::string FFile;
  std::unique_ptr<TQVNLocalSession> FMemory;
  std::unique_ptr<TQVNDatabase> FDatabase;
  std::unique_ptr<TQVNTable> FTable;
  std::unique_ptr<TQVNTable> FOther;
};

INSTANTIATE_TEST_SUITE_P(Storages, TableTest, ::testing::Values(TStorage::Memory, TStorage::Disk),
                         StorageName);

// ---- opening, navigation and field values -------------------------------------------

TEST_P(TableTest, OpensWithFieldsAndNavigatesBothWays) {
  TQVNTable& t = *FTable;
  ASSERT_EQ(t.FieldCount(), 4);
  EXPECT_EQ(t.FieldByName("NAME")->DataType(), platform::ftString);
  EXPECT_EQ(t.FieldByName("NAME")->Size(), 20);
  EXPECT_EQ(t.FieldByName("AMOUNT")->DataType(), platform::ftFloat);
  EXPECT_EQ(t.RecordCount(), 5);
  // With no index the rows come back in the order they were appended.
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 5, 2, 4}));
  t.Last();
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Dule");
  EXPECT_DOUBLE_EQ(t.FieldByName("AMOUNT")->AsFloat(), 40.0);
  t.Prior();
  EXPECT_EQ(CurrentId(), 2);
  t.Next();
  t.Next();
  // Next past the last row sets Eof but stays on the last record. Prior before the first row sets
  // BOF and stays on the first.
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(CurrentId(), 4);
  t.First();
  t.Prior();
  EXPECT_TRUE(t.BOF());
  EXPECT_EQ(CurrentId(), 3);
}

// Closing the database component closes the tables open on it first, so no
// table is left reading through an engine session that is gone; opening the
// table again connects the database again.
TEST_P(TableTest, ClosingTheDatabaseClosesItsTablesFirst) {
  if (GetParam() == TStorage::Memory) GTEST_SKIP() << "the in-memory database has no component";
  FDatabase->Close();
  EXPECT_FALSE(FTable->Active());
  EXPECT_FALSE(FDatabase->Connected());
  FTable->Open();
  EXPECT_TRUE(FDatabase->Connected());
  EXPECT_EQ(FTable->RecordCount(), 5);
}

// A missing table name or a missing database name makes Open throw and leaves the table closed.
TEST_P(TableTest, OpeningChecksItsNames) {
  TQVNTable noName;
  noName.SetDatabaseName(FDatabaseName);
  EXPECT_THROW(noName.Open(), platform::EDatabaseError);
  EXPECT_FALSE(noName.Active());
  TQVNTable noDatabase;
  noDatabase.SetTableName(FTableName);
  EXPECT_THROW(noDatabase.Open(), platform::EDatabaseError);
  TQVNTable memory;
  memory.SetDatabaseName("memory");
  // The database name "memory" in lower case still selects the in-memory database.
  EXPECT_TRUE(memory.InMemory());
}

// ---- field types ----------------------------------------------------------------------

TEST_P(TableTest, EveryPlainFieldTypeKeepsItsValueThroughTheFields) {
  TQVNLocalSession& session = FMemory ? *FMemory : *FDatabase->Handle();
  const std::string name = NewTableName();
  {
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    AddField(fields, "C", bftChar, 5);
    AddField(fields, "W", bftWideVarchar, 10);
    AddField(fields, "I16", bftSignedInt16);
    AddField(fields, "I64", bftSignedInt64);
    AddField(fields, "U16", bftUnsignedInt16);
    AddField(fields, "U32", bftUnsignedInt32);
    AddField(fields, "F", bftDouble);
    AddField(fields, "L", bftLogical);
    AddField(fields, "M", bftCurrency);
    AddField(fields, "D", bftDate);
    AddField(fields, "T", bftTime);
    AddField(fields, "DT", bftDateTime);
    AddField(fields, "B", bftBytes, 4);
    AddField(fields, "VB", bftVarBytes, 6);
    TQVNLocalCursor cursor(session);
    cursor.FTableName = name;
    cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
  }
  TQVNTable t;
  t.SetDatabaseName(FDatabaseName);
  t.SetTableName(name);
  t.Open();
  struct TCase {
    const char* Field;
    platform::TFieldType Type;
    TVariant Value;
  };
  // 2026-12-15 is day 46371 of the platform's calendar; 13:45:30.250 a time.
  const double time = (13 * 3600 + 45 * 60 + 30.25) / 86400.0;
  // Each engine type maps to a platform type. Unsigned 32-bit becomes ftLargeint because
  // 4000000000 exceeds 2147483647, and unsigned 16-bit becomes ftWord so that 65000 fits.
  const std::vector<TCase> cases = {
      {"C", platform::ftFixedChar, TVariant("abc")},
      {"W", platform::ftWideString, TVariant("Ćuprija")},
      {"I16", platform::ftSmallint, TVariant(-1234)},
      {"I64", platform::ftLargeint, TVariant(int64_t{1} << 40)},
      {"U16", platform::ftWord, TVariant(65000)},
      {"U32", platform::ftLargeint, TVariant(int64_t{4000000000})},
      {"F", platform::ftFloat, TVariant(-2.5)},
      {"L", platform::ftBoolean, TVariant(true)},
      {"M", platform::ftCurrency, TVariant::FromCurrency(123400)},
      {"D", platform::ftDate, TVariant::FromDateTime(46371)},
      {"T", platform::ftTime, TVariant::FromDateTime(time)},
      {"DT", platform::ftDateTime, TVariant::FromDateTime(46371 + time)},
      {"B", platform::ftBytes, TVariant::FromBytes(std::string_view("\x01\x02\x03\x04", 4))},
      {"VB", platform::ftVarBytes, TVariant::FromBytes(std::string_view("uvwxyz", 6))},
  };
  t.Append();
  for (const TCase& c : cases) {
    EXPECT_EQ(t.FieldByName(c.Field)->DataType(), c.Type) << c.Field;
    t.FieldByName(c.Field)->SetValue(c.Value);
  }
  t.Post();
  // Only I16 is set here, so every other column of this row must read back null.
  t.Append();  // a second row of NULLs
  t.FieldByName("I16")->SetAsInteger(1);
  t.Post();
  t.Close();
  t.Open();
  t.First();
  // The values are compared after a close and reopen, so they come from storage.
  for (const TCase& c : cases) EXPECT_EQ(t.FieldByName(c.Field)->Value(), c.Value) << c.Field;
  t.Next();
  for (const TCase& c : cases) {
    if (std::string(c.Field) == "I16") continue;
    EXPECT_TRUE(t.FieldByName(c.Field)->IsNull()) << c.Field;
  }
}

// A new table ID, DATA (BLOB), NOTE (CLOB) with a primary key; its name.
std::string CreateBlobTable(TQVNLocalSession& Session) {
  const std::string name = NewTableName();
  TQVNFieldDefs fields;
  TQVNIndexDefs indexes;
  AddField(fields, "ID", bftSignedInt32);
  AddField(fields, "DATA", bftBlob);
  AddField(fields, "NOTE", bftClob);
  AddIndex(indexes, "PK", {"ID"}, true);
  TQVNLocalCursor cursor(Session);
  cursor.FTableName = name;
  cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
  return name;
}

TEST_P(TableTest, BlobStreamsWriteWithTheRecordAndReadItBack) {
  const std::string name = CreateBlobTable(FMemory ? *FMemory : *FDatabase->Handle());
  TQVNTable t;
  t.SetDatabaseName(FDatabaseName);
  t.SetTableName(name);
  t.SetIndexName("PK");
  t.Open();
  // A value of 300000 bytes, well beyond the short texts of the other rows.
  const std::string big(300000, 'x');
  for (int id = 1; id <= 3; ++id) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    {
      // The write stream lives only inside the braces and is released before Post, which stores
      // its bytes with the record.
      auto stream = t.CreateBlobStream(t.FieldByName("DATA"), platform::bmWrite);
      stream->WriteAll(id == 2 ? big : "blob " + std::to_string(id));
    }
    t.FieldByName("NOTE")->SetAsString("note " + std::to_string(id));
    t.Post();
  }
  // Once the record is posted the table is browsing, and a write stream is refused.
  ExpectCode([&] { t.CreateBlobStream(t.FieldByName("DATA"), platform::bmWrite); }, QVNErrBlobStreamState);
  const auto read = [&](const char* Field) {
    auto stream = t.CreateBlobStream(t.FieldByName(Field), platform::bmRead);
    // The read is rewound to position 0 before ReadAll, so it returns the whole value.
    stream->SetPosition(0);
    return stream->ReadAll();
  };
  t.Close();
  t.Open();
  std::vector<std::string> seen;
  // Only the first ten bytes of DATA are kept, so row 2's large value stays readable in the
  // comparison.
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(read("DATA").substr(0, 10) + "|" + read("NOTE"));
  EXPECT_EQ(seen, (std::vector<std::string>{"blob 1|note 1", "xxxxxxxxxx|note 2", "blob 3|note 3"}));
  ASSERT_TRUE(t.Locate("ID", TVariant(2), 0));
  EXPECT_EQ(read("DATA"), big);
  t.Edit();
  {
    auto stream = t.CreateBlobStream(t.FieldByName("DATA"), platform::bmWrite);
    stream->WriteAll("short");
  }
  t.Post();
  t.Last();
  t.Edit();
  {
    auto stream = t.CreateBlobStream(t.FieldByName("DATA"), platform::bmWrite);
    stream->WriteAll("dropped");
  }
  // Cancel discards the bytes written to the stream during this edit, so row 3 keeps "blob 3".
  t.Cancel();
  t.Close();
  t.Open();
  ASSERT_TRUE(t.Locate("ID", TVariant(2), 0));
  EXPECT_EQ(read("DATA"), "short");
  t.Last();
  EXPECT_EQ(read("DATA"), "blob 3");
  t.Close();
  // On a read-only table, a write stream is refused with its own code and message.
  t.SetReadOnly(true);
  t.Open();
  ExpectCode([&] { t.CreateBlobStream(t.FieldByName("DATA"), platform::bmWrite); }, QVNErrBlobReadOnly,
             "Dataset is in read only mode");
}

// NOT NULL constraints make NAME a required field. The autoincrement ID is not required, because
// the engine fills it, and it reads 1 after the first post.
TEST_P(TableTest, NotNullColumnsAreRequiredFieldsExceptAutoIncrements) {
  TQVNLocalSession& session = FMemory ? *FMemory : *FDatabase->Handle();
  const std::string name = NewTableName();
  {
    TQVNFieldDefs fields;
    TQVNIndexDefs indexes;
    TQVNFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(aftAutoInc, 0);
    AddField(fields, "NAME", bftVarchar, 10);
    AddField(fields, "NOTE", bftVarchar, 10);
    TQVNConstraintDefs constraints;
    for (const char* column : {"ID", "NAME"}) {
      TQVNConstraintDefNotNull* notNull = constraints.AddNotNull();
      notNull->SetName(std::string("NN_") + column);
      // The constraint names its column and the table.
      notNull->SetNames(column, name, "");
    }
    TQVNLocalCursor cursor(session);
    cursor.FTableName = name;
    cursor.CreateTable(fields, indexes, constraints);
  }
  TQVNTable t;
  t.SetName("Required");
  t.SetDatabaseName(FDatabaseName);
  t.SetTableName(name);
  t.Open();
  EXPECT_FALSE(t.FieldByName("ID")->Required());
  EXPECT_TRUE(t.FieldByName("NAME")->Required());
  EXPECT_FALSE(t.FieldByName("NOTE")->Required());
  t.Append();
  t.FieldByName("NOTE")->SetAsString("n");
  try {
    t.Post();
    FAIL() << "posted a record without its required field";
  } catch (const platform::EDatabaseError& error) {
    // The message is prefixed with the component name set above.
    EXPECT_EQ(std::string(error.what()), "Required: Field 'NAME' must have a value");
  }
  t.FieldByName("NAME")->SetAsString("a");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
}

// Values move as typed engine variants by field index. The index refers to the column order ID,
// DATA, NOTE.
TEST_P(TableTest, ColumnValuesMoveAsEngineValuesAndBetweenDatasets) {
  TQVNLocalSession& session = FMemory ? *FMemory : *FDatabase->Handle();
  TQVNTable from;
  TQVNTable to;
  for (TQVNTable* t : {&from, &to}) {
    t->SetDatabaseName(FDatabaseName);
    t->SetTableName(CreateBlobTable(session));
    t->Open();
  }
  // A typed value converts what it is given into its own type: one per column.
  const auto value = [](auto Set) {
    TQVNVariant v;
    Set(v);
    return v;
  };
  const TQVNVariant id = value([](TQVNVariant& V) { V.SetAsInteger(7); });
  const TQVNVariant data = value([](TQVNVariant& V) { V.SetAsAnsiString("blob bytes"); });
  const TQVNVariant note = value([](TQVNVariant& V) { V.SetAsAnsiString("a note"); });
  // Setting a value outside edit or insert mode is refused.
  ExpectCode([&] { from.SetFieldValue(id, 0, false); }, QVNErrSetFieldDataState);
  from.Append();
  from.SetFieldValue(id, 0, false);
  from.SetFieldValue(data, 1, false);
  from.SetFieldValue(note, 2, true);
  from.Post();
  from.Close();
  from.Open();
  TQVNVariant read;
  from.GetFieldValue(read, 0, false);
  EXPECT_EQ(read.AsInteger(), 7);
  TQVNVariant readData;
  from.GetFieldValue(readData, 1, false);
  EXPECT_EQ(readData.AsAnsiString(), "blob bytes");
  TQVNVariant readNote;
  from.GetFieldValue(readNote, 2, true);
  EXPECT_EQ(readNote.AsAnsiString(), "a note");
  to.Append();
  // Copies each of the three values from the current record of from into the same index of to's
  // open append.
  for (int32_t i = 0; i < 3; ++i) from.CopyFieldValue(i, false, i, to);
  to.Post();
  to.Close();
  to.Open();
  EXPECT_EQ(to.FieldByName("ID")->AsInteger(), 7);
  TQVNVariant copied;
  to.GetFieldValue(copied, 1, false);
  EXPECT_EQ(copied.AsAnsiString(), "blob bytes");
  EXPECT_EQ(to.FieldByName("NOTE")->AsString(), "a note");
}

// ---- editing ----------------------------------------------------------------------------

TEST_P(TableTest, InsertEditAndDeletePersistAcrossReopening) {
  TQVNTable& t = *FTable;
  // Setting the index name once is enough: it lasts across Close and Open, so the IDs after
  // reopening come back in key order.
  t.SetIndexName("PK");
  t.Insert();
  t.FieldByName("ID")->SetAsInteger(7);
  t.FieldByName("NAME")->SetAsString("Goran");
  t.Post();
  // The stored record is the active one after the post.
  EXPECT_EQ(CurrentId(), 7);
  ASSERT_TRUE(t.Locate("ID", TVariant(2), 0));
  t.Edit();
  t.FieldByName("NAME")->SetAsString("Boris");
  t.Post();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Boris");
  ASSERT_TRUE(t.Locate("ID", TVariant(5), 0));
  t.Delete();
  // After ID 5 is deleted the next record in key order, 7, becomes the current one.
  EXPECT_EQ(CurrentId(), 7);
  t.Insert();
  t.FieldByName("ID")->SetAsInteger(8);
  // The cancelled insert of ID 8 is never stored.
  t.Cancel();
  t.Close();
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 7}));
  ASSERT_TRUE(t.Locate("ID", TVariant(2), 0));
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "Boris");
  ASSERT_TRUE(t.Locate("ID", TVariant(7), 0));
  EXPECT_TRUE(t.FieldByName("AMOUNT")->IsNull());
}

// A post that fails on a duplicate primary key leaves the insert open, so the key can be
// corrected. The count of 6 is the five rows plus this one.
TEST_P(TableTest, AFailedPostKeepsTheInsertForCorrection) {
  TQVNTable& t = *FTable;
  t.Insert();
  t.FieldByName("ID")->SetAsInteger(1);  // a primary key value that is taken
  EXPECT_THROW(t.Post(), EQVNEngineError);
  EXPECT_EQ(t.State(), platform::dsInsert);
  t.FieldByName("ID")->SetAsInteger(9);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 6);
}

// Writing a field while browsing is refused. A read-only table refuses both Edit and Delete and
// keeps its five rows.
TEST_P(TableTest, ReadOnlyRefusesChangesAndStateChecksGuardFieldWrites) {
  TQVNTable& t = *FTable;
  ExpectCode([&] { t.FieldByName("NAME")->SetAsString("x"); }, QVNErrSetFieldDataState,
             "Dataset not in edit or insert mode");
  t.Close();
  t.SetReadOnly(true);
  t.Open();
  EXPECT_THROW(t.Edit(), platform::EDatabaseError);
  ExpectCode([&] { t.Delete(); }, QVNErrDeleteReadOnly, "Dataset is in read only mode");
  EXPECT_EQ(t.RecordCount(), 5);
}

// ---- index switching --------------------------------------------------------------------

TEST_P(TableTest, IndexNameSwitchesOrderKeepsTheRecordAndRefusesUnknownNames) {
  TQVNTable& t = *FTable;
  ASSERT_TRUE(t.Locate("ID", TVariant(5), 0));
  t.SetIndexName("byname");
  EXPECT_EQ(CurrentId(), 5);
  // ID 5 (Eva) is fifth by name, so the record number follows the new index.
  EXPECT_EQ(t.RecNo(), 5);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 5}));
  // An unknown name is refused, and the old index and order stay in force.
  ExpectCode([&] { t.SetIndexName("NOSUCH"); }, QVNErrCannotFindIndex, "Cannot find index NOSUCH");
  EXPECT_EQ(t.IndexName(), "byname");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 5}));
  // The same name again re-reads nothing.
  platform::TDataSource source;
  int changes = 0;
  source.OnDataChange = [&](platform::TDataSource&, platform::TField*) { ++changes; };
  source.SetDataSet(&t);
  changes = 0;
  t.SetIndexName("byname");
  EXPECT_EQ(changes, 0);
  // Setting the index by field names clears IndexName; the order becomes 1,2,3,5,4.
  t.SetIndexFieldNames("GRP;NAME");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "GRP;NAME");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 5, 4}));
  t.SetIndexName("");
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 5, 2, 4}));
  // The source is detached before it goes out of scope while the table it watches lives on in the
  // fixture.
  source.SetDataSet(nullptr);
}

// A name set while closed is checked only at Open. An unknown name then makes Open throw and
// leaves the table closed.
TEST_P(TableTest, IndexNameSetWhileClosedTakesEffectAtOpen) {
  FTable->Close();
  FTable->SetIndexName("BYNAME");
  FTable->Open();
  EXPECT_EQ(Ids(*FTable), (std::vector<int>{1, 2, 3, 4, 5}));
  FTable->Close();
  FTable->SetIndexName("NOSUCH");
  ExpectCode([&] { FTable->Open(); }, QVNErrCannotFindIndex);
  EXPECT_FALSE(FTable->Active());
}

// ---- filters ------------------------------------------------------------------------------

TEST_P(TableTest, FilterStepsRefilterAndMoveToTheFirstRow) {
  TQVNTable& t = *FTable;
  t.SetFiltered(true);  // empty filter, no handler: every row
  EXPECT_EQ(t.RecordCount(), 5);
  t.Last();
  t.SetFilter("GRP = 2");
  // Setting a filter moves to the first matching row, 3, although the table was on the last
  // record.
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 5}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);
  // On an unfiltered dataset the text is only stored.
  t.SetFilter("GRP = 1");
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2}));
  // A pending edit is posted before the filter changes.
  t.First();
  t.Edit();
  t.FieldByName("GRP")->SetAsInteger(3);
  // Row 1's GRP becomes 3 when the pending edit is posted, so "GRP = 3" matches rows 1 and 4.
  t.SetFilter("GRP = 3");
  EXPECT_EQ(t.State(), platform::dsBrowse);
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 4}));
  // A text the engine cannot parse leaves the filter as it was.
  EXPECT_THROW(t.SetFilter("NOSUCH = 1"), EQVNException);
  EXPECT_EQ(t.Filter(), "GRP = 3");
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 4}));
}

// A handler that never touches Accept keeps every row, so Accept starts as true. The handler and
// the filter text must both accept a row.
TEST_P(TableTest, OnFilterRecordStartsFromAcceptAndCanReject) {
  TQVNTable& t = *FTable;
  int calls = 0;
  t.SetOnFilterRecord([&](platform::TDataSet&, bool&) { ++calls; });
  t.SetFiltered(true);
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 5, 2, 4}));
  EXPECT_GT(calls, 0);
  t.SetOnFilterRecord(
      [](platform::TDataSet& D, bool& Accept) { Accept = D.FieldByName("AMOUNT")->AsFloat() > 25; });
  // Only AMOUNT above 25 passes: 30.5 (3), 50 (5) and 40 (4).
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 5, 4}));
  t.SetFilter("GRP = 2");
  // Both tests apply: GRP 2 with AMOUNT above 25 leaves 3 and 5.
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 5}));
}

// ---- locate, lookup, find --------------------------------------------------------------

TEST_P(TableTest, LocateAndLookup) {
  TQVNTable& t = *FTable;
  struct TCase {
    const char* Key;
    platform::TLocateOptions Options;
    int Expected;  // 0: not found
  } cases[] = {
      {"Eva", 0, 5},
      {"Ev", 0, 0},
      {"Ev", platform::loPartialKey, 5},
      {"eva", 0, 0},
      {"eva", platform::loCaseInsensitive, 5},
      {"d", platform::loCaseInsensitive | platform::loPartialKey, 4},
  };
  for (const TCase& c : cases) {
    t.First();
    // Each search starts from First, so a failed Locate is seen to leave the current record, 3, in
    // place.
    const bool found = t.Locate("NAME", TVariant(c.Key), c.Options);
    EXPECT_EQ(found, c.Expected != 0) << c.Key;
    if (found) {
      EXPECT_EQ(CurrentId(), c.Expected) << c.Key;
    } else {
      EXPECT_EQ(CurrentId(), 3) << c.Key;
    }
  }
  // Several fields are separated by ";" and their values passed as an array in the same order.
  EXPECT_TRUE(t.Locate("GRP;NAME", TVariant(std::vector<TVariant>{TVariant(1), TVariant("Bora")}), 0));
  EXPECT_EQ(CurrentId(), 2);
  t.First();
  EXPECT_EQ(t.Lookup("ID", TVariant(4), "NAME").AsString(), "Dule");
  EXPECT_TRUE(t.Lookup("ID", TVariant(40), "NAME").IsNull());
  // Lookup returns the value without moving the current record.
  EXPECT_EQ(CurrentId(), 3);
}

// FindFirst and FindNext search with the filter text while Filtered stays false. In natural order
// "AMOUNT > 35" matches 5 (50), then 4 (40).
TEST_P(TableTest, FindFirstUsesTheFilterTextAsCondition) {
  TQVNTable& t = *FTable;
  t.SetFilter("AMOUNT > 35");
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_FALSE(t.FindNext());
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_EQ(t.RecordCount(), 5);  // unfiltered again
}

// ---- bookmarks and record numbers ------------------------------------------------------

TEST_P(TableTest, BookmarksCompareInIndexOrderAndGoInvalidWithTheirRecord) {
  TQVNTable& t = *FTable;
  t.SetIndexName("BYNAME");
  ASSERT_TRUE(t.Locate("ID", TVariant(5), 0));
  const platform::TBookmark eva = t.Bookmark();
  ASSERT_TRUE(t.Locate("ID", TVariant(1), 0));
  const platform::TBookmark ana = t.Bookmark();
  // Under BYNAME, Ana sorts before Eva, so comparing them gives -1. An empty bookmark sorts before
  // any other.
  EXPECT_EQ(t.CompareBookmarks(ana, eva), -1);
  EXPECT_EQ(t.CompareBookmarks(eva, ana), 1);
  EXPECT_EQ(t.CompareBookmarks(eva, eva), 0);
  EXPECT_EQ(t.CompareBookmarks({}, eva), -1);
  EXPECT_EQ(t.CompareBookmarks(eva, {}), 1);
  EXPECT_EQ(t.CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(t.BookmarkValid(eva));
  t.GotoBookmark(eva);
  EXPECT_EQ(CurrentId(), 5);
  t.Delete();
  // Once its record is deleted a bookmark is no longer valid, while the others stay valid.
  EXPECT_FALSE(t.BookmarkValid(eva));
  EXPECT_TRUE(t.BookmarkValid(ana));
}

// RecNo is 1-based in the current index order. A record being inserted has RecNo -1, and Cancel
// brings back the previous number.
TEST_P(TableTest, RecordNumbers) {
  TQVNTable& t = *FTable;
  t.SetIndexName("PK");
  t.First();
  t.Next();
  t.Next();
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_EQ(CurrentId(), 3);
  t.SetRecNo(5);
  EXPECT_EQ(CurrentId(), 5);
  t.Insert();
  EXPECT_EQ(t.RecNo(), -1);
  t.Cancel();
  EXPECT_EQ(t.RecNo(), 5);
}

// ---- key search -----------------------------------------------------------------------------

TEST_P(TableTest, FindKeyFindNearestAndGotoNearest) {
  TQVNTable& t = *FTable;
  t.SetIndexName("BYGRP");
  // BYGRP keys are (GRP, NAME), so the key (2, "Eva") finds ID 5.
  EXPECT_TRUE(t.FindKey({TVariant(2), TVariant("Eva")}));
  EXPECT_EQ(CurrentId(), 5);
  // Fewer values than columns: the leading columns only.
  EXPECT_TRUE(t.FindKey({TVariant(2)}));
  // The first row with GRP 2 in BYGRP order is (2, Cica), ID 3.
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_FALSE(t.FindKey({TVariant(9)}));
  EXPECT_EQ(CurrentId(), 3);
  // The nearest key at or after (2, "D") is (2, Eva), ID 5. A key past every row lands on the last
  // row in index order.
  t.FindNearest({TVariant(2), TVariant("D")});
  EXPECT_EQ(CurrentId(), 5);
  t.FindNearest({TVariant(9)});
  EXPECT_EQ(CurrentId(), 4);  // the last record
  t.SetKey();
  t.FieldByName("GRP")->SetAsInteger(1);
  t.SetKeyExclusive(true);
  t.SetKeyFieldCount(1);
  // Exclusive on the first key column only: the first row after every GRP 1 row is (2, Cica), ID
  // 3.
  t.GotoNearest();
  EXPECT_EQ(CurrentId(), 3);
  ExpectCode(
      [&] {
        t.SetKey();
        t.FieldByName("AMOUNT")->SetAsFloat(1);
      },
      QVNErrFieldNotInIndex, "Field AMOUNT is not in the current index");
  // Cancel leaves the key-editing state that the refused assignment left open.
  t.Cancel();
}

// Post in key state keeps the key and returns to browse. EditKey shows it again, and Cancel drops
// only the change to 2, so GotoKey finds ID 4.
TEST_P(TableTest, PostKeepsAKeyEditAndCancelDropsIt) {
  TQVNTable& t = *FTable;
  t.SetIndexName("PK");
  t.SetKey();
  t.FieldByName("ID")->SetAsInteger(4);
  t.Post();
  EXPECT_EQ(t.State(), platform::dsBrowse);
  t.EditKey();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 4);
  t.FieldByName("ID")->SetAsInteger(2);
  t.Cancel();
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(CurrentId(), 4);
  t.SetIndexName("");
  // With no index selected there is nothing to search by key, so FindKey throws.
  EXPECT_THROW(t.FindKey({TVariant(1)}), platform::EDatabaseError);
}

// ---- ranges and master-detail ------------------------------------------------------------

TEST_P(TableTest, RangesLimitTheRowsAndApplyingTheSameRangeDoesNotMove) {
  TQVNTable& t = *FTable;
  t.SetIndexName("PK");
  // Both bounds are inclusive, and the first row in the range becomes the current one.
  t.SetRange({TVariant(2)}, {TVariant(4)});
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.First();
  t.Next();
  // Applying the same range again keeps the current record, 3, instead of moving to the first row.
  t.SetRange({TVariant(2)}, {TVariant(4)});
  EXPECT_EQ(CurrentId(), 3);
  t.SetRangeStart();
  t.FieldByName("ID")->SetAsInteger(3);
  // Only the start changes, to an exclusive 3, while the end stays 4, so only ID 4 is left.
  t.SetKeyExclusive(true);
  t.ApplyRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{4}));
  t.CancelRange();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4, 5}));
  // A new index drops the range.
  t.SetRange({TVariant(2)}, {TVariant(2)});
  t.SetIndexName("BYNAME");
  EXPECT_EQ(t.RecordCount(), 5);
}

// The detail follows the master's G through BYGRP. G=1 gives 1 and 2, G=2 gives 3 and 5, and G=9
// gives no rows. Append fills GRP from the master.
TEST_P(TableTest, MasterSourceLimitsTheDetailRowsAndFillsNewRecords) {
  platform::test::TVectorDataSet master;
  master.DefineField("G", platform::ftInteger);
  master.Open();
  for (int g : {1, 2, 9}) master.AppendRecord({TVariant(g)});
  platform::TDataSource source;
  source.SetDataSet(&master);
  TQVNTable& t = *FTable;
  t.SetIndexName("BYGRP");
  t.SetMasterSource(&source);
  t.SetMasterFields("G");
  master.First();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2}));
  master.Next();
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 5}));
  t.Append();
  EXPECT_EQ(t.FieldByName("GRP")->AsInteger(), 2);
  t.FieldByName("ID")->SetAsInteger(6);
  t.FieldByName("NAME")->SetAsString("Filip");
  t.Post();
  EXPECT_EQ(Ids(t), (std::vector<int>{3, 5, 6}));
  master.Next();
  EXPECT_TRUE(t.IsEmpty());
  // A detail opened under an active master starts with the master's rows.
  t.Close();
  master.First();
  t.Open();
  EXPECT_EQ(Ids(t), (std::vector<int>{1, 2}));
  t.SetMasterSource(nullptr);
  // Without the master all six rows are visible again, the five rows plus the appended ID 6.
  EXPECT_EQ(t.RecordCount(), 6);
  // A master that leads back to the detail makes a circle.
  platform::TDataSource own;
  own.SetDataSet(&t);
  TQVNTable detail;
  detail.SetMasterSource(&own);
  platform::TDataSource second;
  second.SetDataSet(&detail);
  // The chain t, second, detail, own, t would close a circle, so the link is refused.
  EXPECT_THROW(t.SetMasterSource(&second), platform::EDatabaseError);
  // The links are undone before the sources and the local detail go out of scope.
  detail.SetMasterSource(nullptr);
  own.SetDataSet(nullptr);
  source.SetDataSet(nullptr);
}

// ---- two sessions sharing a disk table ------------------------------------------------

class SharedTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetUIService(&FUI);
    const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "components_table";
    fs::create_directories(dir);
    const std::string file = (dir / "shared.qvn").string();
    fs::remove(file);
    QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
    for (int i = 0; i < 2; ++i) {
      FDatabases[i].SetDatabaseName("shared" + std::to_string(i));
      FDatabases[i].SetDatabaseFileName(file);
      FDatabases[i].SetMultiUser(true);
      FDatabases[i].Open();
    }
    CreateTable(*FDatabases[0].Handle(), "SHARED");
    for (int i = 0; i < 2; ++i) {
      FTables[i].SetDatabaseName("shared" + std::to_string(i));
      FTables[i].SetTableName("SHARED");
      FTables[i].SetIndexName("PK");
      FTables[i].Open();
      // A lock the other session holds shows at once.
      TQVNLocalCursor::TLockWaits& waits = FTables[i].Handle()->LockWaits;
      waits = {2, 1, 2, 2, 1, 2};
    }
    for (int id : {1, 2, 3}) FTables[0].AppendRecord({TVariant(id), TVariant("n" + std::to_string(id))});
    // Refresh lets the second session's table see the rows the first session appended.
    FTables[1].Refresh();
  }
  void TearDown() override {
    for (auto& t : FTables) t.Close();
    platform::SetUIService(nullptr);
  }

  platform::THeadlessUIService FUI;
  TQVNDatabase FDatabases[2];
  TQVNTable FTables[2];
};

// Deleting a record while editing it releases its edit lock and returns to browse. The other
// session is refused while the edit lasts and free afterwards.
TEST_F(SharedTableTest, DeletingTheRecordBeingEditedGivesBackTheEditLocks) {
  TQVNTable& mine = FTables[0];
  TQVNTable& theirs = FTables[1];
  ASSERT_TRUE(mine.Locate("ID", TVariant(2), 0));
  mine.Edit();
  mine.FieldByName("NAME")->SetAsString("changed");
  // While the edit lasts the other session cannot change the record.
  ASSERT_TRUE(theirs.Locate("ID", TVariant(2), 0));
  EXPECT_THROW(theirs.Edit(), EQVNEngineError);
  mine.Delete();
  EXPECT_EQ(mine.State(), platform::dsBrowse);
  EXPECT_EQ(mine.RecordCount(), 2);
  // Nothing of the edit is left: the other session changes and deletes freely.
  theirs.Refresh();
  ASSERT_TRUE(theirs.Locate("ID", TVariant(3), 0));
  theirs.Edit();
  theirs.FieldByName("NAME")->SetAsString("theirs");
  theirs.Post();
  theirs.Delete();
  EXPECT_EQ(theirs.RecordCount(), 1);
}

}  // namespace
}  // namespace qvn
