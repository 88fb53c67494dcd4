// Damaged database files, plain and encrypted: bytes flipped, cut off or
// inserted in the prologue, the page headers and the internal files' data,
// opened and read through the engine the way an open database reads them
// (the open, the system directory, the internal files). Every damage must
// end in the engine's own error or in data read back -- never a crash, a
// hang, std::bad_alloc or memory beyond 1 GB.
//
// The cases run in one forked child with 1 GB of address space to spare (see
// address_space_limit.h: the limit is headroom above what the sanitizers
// already reserve) and an alarm against hangs. The seed is fixed, so a
// failing case number repeats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_creator.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/disk_page_manager.h"
#include "engine/storage/file/internal_direct_file.h"
#include "engine/storage/file/internal_transacted_file.h"
#include "engine/storage/file/system_directory.h"
#include "tests/support/address_space_limit.h"
#include "tests/support/file_bytes.h"

namespace qvn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr uint16_t kPageSize = 512;
constexpr int kCasesPerFile = 1000;
constexpr unsigned kAlarmSeconds = 600;

struct TExtraFile {
  int32_t StartPageNo;
  TQVNCompressionAlgorithm Algorithm;
};

std::vector<uint8_t> Text(size_t Size, uint32_t Seed) {
  static const char* const kWords[] = {"pupil", "payment", "date", "amount", "the", "of", "school", "month"};
  std::string text;
  while (text.size() < Size) {
    Seed = Seed * 1664525u + 1013904223u;
    text += kWords[(Seed >> 24) % 8];
    text += (Seed >> 16) % 7 == 0 ? ".\n" : " ";
  }
  text.resize(Size);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A small database whose table list and a few further internal files hold
// data compressed with every algorithm, over chains of several pages.
std::vector<TExtraFile> MakeBase(const std::string& Path, const TQVNPassword& Password) {
  std::remove(Path.c_str());
  TQVNDatabaseCreateOptions options;
  options.PageSize = kPageSize;
  options.PageCountInExtent = 4;
  options.MaxSessionCount = 40;
  options.Password = Password;
  QVNCreateDatabaseFile(Path, options);

  TQVNDiskPageManager pm;
  bool readOnly = false, repair = false, multiUser = false;
  pm.OpenDatabase(Path, Password, readOnly, repair, false, multiUser);
  TQVNSystemDirectory directory(pm);
  directory.LoadDirectory();
  TQVNInternalDBTransactedAccessFile tables(pm, ptTableList);
  tables.OpenFile(directory.GetFileFirstPageNo(dbftTablesList));
  tables.WriteFile(QVNSystemSessionID, Text(1500, 1), acaZLIB, 6);
  std::vector<TExtraFile> extras;
  for (TQVNCompressionAlgorithm algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    TQVNInternalDBTransactedAccessFile file(pm, ptTableMetaData);
    file.CreateFile(QVNSystemSessionID);
    file.WriteFile(QVNSystemSessionID, Text(algorithm == acaNone ? 1200 : 2500, algorithm + 2), algorithm, 4);
    extras.push_back({file.StartPageNo(), algorithm});
  }
  pm.ApplyChanges(QVNSystemSessionID, true);
  pm.CloseDatabase();
  return extras;
}

// Reads everything an open database reads at its start, plus the extra files.
void ReadDatabase(const std::string& Path, const TQVNPassword& Password,
                  const std::vector<TExtraFile>& Extras) {
  TQVNDiskPageManager pm;
  bool readOnly = true, repair = false, multiUser = false;
  pm.OpenDatabase(Path, Password, readOnly, repair, false, multiUser);
  TQVNSystemDirectory directory(pm);
  directory.LoadDirectory();
  for (const TQVNSystemDirectoryListItem& item : directory.Items()) {
    if (item.FileID == dbftActiveSessionsList) {
      TQVNInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
      sessions.OpenFile(item.FirstPageNo);
      std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp(sessions.GetSize(), 0, 1 << 16)));
      sessions.ReadBuffer(bytes, 0);
    } else if (item.FileID == dbftTablesList) {
      TQVNInternalDBTransactedAccessFile tables(pm, ptTableList);
      tables.OpenFile(item.FirstPageNo);
      tables.ReadAll(QVNSystemSessionID, true);
    }
  }
  for (const TExtraFile& extra : Extras) {
    TQVNInternalDBTransactedAccessFile file(pm, ptTableMetaData);
    file.OpenFile(extra.StartPageNo);
    try {
      file.ReadAll(QVNSystemSessionID, true);
    } catch (const EQVNException&) {
      // One damaged file does not keep the others from being read.
    }
  }
  pm.CloseDatabase();
}

