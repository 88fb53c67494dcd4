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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/adv_defs.h"
#include "engine/components/batch_mover.h"
#include "engine/components/data_set.h"
#include "engine/components/sql_export.h"
#include "platform/data/data_source.h"

namespace qvn {

class TQVNConstraintDefs;
class TQVNFieldDefs;
class TQVNIndexDefs;
class TQVNLocalCursor;
class TQVNLocalSession;

// What the SQL export of a table writes.
class TQVNExportToSqlOptions {
 public:
  void Assign(const TQVNExportToSqlOptions& Source) { *this = Source; }

  // The table definition.
  bool Structure() const { return FStructure; }
  void SetStructure(bool Value) { FStructure = Value; }
  // A drop statement before the definition.
  bool AddDropTable() const { return FAddDropTable; }
  void SetAddDropTable(bool Value) { FAddDropTable = Value; }
  // Block size and compression of BLOB columns.
  bool BlobSettings() const { return FBlobSettings; }
  void SetBlobSettings(bool Value) { FBlobSettings = Value; }
  // One INSERT per row.
  bool Data() const { return FData; }
  void SetData(bool Value) { FData = Value; }
  // The column names in each INSERT.
  bool FieldNamesInInserts() const { return FFieldNamesInInserts; }
  void SetFieldNamesInInserts(bool Value) { FFieldNamesInInserts = Value; }

 private:
  bool FStructure = true;
  bool FAddDropTable = true;
  bool FBlobSettings = false;
  bool FData = false;
  bool FFieldNamesInInserts = false;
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

  // ---- structure and transfer (table_structure.cpp, table_transfer.cpp, batch_move.cpp) ----
  using TQVNDataSetNotifyEvent = std::function<void(platform::TDataSet& DataSet)>;
  using TQVNProgressEvent = std::function<void(TQVNTable& Sender, int32_t PercentDone, bool& Continue)>;

  // The engine's own view of the table's structure; a table is created from
  // them when they hold any field, else from the platform definitions.
  TQVNAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TQVNAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  bool Temporary() const { return FTemporary; }
  // Only while closed; a temporary table lives in the "TEMP" database.
  void SetTemporary(bool Value);

  // Only while closed. The table is made from the definitions above.
  void CreateTable();
  // Closes the table first.
  void DeleteTable();
  void EmptyTable();
  // Only while closed; TableName follows the table.
  void RenameTable(const std::string& NewTableName);
  void AddIndex(const std::string& Name, const std::string& Fields, platform::TIndexOptions Options = 0,
                const std::string& DescFields = "", const std::string& CaseInsFields = "");
  void DeleteIndex(const std::string& Name);
  void DeleteAllIndexes();
  // Only while closed.
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);
  // False for an empty DatabaseName and whenever the answer cannot be had.
  bool Exists();
  // The table's field and index definitions as the engine keeps them (the
  // table is read through a maintenance cursor when closed).
  void ReadStructure(TQVNAdvFieldDefs& Fields, TQVNAdvIndexDefs& Indexes);

