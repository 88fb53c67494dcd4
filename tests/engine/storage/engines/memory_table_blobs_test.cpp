// BLOB columns of a MEMORY table: values written through the cursor's
// stream and read back, replaced, made NULL and deleted, with the table's
// blocks counted after every change, and failed record changes that leave
// every stored value as it was.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/codec/memory_stream.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/memory_database_data.h"
#include "engine/storage/engines/memory_table_data.h"

namespace qvn {
namespace {

// Column settings for Create: by default the default block size with no compression; a block size
// of 0 is used only to see it refused.
struct TBlobColumn {
  int32_t BlockSize = DefaultBLOBBlockSize;
  TQVNCompressionAlgorithm Algorithm = acaNone;
};

// Fails the next record change at its last step, after the record and its
// index entries were stored, so the whole change has to be taken back.
class TFailingMemoryTable : public TQVNMemoryTableData {
 public:
  using TQVNMemoryTableData::TQVNMemoryTableData;
  // Cleared before the throw, so one flag fails exactly one change and the next change runs
  // normally.
  bool FailNextChange = false;

 protected:
  // Throws error 99999 when armed and returns at once otherwise.
  void SaveSharedCounters(TQVNCursorState&) override {
    if (!FailNextChange) return;
    FailNextChange = false;
    throw EQVNException(99999, "change fails");
  }
};

// Table T (ID INTEGER primary key, DATA BLOB).
class MemoryTableBlobTest : public ::testing::Test {
 protected:
  void Create(TBlobColumn Column = {}) {
    // Ownership moves to Database, which keeps the table alive for the test; Table is a plain
    // pointer taken before the move.
    auto owned = std::make_unique<TFailingMemoryTable>(&Database, TQVNMemoryTableData::DefaultAllocRecordsBy);
    Table = owned.get();
    Database.AddTableData(std::move(owned));
    Cursor.FTableName = "T";
    Cursor.FSessionID = 0;
    TQVNFieldDefs fields;
    TQVNFieldDef* id = fields.AddCreated();
    id->SetName("ID");
    id->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* data = fields.AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(bftBlob, 0);
    data->SetBLOBBlockSize(Column.BlockSize);
    data->SetBLOBCompressionAlgorithm(Column.Algorithm);
    data->SetBLOBCompressionMode(Column.Algorithm == acaNone ? 0 : 6);
    TQVNIndexDefs indexes;
    TQVNIndexDef* pk = indexes.AddCreated();
    pk->SetName("PK_T");
    pk->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
    pk->SetPrimary(true);
    pk->SetUnique(true);
    Table->CreateTable(Cursor, fields, indexes, TQVNConstraintDefs());
    Table->OpenTable(Cursor);
    Cursor.InitRecordLayout(*Table);
  }
  void TearDown() override {
    // Table is null until Create sets it, and closing is skipped then.
    if (Table != nullptr) Table->CloseTable(Cursor);
  }

  int32_t Offset(int32_t FieldNo) const {
    // Byte offset of the field inside a memory record buffer, used to write and read ID directly.
    return Table->FieldManager().FieldDefs().GetFieldDef(FieldNo)->MemoryOffset();
  }
  // A new record in the cursor's buffer: the ID and no BLOB value.
  void NewRecord(int32_t ID) {
    uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    // Zeroing the whole record leaves no bytes from an earlier record; the BLOB column is then
    // marked NULL, so it has no value until SetBlob.
    std::memset(buffer, 0, static_cast<size_t>(Table->FieldManager().MemoryRecordSize()));
    std::memcpy(buffer + Offset(0), &ID, 4);
    SetFieldNull(buffer, 1, true);
  }
  void SetBlob(const std::string& Value) {
    TQVNMemoryStream stream;
    stream.Write(Value.data(), static_cast<int64_t>(Value.size()));
    // The value lands in the cursor's record buffer and BlobCount counts it at once, before any
    // post.
    Table->WriteBLOBFieldToRecordBuffer(Cursor, 1, stream);
  }
  void Insert(int32_t ID, const std::string& Value) {
    NewRecord(ID);
    SetBlob(Value);
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  // Stands on the record with that ID, its values the edit copy.
  void StandOn(int32_t ID) {
    Cursor.SetFirstPosition();
    // Walks in physical order from the first position; copying into the edit buffer keeps the
    // record as stored while a test changes the current buffer.
    while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK) {
      int32_t id = 0;
      std::memcpy(&id, Cursor.FCurrentRecordBuffer + Offset(0), 4);
      if (id == ID) {
        std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                    static_cast<size_t>(Cursor.FRecordSize));
        return;
      }
    }
    // Reached only when the walk ended without finding the ID.
    FAIL() << "no record " << ID;
  }
  // The value of the cursor's record; nullopt when NULL.
  std::optional<std::string> CurrentBlob() {
    // Reads the whole stream in one call and checks that every byte came back.
    std::unique_ptr<TQVNStream> stream = Table->InternalCreateBlobStream(Cursor, false, 1, bomRead);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    EXPECT_EQ(stream->Read(value.data(), stream->Size()), stream->Size());
    // A NULL column must read as an empty stream; nullopt tells NULL apart from a stored value,
    // and an empty insert also ends up NULL.
    if (IsFieldNull(Cursor.FCurrentRecordBuffer, 1)) {
      EXPECT_TRUE(value.empty());
      return std::nullopt;
    }
    return value;
  }
  std::optional<std::string> BlobOf(int32_t ID) {
    StandOn(ID);
    return CurrentBlob();
  }

