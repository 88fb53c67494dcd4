#pragma once
// Test helpers for disk databases: a session with settable wishes that
// records what connecting granted, and a small table client (a cursor state
// plus the steps a cursor takes) that creates, opens and changes a table and
// reads it back as rows of simple values.
//
// Usage:
//   qvn::test::TDiskTestDatabase db(Path, Settings);   // creates the file
//   qvn::test::TDiskTestSession session;               // single-user
//   db.Data().ConnectSession(session);
//   qvn::test::TDiskTestTable t(db.Data(), session, "T");
//   t.Create({{"ID", bftSignedInt32, 0}, {"NAME", bftVarchar, 20}}, {{"PK", {"ID"}, true}});
//   t.Open();
//   t.Insert({1, std::string("one")});
//   auto rows = t.Scan();
//   t.Close();
//   db.Data().DisconnectSession(session);

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/codec/memory_stream.h"
#include "engine/core/meta/constraint_defs.h"
#include "engine/core/meta/field_manager.h"
#include "engine/core/meta/record_buffer.h"
#include "engine/core/meta/session_sequence_store.h"
#include "engine/core/table/cursor_state.h"
#include "engine/core/table/index_manager.h"
#include "engine/core/table/table_data.h"
#include "engine/storage/engines/disk_database_data.h"
#include "engine/storage/engines/disk_table_data.h"

namespace qvn::test {

// A session with the wishes a test sets and what connecting answered.
class TDiskTestSession : public TQVNDatabaseSession, public TQVNSessionSequenceStore {
 public:
  TDiskTestSession() = default;
  explicit TDiskTestSession(bool MultiUser, bool Exclusive = false, bool ReadOnly = false)
      : WishMultiUser(MultiUser), WishExclusive(Exclusive), WishReadOnly(ReadOnly) {}

  int32_t SessionID() const override { return ID; }
  void SetSessionID(int32_t Value) override { ID = Value; }
  bool MultiUser() const override { return WishMultiUser; }
  bool Exclusive() const override { return WishExclusive; }
  bool ReadOnly() const override { return WishReadOnly; }
  bool InTransaction() const override { return Transaction; }
  bool DesignMode() const override { return Design; }
  void SetMultiUser(bool Value) override { GrantedMultiUser = Value; }
  void SetReadOnly(bool Value) override { GrantedReadOnly = Value; }
  void SetRepairNeeded(bool Value) override { RepairNeeded = Value; }
  void SetPassword(const TQVNPassword& Value) override { Password = Value; }
  void SetMaxSessionCount(int32_t Value) override { MaxSessionCount = Value; }

  // TQVNSessionSequenceStore: the last auto-increment values of the session.
  bool GetSequenceValue(int32_t ObjectID, int64_t& Value) const override {
    for (const auto& [id, value] : Sequences)
      if (id == ObjectID) {
        Value = value;
        return true;
      }
    return false;
  }
  void SetSequenceValue(int32_t ObjectID, int64_t Value) override {
    for (auto& [id, value] : Sequences)
      if (id == ObjectID) {
        value = Value;
        return;
      }
    Sequences.emplace_back(ObjectID, Value);
  }
  bool IsMultiUser() const override { return GrantedMultiUser; }

  // Wishes.
  bool WishMultiUser = false;
  bool WishExclusive = false;
  bool WishReadOnly = false;
  bool Transaction = false;
  bool Design = false;
  // Answers.
  int32_t ID = -1;
  bool GrantedMultiUser = false;
  bool GrantedReadOnly = false;
  bool RepairNeeded = false;
  TQVNPassword Password;
  int32_t MaxSessionCount = 0;
  std::vector<std::pair<int32_t, int64_t>> Sequences;
};

// A cursor state of a session (the test session or any other that keeps its
// own sequence values): its transaction follows the session's.
class TDiskTestCursor : public TQVNCursorState {
 public:
  TDiskTestCursor(TQVNDatabaseSession& Session, TQVNSessionSequenceStore& Store)
      : FSession(Session), FStore(Store) {}
  explicit TDiskTestCursor(TDiskTestSession& Session) : TDiskTestCursor(Session, Session) {}
  TQVNSessionSequenceStore* SequenceStore() const override { return &FStore; }
  bool InTransaction() const override { return FSession.InTransaction(); }

