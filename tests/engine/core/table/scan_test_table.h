/*
 * Serves one in-memory record map three ways: as the record manager that a B-tree index reads rows
 * from, as the index owner that hands out page manager and field definitions, and as the record
 * source a parsed filter reads column values from. Records go in through Add, then BuildIndexes
 * must run before OpenIndex can find a tree. SetCurrent picks the buffer GetFieldValue reads, and
 * only its address is kept, so that buffer must outlive the reads. Writes through the
 * record-manager interface only return false, so an index holds just the records added before its
 * build.
 */
#pragma once
// A small table for the scan condition tests: columns N INTEGER, S
// VARCHAR(10), D DATE, M INTEGER, B BLOB, records kept by id, real B-tree indexes over
// them, and the table as the record source of filter expressions.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/btree/record_index.h"
#include "engine/core/meta/record_manager.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/expr/record_source.h"
#include "tests/engine/btree/btree_test_support.h"

namespace qvn::test {

// Session id that TCursor reports while an index is built.
constexpr int32_t kScanSession = 1;

class TScanTable : public TQVNBaseRecordManager, public TQVNIndexOwner, public TQVNRecordSource {
 public:
  TScanTable()
      : FTable({{"N", bftSignedInt32, 0},
                {"S", bftVarchar, 10},
                {"D", bftDate, 0},
                {"M", bftSignedInt32, 0},
                {"B", bftBlob, 0}}) {}

  const TQVNFieldDefs& Defs() const { return FTable.Defs; }
  // Filled by AddIndexDef; BuildIndexes makes one tree per entry, keyed by object id, so a
  // repeated ID replaces the earlier tree.
  TQVNIndexDefs IndexDefs;

  // An index over Columns with object id ID; Temporary of session Owner when Owner >= 0.
  TQVNIndexDef& AddIndexDef(int32_t ID, const std::vector<TIndexColumnSpec>& Columns, int32_t Owner = -1) {
    TQVNIndexDef* def = IndexDefs.AddCreated();
    def->SetName("I" + std::to_string(ID));
    def->SetObjectID(ID);
    def->SetColumnCount(static_cast<int32_t>(Columns.size()));
    for (size_t i = 0; i < Columns.size(); ++i) {
      TQVNIndexColumn& c = def->GetIndexColumn(static_cast<int32_t>(i));
      c.SetFieldName(Columns[i].Name);
      c.SetDescending(Columns[i].Descending);
      c.SetCaseInsensitive(Columns[i].CaseInsensitive);
      c.SetMaxIndexedSize(Columns[i].MaxIndexedSize);
    }
    if (Owner >= 0) {
      def->SetTemporary(true);
      def->SetSessionID(Owner);
    }
    return *def;
  }

  // Builds the B-tree of every index over the records added so far.
  void BuildIndexes() {
    for (int32_t i = 0; i < IndexDefs.GetCount(); ++i) {
      TQVNIndexDef& def = *IndexDefs.GetIndexDef(i);
      // The index gets this table as its owner, so its pages come from FPages and its field layout
      // from FTable.
      auto index = std::make_unique<TQVNBTreeRecordIndex>(this);
      const std::vector<uint8_t> none;
      // The cursor only supplies kScanSession: its id is default and its buffer empty, and TCursor
      // binds that buffer by reference, so none must stay alive until CreateIndex returns.
      TCursor cursor({}, none);
      index->CreateIndex(&cursor, def);  // files every record
      FIndexes[def.ObjectID()] = std::move(index);
    }
  }
  // std::map::at throws std::out_of_range for an ID that BuildIndexes has not built.
  TQVNIndex& OpenIndex(int32_t ID) { return *FIndexes.at(ID); }

  // Writes N into field 0 and M into field 3 of a fresh record and leaves every other column as
  // NewRecord made it; an absent value is simply not written.
  std::vector<uint8_t> Key(std::optional<int32_t> N, std::optional<int32_t> M = std::nullopt) const {
    auto r = FTable.NewRecord();
    if (N) FTable.SetInt(r, 0, *N);
    if (M) FTable.SetInt(r, 3, *M);
    return r;
  }
  // The id's first part is 1 plus the current record count and its second part 0, so the first Add
  // gives {1,0} and the third {3,0}; ids rise in insertion order, which is the order
  // GetRecordBuffer walks. M is 0 unless nullopt is passed.
  TQVNPageItemID Add(std::optional<int32_t> N, std::optional<std::string> S, std::optional<int32_t> M = 0) {
    auto r = Key(N, M);
    if (S) FTable.SetText(r, 1, *S);
    const TQVNPageItemID id{1 + static_cast<int32_t>(FTable.Records.size()), 0};
    FTable.Records[id] = r;
    return id;
  }
  const std::map<TQVNPageItemID, std::vector<uint8_t>>& Records() const { return FTable.Records; }
  // Reads 4 raw bytes at the field's in-memory offset with no null check, so FieldNo must name a
  // 4-byte column such as N, D or M.
  int32_t KeyInt(const uint8_t* Key, int32_t FieldNo) const {
    int32_t v = 0;
    std::memcpy(&v, Key + FTable.Defs.GetFieldDef(FieldNo)->MemoryOffset(), 4);
    return v;
  }

  // The record that expressions read.
  void SetCurrent(const std::vector<uint8_t>& Record) { FCurrent = &Record; }

