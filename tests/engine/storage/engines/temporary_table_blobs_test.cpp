// BLOB columns of a TEMP table: values appended to the table's BLOB file
// and read back, with the file in memory and spilled to a nameless
// temporary file, NULL for an empty value, and a record whose stored
// position or header is damaged refused instead of read past the file.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/little_endian.h"
#include "engine/codec/memory_stream.h"
#include "engine/codec/temporary_stream.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/table/cursor_state.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/engines/engines_errors.h"
#include "engine/storage/engines/temporary_database_data.h"
#include "engine/storage/engines/temporary_table_data.h"
#include "tests/engine/storage/engines/temporary_test_dir.h"

namespace qvn {
namespace {

// Produces letters a to z from the position and the seed; size 3 with seed 1 gives "bip".
std::string Pattern(size_t Size, int32_t Seed) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 13 + static_cast<size_t>(Seed)) % 26);
  return s;
}

// A result table (K INTEGER, DATA BLOB) with its cursor.
class TBlobResultTable {
 public:
  // Creates the table through the database, then opens it, and only then lays out the cursor's
  // record buffer from the open table. Compression mode 6 is used for any algorithm other than
  // acaNone, which gets 0.
  TBlobResultTable(TQVNTemporaryDatabaseData& Database, bool DisableTempFiles, int32_t BlockSize,
                   TQVNCompressionAlgorithm Algorithm) {
    Cursor.FTableName = "RESULT";
    Cursor.FDisableTempFiles = DisableTempFiles;
    Table = static_cast<TQVNTemporaryTableData*>(Database.CreateTableData(Cursor));
    TQVNFieldDefs fields;
    TQVNFieldDef* k = fields.AddCreated();
    k->SetName("K");
    k->SetFieldDefDataType(bftSignedInt32, 0);
    TQVNFieldDef* data = fields.AddCreated();
    data->SetName("DATA");
    data->SetFieldDefDataType(bftBlob, 0);
    data->SetBLOBBlockSize(BlockSize);
    data->SetBLOBCompressionAlgorithm(Algorithm);
    data->SetBLOBCompressionMode(Algorithm == acaNone ? 0 : 6);
    Table->CreateTable(Cursor, fields, TQVNIndexDefs(), TQVNConstraintDefs());
    Table->OpenTable(Cursor);
    Cursor.InitRecordLayout(*Table);
  }
  ~TBlobResultTable() { Table->CloseTable(Cursor); }

