#pragma once
// TQVNTable: the dataset over one stored table.
//
// TableName names the table; IndexName (or IndexFieldNames) chooses the
// order of its rows; Exclusive asks for the table to be opened for this
// cursor only. The names are stored while the table is closed and take
// effect when it opens; on an open table a new index is looked up first and
// an unknown one leaves the old order in place.
//
// Key search (SetKey ... GotoKey, FindKey, FindNearest) and ranges work on
// the current index: key values go to its columns in order, and a key with
// fewer values than columns matches on the leading columns. A master source
// limits the rows to those whose index columns equal the master fields.

#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set.h"
#include "platform/data/data_source.h"

namespace qvn {

// What the SQL export of a table writes (the switches the window stores).
struct TQVNExportToSqlOptions {
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
};

class TQVNTable : public TQVNDataSet {
 public:
  explicit TQVNTable(platform::TComponent* AOwner = nullptr);
  ~TQVNTable() override;

  const std::string& TableName() const { return FTableName; }
  // Only while closed.
  void SetTableName(const std::string& Value);
  // The index name, empty when the order is given by a field list.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  void SetIndexName(const std::string& Value);
  // The ";"-separated fields of the order, empty when it is given by an index name.
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexFieldNames(const std::string& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  TQVNExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }

  // ---- key search ----
  // Enters the set-key state on an empty lookup key (SetKey) or on the key
  // as it is (EditKey); Post keeps the edited key, Cancel drops the edit.
  void SetKey();
  void EditKey();
  // The first record whose key equals the values; false (and no move) when
  // there is none.
  bool FindKey(const std::vector<platform::TVariant>& KeyValues);
  // The first record at (or, with KeyExclusive, after) the values; the last
  // record when none is.
  void FindNearest(const std::vector<platform::TVariant>& KeyValues);
  bool GotoKey();
  void GotoNearest();
  // Of the key being edited (the lookup key outside the set-key state).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool Value);
  int32_t KeyFieldCount() const;
  void SetKeyFieldCount(int32_t Value);
  // The fields of the current index, in column order.
  platform::TField* IndexFields(int32_t Index) const;

  // ---- ranges ----
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void SetRange(const std::vector<platform::TVariant>& StartValues,
                const std::vector<platform::TVariant>& EndValues);
  void ApplyRange();
  void CancelRange();

  // ---- master-detail ----
  platform::TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  // "Circular datalinks are not allowed" when the source leads back here.
  void SetMasterSource(platform::TDataSource* Value);
  const std::string& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const std::string& Value) { FMasterLink->SetFieldNames(Value); }
  platform::TDataSource* GetDataSource() const override { return FMasterLink->DataSource(); }

 protected:
  std::unique_ptr<TQVNLocalCursor> CreateCursorHandle() override;
  void AfterCursorOpened() override;
  // A new detail record starts with the master's values in its index fields.
  void InternalInitRecord(platform::TRecordBuffer Buffer) override;

 private:
  void SetIndex(const std::string& Value, bool FieldsIndex);
  // The engine name of the index that Value names (an index name, or with
  // FieldsIndex a ";"-separated field list); empty for the table's order.
  std::string ResolveIndexName(const std::string& Value, bool FieldsIndex);
  // The edited key of a key-state operation (the lookup key outside it).
  uint8_t* CurrentKey() const;
  // Searches the index for the lookup key; on success the cursor stands on
  // the record found.
  bool SearchKey(TQVNSearchCondition Condition);
  // Applies the edited range when it differs from the applied one.
  bool ApplyKeyRange();
  void MasterChanged();
  void MasterDisabled();

  std::string FTableName;
  std::string FIndexName;
  bool FFieldsIndex = false;
  bool FExclusive = false;
  TQVNExportToSqlOptions FExportToSqlOptions;
  std::unique_ptr<platform::TMasterDataLink> FMasterLink;
};

}  // namespace qvn