// One mutation of Base: flips, random bytes or a cut in the prologue, a page
// header or page data, or bytes inserted into the prologue.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& Base, std::mt19937& Rng) {
  std::vector<uint8_t> out = Base;
  const size_t prologue = 380;
  const size_t pages = (Base.size() - prologue) / kPageSize;
  auto pick = [&](size_t n) { return static_cast<size_t>(Rng() % std::max<size_t>(n, 1)); };
  // Where the damage goes: the prologue, a page header, or a page's data.
  auto target = [&]() -> size_t {
    switch (Rng() % 3) {
      case 0:
        return pick(prologue);
      case 1:
        return prologue + pick(pages) * kPageSize + pick(QVNPageHeaderSize);
      default:
        return prologue + pick(pages) * kPageSize + QVNPageHeaderSize + pick(kPageSize - QVNPageHeaderSize);
    }
  };
  switch (Rng() % 6) {
    case 0:
    case 1:  // bits flipped
      for (int i = 0, k = 1 + static_cast<int>(Rng() % 4); i < k; ++i) out[target()] ^= 1 << (Rng() % 8);
      break;
    case 2:  // bytes replaced, now and then by the extremes of a size field
      for (int i = 0, k = 1 + static_cast<int>(Rng() % 4); i < k; ++i) {
        size_t at = target();
        const uint8_t extremes[] = {0x00, 0x7F, 0x80, 0xFF};
        out[at] = Rng() % 2 ? extremes[Rng() % 4] : static_cast<uint8_t>(Rng());
      }
      break;
    case 3:  // cut short
      out.resize(pick(out.size()));
      break;
    case 4:  // bytes inserted into the prologue
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(prologue)), 1 + pick(16),
                 static_cast<uint8_t>(Rng()));
      break;
    default: {  // a 32-bit field overwritten with a huge or negative value, often an internal file's size
      size_t fileHeader = prologue + pick(pages) * kPageSize + QVNPageHeaderSize + (Rng() % 2 ? 1 : 5);
      size_t at = std::min(Rng() % 2 ? fileHeader : target(), out.size() - 4);
      const int32_t values[] = {INT32_MAX, INT32_MIN, -1, 1500000000, 1 << 20};
      PutLEInt32(out, at, values[Rng() % 5]);
      break;
    }
  }
  return out;
}

// Runs every case in the child; the failures go to stderr, the count is the answer.
int FuzzFile(const std::string& Name, const TQVNPassword& Password, uint32_t Seed) {
  const std::string base = std::string(QVN_TEST_TMP_DIR) + "/fuzz_base_" + Name + ".qvn";
  const std::string work = std::string(QVN_TEST_TMP_DIR) + "/fuzz_case_" + Name + ".qvn";
  const std::vector<TExtraFile> extras = MakeBase(base, Password);
  ReadDatabase(base, Password, extras);  // the undamaged file reads cleanly
  const std::vector<uint8_t> bytes = ReadFileBytes(base);
  std::mt19937 rng(Seed);
  int failures = 0;
  std::map<int32_t, int> outcomes;  // native code -> cases; 0: read through
  for (int i = 0; i < kCasesPerFile; ++i) {
    WriteFileBytes(work, Mutate(bytes, rng));
    try {
      ReadDatabase(work, Password, extras);
      ++outcomes[0];
    } catch (const EQVNException& e) {
      // The engine noticed the damage: the sound answer.
      ++outcomes[e.NativeError];
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s case %d: %s\n", Name.c_str(), i, e.what());
      ++failures;
    }
  }
  std::remove(work.c_str());
  std::remove(base.c_str());
  std::string summary;
  for (auto [code, count] : outcomes) summary += " " + std::to_string(code) + ":" + std::to_string(count);
  std::fprintf(stderr, "%s outcomes (native code:cases, 0 = read through):%s\n", Name.c_str(),
               summary.c_str());
  return failures;
}

void RunFuzz(const std::string& Name, const TQVNPassword& Password, uint32_t Seed) {
  int status = test::RunWithAddressSpaceHeadroom(test::kOneGigabyte, [&] {
    alarm(kAlarmSeconds);
    if (FuzzFile(Name, Password, Seed) != 0) throw std::runtime_error("cases failed");
  });
  EXPECT_EQ(status, 0) << test::DescribeStatus(status);
}

TEST(DatabaseFuzzTest, DamagedPlainFilesGiveTheEnginesErrors) { RunFuzz("plain", {}, 20261215); }

TEST(DatabaseFuzzTest, DamagedEncryptedFilesGiveTheEnginesErrors) {
  RunFuzz("encrypted", TQVNPassword{"fuzz", craRijndael_128}, 1512);
}

}  // namespace
}  // namespace qvn
