// The BLOB stream of the engine datasets over a memory and a disk table: a
// plain BLOB, a memo and a zlib-compressed BLOB of small blocks read, seek,
// write, truncate; the dataset states and modes that refuse writing; the
// modified flag and the field-change event when the stream goes; the stored
// size of a compressed value.

#include "engine/components/blob_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/codec/compression.h"
#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/session/local_session.h"
#include "engine/session/session_errors.h"
#include "engine/storage/file/database_creator.h"
#include "platform/data/blob_field.h"
#include "platform/data/ui_service.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

namespace fs = std::filesystem;
using platform::TVariant;
using test::ExpectCode;

constexpr int32_t kZipBlockSize = 4096;

std::string NewTableName() {
  static std::atomic<int> counter{0};
  return "BLOBS" + std::to_string(++counter);
}

// Bytes of every value, no run repeating within a block.
std::string Pattern(size_t Size) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 251 + 1);
  return bytes;
}

// ID, DATA (BLOB), NOTE (memo), ZIP (BLOB compressed with zlib in blocks of
// kZipBlockSize bytes), keyed by ID.
void CreateBlobTable(TQVNLocalSession& Session, const std::string& Name) {
  TQVNFieldDefs fields;
  const auto add = [&](const char* FieldName, TQVNBaseFieldType Type) {
    TQVNFieldDef* def = fields.AddCreated();
    def->SetName(FieldName);
    def->SetFieldDefDataType(Type, 0);
    return def;
  };
  add("ID", bftSignedInt32);
  add("DATA", bftBlob);
  add("NOTE", bftClob);
  TQVNFieldDef* zip = add("ZIP", bftBlob);
  zip->SetBLOBCompressionAlgorithm(acaZLIB);
  zip->SetBLOBCompressionMode(6);
  zip->SetBLOBBlockSize(kZipBlockSize);
  TQVNIndexDefs indexes;
  TQVNIndexDef* pk = indexes.AddCreated();
  pk->SetName("PK");
  pk->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  pk->SetPrimary(true);
  pk->SetUnique(true);
  TQVNLocalCursor cursor(Session);
  cursor.FTableName = Name;
  cursor.CreateTable(fields, indexes, TQVNConstraintDefs());
}

enum class TStorage { Memory, Disk };

class BlobStreamTest : public ::testing::TestWithParam<TStorage> {
 protected:
  void SetUp() override {
    platform::SetUIService(&FUI);
    const std::string tableName = NewTableName();
    std::string databaseName = "MEMORY";
    if (GetParam() == TStorage::Memory) {
      FMemory = std::make_unique<TQVNLocalSession>("MEMORY", "");
      FMemory->SetConnected(true);
      CreateBlobTable(*FMemory, tableName);
    } else {
      const fs::path dir = fs::path(QVN_TEST_TMP_DIR) / "components_blob_stream";
      fs::create_directories(dir);
      const std::string file = (dir / (tableName + ".qvn")).string();
      fs::remove(file);
      QVNCreateDatabaseFile(file, TQVNDatabaseCreateOptions());
      FDatabase = std::make_unique<TQVNDatabase>();
      FDatabase->SetDatabaseName("blobstreamtest");
      FDatabase->SetDatabaseFileName(file);
      FDatabase->Open();
      CreateBlobTable(*FDatabase->Handle(), tableName);
      databaseName = "blobstreamtest";
    }
    FTable = std::make_unique<TQVNTable>();
    FTable->SetDatabaseName(databaseName);
    FTable->SetTableName(tableName);
    FTable->SetIndexName("PK");
    FTable->Open();
  }
  void TearDown() override {
    FTable.reset();
    FDatabase.reset();
    FMemory.reset();
    platform::SetUIService(nullptr);
  }

  platform::TField& Field(const char* Name) { return *FTable->FieldByName(Name); }

  // Appends a row whose Field holds Value.
  void AppendRow(int Id, const char* FieldName, const std::string& Value) {
    FTable->Append();
    Field("ID").SetAsInteger(Id);
    TQVNBLOBStream stream(Field(FieldName), platform::bmWrite);
    EXPECT_EQ(stream.Write(Value.data(), static_cast<int64_t>(Value.size())),
              static_cast<int64_t>(Value.size()));
  }
  // The whole value of the current record's field.
  std::string ReadValue(const char* FieldName) {
    TQVNBLOBStream stream(Field(FieldName), platform::bmRead);
    stream.Seek(0, platform::soBeginning);
    return stream.ReadAll();
  }
  // The table closed and opened again, on the row of Id: what is read comes
  // from storage, not from buffers.
  void Reopen(int Id) {
    FTable->Close();
    FTable->Open();
    ASSERT_TRUE(FTable->Locate("ID", TVariant(Id), 0));
  }

