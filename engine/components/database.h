#pragma once
// TQVNDatabase: the component that stands for one database file.
//
// A program sets DatabaseFileName and DatabaseName and connects; datasets
// find the component through its DatabaseName within its session component.
// Connecting checks that the file exists and connects an engine session
// (TQVNLocalSession) to it; a refused password is asked for again
// (OnPassword, else the UI service's password dialog) unless SilentMode.
// ReadOnly and Exclusive are read at the next open: changing them on an open
// connection changes nothing until it is reopened.
//
// Components with HandleShared and the same DatabaseName in one session
// share one engine session: each holds a reference, and the last one to
// close disconnects it.
//
// A file that was left half-written (or is of an old format) opens with the
// engine's repair flag: unless SilentMode or design time, the component asks
// (OnNeedRepair, else a Yes/No box; an old format is only announced) and
// repairs before handing the connection out; a repair that fails ends the
// open with "Cannot convert database to the new format." and the reason.
//
// The password lives only in this component and the engine session, in
// memory: nothing here writes it to a file, a setting or a message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/encryption.h"
#include "engine/core/meta/index_defs.h"
#include "engine/session/local_session.h"
#include "platform/data/component.h"

namespace qvn::platform {
class TDataSet;
}

namespace qvn {

class TQVNSession;

class TQVNDatabase : public platform::TComponent {
 public:
  using TQVNPasswordEvent = std::function<void(TQVNDatabase& Sender, bool& Continue)>;
  using TQVNOnNeedRepairEvent = std::function<void(TQVNDatabase& Sender, bool& DoRepair)>;
  using TQVNDatabaseNotifyEvent = std::function<void(TQVNDatabase& Sender)>;
  using TQVNDatabaseProgressEvent =
      std::function<void(TQVNDatabase& Sender, int32_t PercentDone, bool& Continue)>;

  explicit TQVNDatabase(platform::TComponent* AOwner = nullptr);
  ~TQVNDatabase() override;

  bool Connected() const { return FHandle != nullptr; }
  // While the component is being loaded the value is only stored; Loaded
  // applies it.
  void SetConnected(bool Value);
  void Open();
  void Close();

  // The loading bracket of a stored component: between the two, Connected
  // is only remembered. Loaded opens when it was stored true, otherwise it
  // only joins the session named by SessionName.
  void BeginLoading() { FLoading = true; }
  void Loaded();
  bool Loading() const { return FLoading; }
  // The component is being designed: open errors are shown instead of
  // raised, ReadOnly is not read back, a name change closes instead of
  // failing, and the program-wide design-time flag is set (database files
  // stay closed between operations and no repair is offered).
  bool Designing() const { return FDesigning; }
  void SetDesigning(bool Value);

