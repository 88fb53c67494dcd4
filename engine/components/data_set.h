#pragma once
// TQVNDataSet: the common base of the table and query components.
//
// It names the database it reads through (DatabaseName, "MEMORY" for the
// in-memory database) and opens an engine cursor that its subclass makes.
// Opening finds the database component of that name, connects it, and asks
// the subclass for the cursor; while no cursor can be made the open fails
// with "Error creating table handle" and the dataset stays closed.

#include <cstdint>
#include <string>

#include "platform/data/dataset.h"

namespace qvn {

class TQVNDatabase;

class TQVNDataSet : public platform::TDataSet {
 public:
  explicit TQVNDataSet(platform::TComponent* AOwner = nullptr);
  ~TQVNDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  // Only while closed; "MEMORY" (any case) makes the dataset an in-memory one.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // The database component held while the dataset is open.
  TQVNDatabase* Database() const { return FDatabase; }

  bool GetFieldData(platform::TField* Field, void* Buffer) override;
  void SetFieldData(platform::TField* Field, const void* Buffer) override;

 protected:
  // The subclass's cursor; the engine's cursors are not part of this build
  // yet, so the base makes none.
  virtual bool CreateCursorHandle() { return false; }

  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  bool GetCanModify() const override { return !FReadOnly; }

  // Without a cursor there are no records: these answer "empty" or refuse.
  platform::TRecordBuffer AllocRecordBuffer() override { return new uint8_t[1](); }
  void FreeRecordBuffer(platform::TRecordBuffer& Buffer) override;
  void InternalInitRecord(platform::TRecordBuffer) override {}
  platform::TGetResult GetRecord(platform::TRecordBuffer, platform::TGetMode, bool) override {
    return platform::grEOF;
  }
  int32_t GetRecordSize() const override { return 1; }
  void InternalOpen() override { NoCursor(); }
  void InternalClose() override {}
  bool IsCursorOpen() const override { return false; }
  void InternalInitFieldDefs() override {}
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(platform::TRecordBuffer) override {}
  void InternalGotoBookmark(const platform::TBookmark&) override {}
  int32_t BookmarkSize() const override { return 7; }
  platform::TBookmark GetBookmarkData(platform::TRecordBuffer) const override { return {}; }
  void SetBookmarkData(platform::TRecordBuffer, const platform::TBookmark&) override {}
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer) const override { return platform::bfEOF; }
  void SetBookmarkFlag(platform::TRecordBuffer, platform::TBookmarkFlag) override {}
  void InternalDelete() override { NoCursor(); }
  void InternalAddRecord(platform::TRecordBuffer, bool) override { NoCursor(); }

  [[noreturn]] void NoCursor() const;

 private:
  void AttachDatabase();
  void DetachDatabase();

  std::string FDatabaseName;
  std::string FSessionName;
  bool FInMemory = false;
  bool FReadOnly = false;
  TQVNDatabase* FDatabase = nullptr;
};

}  // namespace qvn
