/*
 * Runs one SQL statement as a dataset. An edit to the SQL lines closes the query and re-parses its
 * parameters. Open (through ExternalCursorHandle) and ExecSQL both go through Run, which prepares
 * the SQL processor, fills unbound parameters from the master, passes all parameters to the engine
 * and opens the statement. ReleaseRun then closes the command, drops the local context and drops
 * the processor unless the caller prepared the query. Transactions and sessions go to the attached
 * database when there is one, otherwise to the lazily made local context.
 */
#include "engine/components/query.h"

#include "engine/components/components_errors.h"
#include "engine/components/database.h"
#include "engine/errors/exceptions.h"
#include "engine/session/local_session.h"
#include "engine/sql/query/local_query_context.h"
#include "engine/sql/query/sql_processor.h"
#include "engine/types/field_types.h"
#include "engine/types/variant_platform.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// A colon between two double quotes joins two quoted identifiers; it is no
// parameter, so it is hidden from the parser.
constexpr std::string_view kQuotedColon = "\":\"";
// The placeholder holds no colon, so the parser sees none; it is swapped back after parsing.
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To) {
  // The search resumes past the inserted text, so it never rescans a replacement. For example,
  // a\":\"b becomes a\"<cut colon>\"b in one pass.
  for (size_t pos = Text.find(From); pos != std::string::npos; pos = Text.find(From, pos + To.size())) {
    Text.replace(pos, From.size(), To);
  }
  return Text;
}

// The engine value of a parameter: its data type decides the engine type;
// memo, BLOB and time values are given in the engine's own form, the rest
// goes through the variant conversion.
void ParamToEngineValue(const platform::TParam& Param, TQVNVariant& Value) {
  using namespace platform;
  const TFieldType type = Param.DataType();
  if (Param.IsNull()) {
    Value.SetNull();
    // A null still carries the engine type of its declared data type; only an ftUnknown null stays
    // untyped.
    if (type != ftUnknown) Value.SetDataType(AdvancedTypeToBaseType(FieldTypeToAdvancedType(type)));
    return;
  }
  switch (type) {
    case ftTime: {
      // The time of day only.
      const double stamp = Param.AsDateTime();
      Value.SetDataType(bftTime);
      // Only the fraction of the stamp is kept. For example, 45000.75 becomes 0.75, which is
      // 18:00.
      SetAsVariant(Value, TVariant::FromDateTime(stamp - static_cast<double>(static_cast<int64_t>(stamp))));
      return;
    }
    case ftBlob:
    case ftGraphic: {
      const std::string bytes = Param.Value().AsString();
      // The raw bytes are held in the value's string; their length is narrowed to int32.
      Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      return;
    }
    case ftMemo:
    case ftFmtMemo:
      Value.SetAsAnsiString(Param.AsString());
      return;
    case ftWideMemo:
      Value.SetAsWideString(platform::Utf8ToUtf16(Param.AsString()));
      return;
    default:
      SetAsVariant(Value, Param.Value());
  }
}

}  // namespace

// ---- the master link ----

void TQVNQueryDataLink::GetDetailLinkFields(std::vector<platform::TField*>& MasterFields,
                                            std::vector<platform::TField*>& DetailFields) const {
  MasterFields.clear();
  DetailFields.clear();
  platform::TDataSet* master = DataSet();
  if (master == nullptr) return;
  // Pairs follow parameter order; a parameter missing on either side adds to neither list, so both
  // lists always have the same length.
  for (int32_t i = 0; i < FQuery.FParams.Count(); ++i) {
    const std::string& name = FQuery.FParams[i].Name();
    platform::TField* masterField = master->FindField(name);
    platform::TField* detailField = FQuery.FindField(name);
    if (masterField == nullptr || detailField == nullptr) continue;
    MasterFields.push_back(masterField);
    DetailFields.push_back(detailField);
  }
}

void TQVNQueryDataLink::ActiveChanged() {
  // RefreshParams reruns only an open query, so a closed detail ignores the master opening.
  if (Active()) FQuery.RefreshParams();
}