  int32_t Offset(int32_t FieldNo) const {
    return Table->FieldManager().FieldDefs().GetFieldDef(FieldNo)->MemoryOffset();
  }
  // Zeroes the record, stores K and marks DATA null, then lets the table append the value to its
  // BLOB file and write the reference into the buffer. The tests expect an empty value to read
  // back as NULL and any other value to read back non-null.
  void Insert(int32_t K, const std::string& Value) {
    std::memset(Cursor.FCurrentRecordBuffer, 0, static_cast<size_t>(Cursor.FRecordSize));
    std::memcpy(Cursor.FCurrentRecordBuffer + Offset(0), &K, 4);
    SetFieldNull(Cursor.FCurrentRecordBuffer, 1, true);
    TQVNMemoryStream stream;
    stream.Write(Value.data(), static_cast<int64_t>(Value.size()));
    Table->WriteBLOBFieldToRecordBuffer(Cursor, 1, stream);
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  // Reads the whole stream first, then answers nullopt when the DATA null flag is set, so the
  // result depends on the flag and not on the stream's size.
  std::optional<std::string> CurrentBlob() {
    std::unique_ptr<TQVNStream> stream = Table->InternalCreateBlobStream(Cursor, false, 1, bomRead);
    std::string value(static_cast<size_t>(stream->Size()), '\0');
    EXPECT_EQ(stream->Read(value.data(), stream->Size()), stream->Size());
    if (IsFieldNull(Cursor.FCurrentRecordBuffer, 1)) return std::nullopt;
    return value;
  }
  // Every value in record order.
  std::vector<std::optional<std::string>> ReadAll() {
    std::vector<std::optional<std::string>> values;
    // Starts before the first record, so the first grmNext gives the first record.
    Cursor.SetFirstPosition();
    while (Table->GetRecordBuffer(Cursor, grmNext) == grrOK) values.push_back(CurrentBlob());
    return values;
  }

  TQVNTemporaryTableData* Table = nullptr;
  TQVNCursorState Cursor;
};

class TemporaryTableBlobTest : public ::testing::Test {
 protected:
  test::TPrivateTempDir TempDir{"temporary_table_blobs"};
  TQVNTemporaryDatabaseData Database;
};

TEST_F(TemporaryTableBlobTest, ValuesReadBackEqualInMemoryAndSpilledToTheFile) {
  for (const bool disableTempFiles : {true, false}) {
    TBlobResultTable result(Database, disableTempFiles, 4096, acaZLIB);
    std::vector<std::optional<std::string>> expected;
    // About 2.5 MB of values: the file leaves memory when it may.
    for (int32_t k = 0; k < 60; ++k) {
      // Every seventh value (k = 3, 10, 17, ...) is empty. The others grow by 1500 bytes per k, up
      // to 88501 bytes for k = 59.
      std::string value = k % 7 == 3 ? "" : Pattern(static_cast<size_t>(k) * 1500 + 1, k);
      // Most values gain little from compression, so the file grows past 1 MB.
      if (k % 5 != 0) {
        // Seeded by k, so every run gives the same bytes; every fifth value keeps its compressible
        // pattern.
        std::mt19937 random(static_cast<uint32_t>(k));
        for (char& c : value) c = static_cast<char>(random());
      }
      result.Insert(k, value);
      // An empty value is expected back as NULL.
      expected.push_back(value.empty() ? std::nullopt : std::optional<std::string>(value));
    }
    EXPECT_EQ(result.ReadAll(), expected) << disableTempFiles;
    // Only with temporary files allowed is the BLOB file a TQVNTemporaryStream, and after these
    // values it must no longer be in memory.
    auto* spilling = dynamic_cast<TQVNTemporaryStream*>(result.Table->BlobFile());
    EXPECT_EQ(spilling == nullptr, disableTempFiles);
    if (spilling != nullptr) {
      EXPECT_FALSE(spilling->InMemory());
    }
    EXPECT_TRUE(TempDir.Empty());

    // Emptying drops the file's contents.
    result.Table->EmptyTable(&result.Cursor);
    EXPECT_EQ(result.Table->BlobFile()->Size(), 0);
    // After emptying, this insert is the only value read back.
    result.Insert(1, "after");
    EXPECT_EQ(result.ReadAll(), (std::vector<std::optional<std::string>>{"after"}));
  }
}

TEST_F(TemporaryTableBlobTest, UncompressedValuesOfSeveralBlocksReadBackEqual) {
  TBlobResultTable result(Database, true, 16, acaNone);
  // 67 bytes in blocks of 16 gives four full blocks plus three bytes in a fifth, followed by a
  // one-byte value.
  result.Insert(1, Pattern(16 * 4 + 3, 1));
  result.Insert(2, "x");
  EXPECT_EQ(result.ReadAll(), (std::vector<std::optional<std::string>>{Pattern(16 * 4 + 3, 1), "x"}));
}

TEST_F(TemporaryTableBlobTest, BlockSizeZeroIsRefused) {
  TBlobResultTable result(Database, true, 0, acaNone);
  TQVNMemoryStream stream;
  stream.Write("value", 5);
  try {
    result.Table->WriteBLOBFieldToRecordBuffer(result.Cursor, 1, stream);
    FAIL() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrBlobBlockSizeNotAllowed);
    EXPECT_EQ(e.Text(), "Stream block size = 0 is not allowed");
  }
  // The refusal comes before anything is appended to the BLOB file.
  EXPECT_EQ(result.Table->BlobFile()->Size(), 0);
}

TEST_F(TemporaryTableBlobTest, DamagedPositionsAndSizesAreRefused) {
  TBlobResultTable result(Database, true, 64, acaZLIB);
  result.Insert(1, Pattern(300, 0));
  result.Cursor.SetFirstPosition();
  ASSERT_EQ(result.Table->GetRecordBuffer(result.Cursor, grmNext), grrOK);
  uint8_t* column = result.Cursor.FCurrentRecordBuffer + result.Offset(1);
  // The column holds the value's position in the BLOB file as a little-endian 64-bit integer.
  const int64_t position = GetLE<int64_t>(column);
  const int64_t fileSize = result.Table->BlobFile()->Size();

  struct TCase {
    const char* Name;
    int64_t Position;
    int32_t Code;
  };
  // A position before the start or past the end fails the seek. A position four bytes before the
  // end seeks but cannot read a whole header.
  for (const TCase& c : {TCase{"before the file", -1, QVNErrTemporaryBlobSeek},
                         TCase{"past the end", fileSize + 1, QVNErrTemporaryBlobSeek},
                         TCase{"no room for a header", fileSize - 4, QVNErrTemporaryBlobRead}}) {
    PutLE<int64_t>(column, c.Position);
    try {
      result.Table->InternalCreateBlobStream(result.Cursor, false, 1, bomRead);
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EQVNException& e) {
      EXPECT_EQ(e.NativeError, c.Code) << c.Name << ": " << e.Text();
    }
  }

  // A header whose compressed size runs past the file.
  PutLE<int64_t>(column, position);
  TQVNStream& file = *result.Table->BlobFile();
  // Offset 12 of the header is overwritten with the whole file size as the compressed size, which
  // cannot fit after the header.
  file.Seek(position + 12, platform::soBeginning);
  const int64_t tooLong = fileSize;
  file.Write(&tooLong, 8);
  try {
    result.Table->InternalCreateBlobStream(result.Cursor, false, 1, bomRead);
    FAIL() << "no error";
  } catch (const EQVNException& e) {
    EXPECT_EQ(e.NativeError, QVNErrTemporaryBlobRead);
    // rfind at 0 checks that the text starts with this prefix; the position that follows is not
    // fixed by the test.
    EXPECT_EQ(e.Text().rfind("Cannot read from stream. Position = ", 0), 0u) << e.Text();
  }
}

}  // namespace
}  // namespace qvn
