#pragma once
// A file system for tests: real files underneath, with faults switched on at
// will -- writes that fail after the k-th one, locks that fail with an error,
// handles that get lost (as when a network share drops: the handle stops
// working and the locks held through it are gone).

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_file.h"

namespace qvn::test {

class TFaultyFileSystem;

class TFaultyFile final : public platform::TOSFile {
 public:
  TFaultyFile(TFaultyFileSystem& Owner, std::unique_ptr<platform::TOSFile> Inner)
      : FOwner(Owner), FInner(std::move(Inner)) {}
  ~TFaultyFile() override;

  int64_t ReadAt(std::span<uint8_t> Buffer, int64_t Position) override {
    if (FLost) return Fail(EIO), -1;
    int64_t n = FInner->ReadAt(Buffer, Position);
    if (n < 0) Fail(FInner->LastError());
    return n;
  }
  bool WriteAt(std::span<const uint8_t> Data, int64_t Position) override;
  bool GetSize(int64_t& Size) override { return FLost ? Fail(EIO) : Pass(FInner->GetSize(Size)); }
  bool SetSize(int64_t Size) override { return FLost ? Fail(EIO) : Pass(FInner->SetSize(Size)); }
  bool Flush() override;
  bool LockRange(int64_t Offset, int64_t Count) override;
  bool UnlockRange(int64_t Offset, int64_t Count) override;
  bool Close() override;
  int LastError() const override { return FLastError; }

  // The handle stops working; its locks are released as the server would.
  void Lose() {
    FLost = true;
    FInner->Close();
  }

 private:
  bool Fail(int Error) {
    FLastError = Error;
    return false;
  }
  bool Pass(bool Ok) { return Ok || Fail(FInner->LastError()); }

  TFaultyFileSystem& FOwner;
  std::unique_ptr<platform::TOSFile> FInner;
  bool FLost = false;
  int FLastError = 0;
};

class TFaultyFileSystem final : public platform::TOSFileSystem {
 public:
  // Writes through any handle fail with EIO once this many have succeeded (-1: never).
  int WritesBeforeFailure = -1;
  // Lock and unlock calls fail with this error when not 0.
  int LockError = 0;
  int UnlockError = 0;
  // Opens fail with this error when not 0.
  int OpenError = 0;
  // Flushes fail with this error when not 0; every flush asked for is counted.
  int FlushError = 0;
  int Flushes = 0;
  // Closes fail with this error when not 0 (the handle is closed all the same).
  int CloseError = 0;
  // Deletes and renames of files fail with this error when not 0.
  int DeleteError = 0;
  int RenameError = 0;
  // Replacing one file by another fails with this error when not 0.
  int ReplaceError = 0;
  // Creating files fails with this error when not 0 (EACCES: a folder this
  // user may not write, which a chmod cannot make for root).
  int CreateError = 0;
  // A fixed answer for the free space of any volume (-1: ask the real file system).
  int64_t FreeSpace = -1;
  // Opens for writing fail with EACCES, as for a file this user may not write.
  bool DenyWriteOpens = false;
  // A full disk: writes that reach this file offset or beyond fail with ENOSPC
  // (-1: never), while bytes already in the file can still be rewritten.
  int64_t FullDiskFrom = -1;
  // A fixed answer for the read-only attribute (-1: ask the real file system).
  int ReadOnlyAttribute = -1;
  int Opens = 0;
  // Every write that reached the file: position and length.
  std::vector<std::pair<int64_t, int64_t>> Writes;
  std::vector<TFaultyFile*> Files;

  // Loses every handle currently open.
  void LoseAllHandles() {
    for (TFaultyFile* f : Files) f->Lose();
  }