  TQVNMemoryDatabaseData Database;
  TFailingMemoryTable* Table = nullptr;
  TQVNCursorState Cursor;
};

std::string Pattern(size_t Size) {
  std::string s(Size, '\0');
  // Letter i is 'a' + (7i + i/13) mod 26: i = 0 gives 'a', i = 1 gives 'h', and i = 13 gives 92
  // mod 26 = 14, 'o', so neighbouring bytes and blocks differ.
  for (size_t i = 0; i < Size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

struct TRoundTrip {
  const char* Name;
  TBlobColumn Column;
  size_t Size;
};

class MemoryTableBlobRoundTrip : public MemoryTableBlobTest,
                                 public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(MemoryTableBlobRoundTrip, ValueReadsBackEqualAndEmptyIsNull) {
  Create(GetParam().Column);
  const std::string value = Pattern(GetParam().Size);
  Insert(1, value);
  // An empty value stores nothing and leaves the column NULL, so only record 1's value is counted.
  Insert(2, "");
  EXPECT_EQ(BlobOf(1), value);
  EXPECT_EQ(BlobOf(2), std::nullopt);
  EXPECT_EQ(Table->BlobCount(), 1u);
}

// SeveralBlocks uses 16 * 3 + 5 = 53 bytes against a 16-byte block, three times the block size
// plus 5; the zlib cases try a large and a one-byte value. Each test is named by its Name.
INSTANTIATE_TEST_SUITE_P(Values, MemoryTableBlobRoundTrip,
                         ::testing::Values(TRoundTrip{"Small", {}, 3},
                                           TRoundTrip{"SeveralBlocks", {16, acaNone}, 16 * 3 + 5},
                                           TRoundTrip{"ZlibSeveralBlocks", {1000, acaZLIB}, 10000},
                                           TRoundTrip{"ZlibOneByte", {1000, acaZLIB}, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MemoryTableBlobTest, UpdateReplacesTheValueAndDeleteFreesIt) {
  Create({64, acaZLIB});
  Insert(1, Pattern(500));
  Insert(2, "two");
  ASSERT_EQ(Table->BlobCount(), 2u);

  StandOn(1);
  SetBlob("first, written over before the post");
  SetBlob("one");  // the value it replaces was never stored: it goes at once
  // The two stored values plus the pending "one".
  EXPECT_EQ(Table->BlobCount(), 3u);
  ASSERT_TRUE(Table->UpdateRecord(Cursor));
  // Posting frees record 1's old value and keeps "one", so the count drops back to two.
  EXPECT_EQ(Table->BlobCount(), 2u);
  EXPECT_EQ(BlobOf(1), "one");

  // An update that leaves the column alone keeps its value.
  StandOn(2);
  const int32_t newID = 3;
  // The new ID goes into the current buffer while the edit buffer keeps the old record; the BLOB
  // column is not written.
  std::memcpy(Cursor.FCurrentRecordBuffer + Offset(0), &newID, 4);
  ASSERT_TRUE(Table->UpdateRecord(Cursor));
  EXPECT_EQ(BlobOf(3), "two");
  // The value moved with the record and no second copy was stored.
  EXPECT_EQ(Table->BlobCount(), 2u);

  StandOn(1);
  SetBlob("");
  // The empty value makes the column NULL, and posting frees the stored "one".
  ASSERT_TRUE(Table->UpdateRecord(Cursor));
  EXPECT_EQ(BlobOf(1), std::nullopt);
  EXPECT_EQ(Table->BlobCount(), 1u);

  StandOn(3);
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  // Deleting record 3 frees "two", the last stored value; record 1 stays NULL.
  EXPECT_EQ(Table->BlobCount(), 0u);
  EXPECT_EQ(BlobOf(1), std::nullopt);
}

TEST_F(MemoryTableBlobTest, EmptyingTheTableFreesEveryValue) {
  Create();
  for (int32_t id = 1; id <= 5; ++id) Insert(id, Pattern(static_cast<size_t>(id) * 100));
  // Record 6 is never inserted; its value is pending in the cursor buffer, which makes six.
  NewRecord(6);
  SetBlob("pending");
  ASSERT_EQ(Table->BlobCount(), 6u);
  // The cursor is passed, and the count reaching 0 shows its pending value was freed along with
  // the stored ones.
  Table->EmptyTable(&Cursor);
  EXPECT_EQ(Table->BlobCount(), 0u);
  EXPECT_EQ(Table->RecordManager().RecordCount(), 0);
}

TEST_F(MemoryTableBlobTest, FailedChangesKeepTheStoredValuesAndFreeNothingTwice) {
  Create({32, acaZLIB});
  Insert(1, "one");
  Insert(2, "two");

  NewRecord(3);
  SetBlob("three");
  Table->FailNextChange = true;
  EXPECT_THROW(Table->InsertRecord(Cursor), EQVNException);
  // The cursor still holds its value for another try; cancelling frees it.
  EXPECT_EQ(Table->BlobCount(), 3u);
  // Frees the pending "three" and makes the column NULL; the count falls back to the two stored
  // values, and the failed insert left no record.
  Table->ClearBlobsCacheInRecordBuffer(Cursor.FCurrentRecordBuffer);
  EXPECT_TRUE(IsFieldNull(Cursor.FCurrentRecordBuffer, 1));
  EXPECT_EQ(Table->BlobCount(), 2u);
  EXPECT_EQ(Table->RecordManager().RecordCount(), 2);

  StandOn(2);
  SetBlob(Pattern(200));
  Table->FailNextChange = true;
  EXPECT_THROW(Table->UpdateRecord(Cursor), EQVNException);
  // The pending 200-byte value is dropped the same way; record 2 still reads "two", so its stored
  // value was neither freed nor replaced.
  Table->ClearBlobsCacheInRecordBuffer(Cursor.FCurrentRecordBuffer);
  EXPECT_EQ(Table->BlobCount(), 2u);
  EXPECT_EQ(BlobOf(2), "two");

  StandOn(1);
  Table->FailNextChange = true;
  // A failed delete must keep "one": the count stays 2 and the value reads back.
  EXPECT_THROW(Table->DeleteRecord(Cursor), EQVNException);
  EXPECT_EQ(Table->BlobCount(), 2u);
  EXPECT_EQ(BlobOf(1), "one");

  // The values are still each stored once: deleting both frees both.
  StandOn(1);
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  StandOn(2);
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  EXPECT_EQ(Table->BlobCount(), 0u);
}

TEST_F(MemoryTableBlobTest, BlockSizeZeroIsRefused) {
  // Creating the table accepts block size 0; the refusal comes when a value is first written.
  Create({0, acaNone});
  NewRecord(1);
  try {
    SetBlob("value");
    FAIL() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrBlobBlockSizeNotAllowed);
    EXPECT_EQ(e.Text(), "Stream block size = 0 is not allowed");
  }
  // The refused write counted nothing.
  EXPECT_EQ(Table->BlobCount(), 0u);
  // Opening a stream on the column raises as well.
  EXPECT_THROW(Table->InternalCreateBlobStream(Cursor, true, 1, bomRead), EQVNException);
}

// A stream that ends before its size says.
class TShortStream : public TQVNMemoryStream {
 public:
  // Hands back at most half of what is asked, so a request for 10 bytes yields no more than 5.
  int64_t Read(void* Buffer, int64_t Count) override { return TQVNMemoryStream::Read(Buffer, Count / 2); }
};

TEST_F(MemoryTableBlobTest, ShortReadOfTheCursorStreamRaisesAndStoresNothing) {
  Create();
  NewRecord(1);
  TShortStream stream;
  stream.Write("0123456789", 10);
  try {
    Table->WriteBLOBFieldToRecordBuffer(Cursor, 1, stream);
    FAIL() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrMemoryBlobRead);
    // rfind from position 0 only checks that the text starts with this prefix.
    EXPECT_EQ(e.Text().rfind("Cannot read from stream. Position = ", 0), 0u) << e.Text();
  }
  // The failed write stored nothing, and the column stays NULL as NewRecord set it.
  EXPECT_EQ(Table->BlobCount(), 0u);
  EXPECT_TRUE(IsFieldNull(Cursor.FCurrentRecordBuffer, 1));
}

}  // namespace
}  // namespace qvn
