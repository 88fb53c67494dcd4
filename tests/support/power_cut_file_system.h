#pragma once
// A file system for tests that models a power cut.
//
// Files are real underneath, so everything written can be read back at once,
// as from the system's cache. What reaches the disk is another matter: every
// write and change of length is recorded in order, together with the syncs,
// and DiskImageAfterCut builds what the disk may hold when the power fails
// after any number of those events. Writes made before the last successful
// sync are on the disk; writes since then may be lost, kept, or kept in part
// (sector by sector), independently of each other. A sync may be made to fail;
// the writes it should have made durable may then be lost even after later
// syncs succeed (the system drops them and forgets that it did).
//
// Syncs do not reach the real disk: the model decides what is durable.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_file.h"

namespace qvn::test {

struct TFileEvent {
  enum TKind : uint8_t { evWrite, evSetSize, evSync, evFailedSync, evMark };
  TKind Kind = evWrite;
  int64_t Offset = 0;  // the write's position, the new length, or the mark's value
  std::vector<uint8_t> Data;
  int MarkKind = 0;
  bool IsCutPoint() const { return Kind != evMark; }
};

class TPowerCutFileSystem;

class TPowerCutFile final : public platform::TOSFile {
 public:
  TPowerCutFile(TPowerCutFileSystem& Owner, std::unique_ptr<platform::TOSFile> Inner)
      : FOwner(Owner), FInner(std::move(Inner)) {}

  int64_t ReadAt(std::span<uint8_t> Buffer, int64_t Position) override {
    int64_t n = FInner->ReadAt(Buffer, Position);
    if (n < 0) FLastError = FInner->LastError();
    return n;
  }
  bool WriteAt(std::span<const uint8_t> Data, int64_t Position) override;
  bool GetSize(int64_t& Size) override { return Pass(FInner->GetSize(Size)); }
  bool SetSize(int64_t Size) override;
  bool Flush() override;
  bool LockRange(int64_t Offset, int64_t Count) override { return Pass(FInner->LockRange(Offset, Count)); }
  bool UnlockRange(int64_t Offset, int64_t Count) override {
    return Pass(FInner->UnlockRange(Offset, Count));
  }
  bool Close() override { return FInner->Close(); }
  int LastError() const override { return FLastError; }

 private:
  bool Pass(bool Ok) {
    if (!Ok) FLastError = FInner->LastError();
    return Ok;
  }

  TPowerCutFileSystem& FOwner;
  std::unique_ptr<platform::TOSFile> FInner;
  int FLastError = 0;
};

class TPowerCutFileSystem final : public platform::TOSFileSystem {
 public:
  // Every write, change of length, sync and mark, in order (one database file).
  std::vector<TFileEvent> Events;
  // The sync with this number (counted from 0) fails; -1: none.
  int FailingSync = -1;
  int Syncs = 0;

  // A note of the test's own in the event list, at the point where it happened.
  void Mark(int Kind, int64_t Value) { Events.push_back({TFileEvent::evMark, Value, {}, Kind}); }

  std::unique_ptr<platform::TOSFile> Open(const std::string& P, platform::TOSFileAccess A,
                                          platform::TOSFileShare S, int& E) override {
    return Wrap(Real().Open(P, A, S, E));
  }
  std::unique_ptr<platform::TOSFile> Create(const std::string& P, platform::TOSFileShare S, int& E) override {
    return Wrap(Real().Create(P, S, E));
  }
  bool Delete(const std::string& P, int& E) override { return Real().Delete(P, E); }
  bool Rename(const std::string& F, const std::string& T, int& E) override { return Real().Rename(F, T, E); }
  bool Exists(const std::string& P) override { return Real().Exists(P); }
  bool IsReadOnly(const std::string& P) override { return Real().IsReadOnly(P); }
  bool SetReadOnly(const std::string& P, bool R, int& E) override { return Real().SetReadOnly(P, R, E); }
  int64_t FreeDiskSpace(const std::string& P) override { return Real().FreeDiskSpace(P); }
  std::string TempFileName(std::string_view P, int& E) override { return Real().TempFileName(P, E); }
  std::unique_ptr<platform::TOSFile> CreateTempFile(std::string_view P, int& E) override {
    return Wrap(Real().CreateTempFile(P, E));
  }
  std::string ErrorText(int E) override { return Real().ErrorText(E); }

