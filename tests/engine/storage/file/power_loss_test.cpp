// Power cuts at every point of a run of commits.
//
// Two connections (two page managers on one file, as two processes would
// have) allocate pages, change and remove them and commit, with and without
// the flush flag, on pages so small that the file grows past several
// free-space groups and shrinks again. The file system records every write
// and sync; for every point of the run, the disk a power cut would leave is
// built in several ways (nothing since the last sync kept, everything kept,
// some writes kept and some of those torn) and opened. It must open either
// with the repair flag set, or clean with exactly a committed state: the
// contents of the last commit that was durable or of the one being written,
// and free-space bitmaps that mark every page of that state used and no other
// page except those that transactions not yet committed had allocated (the
// engine records an allocation at once, outside any commit). A second run
// makes each sync fail in turn and cuts the power at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_free_space_manager.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/free_space_geometry.h"
#include "tests/support/file_bytes.h"
#include "tests/support/power_cut_file_system.h"

namespace qvn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

using test::TFileEvent;
using test::TPowerCutFileSystem;

// Page data of 16 bytes: a PFS page per 128 pages, and with 2 pages per
// extent an EAM page per 128 pages too (the second one is page 129, since
// page 128 is a PFS page).
constexpr uint16_t kPageSize = 56;
constexpr uint16_t kExtent = 2;
constexpr int32_t kDataSize = kPageSize - QVNPageHeaderSize;
constexpr int kMarkCommit = 1;
constexpr int kMarkAllocation = 2;
constexpr size_t kNotCommitted = SIZE_MAX;

std::vector<uint8_t> Content(uint32_t Seed) {
  std::vector<uint8_t> bytes(kDataSize);
  for (int32_t i = 0; i < kDataSize; ++i) bytes[i] = static_cast<uint8_t>(Seed * 31 + i * 7 + (Seed >> 8));
  return bytes;
}

using TPages = std::map<int32_t, std::vector<uint8_t>>;

// A committed state: the header's State counter and the pages with their data.
struct TSnapshot {
  int32_t HeaderState = 0;
  TPages Pages;
};

struct TAllocation {
  int32_t PageNo = -1;
  size_t Position = 0;            // events before its allocation began
  size_t Commit = kNotCommitted;  // the snapshot that first holds it
};

// Everything a run leaves for the checks.
struct TRun {
  std::vector<uint8_t> Initial;
  std::vector<TFileEvent> Events;
  std::vector<TSnapshot> Snapshots;     // [0]: before the first event
  std::vector<size_t> CommitPositions;  // events before the mark of Snapshots[i + 1]
  std::vector<TAllocation> Allocations;
  std::string Failure;  // the error that ended a run with a failing sync
};

// The run of commits. Deterministic: the same engine makes the same events.
class TWorkload {
 public:
  TWorkload(const std::string& Path, TPowerCutFileSystem& FS, TRun& Run) : FPath(Path), FFS(FS), FRun(Run) {}

  void Execute() {
    for (int c = 0; c < 2; ++c) {
      FConnections[c].PM = std::make_unique<TQVNDiskPageManager>(&FFS);
      FConnections[c].Session = c;
      bool readOnly = false, repair = false, multiUser = true;
      FConnections[c].PM->OpenDatabase(FPath, TQVNPassword{}, readOnly, repair, false, multiUser);
    }
    for (int step = 0; step < 14; ++step) {
      TConnection& c = FConnections[step % 2];
      bool flush = step % 4 == 1 || step % 4 == 2;
      Step(c, 10 + (step % 3) * 3, step >= 2 ? 3 : 0, step >= 2 ? 2 : 0, flush);
    }
    // Give most pages back, so that the file shrinks below the second group.
    for (int step = 0; step < 4; ++step) {
      TConnection& c = FConnections[step % 2];
      Step(c, 1, 1, static_cast<int>(c.Owned.size()) * 3 / 4, step % 2 == 0);
    }
  }

 private:
  struct TConnection {
    std::unique_ptr<TQVNDiskPageManager> PM;
    int32_t Session = 0;
    std::vector<int32_t> Owned;  // committed pages this connection created
    TPages Changed;
    std::set<int32_t> Removed;
    std::vector<size_t> Allocated;
  };