  platform::THeadlessUIService FUI;
  std::unique_ptr<TQVNLocalSession> FMemory;
  std::unique_ptr<TQVNDatabase> FDatabase;
  std::unique_ptr<TQVNTable> FTable;
};

std::string Read(TQVNBLOBStream& Stream, int64_t Count) {
  std::string bytes(static_cast<size_t>(Count), '\0');
  bytes.resize(static_cast<size_t>(Stream.Read(bytes.data(), Count)));
  return bytes;
}

TEST_P(BlobStreamTest, ReadsSeeksAppendsAndTruncatesEveryKindOfColumn) {
  // Sizes that end inside a block of the compressed column; the cut is not
  // on a block boundary either.
  const std::string value = Pattern(3 * kZipBlockSize + 1000);
  const int64_t size = static_cast<int64_t>(value.size());
  const int64_t cut = kZipBlockSize + 123;
  int id = 0;
  for (const char* name : {"DATA", "NOTE", "ZIP"}) {
    SCOPED_TRACE(name);
    AppendRow(++id, name, value);
    FTable->Post();
    Reopen(id);
    {
      TQVNBLOBStream stream(Field(name), platform::bmRead);
      EXPECT_TRUE(stream.HasEngineStream());
      EXPECT_EQ(stream.Size(), size);
      // Across the first block boundary of the compressed column.
      EXPECT_EQ(stream.Seek(kZipBlockSize - 5, platform::soBeginning), kZipBlockSize - 5);
      EXPECT_EQ(Read(stream, 10), value.substr(kZipBlockSize - 5, 10));
      EXPECT_EQ(stream.Seek32(-10, platform::soEnd), size - 10);
      EXPECT_EQ(Read(stream, 100), value.substr(static_cast<size_t>(size - 10)));
      EXPECT_EQ(Read(stream, 1), "");
      EXPECT_EQ(stream.Seek(-20, platform::soCurrent), size - 20);
      EXPECT_EQ(Read(stream, 5), value.substr(static_cast<size_t>(size - 20), 5));
    }
    FTable->Edit();
    {
      TQVNBLOBStream stream(Field(name), platform::bmReadWrite);
      EXPECT_EQ(stream.Size(), size);
      stream.Seek(0, platform::soEnd);
      EXPECT_EQ(stream.Write("tail", 4), 4);
      EXPECT_EQ(stream.Size(), size + 4);
      stream.Seek(cut, platform::soBeginning);
      stream.Truncate();
      EXPECT_EQ(stream.Size(), cut);
      stream.Seek(0, platform::soEnd);
      EXPECT_EQ(stream.Write("end", 3), 3);
    }
    FTable->Post();
    Reopen(id);
    EXPECT_EQ(ReadValue(name), value.substr(0, static_cast<size_t>(cut)) + "end");
    // SetSize grows with zero bytes as well.
    FTable->Edit();
    {
      TQVNBLOBStream stream(Field(name), platform::bmReadWrite);
      stream.SetSize(cut + 10);
    }
    FTable->Post();
    Reopen(id);
    EXPECT_EQ(ReadValue(name), value.substr(0, static_cast<size_t>(cut)) + "end" + std::string(7, '\0'));
  }
}

// Opening to write replaces the value: the stream starts empty, and a value
// the field held is gone even when nothing is written.
TEST_P(BlobStreamTest, WriteModeStartsEmptyAndReplacesTheValue) {
  int id = 0;
  for (const char* name : {"DATA", "NOTE", "ZIP"}) {
    SCOPED_TRACE(name);
    AppendRow(++id, name, "old value");
    FTable->Post();
    Reopen(id);
    FTable->Edit();
    {
      TQVNBLOBStream stream(Field(name), platform::bmWrite);
      EXPECT_EQ(stream.Size(), 0);
      EXPECT_EQ(Read(stream, 10), "");
      EXPECT_TRUE(stream.Modified());
    }
    FTable->Post();
    Reopen(id);
    EXPECT_TRUE(Field(name).IsNull());
    FTable->Edit();
    {
      TQVNBLOBStream stream(Field(name), platform::bmWrite);
      stream.Write("new", 3);
    }
    FTable->Post();
    Reopen(id);
    EXPECT_EQ(ReadValue(name), "new");
  }
}