  // Passing this as the record source makes column names in Text resolve through FindField and
  // values come from the record set by SetCurrent.
  std::unique_ptr<TQVNExpression> Parse(const std::string& Text, bool CaseInsensitive = false,
                                        bool PartialKey = false) {
    auto e = std::make_unique<TQVNExpression>();
    e->ParseForFilter(this, Text, CaseInsensitive, PartialKey);
    return e;
  }

  // TQVNRecordSource
  int32_t FindField(std::string_view, std::string_view FieldName) const override {
    // The table-name argument is ignored; the name lookup yields a definition, and the loop turns
    // that pointer into its position, giving -1 for an unknown name.
    const TQVNFieldDef* def = FTable.Defs.GetFieldDefByName(FieldName);
    if (def == nullptr) return -1;
    for (int32_t i = 0; i < FTable.Defs.GetCount(); ++i)
      if (FTable.Defs.GetFieldDef(i) == def) return i;
    return -1;
  }
  TQVNAdvancedFieldType GetFieldType(int32_t FieldNo) const override {
    return FTable.Defs.GetFieldDef(FieldNo)->AdvancedFieldType();
  }
  int32_t GetFieldSize(int32_t FieldNo) const override {
    return FTable.Defs.GetFieldDef(FieldNo)->FieldSize();
  }
  void GetFieldValue(int32_t FieldNo, TQVNVariant& Value) const override {
    const TQVNFieldDef& def = *FTable.Defs.GetFieldDef(FieldNo);
    // Clearing to the column's type first means a NULL column, or no current record at all, comes
    // back as a typed null.
    Value.Clear(def.BaseFieldType());
    if (FCurrent == nullptr || IsFieldNull(FCurrent->data(), FieldNo)) return;
    const uint8_t* at = FCurrent->data() + def.MemoryOffset();
    Value.Clear();
    // A VARCHAR is read as a zero-terminated string straight from the record; dates and everything
    // else go through KeyInt.
    if (def.BaseFieldType() == bftVarchar)
      Value.SetAsAnsiString(reinterpret_cast<const char*>(at));
    else if (def.BaseFieldType() == bftDate)
      Value.SetAsQVNDate(KeyInt(FCurrent->data(), FieldNo));
    else
      Value.SetAsInteger(KeyInt(FCurrent->data(), FieldNo));
  }

  // TQVNIndexOwner
  TQVNPageManager& GetPageManager(const TQVNIndexDef&) override { return FPages; }
  TQVNBaseRecordManager& GetRecordManager() override { return *this; }
  const TQVNFieldDefs& GetFieldDefs() override { return FTable.Defs; }

  // TQVNBaseRecordManager: reads by record id and in physical order.
  void Empty(int32_t) override {}
  bool AddRecord(int32_t, const uint8_t*, TQVNPageItemID&) override { return false; }
  bool UpdateRecord(int32_t, const uint8_t*, const TQVNPageItemID&) override { return false; }
  bool DeleteRecord(int32_t, const TQVNPageItemID&) override { return false; }
  int64_t GetApproximateRecNo(int32_t, const TQVNPageItemID&) override { return 0; }
  // FirstPosition wins over the mode; grmCurrent needs the exact id, grmNext takes the first id
  // above RecordID, and any other mode lands at the end. With records {1,0} and {2,0}, grmNext
  // from {1,0} gives {2,0} and from {2,0} gives grrEOF.
  void GetRecordBuffer(int32_t, TQVNNavigationInfo& Nav) override {
    auto& records = FTable.Records;
    auto it = Nav.FirstPosition                 ? records.begin()
              : Nav.GetRecordMode == grmCurrent ? records.find(Nav.RecordID)
              : Nav.GetRecordMode == grmNext    ? records.upper_bound(Nav.RecordID)
                                                : records.end();
    if (it == records.end()) {
      // Only a missing current record is an error; running off the end while stepping is end of
      // file.
      Nav.GetRecordResult = Nav.GetRecordMode == grmCurrent ? grrError : grrEOF;
      return;
    }
    Nav.RecordID = it->first;
    // Copies the whole stored record, so Nav.RecordBuffer must hold at least a full record.
    std::copy(it->second.begin(), it->second.end(), Nav.RecordBuffer);
    Nav.GetRecordResult = grrOK;
  }

 private:
  // Both the current and the edit buffer are the one bound record, and the session is always
  // kScanSession.
  class TCursor : public TQVNIndexCursor {
   public:
    TCursor(TQVNPageItemID ID, const std::vector<uint8_t>& Record) : FID(ID), FRecord(Record) {}
    int32_t SessionID() const override { return kScanSession; }
    TQVNPageItemID CurrentRecordID() const override { return FID; }
    const uint8_t* CurrentRecordBuffer() const override { return FRecord.data(); }
    const uint8_t* EditRecordBuffer() const override { return FRecord.data(); }

   private:
    TQVNPageItemID FID;
    // Held by reference, so the record must outlive the cursor.
    const std::vector<uint8_t>& FRecord;
  };

  TTestTable FTable;
  TMemoryPageManager FPages{512};
  std::map<int32_t, std::unique_ptr<TQVNBTreeRecordIndex>> FIndexes;
  // Null until SetCurrent, in which case every column reads as NULL.
  const std::vector<uint8_t>* FCurrent = nullptr;
};

}  // namespace qvn::test
