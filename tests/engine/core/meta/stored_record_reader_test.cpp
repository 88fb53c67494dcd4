/*
 * Checks that the stored-record reader turns a disk record into the memory layout exactly as the
 * field manager's whole-record conversion does. The fixture defines five columns, computes their
 * offsets, and fills a disk record with a byte pattern so that misplaced bytes show up; Converted
 * gives the reference memory record. Reading every column must reproduce that reference. Reading a
 * list of columns must copy all NULL flags and only the listed columns, leaving other bytes at the
 * 0xEE fill. The constructor must refuse record sizes too small for the columns it will read.
 */
#include "engine/core/meta/stored_record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/meta_errors.h"
#include "engine/core/meta/record_buffer.h"
#include "tests/support/expect_code.h"

namespace qvn {
namespace {

// Columns: INTEGER, BLOB, VARCHAR(5), LARGEINT, MEMO: the BLOB columns make
// the two forms differ in the middle and at the end.
class StoredRecordReaderTest : public ::testing::Test {
 protected:
  StoredRecordReaderTest() : Manager(nullptr) {
    // Each column gets its name F1 to F5 and object id 101 to 105 from the count after it is
    // added. Only VARCHAR uses its size.
    for (auto [type, size] : std::vector<std::pair<TQVNAdvancedFieldType, int32_t>>{
             {aftInteger, 0}, {aftBlob, 0}, {aftString, 5}, {aftLargeint, 0}, {aftMemo, 0}}) {
      TQVNFieldDef* f = Manager.FieldDefs().AddCreated();
      f->SetName("F" + std::to_string(Manager.FieldDefs().Count()));
      f->SetObjectID(100 + Manager.FieldDefs().Count());
      f->SetFieldDefDataType(type, size);
    }
    // Offsets and record sizes must be computed before DiskRecordSize and MemoryRecordSize are
    // read.
    Manager.RecalcFieldOffsets();
    // A stored record of distinct bytes, NULL flags included.
    Stored.resize(static_cast<size_t>(Manager.DiskRecordSize()));
    for (size_t i = 0; i < Stored.size(); ++i) Stored[i] = static_cast<uint8_t>(i * 7 + 1);
  }

  std::vector<uint8_t> Converted() const {
    // 0xEE marks bytes the conversion never wrote. The reader tests use the same fill, so both
    // sides are compared on equal terms.
    std::vector<uint8_t> memory(static_cast<size_t>(Manager.MemoryRecordSize()), 0xEE);
    Manager.DiskRecordBufferToMemRecordBuffer(Stored, memory);
    return memory;
  }

  TQVNBaseFieldManager Manager;
  std::vector<uint8_t> Stored;
};

TEST_F(StoredRecordReaderTest, AWholeReadMatchesTheFieldManagersConversion) {
  // A null column list means every column is read.
  const TQVNStoredRecordReader reader(Manager.FieldDefs(), Manager.DiskRecordSize(),
                                      Manager.MemoryRecordSize(), nullptr);
  std::vector<uint8_t> memory(static_cast<size_t>(Manager.MemoryRecordSize()), 0xEE);
  reader.Read(Stored.data(), memory.data());
  EXPECT_EQ(memory, Converted());
}

TEST_F(StoredRecordReaderTest, AReadOfSomeColumnsLeavesTheOthersAsTheyWere) {
  // The columns are listed out of order; 1 is the BLOB and 3 the LARGEINT.
  const std::vector<int32_t> columns{3, 1};
  const TQVNStoredRecordReader reader(Manager.FieldDefs(), Manager.DiskRecordSize(),
                                      Manager.MemoryRecordSize(), &columns);
  std::vector<uint8_t> memory(static_cast<size_t>(Manager.MemoryRecordSize()), 0xEE);
  reader.Read(Stored.data(), memory.data());
  const std::vector<uint8_t> whole = Converted();
  const TQVNFieldDefs& defs = Manager.FieldDefs();
  // This slices one column's memory bytes out of a record, using the column's offset and memory
  // size.
  auto bytes = [&](const std::vector<uint8_t>& Record, int32_t FieldNo) {
    const TQVNFieldDef& def = *defs.GetFieldDef(FieldNo);
    return std::vector<uint8_t>(Record.begin() + def.MemoryOffset(),
                                Record.begin() + def.MemoryOffset() + def.MemoryDataSize());
  };
  // The NULL flags are copied in full even though only two columns are read.
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + defs.NullFlagsSize()),
            std::vector<uint8_t>(whole.begin(), whole.begin() + defs.NullFlagsSize()));
  for (int32_t no = 0; no < defs.GetCount(); ++no) {
    const bool read = no == 1 || no == 3;
    if (read)
      EXPECT_EQ(bytes(memory, no), bytes(whole, no)) << no;
    else
      EXPECT_EQ(bytes(memory, no),
                std::vector<uint8_t>(static_cast<size_t>(defs.GetFieldDef(no)->MemoryDataSize()), 0xEE))
          << no;
  }
  // The BLOB column's handle is cleared, as a whole conversion clears it.
  EXPECT_EQ(ReadBlobHandle(memory.data() + defs.GetFieldDef(1)->MemoryOffset()), 0u);
}

TEST_F(StoredRecordReaderTest, RecordsTooShortForTheColumnsAreRefused) {
  const std::vector<int32_t> first{0};
  const int32_t disk = Manager.DiskRecordSize();
  const int32_t memory = Manager.MemoryRecordSize();
  // A reader of every column needs the full disk and memory sizes. One byte short on either side
  // throws QVNErrRecordBufferTooSmall.
  test::ExpectCode([&] { TQVNStoredRecordReader(Manager.FieldDefs(), disk - 1, memory, nullptr); },
                   QVNErrRecordBufferTooSmall);
  test::ExpectCode([&] { TQVNStoredRecordReader(Manager.FieldDefs(), disk, memory - 1, nullptr); },
                   QVNErrRecordBufferTooSmall);
  // Only column 0 is read here, so the sizes are checked against that column alone and both
  // records one byte short are accepted.
  EXPECT_NO_THROW(TQVNStoredRecordReader(Manager.FieldDefs(), disk - 1, memory - 1, &first));
}

}  // namespace
}  // namespace qvn