TEST_P(BlobStreamTest, RefusesWritingWhereTheDatasetCannotChange) {
  AppendRow(1, "DATA", "value");
  FTable->Post();
  ExpectCode([&] { TQVNBLOBStream(Field("DATA"), platform::bmWrite); }, QVNErrBlobStreamState,
             "Dataset not in edit or insert mode");
  ExpectCode([&] { TQVNBLOBStream(Field("DATA"), platform::bmReadWrite); }, QVNErrBlobStreamState);
  FTable->Edit();
  {
    TQVNBLOBStream stream(Field("DATA"), platform::bmRead);
    ExpectCode([&] { stream.Write("x", 1); }, QVNErrWriteReadOnlyBlobStream,
               "Cannot write to read only stream");
    ExpectCode([&] { stream.SetSize(0); }, QVNErrSizeReadOnlyBlobStream, "Cannot write to read only stream");
    ExpectCode([&] { stream.Truncate(); }, QVNErrSizeReadOnlyBlobStream);
  }
  FTable->Post();
  EXPECT_EQ(ReadValue("DATA"), "value");
  FTable->Close();
  FTable->SetReadOnly(true);
  FTable->Open();
  ExpectCode([&] { TQVNBLOBStream(Field("DATA"), platform::bmWrite); }, QVNErrBlobStreamReadOnly,
             "Dataset is in read only mode");
  ExpectCode([&] { FTable->CreateBlobStream(&Field("DATA"), platform::bmReadWrite); }, QVNErrBlobReadOnly,
             "Dataset is in read only mode");
  EXPECT_EQ(ReadValue("DATA"), "value");
}

// A changed value marks the field modified and sends one field-change event
// when the stream goes; reading, or opening to read and write without a
// change, sends none.
TEST_P(BlobStreamTest, ChangeMarksTheFieldAndSendsOneEventWhenTheStreamGoes) {
  AppendRow(1, "DATA", "value");
  FTable->Post();
  auto& data = dynamic_cast<platform::TBlobField&>(Field("DATA"));
  int changes = 0;
  data.OnChange = [&](platform::TField&) { ++changes; };
  { TQVNBLOBStream stream(data, platform::bmRead); }
  FTable->Edit();
  {
    TQVNBLOBStream stream(data, platform::bmReadWrite);
    EXPECT_EQ(Read(stream, 100), "value");
    stream.Seek(0, platform::soEnd);
    EXPECT_EQ(stream.Write("", 0), 0);
    stream.SetSize(stream.Size());
    EXPECT_FALSE(stream.Modified());
  }
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(data.Modified());
  {
    TQVNBLOBStream stream(data, platform::bmReadWrite);
    stream.Seek(0, platform::soEnd);
    stream.Write("!", 1);
    stream.Write("!", 1);
    EXPECT_TRUE(stream.Modified());
    EXPECT_EQ(changes, 0);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(data.Modified());
  EXPECT_TRUE(FTable->Modified());
  FTable->Post();
  EXPECT_FALSE(data.Modified());
  FTable->Edit();
  {
    TQVNBLOBStream stream(data, platform::bmReadWrite);
    stream.SetSize(2);
  }
  EXPECT_EQ(changes, 2);
  FTable->Cancel();
  EXPECT_FALSE(data.Modified());
  EXPECT_EQ(ReadValue("DATA"), "value!!");
}

// The field-change event runs where no caller can hear of its failure: the
// failure goes to the application's exception handler, and the written value
// stays in the record.
TEST_P(BlobStreamTest, FailureOfTheChangeEventGoesToTheApplicationHandler) {
  AppendRow(1, "NOTE", "value");
  FTable->Post();
  Field("NOTE").OnChange = [](platform::TField&) { throw std::runtime_error("change refused"); };
  FTable->Edit();
  EXPECT_NO_THROW({
    TQVNBLOBStream stream(Field("NOTE"), platform::bmWrite);
    stream.Write("written", 7);
  });
  ASSERT_EQ(FUI.FExceptions.size(), 1u);
  EXPECT_EQ(FUI.FExceptions[0], "change refused");
  FTable->Post();
  Reopen(1);
  EXPECT_EQ(ReadValue("NOTE"), "written");
}

// Closing a stream closes that stream only: a stream writing the same field
// goes on and stores its value.
TEST_P(BlobStreamTest, ClosingOneStreamLeavesAnotherOnTheSameFieldOpen) {
  AppendRow(1, "ZIP", "old");
  FTable->Post();
  FTable->Edit();
  {
    TQVNBLOBStream writer(Field("ZIP"), platform::bmWrite);
    {
      TQVNBLOBStream reader(Field("ZIP"), platform::bmRead);
      EXPECT_EQ(reader.ReadAll(), "old");
    }
    EXPECT_EQ(writer.Write("new value", 9), 9);
  }
  FTable->Post();
  Reopen(1);
  EXPECT_EQ(ReadValue("ZIP"), "new value");
}

// A stream still open when the record is posted has its value posted; one
// open when the change is cancelled has it dropped. Either stream lives on,
// doing nothing.
TEST_P(BlobStreamTest, PostAndCancelEndTheStreamsStillWriting) {
  AppendRow(1, "DATA", "old");
  FTable->Post();
  FTable->Edit();
  auto posted = std::make_unique<TQVNBLOBStream>(Field("DATA"), platform::bmWrite);
  posted->Write("posted", 6);
  TQVNBLOBStream reader(Field("NOTE"), platform::bmRead);
  FTable->Post();
  EXPECT_EQ(posted->Write("more", 4), 0);
  EXPECT_EQ(posted->Size(), 0);
  posted.reset();
  Reopen(1);
  EXPECT_EQ(ReadValue("DATA"), "posted");
  FTable->Edit();
  auto dropped = std::make_unique<TQVNBLOBStream>(Field("DATA"), platform::bmWrite);
  dropped->Write("dropped", 7);
  FTable->Cancel();
  EXPECT_EQ(dropped->Write("more", 4), 0);
  dropped.reset();
  Reopen(1);
  EXPECT_EQ(ReadValue("DATA"), "posted");
}

// A disk table keeps a value compressed: the stored size of a repetitive
// value in the zlib column is a fraction of it, that of the plain column its
// size. A memory table's stream holds the value uncompressed.
TEST_P(BlobStreamTest, CompressedSizeIsTheStoredSizeOfTheValue) {
  const std::string repetitive(100000, 'a');
  FTable->Append();
  Field("ID").SetAsInteger(1);
  for (const char* name : {"DATA", "ZIP"}) {
    TQVNBLOBStream stream(Field(name), platform::bmWrite);
    stream.Write(repetitive.data(), static_cast<int64_t>(repetitive.size()));
  }
  FTable->Post();
  Reopen(1);
  TQVNBLOBStream plain(Field("DATA"), platform::bmRead);
  TQVNBLOBStream zip(Field("ZIP"), platform::bmRead);
  EXPECT_EQ(zip.Size(), 100000);
  if (GetParam() == TStorage::Memory) {
    EXPECT_EQ(plain.CompressedSize(), 0);
    EXPECT_EQ(zip.CompressedSize(), 0);
  } else {
    EXPECT_EQ(plain.CompressedSize(), 100000);
    EXPECT_GT(zip.CompressedSize(), 0);
    EXPECT_LT(zip.CompressedSize(), 100000 / 10);
  }
}

// Without a record (an empty table) there is no value to reach: the stream
// reads nothing and answers 0.
TEST_P(BlobStreamTest, WithoutARecordTheStreamDoesNothing) {
  TQVNBLOBStream stream(Field("DATA"), platform::bmRead);
  EXPECT_FALSE(stream.HasEngineStream());
  EXPECT_FALSE(stream.Unreachable());
  EXPECT_EQ(Read(stream, 10), "");
  EXPECT_EQ(stream.Seek(5, platform::soBeginning), 0);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.CompressedSize(), 0);
  EXPECT_EQ(stream.BlockSize(), QVNDefaultStreamBlockSize);
}