void TQVNQueryDataLink::CheckBrowseMode() {
  // The master posts: the query's own pending edit goes first.
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TQVNQueryDataLink::RecordChanged(platform::TField* Field) {
  // Only a change of the whole record (another record) moves the query.
  if (Field == nullptr && Active()) FQuery.RefreshParams();
}

platform::TDataSet* TQVNQueryDataLink::GetDetailDataSet() const { return &FQuery; }

// ---- the query ----

TQVNQuery::TQVNQuery(platform::TComponent* AOwner)
    : TQVNDataSet(AOwner), FDataLink(std::make_unique<TQVNQueryDataLink>(*this)) {
  // Every edit of the lines closes the query and re-parses its parameters.
  FSQL.OnChange = [this](platform::TStringList&) { QueryChanged(); };
}

TQVNQuery::~TQVNQuery() {
  // The handler is detached first, so nothing done to FSQL during destruction calls back into the
  // half-destroyed query.
  FSQL.OnChange = nullptr;
  // The query closes before the processor goes, because the result cursor belongs to the
  // processor.
  SetActive(false);
  UnPrepareQuery();
  FDataLink->SetDataSource(nullptr);
}

void TQVNQuery::SetSQL(const std::vector<std::string>& Lines) {
  // Identical lines leave the query open and its parameters untouched.
  if (Lines == FSQL.Lines()) return;
  Close();
  UnPrepareQuery();
  FSQL.BeginUpdate();
  FSQL.Assign(Lines);
  FSQL.EndUpdate();
}

void TQVNQuery::SetRequestLive(bool Value) {
  CheckInactive();
  FRequestLive = Value;
}

void TQVNQuery::QueryChanged() {
  Close();
  UnPrepareQuery();
  FSQLBinary.clear();
  // With ParamCheck off, the text is taken verbatim and the parameter list is left as it was.
  if (!FParamCheck) {
    FText = FSQL.Text();
    return;
  }
  platform::TParams parsed(this);
  const std::string hidden = ReplaceAll(FSQL.Text(), kQuotedColon, kCutColon);
  // Values of old parameters with a surviving name are copied into the new list before it replaces
  // FParams. For example, :a=5 and :b=7 with new SQL using :a and :c gives :a=5, drops :b and
  // leaves :c empty.
  FText = ReplaceAll(parsed.ParseSQL(hidden, true), kCutColon, kQuotedColon);
  parsed.AssignValues(FParams);
  FParams.Assign(parsed);
}

void TQVNQuery::SetDataSource(platform::TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value))
    platform::DatabaseError("Circular datalinks are not allowed", this);
  FDataLink->SetDataSource(Value);
}

// ---- preparation ----

void TQVNQuery::SetPrepared(bool Value) {
  if (Value) {
    PrepareQuery();
    // Only an explicit Prepare sets this, so a processor made by Run's own PrepareQuery is dropped
    // after the run.
    FKeepPrepared = true;
  } else {
    UnPrepareQuery();
  }
}

void TQVNQuery::PrepareQuery() {
  // A non-null handle means the dataset is open.
  if (Handle() != nullptr)
    throw EQVNException(QVNErrPrepareOpenQuery, "Cannot perform this operation on an open dataset");
  if (FPrepared) return;
  FRowsAffected = -1;
  FCheckRowsAffected = false;
  // Text shorter than two characters is rejected as no statement.
  if (FText.size() < 2) throw EQVNException(QVNErrNoSQLStatementToPrepare, "No SQL statement available");
  auto processor = std::make_unique<TQVNSQLProcessor>(*this);
  processor->SetRequestLive(FRequestLive);
  processor->SetInMemory(InMemory());
  processor->PrepareStatement(FText);
  // The processor is stored only after PrepareStatement succeeds; if it throws, the processor is
  // destroyed and FPrepared stays false.
  FStmtHandle = std::move(processor);
  FPrepared = true;
}

void TQVNQuery::UnPrepareQuery() {
  if (FStmtHandle) {
    // A run without result leaves its count to be read after the processor goes.
    if (FCheckRowsAffected) FRowsAffected = static_cast<int32_t>(FStmtHandle->RowsAffected());
    FStmtHandle.reset();
  }
  FLocalContext.reset();
  FPrepared = false;
  FKeepPrepared = false;
}

void TQVNQuery::ReleaseRun() {
  // The result cursor may lie in the context's temporary database: the
  // command goes first.
  if (FStmtHandle) FStmtHandle->CloseQuery();
  FLocalContext.reset();
  if (!FKeepPrepared) UnPrepareQuery();
}

int32_t TQVNQuery::RowsAffected() const {
  if (FStmtHandle) return static_cast<int32_t>(FStmtHandle->RowsAffected());
  return FRowsAffected;
}

// ---- running ----

TQVNLocalCursor* TQVNQuery::ExternalCursorHandle() {
  TQVNDatabase* database = Database();
  // The caller's silent mode is saved here and restored on both the success and the failure path.
  const bool silent = database != nullptr && database->SilentMode();
  if (database != nullptr) database->SetSilentMode(true);
  try {
    TQVNLocalCursor* cursor = Run(false);
    if (database != nullptr) database->SetSilentMode(silent);
    return cursor;
  } catch (...) {
    if (database != nullptr) database->SetSilentMode(silent);
    // A failed open leaves no half-run processor or context behind.
    ReleaseRun();
    throw;
  }
}

void TQVNQuery::ExecSQL() {
  CheckInactive();
  if (DatabaseName().empty()) platform::DatabaseError("DatabaseName property is blank", this);
  AttachDatabase();
  try {
    Run(true);
  } catch (...) {
    ReleaseRun();
    DetachDatabase();
    throw;
  }
  // No cursor came back; the count stays with the processor or is kept.
  ReleaseRun();
  DetachDatabase();
}