 private:
  static platform::TOSFileSystem& Real() { return platform::PosixFileSystem(); }
  std::unique_ptr<platform::TOSFile> Wrap(std::unique_ptr<platform::TOSFile> Inner) {
    if (!Inner) return nullptr;
    return std::make_unique<TPowerCutFile>(*this, std::move(Inner));
  }
};

inline bool TPowerCutFile::WriteAt(std::span<const uint8_t> Data, int64_t Position) {
  if (!Pass(FInner->WriteAt(Data, Position))) return false;
  FOwner.Events.push_back({TFileEvent::evWrite, Position, std::vector<uint8_t>(Data.begin(), Data.end()), 0});
  return true;
}

inline bool TPowerCutFile::SetSize(int64_t Size) {
  if (!Pass(FInner->SetSize(Size))) return false;
  FOwner.Events.push_back({TFileEvent::evSetSize, Size, {}, 0});
  return true;
}

inline bool TPowerCutFile::Flush() {
  if (FOwner.Syncs++ == FOwner.FailingSync) {
    FOwner.Events.push_back({TFileEvent::evFailedSync, 0, {}, 0});
    FLastError = EIO;
    return false;
  }
  FOwner.Events.push_back({TFileEvent::evSync, 0, {}, 0});
  return true;
}

// Which of the writes that were not durable at the cut reach the disk.
enum TCutVariant : uint8_t { cvAllLost, cvAllKept, cvSomeKept };

// What the disk holds when the power fails after the first Count events, for a
// file that held Initial (durably) before the first event. With cvSomeKept
// each write that was not durable is kept or lost at random, and some of those
// kept are torn: only some of their 512-byte sectors reach the disk.
inline std::vector<uint8_t> DiskImageAfterCut(const std::vector<uint8_t>& Initial,
                                              const std::vector<TFileEvent>& Events, size_t Count,
                                              TCutVariant Variant, uint32_t Seed) {
  constexpr int64_t kSector = 512;
  std::mt19937 random(Seed);
  // A write is durable when a successful sync follows it before any failed
  // one: a failed sync loses track of the writes it should have made durable.
  std::vector<bool> durable(Count, false);
  bool syncedAfter = false;
  for (size_t i = Count; i-- > 0;) {
    const TFileEvent& e = Events[i];
    if (e.Kind == TFileEvent::evSync) syncedAfter = true;
    if (e.Kind == TFileEvent::evFailedSync) syncedAfter = false;
    durable[i] = syncedAfter;
  }
  std::vector<uint8_t> image = Initial;
  for (size_t i = 0; i < Count; ++i) {
    const TFileEvent& e = Events[i];
    if (e.Kind != TFileEvent::evWrite && e.Kind != TFileEvent::evSetSize) continue;
    bool torn = false;
    if (!durable[i]) {
      if (Variant == cvAllLost) continue;
      if (Variant == cvSomeKept) {
        if (random() % 2 == 0) continue;
        torn = e.Kind == TFileEvent::evWrite && random() % 4 == 0;
      }
    }
    if (e.Kind == TFileEvent::evSetSize) {
      image.resize(static_cast<size_t>(e.Offset));
      continue;
    }
    int64_t end = e.Offset + static_cast<int64_t>(e.Data.size());
    if (static_cast<int64_t>(image.size()) < end) image.resize(static_cast<size_t>(end));
    for (int64_t sector = e.Offset / kSector; sector * kSector < end; ++sector) {
      if (torn && random() % 2 == 0) continue;
      int64_t from = std::max(e.Offset, sector * kSector);
      int64_t to = std::min(end, (sector + 1) * kSector);
      std::copy(e.Data.begin() + (from - e.Offset), e.Data.begin() + (to - e.Offset),
                image.begin() + static_cast<std::ptrdiff_t>(from));
    }
  }
  return image;
}

}  // namespace qvn::test