// The stream is asked of the cursor on the dataset's active record; the
// cursor's own position is given back afterwards.
TEST_P(BlobStreamTest, CursorPositionIsKeptAroundTheRequest) {
  AppendRow(1, "DATA", "one");
  FTable->Post();
  AppendRow(2, "DATA", "two");
  FTable->Post();
  ASSERT_TRUE(FTable->Locate("ID", TVariant(1), 0));
  TQVNLocalCursor& cursor = *FTable->Handle();
  cursor.SetLastPosition();
  {
    TQVNBLOBStream stream(Field("DATA"), platform::bmRead);
    EXPECT_EQ(stream.ReadAll(), "one");
  }
  EXPECT_TRUE(cursor.SavePosition().LastPosition);
}

// A 32-bit seek refuses a position beyond what 32 bits hold. (A memory
// table's stream stops a seek at its end, so only a disk value gets there.)
TEST_P(BlobStreamTest, ThirtyTwoBitSeekRefusesAPositionBeyondItsRange) {
  if (GetParam() == TStorage::Memory) GTEST_SKIP() << "a memory stream stops a seek at its end";
  AppendRow(1, "DATA", "value");
  TQVNBLOBStream stream(Field("DATA"), platform::bmReadWrite);
  stream.Seek(int64_t{3} << 30, platform::soBeginning);
  ExpectCode([&] { stream.Seek32(0, platform::soCurrent); }, QVNErrBlobStreamPosition32);
  EXPECT_EQ(stream.Seek32(2, platform::soBeginning), 2);
}

INSTANTIATE_TEST_SUITE_P(Storages, BlobStreamTest, ::testing::Values(TStorage::Memory, TStorage::Disk),
                         [](const ::testing::TestParamInfo<TStorage>& Info) {
                           return Info.param == TStorage::Memory ? "Memory" : "Disk";
                         });

}  // namespace
}  // namespace qvn