 private:
  TQVNDatabaseSession& FSession;
  TQVNSessionSequenceStore& FStore;
};

// Creates the database file (removing an old one) and owns the database data.
class TDiskTestDatabase {
 public:
  TDiskTestDatabase(const std::string& FileName, const TQVNDiskDatabaseSettings& Settings = {},
                    bool Create = true)
      : FFileName(FileName) {
    if (Create) {
      std::error_code ignored;
      std::filesystem::remove(FileName, ignored);
    }
    FData = std::make_unique<TQVNDiskDatabaseData>(FileName, Settings);
    if (Create) FData->CreateDatabase();
  }
  TQVNDiskDatabaseData& Data() { return *FData; }
  const std::string& FileName() const { return FFileName; }
  // A fresh database data object for the same file (as another session name
  // would get); the old one must have no sessions left.
  void Reopen(const TQVNDiskDatabaseSettings& Settings = {}) {
    FData.reset();
    FData = std::make_unique<TQVNDiskDatabaseData>(FFileName, Settings);
  }

 private:
  std::string FFileName;
  std::unique_ptr<TQVNDiskDatabaseData> FData;
};

// One column and one index of a test table.
struct TTestField {
  std::string Name;
  TQVNBaseFieldType Type;
  int32_t Size = 0;
  bool AutoInc = false;
};
struct TTestIndex {
  std::string Name;
  std::vector<std::string> Columns;
  bool Primary = false;
  bool Unique = false;
};

// A value of a test row: NULL, an integer, a string, or BLOB bytes.
using TTestBytes = std::vector<uint8_t>;
using TTestValue = std::variant<std::monostate, int64_t, std::string, TTestBytes>;
using TTestRow = std::vector<TTestValue>;

// A cursor on one table of a connected session, with the steps a cursor
// takes around the table data's operations.
class TDiskTestTable {
 public:
  TDiskTestTable(TQVNDiskDatabaseData& Database, TQVNDatabaseSession& Session, TQVNSessionSequenceStore& Store,
                 std::string TableName)
      : Cursor(Session, Store), FDatabase(Database), FSession(Session), FStore(Store) {
    Cursor.FTableName = std::move(TableName);
  }
  TDiskTestTable(TQVNDiskDatabaseData& Database, TDiskTestSession& Session, std::string TableName)
      : TDiskTestTable(Database, Session, Session, std::move(TableName)) {}
  ~TDiskTestTable() {
    if (FOpen) {
      try {
        Close();
      } catch (...) {
      }
    }
  }

  static void AddFields(TQVNFieldDefs& Defs, const std::vector<TTestField>& Fields) {
    for (const TTestField& f : Fields) {
      TQVNFieldDef* def = Defs.AddCreated();
      def->SetName(f.Name);
      if (f.AutoInc)
        def->SetFieldDefDataType(aftAutoIncInteger, 0);
      else
        def->SetFieldDefDataType(f.Type, f.Size);
    }
  }
  static void AddIndexes(TQVNIndexDefs& Defs, const std::vector<TTestIndex>& Indexes) {
    for (const TTestIndex& i : Indexes) {
      TQVNIndexDef* def = Defs.AddCreated();
      def->SetName(i.Name);
      TQVNStringList columns(i.Columns.begin(), i.Columns.end());
      def->AssignByNames(columns, TQVNStringList(columns.size(), "ASC"),
                         TQVNStringList(columns.size(), "CASE"));
      def->SetPrimary(i.Primary);
      def->SetUnique(i.Primary || i.Unique);
    }
  }