  // The engine version as text, two decimals and a trailing blank.
  std::string CurrentVersion() const;
  // Kept only so that stored forms load; nothing reads it.
  void SetCurrentVersion(const std::string& Value) { FCurrentVersion = Value; }

  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  // A different name closes the connection first.
  void SetDatabaseFileName(const std::string& Value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Not while connected; must be unique among the database components.
  void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t Value) { FMaxConnections = Value; }
  bool KeepConnection() const { return FKeepConnection; }
  // Turning it off closes the database at once when no dataset holds it.
  void SetKeepConnection(bool Value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value) { FHandleShared = Value; }
  bool SilentMode() const { return FSilentMode; }
  void SetSilentMode(bool Value) { FSilentMode = Value; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  TQVNCryptoAlgorithm CryptoAlgorithm() const { return FCryptoAlgorithm; }
  void SetCryptoAlgorithm(TQVNCryptoAlgorithm Value) { FCryptoAlgorithm = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }

  // Does a file named DatabaseFileName exist?
  bool Exists() const;
  // The engine session; nullptr when closed.
  TQVNLocalSession* Handle() const { return FHandle.get(); }
  // Takes over an engine session made elsewhere (closing first); 'Database
  // handle owned by a different session' when it belongs to another session
  // component. Closing lets go of it without disconnecting it.
  void SetHandle(std::shared_ptr<TQVNLocalSession> Value);
  const std::shared_ptr<TQVNLocalSession>& SharedHandle() const { return FHandle; }
  TQVNSession* Session() const { return FSession; }
  // The number of dataset opens that hold the database.
  int32_t RefCount() const { return FRefCount; }

  // Writes a new database file with the component's settings (not while
  // connected); the component stays closed.
  void CreateDatabase();
  // ---- whole-file maintenance (database_maintenance.cpp) ----
  // Compact, repair, password and settings changes rebuild the database into
  // a new file, table by table, and never touch the database file until the
  // new one is complete and flushed: then it is put in the old one's place
  // in one step (the file system's atomic replace). On any failure the new
  // file is deleted and the database file is left as it was. Each works on a
  // closed component ("Cannot perform this operation on an open database").

  // Rebuilds into NewDatabaseFileName with the current settings; a rebuild
  // that stopped raises 30456 with the log. True on success.
  bool CompactDatabase(const std::string& NewDatabaseFileName);
  // Compacts the database file in place.
  bool CompactDatabase();
  // Cuts the unused tail off the database file.
  void TruncateDatabase();
  // Rebuilds into NewDatabaseFileName keeping every row that can be read:
  // what could not be copied is written to Log. True when the rebuild ran
  // to its end.
  bool RepairDatabase(const std::string& NewDatabaseFileName, std::string& Log);
  // Repairs the database file in place; answers the log (empty when nothing
  // was wrong). A rebuild that stopped leaves the file as it was and answers
  // why.
  std::string RepairDatabase();
  // Rebuilds the database file in place with another password (empty: not
  // encrypted), cipher, page size, pages per extent and maximum connections;
  // 20274 for a maximum connections value below 1. Password and
  // CryptoAlgorithm take the new values on success.
  bool ChangeDatabaseSettings(std::string& Log, bool IgnoreErrors, const std::string& NewPassword,
                              TQVNCryptoAlgorithm NewCryptoAlgorithm, int32_t NewPageSize,
                              int32_t NewPageCountInExtent, int32_t NewMaxConnections);
  // ChangeDatabaseSettings with the current page settings, errors raised;
  // answers the log.
  std::string ChangePassword(const std::string& NewPassword, TQVNCryptoAlgorithm NewCryptoAlgorithm);
  std::string ChangePassword(const std::string& NewPassword);
  // Writes ExeDbFileName: the whole of ExeStubFileName followed by the whole
  // database file (the component may be open). The file access finds the
  // database behind the stub by its signature.
  void MakeExecutableDatabase(const std::string& ExeStubFileName, const std::string& ExeDbFileName);

  // The connections to the file, this process's included.
  int32_t GetDBFileConnectionsCount();
  void FlushBuffers();
  // Connects for the call when closed; errors are swallowed and the list is
  // left as the engine left it.
  void GetTablesList(TQVNStringList& List);
  // Connects when closed (and stays connected); false when that failed.
  bool TableExists(const std::string& TableName);

  bool InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }
  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  void Rollback();

  // The datasets that hold this database (they attach on open and detach on close).
  int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  platform::TDataSet* DataSets(int32_t Index) const { return FDataSets.at(Index); }
  void AttachDataSet(platform::TDataSet& DataSet);
  void DetachDataSet(platform::TDataSet& DataSet);
  // Closes the attached datasets: query datasets first, then the others
  // from the last attached to the first.
  void CloseDataSets();

  TQVNPasswordEvent OnPassword;
  TQVNOnNeedRepairEvent OnNeedRepair;
  // Around each whole-file rebuild; unless assigned (and unless SilentMode)
  // a wait dialog shows the progress and offers to abort.
  TQVNDatabaseNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact, BeforeChangePassword,
      AfterChangePassword, BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
  TQVNDatabaseProgressEvent OnRepairProgress, OnCompactProgress, OnChangePasswordProgress,
      OnChangeDatabaseSettingsProgress;

  // ---- the database's file (database_files.cpp) ----
  // Not while connected. A file the file system will not delete or rename
  // raises (31563, 31564) naming the file and the system's reason; a
  // rename that succeeds changes DatabaseFileName.
  void DeleteDatabase();
  void RenameDatabase(const std::string& NewDatabaseFileName);

