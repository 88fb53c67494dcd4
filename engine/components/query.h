#pragma once
// TQVNQuery: the dataset over the result of one SQL statement.
//
// The statement is kept as lines (SQL). Every change of the lines closes
// the query and parses its ":name" parameters again; parameters whose names
// survive keep their values.
//
// Preparing makes the SQL processor; opening runs the statement and shows
// the processor's result cursor (the table's own cursor for a live result,
// otherwise a read-only copy); ExecSQL runs a statement without result.
// The query is the processor's view of its database (TQVNSQLQueryContext).
// The result belongs to the processor: closing lets the result go before
// the database is released. A query the caller prepared stays prepared
// through Close and ExecSQL; one that only Open or ExecSQL prepared lets
// the processor go with the result (keeping the row count of a run without
// result). Refreshing a read-only result runs the statement again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/data_set.h"
#include "engine/sql/query/sql_query_context.h"
#include "platform/data/data_source.h"
#include "platform/data/params.h"
#include "platform/data/string_list.h"

namespace qvn {

class TQVNQuery;
class TQVNSQLProcessor;
class TQVNLocalSQLQueryContext;

// The link of a query to the data source its parameters come from: the
// query runs again when the master opens or moves to another record.
class TQVNQueryDataLink : public platform::TDetailDataLink {
 public:
  explicit TQVNQueryDataLink(TQVNQuery& Query) : FQuery(Query) {}

  // Pairs each parameter with the master field and the query field of its
  // name, for the parameters that have both.
  void GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                           std::vector<platform::TField*>& DetailFields) const;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(platform::TField* Field) override;
  platform::TDataSet* GetDetailDataSet() const override;

 private:
  TQVNQuery& FQuery;
};

class TQVNQuery : public TQVNDataSet, public TQVNSQLQueryContext {
 public:
  explicit TQVNQuery(platform::TComponent* AOwner = nullptr);
  ~TQVNQuery() override;

  platform::TStringList& SQL() { return FSQL; }
  // Replaces the lines (one change notification) when the text differs.
  void SetSQL(const std::vector<std::string>& Lines);
  // The statement text as last parsed.
  const std::string& Text() const { return FText; }
  platform::TParams& Params() { return FParams; }
  // Takes the values of same-named parameters.
  void SetParams(const platform::TParams& Value) { FParams.AssignValues(Value); }
  platform::TParam& ParamByName(const std::string& Name) { return FParams.ParamByName(Name); }
  int32_t ParamCount() const { return FParams.Count(); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value);

  // The master the parameters come from ("Circular datalinks are not
  // allowed" when it leads back to this query).
  platform::TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(platform::TDataSource* Value);
  platform::TDataSource* GetDataSource() const override { return FDataLink->DataSource(); }

  bool Prepared() const { return FPrepared; }
  void SetPrepared(bool Value);
  void Prepare() { SetPrepared(true); }
  void UnPrepare() { SetPrepared(false); }
  TQVNSQLProcessor* StmtHandle() const { return FStmtHandle.get(); }
  // The processor's count while prepared, else the one kept; -1 unknown.
  int32_t RowsAffected() const;
  // Runs a statement without result; only while closed.
  void ExecSQL();
  const std::string& SQLBinary() const { return FSQLBinary; }
  void SetSQLBinary(const std::string& Value) { FSQLBinary = Value; }

  // ---- the processor's view of the query ----
  const std::string& DatabaseName() const override { return TQVNDataSet::DatabaseName(); }
  const std::string& SessionName() const override { return TQVNDataSet::SessionName(); }
  bool InMemory() const override { return TQVNDataSet::InMemory(); }
  bool MultiUser() const override;
  bool DisableTempFiles() const override;
  TQVNLocalSession& Session() override { return EngineSession(); }
  TQVNLocalSession& MemorySession() override;
  TQVNLocalSession& TempSession() override;
  std::unique_ptr<TQVNLocalSession> OpenExternalDatabase(std::string_view DatabaseFileName,
                                                         const TQVNPassword& Password) override;
  bool InTransaction() const override;
  void StartTransaction() override;
  void Commit(bool Flush) override;
  void Rollback() override;

 protected:
  TQVNLocalCursor* ExternalCursorHandle() override;
  void ReleaseExternalCursorHandle() override;
  void InternalRefresh() override;

 private:
  friend class TQVNQueryDataLink;

  void QueryChanged();
  void PrepareQuery();
  void UnPrepareQuery();
  // The run is over: its command and result go, and the processor too
  // unless the caller prepared the query.
  void ReleaseRun();
  // Runs the statement: as an open (answering the result cursor) or as an
  // execution (answering nullptr).
  TQVNLocalCursor* Run(bool Execute);
  void TakeMasterValues();
  void PassParams();
  // The master opened or moved: the open query runs again.
  void RefreshParams();
  // Closes and opens again: the statement runs anew.
  void Rerun();
  TQVNLocalSQLQueryContext& LocalContext();

  std::unique_ptr<TQVNSQLProcessor> FStmtHandle;
  platform::TStringList FSQL;
  bool FPrepared = false;
  // Prepared by the caller (not only for one run): Close keeps it so.
  bool FKeepPrepared = false;
  platform::TParams FParams{this};
  std::string FText;
  std::unique_ptr<TQVNQueryDataLink> FDataLink;
  int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  std::string FSQLBinary;
  bool FParamCheck = true;
  bool FExecSQL = false;
  bool FCheckRowsAffected = false;
  // The memory and temporary databases and external files the statements
  // reach, over the query's engine session; lives with the processor.
  std::unique_ptr<TQVNLocalSQLQueryContext> FLocalContext;
};

}  // namespace qvn