  void Step(TConnection& C, int Adds, int Changes, int Removes, bool Flush) {
    TQVNDiskPageManager& pm = *C.PM;
    for (int i = 0; i < Adds; ++i) {
      // From the first event of the allocation on, a cut may leave the page allocated.
      const size_t start = FFS.Events.size();
      TQVNPageHolder page(pm, pm.AddPage(C.Session, ptTableRecord));
      std::vector<uint8_t> data = Content(FSeed++);
      std::copy(data.begin(), data.end(), page->PageData());
      C.Changed[page->PageNo()] = data;
      FFS.Mark(kMarkAllocation, page->PageNo());
      C.Allocated.push_back(FRun.Allocations.size());
      FRun.Allocations.push_back({page->PageNo(), start});
    }
    std::vector<int32_t> candidates = C.Owned;
    std::shuffle(candidates.begin(), candidates.end(), FRandom);
    for (int i = 0; i < Changes && !candidates.empty(); ++i) {
      int32_t pageNo = candidates.back();
      candidates.pop_back();
      TQVNPageHolder page(pm, pm.GetPage(C.Session, pageNo, ptTableRecord, true));
      std::vector<uint8_t> data = Content(FSeed++);
      std::copy(data.begin(), data.end(), page->PageData());
      page->SetIsDirty(true);
      C.Changed[pageNo] = data;
    }
    // The highest page first, now and then, so that the end of the file frees up.
    if (!candidates.empty() && FRandom() % 2 == 0) std::sort(candidates.begin(), candidates.end());
    for (int i = 0; i < Removes && !candidates.empty(); ++i) {
      int32_t pageNo = candidates.back();
      candidates.pop_back();
      pm.RemovePage(C.Session, pageNo);
      C.Removed.insert(pageNo);
    }

    TSnapshot next{0, FRun.Snapshots.back().Pages};
    for (const auto& [pageNo, data] : C.Changed) next.Pages[pageNo] = data;
    for (int32_t pageNo : C.Removed) next.Pages.erase(pageNo);
    try {
      pm.ApplyChanges(C.Session, Flush);
    } catch (...) {
      // The outcome of a commit whose last sync failed is not known: its
      // "complete" mark may reach the disk. It is a state the file may show.
      if (pm.DBHeader().State != FRun.Snapshots.back().HeaderState) {
        next.HeaderState = pm.DBHeader().State;
        FRun.Snapshots.push_back(std::move(next));
        // Never before a cut: the file may show the state before it as well.
        FRun.CommitPositions.push_back(FFS.Events.size() + 1);
      }
      throw;
    }
    next.HeaderState = pm.DBHeader().State;
    FRun.Snapshots.push_back(std::move(next));
    FFS.Mark(kMarkCommit, static_cast<int64_t>(FRun.Snapshots.size() - 1));
    FRun.CommitPositions.push_back(FFS.Events.size());
    for (size_t index : C.Allocated) FRun.Allocations[index].Commit = FRun.Snapshots.size() - 1;
    for (const auto& [pageNo, data] : C.Changed)
      if (std::find(C.Owned.begin(), C.Owned.end(), pageNo) == C.Owned.end()) C.Owned.push_back(pageNo);
    std::erase_if(C.Owned, [&](int32_t pageNo) { return C.Removed.count(pageNo) > 0; });
    C.Changed.clear();
    C.Removed.clear();
    C.Allocated.clear();
  }

  std::string FPath;
  TPowerCutFileSystem& FFS;
  TRun& FRun;
  TConnection FConnections[2];
  std::mt19937 FRandom{20261215};
  uint32_t FSeed = 1;
};

struct TTally {
  int CutPoints = 0;
  int Images = 0;
  int Clean = 0;
  int Repair = 0;
};

class PowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    FPath = std::string(QVN_TEST_TMP_DIR) + "/power_" + name + ".qvn";
    FCutPath = std::string(QVN_TEST_TMP_DIR) + "/power_" + name + "_cut.qvn";
    std::remove(FPath.c_str());
  }
  void TearDown() override {
    std::remove(FPath.c_str());
    std::remove(FCutPath.c_str());
  }

  // Runs the workload with FailingSync failing; the run ends at the first error.
  TRun Record(int FailingSync) {
    std::remove(FPath.c_str());
    {
      TQVNDiskPageManager pm;
      pm.CreateAndOpenDatabase(FPath, TQVNPassword{}, kPageSize, kExtent);
    }
    TRun run;
    run.Initial = ReadFileBytes(FPath);
    run.Snapshots.push_back({0, {}});
    TPowerCutFileSystem fs;
    fs.FailingSync = FailingSync;
    try {
      TWorkload(FPath, fs, run).Execute();
    } catch (const EQVNException& e) {
      run.Failure = e.what();
    }
    run.Events = std::move(fs.Events);
    return run;
  }

  // Opens the disk a cut after Count events leaves, with every kind of loss.
  void CheckCut(const TRun& Run, size_t Count, TTally& Tally) {
    ++Tally.CutPoints;
    const std::pair<test::TCutVariant, uint32_t> variants[] = {{test::cvAllLost, 0},
                                                               {test::cvAllKept, 0},
                                                               {test::cvSomeKept, 1},
                                                               {test::cvSomeKept, 2},
                                                               {test::cvSomeKept, 3}};
    for (const auto& [variant, seed] : variants) {
      FNoSync.Events.clear();
      WriteFileBytes(FCutPath, test::DiskImageAfterCut(Run.Initial, Run.Events, Count, variant,
                                                       static_cast<uint32_t>(Count * 7 + seed)));
      ++Tally.Images;
      std::string where = "cut after " + std::to_string(Count) + " events, variant " +
                          std::to_string(variant) + "/" + std::to_string(seed);
      try {
        CheckImage(Run, Count, Tally, where);
      } catch (const EQVNException& e) {
        FAIL() << where << ": " << e.what();
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  void CheckImage(const TRun& Run, size_t Count, TTally& Tally, const std::string& Where) {
    TQVNDiskPageManager pm(&FNoSync);
    bool readOnly = false, repair = false, multiUser = false;
    try {
      pm.OpenDatabase(FCutPath, TQVNPassword{}, readOnly, repair, false, multiUser);
    } catch (const EQVNException& e) {
      FAIL() << Where << ": the open failed: " << e.what();
    }
    if (repair) {
      ++Tally.Repair;
      return;
    }
    ++Tally.Clean;
    // The commits whose marks came before the cut; the last of them, or the
    // one being written, is what a clean file may hold.
    size_t k = static_cast<size_t>(
        std::lower_bound(Run.CommitPositions.begin(), Run.CommitPositions.end(), Count + 1) -
        Run.CommitPositions.begin());
    const int32_t state = pm.DBHeader().State;
    size_t shown = kNotCommitted;
    for (size_t j = k; j <= k + 1 && j < Run.Snapshots.size(); ++j)
      if (Run.Snapshots[j].HeaderState == state) {
        shown = j;
        break;
      }
    ASSERT_NE(shown, kNotCommitted) << Where << ": clean, but State " << state << " is no state it may show ("
                                    << k << " commits before the cut)";
    const TSnapshot& snapshot = Run.Snapshots[shown];
    for (const auto& [pageNo, data] : snapshot.Pages) {
      TQVNPageHolder page(pm, pm.GetPage(0, pageNo, ptTableRecord, false));
      ASSERT_TRUE(std::equal(data.begin(), data.end(), page->PageData()))
          << Where << ": page " << pageNo << " of state " << shown << " differs";
    }

    // Pages allocated by transactions that had not committed in the state shown.
    std::set<int32_t> inFlight;
    for (const TAllocation& a : Run.Allocations)
      if (a.Position <= Count && (a.Commit == kNotCommitted || a.Commit > shown)) inFlight.insert(a.PageNo);
    CheckFreeSpace(pm, snapshot.Pages, inFlight, Where);
    if (::testing::Test::HasFatalFailure()) return;
    CheckStillWorks(pm, snapshot.Pages, Where);
  }

  // The bitmaps, read as stored: every page of the state used, no other page
  // used unless an uncommitted transaction allocated it, and no extent marked
  // full with a page free that is not such a page.
  void CheckFreeSpace(TQVNDiskPageManager& PM, const TPages& Pages, const std::set<int32_t>& InFlight,
                      const std::string& Where) {
    const TQVNFreeSpaceGeometry g(kDataSize, kExtent);
    const int32_t total = PM.DBHeader().TotalPageCount;
    ASSERT_TRUE(Pages.empty() || Pages.rbegin()->first < total) << Where;
    ASSERT_TRUE(Pages.empty() || PM.DBHeader().LastUsedPageNo >= Pages.rbegin()->first) << Where;
    std::vector<bool> used(static_cast<size_t>(total), false);
    std::vector<uint8_t> data(kDataSize);
    for (int32_t pfs = 0; pfs < total; pfs += static_cast<int32_t>(g.PFSPagesAddressed())) {
      PM.ReadPageRegion(data, pfs, QVNPageHeaderSize);
      for (int32_t n = pfs; n < total && n < pfs + g.PFSPagesAddressed(); ++n)
        used[n] = (data[g.PFSByteOf(n)] & g.PFSMaskOf(n)) != 0;
    }
    for (int32_t n = 0; n < total; ++n) {
      if (g.IsFreeSpacePage(n)) {
        ASSERT_TRUE(used[n]) << Where << ": free-space page " << n << " is not marked used";
        continue;
      }
      if (Pages.count(n)) {
        ASSERT_TRUE(used[n]) << Where << ": page " << n << " is in use but marked free";
      } else if (used[n]) {
        ASSERT_TRUE(InFlight.count(n)) << Where << ": page " << n << " is marked used but holds nothing";
      }
    }
    for (int64_t e = 0; (e + 1) * kExtent <= total; ++e) {
      int64_t eamPage = g.EAMPageOfGroup(e * kExtent / g.EAMPagesAddressed());
      std::array<uint8_t, 1> byte{};
      PM.ReadPageRegion(byte, static_cast<int32_t>(eamPage),
                        static_cast<int32_t>(QVNPageHeaderSize + g.EAMByteOfExtent(e)));
      if (((byte[0] >> g.EAMShiftOfExtent(e)) & 3) != 3) continue;
      for (int64_t n = e * kExtent; n < (e + 1) * kExtent; ++n)
        ASSERT_TRUE(used[n] || InFlight.count(static_cast<int32_t>(n)))
            << Where << ": extent " << e << " is marked full, but page " << n << " is free";
    }
  }

  // The database goes on: new pages never collide with the state's, and a
  // commit of them leaves a clean file.
  void CheckStillWorks(TQVNDiskPageManager& PM, const TPages& Pages, const std::string& Where) {
    const TQVNFreeSpaceGeometry g(kDataSize, kExtent);
    TPages added;
    for (int i = 0; i < 3; ++i) {
      TQVNPageHolder page(PM, PM.AddPage(0, ptTableRecord));
      ASSERT_FALSE(Pages.count(page->PageNo()) || added.count(page->PageNo()) ||
                   g.IsFreeSpacePage(page->PageNo()))
          << Where << ": page " << page->PageNo() << " handed out while in use";
      added[page->PageNo()] = Content(9000 + i);
      std::copy(added[page->PageNo()].begin(), added[page->PageNo()].end(), page->PageData());
    }
    PM.ApplyChanges(0, true);
    PM.CloseDatabase();
    TQVNDiskPageManager again(&FNoSync);
    bool readOnly = false, repair = false, multiUser = false;
    again.OpenDatabase(FCutPath, TQVNPassword{}, readOnly, repair, false, multiUser);
    ASSERT_FALSE(repair) << Where;
    for (const TPages* pages : {&Pages, static_cast<const TPages*>(&added)})
      for (const auto& [pageNo, data] : *pages) {
        TQVNPageHolder page(again, again.GetPage(0, pageNo, ptTableRecord, false));
        ASSERT_TRUE(std::equal(data.begin(), data.end(), page->PageData())) << Where << ": page " << pageNo;
      }
  }

  std::string FPath;
  std::string FCutPath;
  // The checks' own file system: their syncs need not reach the disk.
  TPowerCutFileSystem FNoSync;
};

TEST_F(PowerLossTest, EveryCutLeavesACommittedStateOrTheRepairFlag) {
  TRun run = Record(-1);
  ASSERT_EQ(run.Failure, "");
  ASSERT_EQ(run.Snapshots.size(), 19u);
  // The run crossed into the second free-space group and came back.
  int32_t highest = 0;
  for (const TAllocation& a : run.Allocations) highest = std::max(highest, a.PageNo);
  EXPECT_GT(highest, 129);

  TTally tally;
  CheckCut(run, 0, tally);
  for (size_t i = 0; i < run.Events.size() && !HasFatalFailure(); ++i)
    if (run.Events[i].IsCutPoint()) CheckCut(run, i + 1, tally);
  std::cout << "cut points: " << tally.CutPoints << ", disk images: " << tally.Images << " (" << tally.Clean
            << " clean, " << tally.Repair << " marked for repair)\n";
  RecordProperty("CutPoints", tally.CutPoints);
  EXPECT_GT(tally.Clean, 0);
  EXPECT_GT(tally.Repair, 0);
}

TEST_F(PowerLossTest, AFailedSyncThenACutLeavesACommittedStateOrTheRepairFlag) {
  int syncs = 0;
  for (const TFileEvent& e : Record(-1).Events) syncs += e.Kind == TFileEvent::evSync;
  ASSERT_GT(syncs, 20);
  TTally tally;
  for (int failing = 0; failing < syncs && !HasFatalFailure(); ++failing) {
    TRun run = Record(failing);
    EXPECT_NE(run.Failure, "") << "sync " << failing;
    CheckCut(run, run.Events.size(), tally);
  }
  std::cout << "failed syncs: " << syncs << ", disk images: " << tally.Images << " (" << tally.Clean
            << " clean, " << tally.Repair << " marked for repair)\n";
}

}  // namespace
}  // namespace qvn
