#pragma once
// The engine's connection object. TQVNBaseSession keeps what every session
// has: its database and file names, session id, transaction flag, wishes
// (read-only, exclusive, multi-user) and a small store of named objects
// (the last values of sequences and auto-increment columns). TQVNLocalSession
// connects to in-process database data found in (or added to) the
// process-wide registry: sessions of the same session name on the same file
// share one database data object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/encryption.h"
#include "engine/core/meta/index_defs.h"
#include "engine/core/meta/session_sequence_store.h"
#include "engine/core/table/database_data.h"

namespace qvn::platform {
class TOSFileSystem;
}

namespace qvn {

class TQVNDatabaseRegistry;

// The engine-side object that marks a session component as active; it has
// no behaviour of its own.
class TQVNSessionComponentManager {};

// A session-scoped object known by name (object id -1) or by object id
// (empty name).
class TQVNSessionNamedObject {
 public:
  static constexpr size_t MaxNameLength = 255;

  // Names longer than 255 characters are cut.
  explicit TQVNSessionNamedObject(std::string_view Name);
  explicit TQVNSessionNamedObject(int32_t ObjectID);
  virtual ~TQVNSessionNamedObject() = default;

  int32_t ObjectID() const { return FObjectID; }
  const std::string& Name() const { return FName; }

 private:
  int32_t FObjectID = -1;
  std::string FName;
};

// The last value of a sequence or auto-increment column (the column's
// object id) that the session handed out or inserted.
class TQVNSessionNamedObjectSequenceValue : public TQVNSessionNamedObject {
 public:
  TQVNSessionNamedObjectSequenceValue(int32_t ObjectID, int64_t Value)
      : TQVNSessionNamedObject(ObjectID), FValue(Value) {}
  int64_t Value() const { return FValue; }
  void SetValue(int64_t Value) { FValue = Value; }

 private:
  int64_t FValue;
};

class TQVNBaseSession : public TQVNDatabaseSession, public TQVNSessionSequenceStore {
 public:
  TQVNBaseSession(std::string_view DatabaseName, std::string_view DatabaseFileName);
  // Frees every named object.
  ~TQVNBaseSession() override;
  TQVNBaseSession(const TQVNBaseSession&) = delete;
  TQVNBaseSession& operator=(const TQVNBaseSession&) = delete;