  // Copies the rows into a new table NewTableName of this database (an empty
  // DestDatabaseFileName), of the in-memory database ("MEMORY") or of another
  // database file. With IgnoreErrors failures are written to Log (a line
  // each) instead of raised; the answer is whether the copy ran.
  bool CopyTable(const std::string& NewTableName, std::string& Log, bool& Continue,
                 const std::string& DestDatabaseFileName = "", const std::string& DestDatabasePassword = "",
                 bool IgnoreErrors = false, bool OverwriteExistingTable = false, bool CopyIndexes = true,
                 int32_t MinProgress = 0, int32_t MaxProgress = 100);
  bool CopyTable(const std::string& NewTableName, const std::string& DestDatabaseFileName = "",
                 const std::string& DestDatabasePassword = "");
  // Creates this (closed) table with Source's structure and copies its rows;
  // true when no row or index had to be left out (Log is unchanged).
  bool ImportTable(platform::TDataSet& Source, std::string& Log,
                   const platform::TIndexDefs* IndexDefs = nullptr);
  bool ImportTable(platform::TDataSet& Source);
  // Gives Destination this table's field definitions, lets CreateTable make
  // it, opens it and copies the rows; true when Log is unchanged.
  bool ExportTable(platform::TDataSet& Destination,
                   const std::function<void(platform::TDataSet&)>& CreateTable, std::string& Log);
  // Rebuilds the (closed) table from AdvFieldDefs/AdvIndexDefs keeping its rows.
  bool RestructureTable(std::string& Log);
  bool RestructureTable();
  // The (closed) table's structure and rows as an SQL script, as
  // ExportToSqlOptions ask; the table is opened for it and closed again. A
  // stream or file gets the script's bytes as they are (8-bit text; wide text
  // as UTF-8); a file is created or overwritten.
  void ExportToSQL(platform::TStream& Stream);
  void ExportToSQL(const std::string& FileName);
  std::string ExportToSQL();
  // The script through the writer's settings (Structure, Data, ... are taken
  // from Settings, not from ExportToSqlOptions); Sink gets it piece by piece.
  void ExportToSQL(const TQVNSQLExportSettings& Settings, const std::function<void(std::string_view)>& Sink);

  // Moves Source's rows into this table; records are matched through the
  // named index, the primary index, or an index over Source's fields.
  void BatchMove(platform::TDataSet& Source, TQVNBatchMoveType MoveType,
                 const std::string& DstTableIndexNameToIdentifyEqualRecords = "");

  // The next cursor opens the table in repair mode: a record page index
  // that does not add up is rebuilt from the table's record pages.
  void SetIsRepairing(bool Value) { FIsRepairing = Value; }
  bool IsRepairing() const { return FIsRepairing; }
  // After a repairing open: the records of the table's own count that its
  // rebuilt record page index left out (pages that could not be read).
  int64_t RepairLostRecords() const { return FRepairLostRecords; }
  int64_t RepairStoredRecords() const { return FRepairStoredRecords; }

  TQVNDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport;
  TQVNDataSetNotifyEvent BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TQVNProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
      OnBatchMoveProgress;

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

  // ---- structure and transfer ----
  // The engine session maintenance works in (the database component's, or
  // one of the table's own for the in-memory and temporary databases).
  TQVNLocalSession& MaintenanceSession();
  // A cursor on the table outside the dataset, for a change of structure.
  std::unique_ptr<TQVNLocalCursor> MaintenanceCursor();
  bool DatabaseInTransaction();
  // Takes the table's exclusive lock for a change of its indexes (20228
  // when another user has the table open).
  void LockExclusively(TQVNLocalCursor& Cursor);
  // Runs Change on the table's cursor (the open one, else a maintenance
  // one) under the exclusive table lock.
  void ChangeIndexes(const std::function<void(TQVNLocalCursor&)>& Change);
  void BuildEngineDefs(TQVNFieldDefs& Fields, TQVNIndexDefs& Indexes, TQVNConstraintDefs& Constraints);
  void CheckTableName();
  // This table's definitions become Source's (the engine's own when Source
  // is a table, else its field definitions and the given indexes).
  void TakeStructureOf(platform::TDataSet& Source, std::string& Log, const platform::TIndexDefs* IndexDefs);

  TQVNAdvFieldDefs FAdvFieldDefs;
  TQVNAdvIndexDefs FAdvIndexDefs;
  bool FTemporary = false;
  std::shared_ptr<TQVNLocalSession> FOwnSession;

  std::string FTableName;
  std::string FIndexName;
  bool FFieldsIndex = false;
  bool FExclusive = false;
  bool FIsRepairing = false;
  int64_t FRepairStoredRecords = 0;
  int64_t FRepairLostRecords = 0;
  TQVNExportToSqlOptions FExportToSqlOptions;
  std::unique_ptr<platform::TMasterDataLink> FMasterLink;
};

}  // namespace qvn
