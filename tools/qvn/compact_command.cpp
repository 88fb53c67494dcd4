/*
 * Parses the words after `qvn compact` and then either compacts the file or rewrites it with new
 * page settings, reporting the file size before and after. Both engine operations report through
 * one progress line on Err. Any exception from the open or the rewrite ends in an "Error:" line
 * and status 1.
 */
#include "tools/qvn/compact_command.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>

#include "tools/qvn/maintenance_progress.h"

namespace qvn {

namespace {

struct TCompactOptions {
  std::string File;
  std::string Password;
  std::optional<int32_t> PageSize;
  std::optional<int32_t> PageCountInExtent;
  std::optional<int32_t> MaxConnections;
};

// Accepts only whole decimal int32 text with nothing after it: "4096" gives 4096, "4k" stops at
// 'k' and fails, and a value outside the int32 range fails with an error.
bool ParseNumber(const std::string& Text, std::optional<int32_t>& Value) {
  int32_t number = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), number);
  if (error != std::errc() || end != Text.data() + Text.size()) return false;
  Value = number;
  return true;
}

// An option that is the last word has no value, so it falls through to the file-name branch, where
// its leading '-' makes parsing fail.
bool ParseOptions(const std::vector<std::string>& Args, TCompactOptions& Options) {
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    const bool hasValue = i + 1 < Args.size();
    if (arg == "--password" && hasValue) {
      Options.Password = Args[++i];
    } else if (arg == "--page-size" && hasValue) {
      if (!ParseNumber(Args[++i], Options.PageSize)) return false;
    } else if (arg == "--extent-pages" && hasValue) {
      if (!ParseNumber(Args[++i], Options.PageCountInExtent)) return false;
    } else if (arg == "--max-connections" && hasValue) {
      if (!ParseNumber(Args[++i], Options.MaxConnections)) return false;
    } else if (Options.File.empty() && !arg.starts_with("-")) {
      Options.File = arg;
    } else {
      return false;
    }
  }
  return !Options.File.empty();
}

void Compact(const TCompactOptions& Options, std::ostream& Err) {
  std::unique_ptr<TQVNDatabase> database = QVNMaintenanceDatabase(Options.File, Options.Password);
  TQVNProgressLine line(Err, "compacting");
  // Both handlers are set because either path below may run: CompactDatabase, or
  // ChangeDatabaseSettings.
  database->OnCompactProgress = line.Handler();
  database->OnChangeDatabaseSettingsProgress = line.Handler();
  if (!Options.PageSize && !Options.PageCountInExtent && !Options.MaxConnections) {
    database->CompactDatabase();
    return;
  }
  // The settings not given stay those of the file (an open reads them back).
  database->Open();
  database->Close();
  std::string log;
  database->ChangeDatabaseSettings(log, false, Options.Password, database->CryptoAlgorithm(),
                                   Options.PageSize.value_or(database->PageSize()),
                                   Options.PageCountInExtent.value_or(database->PageCountInExtent()),
                                   Options.MaxConnections.value_or(database->MaxConnections()));
}

}  // namespace

int QVNCompactCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TCompactOptions options;
  if (!ParseOptions(Args, options)) {
    Err << "usage: qvn compact DB [--password P] [--page-size N] [--extent-pages N] [--max-connections N]\n";
    return 2;
  }
  try {
    std::error_code error;
    // With an error_code argument, file_size does not throw; a size it cannot read comes back as
    // the largest uintmax_t value and is printed as that number.
    const auto before = std::filesystem::file_size(options.File, error);
    Compact(options, Err);
    const auto after = std::filesystem::file_size(options.File, error);
    Out << "compacted " << options.File << ": " << before << " -> " << after << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
