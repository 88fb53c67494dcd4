/*
 * Builds the fixtures the B-tree tests share. TTestTable turns a column list into field
 * definitions, makes zeroed all-NULL record buffers and writes typed values into them. It also
 * serves as the record reader a key uses to fetch whole records by id, and it counts each fetch.
 * MakeIndexDef builds an index definition from column specs and keeps it alive for the rest of the
 * run. Ref encodes a page and item number into the byte form of a record reference.
 */
#pragma once
// Test helpers of the B-tree tests: pages kept in memory, and a small table
// whose records the keys can read back by id.

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/btree/key_ref.h"
#include "engine/core/meta/field_defs.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/page_manager.h"
#include "tests/support/memory_page_manager.h"

namespace qvn::test {

// One table column: its name, base type and declared size; the tests pass 0 for the fixed-size
// types.
struct TColumn {
  std::string Name;
  TQVNBaseFieldType Type;
  int32_t Size;
};

// Columns and records of a table, records kept by record id.
class TTestTable : public TQVNIndexRecordReader {
 public:
  explicit TTestTable(const std::vector<TColumn>& Columns) {
    for (const TColumn& c : Columns) {
      TQVNFieldDef* f = Defs.AddCreated();
      f->SetName(c.Name);
      f->SetFieldDefDataType(c.Type, c.Size);
    }
    // Runs after the loop so the offsets are worked out over the complete column list; SetInt and
    // SetBytes write at these offsets.
    Defs.RecalcFieldOffsets();
  }

  std::vector<uint8_t> NewRecord() const {
    // The size comes from the definitions, and every field starts flagged NULL, so a field stays
    // NULL until a setter writes it.
    std::vector<uint8_t> r(static_cast<size_t>(Defs.GetMemoryRecordBufferSize()), 0);
    for (int32_t i = 0; i < Defs.Count(); ++i) SetFieldNull(r.data(), i, true);
    return r;
  }
  void SetInt(std::vector<uint8_t>& R, int32_t FieldNo, int32_t V) const {
    SetFieldNull(R.data(), FieldNo, false);
    // Copies the four bytes in host order into the field's data area.
    std::memcpy(R.data() + Defs.GetFieldDef(FieldNo)->MemoryOffset(), &V, 4);
  }
  void SetBytes(std::vector<uint8_t>& R, int32_t FieldNo, const void* Data, size_t Size) const {
    SetFieldNull(R.data(), FieldNo, false);
    uint8_t* at = R.data() + Defs.GetFieldDef(FieldNo)->MemoryOffset();
    // The whole data area is zeroed first, so a value shorter than the field is followed by zero
    // bytes; the key tests read such a zero as the end of a text.
    std::memset(at, 0, static_cast<size_t>(Defs.GetFieldDef(FieldNo)->MemoryDataSize()));
    std::memcpy(at, Data, Size);
  }
  void SetText(std::vector<uint8_t>& R, int32_t FieldNo, const std::string& S) const {
    SetBytes(R, FieldNo, S.data(), S.size());
  }
  void SetWide(std::vector<uint8_t>& R, int32_t FieldNo, const std::u16string& S) const {
    std::vector<uint8_t> b;
    for (char16_t c : S) {
      // Each character goes in as two bytes, low byte first, whatever the host byte order.
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    SetBytes(R, FieldNo, b.data(), b.size());
  }

  // Answers the stored record for RecordID, or false if none was stored; the leading int argument
  // is ignored. Every call, found or not, counts in Reads, so tests can check whether a comparison
  // had to fetch records.
  bool ReadIndexedRecord(int32_t, const TQVNPageItemID& RecordID,
                         std::vector<uint8_t>& RecordBuffer) override {
    ++Reads;
    auto it = Records.find(RecordID);
    if (it == Records.end()) return false;
    RecordBuffer = it->second;
    return true;
  }

  TQVNFieldDefs Defs;
  // A std::map, so TQVNPageItemID keys are ordered by its operator<.
  std::map<TQVNPageItemID, std::vector<uint8_t>> Records;
  int Reads = 0;
};

// An index definition over columns: {name, descending, case-insensitive, max size}.
struct TIndexColumnSpec {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Used when a test lists only a column name, as in {"S"}; the key tests rely on it to cut longer
  // columns to 20.
  int32_t MaxIndexedSize = 20;
};

inline std::unique_ptr<TQVNIndexDef> MakeIndexDefPtr(const std::vector<TIndexColumnSpec>& Columns) {
  auto owned = std::make_unique<TQVNIndexDef>();
  TQVNIndexDef& def = *owned;
  // The count is set before the loop because each column is then reached by index through
  // GetIndexColumn.
  def.SetColumnCount(static_cast<int32_t>(Columns.size()));
  for (size_t i = 0; i < Columns.size(); ++i) {
    TQVNIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
    c.SetFieldName(Columns[i].Name);
    c.SetDescending(Columns[i].Descending);
    c.SetCaseInsensitive(Columns[i].CaseInsensitive);
    c.SetMaxIndexedSize(Columns[i].MaxIndexedSize);
  }
  return owned;
}

// Keeps the definitions of a test alive.
inline const TQVNIndexDef& MakeIndexDef(const std::vector<TIndexColumnSpec>& Columns) {
  // Never cleared, so each definition lives until the program ends. The returned reference stays
  // valid when the vector grows, because only the unique_ptr moves, not the definition it owns.
  static std::vector<std::unique_ptr<TQVNIndexDef>> kept;
  kept.push_back(MakeIndexDefPtr(Columns));
  return *kept.back();
}

inline std::vector<uint8_t> Ref(int32_t PageNo, uint16_t ItemNo) {
  // Sized to QVNPageItemIDSize, the width the key refs compare references over; the key tests pass
  // 6.
  std::vector<uint8_t> r(QVNPageItemIDSize);
  EncodePageItemID({PageNo, ItemNo}, std::span<uint8_t, QVNPageItemIDSize>(r.data(), QVNPageItemIDSize));
  return r;
}

}  // namespace qvn::test