  std::unique_ptr<platform::TOSFile> Open(const std::string& P, platform::TOSFileAccess A,
                                          platform::TOSFileShare S, int& E) override {
    ++Opens;
    if (OpenError != 0 || (DenyWriteOpens && A == platform::ofaReadWrite)) {
      E = OpenError != 0 ? OpenError : EACCES;
      return nullptr;
    }
    return Wrap(platform::PosixFileSystem().Open(P, A, S, E));
  }
  std::unique_ptr<platform::TOSFile> Create(const std::string& P, platform::TOSFileShare S, int& E) override {
    if (CreateError != 0) return E = CreateError, nullptr;
    return Wrap(platform::PosixFileSystem().Create(P, S, E));
  }
  bool Delete(const std::string& P, int& E) override {
    if (DeleteError != 0) return E = DeleteError, false;
    return platform::PosixFileSystem().Delete(P, E);
  }
  bool Rename(const std::string& F, const std::string& T, int& E) override {
    if (RenameError != 0) return E = RenameError, false;
    return platform::PosixFileSystem().Rename(F, T, E);
  }
  bool Replace(const std::string& F, const std::string& T, int& E) override {
    if (ReplaceError != 0) return E = ReplaceError, false;
    return platform::PosixFileSystem().Replace(F, T, E);
  }
  bool Exists(const std::string& P) override { return platform::PosixFileSystem().Exists(P); }
  bool IsReadOnly(const std::string& P) override {
    return ReadOnlyAttribute >= 0 ? ReadOnlyAttribute != 0 : platform::PosixFileSystem().IsReadOnly(P);
  }
  bool SetReadOnly(const std::string& P, bool R, int& E) override {
    return platform::PosixFileSystem().SetReadOnly(P, R, E);
  }
  int64_t FreeDiskSpace(const std::string& P) override {
    if (FreeSpace >= 0) return FreeSpace;
    return platform::PosixFileSystem().FreeDiskSpace(P);
  }
  std::string TempFileName(std::string_view P, int& E) override {
    return platform::PosixFileSystem().TempFileName(P, E);
  }
  std::unique_ptr<platform::TOSFile> CreateTempFile(std::string_view P, int& E) override {
    ++Opens;
    if (OpenError != 0) {
      E = OpenError;
      return nullptr;
    }
    return Wrap(platform::PosixFileSystem().CreateTempFile(P, E));
  }
  std::string ErrorText(int E) override { return platform::PosixFileSystem().ErrorText(E); }

 private:
  std::unique_ptr<platform::TOSFile> Wrap(std::unique_ptr<platform::TOSFile> Inner) {
    if (!Inner) return nullptr;
    auto f = std::make_unique<TFaultyFile>(*this, std::move(Inner));
    Files.push_back(f.get());
    return f;
  }
  friend class TFaultyFile;
};

inline TFaultyFile::~TFaultyFile() { std::erase(FOwner.Files, this); }

inline bool TFaultyFile::WriteAt(std::span<const uint8_t> Data, int64_t Position) {
  if (FLost) return Fail(EIO);
  if (FOwner.WritesBeforeFailure == 0) return Fail(EIO);
  if (FOwner.FullDiskFrom >= 0 && Position + static_cast<int64_t>(Data.size()) > FOwner.FullDiskFrom)
    return Fail(ENOSPC);
  if (FOwner.WritesBeforeFailure > 0) --FOwner.WritesBeforeFailure;
  FOwner.Writes.emplace_back(Position, static_cast<int64_t>(Data.size()));
  return Pass(FInner->WriteAt(Data, Position));
}

inline bool TFaultyFile::Flush() {
  ++FOwner.Flushes;
  if (FLost) return Fail(EIO);
  if (FOwner.FlushError != 0) return Fail(FOwner.FlushError);
  return Pass(FInner->Flush());
}

inline bool TFaultyFile::Close() {
  const bool closed = FInner->Close();
  if (FOwner.CloseError != 0) return Fail(FOwner.CloseError);
  return Pass(closed);
}

inline bool TFaultyFile::LockRange(int64_t Offset, int64_t Count) {
  if (FLost) return Fail(EIO);
  if (FOwner.LockError != 0) return Fail(FOwner.LockError);
  return Pass(FInner->LockRange(Offset, Count));
}

inline bool TFaultyFile::UnlockRange(int64_t Offset, int64_t Count) {
  if (FLost) return Fail(EIO);
  if (FOwner.UnlockError != 0) return Fail(FOwner.UnlockError);
  return Pass(FInner->UnlockRange(Offset, Count));
}

}  // namespace qvn::test