TQVNLocalCursor* TQVNQuery::Run(bool Execute) {
  // An empty line list is caught here; shorter text is caught later in PrepareQuery.
  if (FSQL.Count() == 0) throw EQVNException(QVNErrNoSQLStatement, "No SQL statement available");
  FExecSQL = Execute;
  PrepareQuery();
  if (FDataLink->DataSource() != nullptr) TakeMasterValues();
  PassParams();
  TQVNLocalCursor* cursor = FStmtHandle->OpenQuery();
  // An execution, or an open that returns no cursor, is marked so that UnPrepareQuery keeps its
  // row count.
  FCheckRowsAffected = Execute || cursor == nullptr;
  FExecSQL = false;
  if (Execute) return nullptr;
  if (cursor != nullptr) {
    // The columns are the select list's: reading the field definitions
    // again keeps them.
    cursor->FSettingProjection = true;
    const bool databaseReadOnly = Database() != nullptr && Database()->ReadOnly();
    // The result is read-only if the processor made it so or the database is read-only.
    SetReadOnly(FStmtHandle->ReadOnly() || databaseReadOnly);
  }
  return cursor;
}

void TQVNQuery::TakeMasterValues() {
  platform::TDataSet* master = FDataLink->DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    platform::TParam& param = FParams[i];
    // Values set by the caller are never replaced by master values.
    if (param.Bound()) continue;
    const platform::TField& field = *master->FieldByName(param.Name());
    param.SetDataType(field.DataType());
    param.SetValue(field.Value());
    // Taken from the master, not given by the caller: the next record's
    // value replaces it.
    param.SetBound(false);
    // A null master value gets ftInteger, so the engine receives a typed null rather than an
    // untyped one.
    if (param.IsNull()) param.SetDataType(platform::ftInteger);
  }
}

void TQVNQuery::PassParams() {
  if (FParams.Count() == 0) return;
  TQVNSQLParams& engineParams = FStmtHandle->SQLParams();
  // The engine list is rebuilt from scratch each run, in FParams order, so it never keeps stale
  // entries.
  engineParams.Clear();
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    const platform::TParam& param = FParams[i];
    TQVNSQLParam* value = engineParams.AddCreated();
    value->Name = param.Name();
    ParamToEngineValue(param, *value);
  }
}

void TQVNQuery::RefreshParams() {
  if (Active()) Rerun();
}

void TQVNQuery::Rerun() {
  // Controls are re-enabled on both paths, keeping the disable/enable calls balanced.
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TQVNQuery::ReleaseExternalCursorHandle() { ReleaseRun(); }

void TQVNQuery::InternalRefresh() {
  // A live result is the table's own cursor and refreshes like a table; a
  // read-only copy only shows the table's rows again when made anew.
  if (!ReadOnly()) {
    // A read-only result is the only case that reruns the statement.
    TQVNDataSet::InternalRefresh();
    return;
  }
  Rerun();
}

// ---- the processor's view of the query ----

bool TQVNQuery::MultiUser() const { return Database() != nullptr && Database()->MultiUser(); }

bool TQVNQuery::DisableTempFiles() const { return Database() != nullptr && Database()->DisableTempFiles(); }

TQVNLocalSQLQueryContext& TQVNQuery::LocalContext() {
  if (!FLocalContext) {
    // The context is made on first use and freed by ReleaseRun and UnPrepareQuery.
    FLocalContext = std::make_unique<TQVNLocalSQLQueryContext>(EngineSession());
    FLocalContext->SetInMemory(InMemory());
    FLocalContext->SetDisableTempFiles(DisableTempFiles());
  }
  return *FLocalContext;
}

TQVNLocalSession& TQVNQuery::MemorySession() {
  // An in-memory query's own engine session serves as its memory session.
  if (InMemory()) return EngineSession();
  return LocalContext().MemorySession();
}

TQVNLocalSession& TQVNQuery::TempSession() { return LocalContext().TempSession(); }

std::unique_ptr<TQVNLocalSession> TQVNQuery::OpenExternalDatabase(std::string_view DatabaseFileName,
                                                                  const TQVNPassword& Password) {
  return LocalContext().OpenExternalDatabase(DatabaseFileName, Password);
}

bool TQVNQuery::InTransaction() const {
  if (Database() != nullptr) return Database()->InTransaction();
  // EngineSession is non-const, hence the cast in this const method.
  return const_cast<TQVNQuery*>(this)->EngineSession().InTransaction();
}

void TQVNQuery::StartTransaction() {
  // An attached database owns the transaction; without one, the local context does.
  if (Database() != nullptr) {
    Database()->StartTransaction();
    return;
  }
  LocalContext().StartTransaction();
}

void TQVNQuery::Commit(bool Flush) {
  if (Database() != nullptr) {
    Database()->Commit(Flush);
    return;
  }
  LocalContext().Commit(Flush);
}

void TQVNQuery::Rollback() {
  if (Database() != nullptr) {
    Database()->Rollback();
    return;
  }
  LocalContext().Rollback();
}

}  // namespace qvn