  // The table data the cursor uses (found or made by the database).
  TQVNDiskTableData& Table() {
    Cursor.FSessionID = FSession.SessionID();
    // A closed cursor looks the table up again: its table data may be gone.
    if (Cursor.FTableData == nullptr || !FOpen)
      Cursor.FTableData = static_cast<TQVNDiskTableData*>(FDatabase.FindOrCreateTableData(Cursor));
    return *static_cast<TQVNDiskTableData*>(Cursor.FTableData);
  }
  void Create(const std::vector<TTestField>& Fields, const std::vector<TTestIndex>& Indexes = {}) {
    TQVNFieldDefs fields;
    AddFields(fields, Fields);
    TQVNIndexDefs indexes;
    AddIndexes(indexes, Indexes);
    TQVNConstraintDefs constraints;
    Table().CreateTable(Cursor, fields, indexes, constraints);
  }
  void Open(bool Exclusive = false, bool Repairing = false) {
    Cursor.FExclusive = Exclusive;
    Cursor.FIsRepairing = Repairing;
    Table().OpenTable(Cursor);
    FOpen = true;
    Cursor.InitRecordLayout(Table());
  }
  void Close() {
    if (!FOpen) return;
    FOpen = false;
    TQVNDiskTableData& table = Table();
    table.CloseTable(Cursor);
    Cursor.FTableData = nullptr;
    table.FreeIfNoCursorsConnected();
  }
  bool IsOpen() const { return FOpen; }

  const TQVNFieldDef& Field(int32_t No) { return *Table().FieldManager().FieldDefs().GetFieldDef(No); }
  int32_t FieldCount() { return Table().FieldManager().FieldDefs().Count(); }

  // Fills the cursor's record buffer with Row (columns beyond it NULL).
  void WriteRow(const TTestRow& Row) {
    TQVNDiskTableData& table = Table();
    uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    table.ClearBLOBFieldsInRecordBuffer(buffer);
    std::memset(buffer, 0, static_cast<size_t>(table.FieldManager().MemoryRecordSize()));
    for (int32_t i = 0; i < FieldCount(); ++i) {
      SetFieldNull(buffer, i, true);
      if (i >= static_cast<int32_t>(Row.size())) continue;
      const TTestValue& v = Row[static_cast<size_t>(i)];
      const TQVNFieldDef& f = Field(i);
      uint8_t* data = buffer + f.MemoryOffset();
      if (std::holds_alternative<int64_t>(v)) {
        const int64_t n = std::get<int64_t>(v);
        if (f.BaseFieldType() == bftSignedInt64) {
          std::memcpy(data, &n, 8);
        } else {
          const int32_t n32 = static_cast<int32_t>(n);
          std::memcpy(data, &n32, 4);
        }
        SetFieldNull(buffer, i, false);
      } else if (std::holds_alternative<std::string>(v)) {
        const std::string& s = std::get<std::string>(v);
        std::memcpy(data, s.data(), std::min<size_t>(s.size(), static_cast<size_t>(f.FieldSize())));
        SetFieldNull(buffer, i, s.empty());
      } else if (std::holds_alternative<TTestBytes>(v)) {
        const TTestBytes& b = std::get<TTestBytes>(v);
        TQVNMemoryStream stream;
        if (!b.empty()) stream.Write(b.data(), static_cast<int64_t>(b.size()));
        stream.Seek(0, platform::soBeginning);
        table.WriteBLOBFieldToRecordBuffer(Cursor, i, stream);
      }
    }
  }
  // The current record as a row (BLOBs read through the table's stream).
  TTestRow ReadRow() {
    TQVNDiskTableData& table = Table();
    const uint8_t* buffer = Cursor.FCurrentRecordBuffer;
    TTestRow row;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      const TQVNFieldDef& f = Field(i);
      if (IsFieldNull(buffer, i)) {
        row.emplace_back();
        continue;
      }
      const uint8_t* data = buffer + f.MemoryOffset();
      if (IsBlobBaseType(f.BaseFieldType())) {
        std::unique_ptr<TQVNStream> stream = table.InternalCreateBlobStream(Cursor, false, i, bomRead);
        TTestBytes bytes(static_cast<size_t>(stream->Size()));
        stream->Seek(0, platform::soBeginning);
        if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        row.emplace_back(std::move(bytes));
      } else if (IsStringBaseType(f.BaseFieldType())) {
        row.emplace_back(std::string(reinterpret_cast<const char*>(data)));
      } else if (f.BaseFieldType() == bftSignedInt64) {
        int64_t n = 0;
        std::memcpy(&n, data, 8);
        row.emplace_back(n);
      } else {
        int32_t n = 0;
        std::memcpy(&n, data, 4);
        row.emplace_back(static_cast<int64_t>(n));
      }
    }
    return row;
  }

