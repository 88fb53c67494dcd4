// The cost of durable commits: how many commits of one changed page a second
// the disk page manager makes, with and without the flush flag, against the
// rate at which the machine can write a page and fdatasync it at all. Every
// commit syncs twice (after the "in progress" mark and after the pages); the
// flush flag adds a third, so the commit rate is bound by about a half and a
// third of the raw sync rate.
//
// Rates are measured in wall-clock time. The files lie in the system's temporary folder ($TMPDIR), which
// should be on the disk being measured.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/file/disk_page_manager.h"
#include "platform/os/os_file.h"

namespace qvn {
namespace {

std::string BenchPath(const std::string& Name) {
  std::string path = (std::filesystem::temp_directory_path() / ("qvn_bench_storage_" + Name)).string();
  std::filesystem::remove(path);
  return path;
}

// The machine's own rate: write one 4096-byte page in place and fdatasync it.
void BM_PageWriteAndSync(benchmark::State& State) {
  std::string path = BenchPath("sync.bin");
  int error = 0;
  auto file = platform::PosixFileSystem().Create(path, platform::ofsExclusive, error);
  if (!file) {
    State.SkipWithError("cannot create the file");
    return;
  }
  std::vector<uint8_t> page(4096, 0x5A);
  file->WriteAt(page, 0);
  file->Flush();
  for (auto _ : State) {
    ++page[0];
    if (!file->WriteAt(page, 0) || !file->Flush()) {
      State.SkipWithError("write or sync failed");
      break;
    }
  }
  State.SetItemsProcessed(State.iterations());
  file->Close();
  std::filesystem::remove(path);
}

// Commits of one changed page each. Argument: the flush flag.
void BM_CommitOnePage(benchmark::State& State) {
  const bool flush = State.range(0) != 0;
  std::string path = BenchPath(flush ? "commit_flush.qvn" : "commit.qvn");
  {
    TQVNDiskPageManager pm;
    pm.CreateAndOpenDatabase(path, {}, 4096, 8);
  }
  TQVNDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(path, {}, readOnly, repair, false, multiUser);
  int32_t pageNo;
  {
    TQVNPageHolder page(pm, pm.AddPage(0, ptTableRecord));
    pageNo = page->PageNo();
  }
  pm.ApplyChanges(0, true);
  uint8_t value = 0;
  for (auto _ : State) {
    {
      TQVNPageHolder page(pm, pm.GetPage(0, pageNo, ptTableRecord, false));
      page->PageData()[0] = ++value;
      page->SetIsDirty(true);
    }
    pm.ApplyChanges(0, flush);
  }
  State.SetItemsProcessed(State.iterations());
  pm.CloseDatabase();
  std::filesystem::remove(path);
}

BENCHMARK(BM_PageWriteAndSync)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CommitOnePage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace qvn

BENCHMARK_MAIN();