 private:
  friend class TQVNSession;

  // The engine session for the component's settings, not yet connected.
  std::shared_ptr<TQVNLocalSession> NewEngineSession() const;
  void OpenHandle();
  // Open without the design-time error box.
  void OpenConnection();
  // Connects, asking for another password while the file refuses it.
  void ConnectWithPasswordRetry();
  bool AskPassword();
  // The open connection's file needs repair: ask, and repair when agreed.
  void OfferRepair();
  bool RepairAgreed(bool OldFormat);
  void RepairAndReconnect();
  // Disconnects and drops the engine session without raising.
  void DiscardHandle() noexcept;
  // The target of a whole-file rebuild and the events that report it.
  struct TRebuildSettings {
    std::string Password;
    TQVNCryptoAlgorithm CryptoAlgorithm = craRijndael_128;
    int32_t PageSize = 4096;
    int32_t PageCountInExtent = 8;
    int32_t MaxConnections = 500;
    bool IgnoreErrors = false;
  };
  struct TRebuildEvents {
    const TQVNDatabaseNotifyEvent& Before;
    const TQVNDatabaseProgressEvent& Progress;
    const TQVNDatabaseNotifyEvent& After;
    const char* Caption;
  };
  TRebuildSettings CurrentSettings() const;
  // Checks A, B and C, then opens and closes once (the file is checked and
  // the component learns the file's settings).
  void PrepareRebuild();
  // Rebuilds the database into NewFileName (which must not exist) and
  // flushes it; false with Log filled when the copy stopped. The new file is
  // deleted on an error, which is raised.
  bool RebuildDatabase(const std::string& NewFileName, std::string& Log, const TRebuildSettings& Settings,
                       const TRebuildEvents& Events);
  void CopyTablesInto(TQVNDatabase& Target, std::string& Log, bool& Continue,
                      const TRebuildSettings& Settings, const TQVNDatabaseProgressEvent& Progress);
  // Rebuilds into DatabaseFileName + ".tmp" and puts that file in the
  // database file's place; false (nothing replaced) when the copy stopped.
  bool RebuildInPlace(std::string& Log, const TRebuildSettings& Settings, const TRebuildEvents& Events);
  void CheckFreeSpaceFor(const std::string& NewFileName);
  // The Version field of the open file's header (NaN when not a disk file).
  double FileVersion() const;
  // The checks before working on the file: a name, an active session.
  void CheckDatabaseName();
  void AttachSession(bool Activate);
  void CheckClosed();
  void CheckOpen();
  void CheckNameChangeAllowed();
  // A connected component of the session with the same name that shares
  // its engine session, or nullptr.
  TQVNDatabase* FindSharedHandle() const;
  void ValidateName(const std::string& Name);
  // The session component went away: close and belong to no session.
  void SessionRemoved(bool WasDefault);

  std::string FCurrentVersion;
  std::vector<platform::TDataSet*> FDataSets;
  std::shared_ptr<TQVNLocalSession> FHandle;
  TQVNSession* FSession = nullptr;
  int32_t FRefCount = 0;
  bool FAcquiredHandle = false;
  std::string FDatabaseFileName;
  std::string FDatabaseName;
  std::string FSessionName;
  std::string FPassword;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FMultiUser = false;
  bool FKeepConnection = true;
  bool FHandleShared = false;
  bool FSilentMode = false;
  bool FDisableTempFiles = false;
  bool FTemporary = false;
  int32_t FMaxConnections = 500;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  TQVNCryptoAlgorithm FCryptoAlgorithm = craRijndael_128;
  bool FNoRequestAutoRepair = false;  // set while a repair runs
  bool FLoading = false;
  bool FStreamedConnected = false;
  bool FDesigning = false;
  bool FClosing = false;
};

// The database component of that name (case-insensitive) in the session of
// that name (empty: the default session), or nullptr.
TQVNDatabase* QVNFindDatabase(const std::string& DatabaseName, const std::string& SessionName = "");

}  // namespace qvn