  virtual bool Connected() const = 0;
  virtual void SetConnected(bool Value) = 0;
  virtual bool GetSuppressDBHeaderErrors() = 0;
  virtual void SetSuppressDBHeaderErrors(bool Value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(std::string_view NewDatabaseFileName) = 0;
  virtual void GetTablesList(TQVNStringList& List) = 0;
  virtual bool TableExists(std::string_view TableName) = 0;

  // Named objects. SetObject replaces (frees) an object of the same
  // identity: by name when Value's object id is -1, else by id.
  virtual void SetObject(std::unique_ptr<TQVNSessionNamedObject> Value);
  // Names compare case-insensitively; nullptr when unknown.
  virtual TQVNSessionNamedObject* GetObjectByName(std::string_view ObjectName) const;
  virtual TQVNSessionNamedObject* GetObjectByID(int32_t ID) const;
  virtual void DeleteObject(int32_t ID);

  virtual void StartTransaction() = 0;
  // 20229 when not in a transaction.
  virtual void Commit(bool DoFlushBuffers = true) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  // --- TQVNDatabaseSession -----------------------------------------------------
  int32_t SessionID() const override { return FSessionID; }
  void SetSessionID(int32_t Value) override { FSessionID = Value; }
  bool MultiUser() const override { return FMultiUser; }
  bool Exclusive() const override { return FExclusive; }
  bool ReadOnly() const override { return FReadOnly; }
  bool InTransaction() const override { return FInTransaction; }
  void SetMultiUser(bool Value) override { FMultiUser = Value; }
  void SetReadOnly(bool Value) override { FReadOnly = Value; }
  void SetRepairNeeded(bool Value) override { FRepairNeeded = Value; }
  void SetMaxSessionCount(int32_t Value) override { FMaxSessionCount = Value; }

  // --- TQVNSessionSequenceStore (kept as sequence-value named objects) ---------
  bool GetSequenceValue(int32_t ObjectID, int64_t& Value) const override;
  void SetSequenceValue(int32_t ObjectID, int64_t Value) override;
  bool IsMultiUser() const override { return FMultiUser; }

  // --- properties ---------------------------------------------------------------
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(std::string_view Value) { FSessionName = Value; }
  const std::string& Login() const { return FLogin; }
  void SetLogin(std::string_view Value) { FLogin = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  bool RepairNeeded() const { return FRepairNeeded; }
  TQVNSessionComponentManager* SessionHandle() const { return FSessionHandle; }
  void SetSessionHandle(TQVNSessionComponentManager* Value) { FSessionHandle = Value; }

 protected:
  std::string FDatabaseName;
  std::string FDatabaseFileName;
  int32_t FSessionID = -1;
  bool FInTransaction = false;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  std::string FLogin;
  TQVNSessionComponentManager* FSessionHandle = nullptr;  // not owned
  std::vector<std::unique_ptr<TQVNSessionNamedObject>> FSessionNamedObjectList;
  int32_t FMaxSessionCount = 500;
  bool FRepairNeeded = false;
  bool FMultiUser = false;
  std::string FSessionName;
};

// Something that holds cursors only for the length of a transaction (a
// statement run again and again in it keeps its table open) and lets them
// go when the transaction ends.
class TQVNTransactionEndListener {
 public:
  virtual void TransactionEnded() = 0;

 protected:
  ~TQVNTransactionEndListener() = default;
};

class TQVNLocalSession : public TQVNBaseSession {
 public:
  // DatabaseName: "MEMORY", "TEMP" (compared exactly) or any other name for
  // the disk database in DatabaseFileName.
  TQVNLocalSession(std::string_view DatabaseName, std::string_view DatabaseFileName);
  // Disconnects without raising.
  ~TQVNLocalSession() override;

  // Connecting finds the database data in the registry (or adds a disk one)
  // and joins it; a password that does not open an encrypted database
  // raises 20298. A connect that fails leaves the session disconnected and
  // frees a database data that no other session uses. Disconnecting frees a
  // disk database data when its last session leaves.
  bool Connected() const override { return FDatabaseData != nullptr; }
  void SetConnected(bool Value) override;
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool Value) override;
  // 20092 when a matching database data is already open.
  void CreateDatabase() override;
  void DeleteDatabase() override {}
  void RenameDatabase(std::string_view) override {}
  void GetTablesList(TQVNStringList& List) override;
  bool TableExists(std::string_view TableName) override;
  void StartTransaction() override { FInTransaction = true; }
  // Both tell the transaction-end listeners once the transaction is over.
  void Commit(bool DoFlushBuffers = true) override;
  void Rollback() override;
  // A listener hears of the end of the current transaction (or of the
  // session's disconnect), once; it is forgotten then or when removed.
  void AddTransactionEndListener(TQVNTransactionEndListener* Listener);
  void RemoveTransactionEndListener(TQVNTransactionEndListener* Listener);
  void FlushBuffers() override;

  // Forwarded to a connected disk database; nothing / 0 otherwise.
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();

  void SetPassword(const TQVNPassword& Value) override { FPassword = Value; }
  const TQVNPassword& Password() const { return FPassword; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  void SetMaxSessionCount(int32_t Value) override { FMaxSessionCount = Value; }
  // Where a new disk database data takes its file handles (tests pass a
  // faulty file system); nullptr: the process's.
  void SetFileSystem(platform::TOSFileSystem* Value) { FFileSystem = Value; }
  platform::TOSFileSystem* FileSystem() const { return FFileSystem; }

  // The connected database data; nullptr when disconnected.
  TQVNDatabaseData* DatabaseData() const { return FDatabaseData; }

 private:
  // Under the registry's lock.
  void Connect(TQVNDatabaseRegistry& Registry);
  void Disconnect(TQVNDatabaseRegistry& Registry);
  // Runs Action on the database data the session uses (made for the call
  // when none is open), under the registry's lock.
  void WithDatabaseData(const std::function<void(TQVNDatabaseData&)>& Action);
  // 20229 outside a transaction.
  void CheckInTransaction() const;
  void TellTransactionEnded();

  TQVNDatabaseData* FDatabaseData = nullptr;
  TQVNPassword FPassword;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  platform::TOSFileSystem* FFileSystem = nullptr;
  std::vector<TQVNTransactionEndListener*> FTransactionEndListeners;
};

// The SQL processor class that the query component uses on local sessions.
class TQVNLocalSQLProcessor {};

}  // namespace qvn
