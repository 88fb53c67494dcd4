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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/codec/encryption.h"
#include "engine/core/meta/index_defs.h"
#include "engine/session/local_session.h"
#include "platform/data/component.h"

namespace qvn {

class TQVNSession;

class TQVNDatabase : public platform::TComponent {
 public:
  using TQVNPasswordEvent = std::function<void(TQVNDatabase& Sender, bool& Continue)>;

  explicit TQVNDatabase(platform::TComponent* AOwner = nullptr);
  ~TQVNDatabase() override;

  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  void Open();
  void Close();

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
  void SetKeepConnection(bool Value) { FKeepConnection = Value; }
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
  bool InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }
  void StartTransaction();
  void Commit(bool DoFlushBuffers = true);
  void Rollback();

  TQVNPasswordEvent OnPassword;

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
  bool AskPassword();
  // The checks before working on the file: a name, an active session.
  void CheckDatabaseName();
  void AttachSession(bool Activate);
  void CheckClosed();
  void CheckOpen();
  // A connected component of the session with the same name that shares
  // its engine session, or nullptr.
  TQVNDatabase* FindSharedHandle() const;
  void ValidateName(const std::string& Name);
  // The session component went away: close and belong to no session.
  void SessionRemoved(bool WasDefault);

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
};

// The database component of that name (case-insensitive) in the session of
// that name (empty: the default session), or nullptr.
TQVNDatabase* QVNFindDatabase(const std::string& DatabaseName, const std::string& SessionName = "");

}  // namespace qvn