  // As a cursor posts a new record: defaults and auto-increments, the
  // constraints, then the table's insert.
  bool Insert(const TTestRow& Row) {
    TQVNDiskTableData& table = Table();
    WriteRow(Row);
    const auto size = static_cast<size_t>(table.FieldManager().MemoryRecordSize());
    table.FieldManager().ApplyDefaultValuesToRecordBuffer(&FStore, {Cursor.FCurrentRecordBuffer, size});
    table.FieldManager().ApplyAutoincsToRecordBuffer(&FStore, {Cursor.FCurrentRecordBuffer, size});
    table.CheckRecordBeforeStore(Cursor, true);
    return table.InsertRecord(Cursor);
  }
  // Stands on the first record (physical order) whose column 0 is Key; the
  // edit buffer holds the record as read. False when there is none.
  bool StandOn(int64_t Key) {
    TQVNDiskTableData& table = Table();
    UseIndex("");
    Cursor.SetFirstPosition();
    while (table.GetRecordBuffer(Cursor, grmNext) == grrOK) {
      const TTestRow row = ReadRow();
      if (std::holds_alternative<int64_t>(row[0]) && std::get<int64_t>(row[0]) == Key) {
        std::memcpy(Cursor.FEditRecordBuffer, Cursor.FCurrentRecordBuffer,
                    static_cast<size_t>(Cursor.FRecordSize));
        return true;
      }
    }
    return false;
  }
  bool Update(int64_t Key, const TTestRow& Row) {
    if (!StandOn(Key)) return false;
    TQVNDiskTableData& table = Table();
    WriteRow(Row);
    table.CheckRecordBeforeStore(Cursor, false);
    return table.UpdateRecord(Cursor);
  }
  bool Delete(int64_t Key) {
    if (!StandOn(Key)) return false;
    return Table().DeleteRecord(Cursor);
  }

  void UseIndex(const std::string& Name) {
    Cursor.FIndexName = Name;
    Cursor.FIndexID =
        Name.empty() ? -1 : Table().IndexManager().IndexDefs().GetIndexDefByName(Name)->ObjectID();
  }
  // Every row in the order of the index ("" physical).
  std::vector<TTestRow> Scan(const std::string& IndexName = "") {
    TQVNDiskTableData& table = Table();
    UseIndex(IndexName);
    std::vector<TTestRow> rows;
    Cursor.SetFirstPosition();
    for (;;) {
      const TQVNGetRecordResult r = table.GetRecordBuffer(Cursor, grmNext);
      if (r == grrError) throw std::runtime_error("a record of the table cannot be read");
      if (r != grrOK) break;
      rows.push_back(ReadRow());
    }
    UseIndex("");
    return rows;
  }
  int64_t Count() { return Table().GetRecordCount(Cursor); }

  TDiskTestCursor Cursor;

 private:
  TQVNDiskDatabaseData& FDatabase;
  TQVNDatabaseSession& FSession;
  TQVNSessionSequenceStore& FStore;
  bool FOpen = false;
};

}  // namespace qvn::test
