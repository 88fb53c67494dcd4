#pragma once
// TQVNDatabase: the component that stands for one database file.
//
// A program sets DatabaseFileName and DatabaseName and connects; datasets
// find the component through its DatabaseName. Connecting checks that the
// file exists and opens it through the disk page manager, which finds and
// validates the file's prologue; a refused password is asked for again
// (OnPassword, else the UI service's password dialog) unless SilentMode.
// ReadOnly and Exclusive are read at the next open: changing them on an open
// connection changes nothing until it is reopened.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/codec/encryption.h"
#include "platform/data/component.h"

namespace qvn {

class TQVNDiskPageManager;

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
  // The open file's page manager; nullptr when closed.
  TQVNDiskPageManager* Handle() const { return FHandle.get(); }

  TQVNPasswordEvent OnPassword;

 private:
  void OpenHandle();
  bool AskPassword();

  std::unique_ptr<TQVNDiskPageManager> FHandle;
  std::string FDatabaseFileName;
  std::string FDatabaseName;
  std::string FSessionName = "Default";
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

// The database component of that name (case-insensitive), or nullptr. Until
// session components keep their own lists, every database component of the
// process is one list.
TQVNDatabase* QVNFindDatabase(const std::string& DatabaseName);

}  // namespace qvn
