/*
 * Parses the words after `qvn create` into creation options, refuses an existing name unless
 * --force is given, and writes the database through CreateInPlace. CreateInPlace reserves a hidden
 * name in the same folder, has the engine write the file under that name, and renames it over FILE
 * only after the engine returns. Usage problems go through BadUsage with status 2; runtime
 * failures print a message and return 1.
 */
#include "tools/qvn/create_command.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>

#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_creator.h"

namespace qvn {
namespace {

constexpr std::string_view kUsage =
    "usage: qvn create FILE [--force] [--page-size N] [--extent N] [--max-connections N] [--password P "
    "--cipher NAME]\n";

// Accepts only whole decimal text within [Low, High]: with a range of 1 to 65535, "4096" gives
// 4096, while "0", "70000" and "4096x" give no value.
std::optional<int64_t> ParseNumber(std::string_view Text, int64_t Low, int64_t High) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (ec != std::errc() || end != Text.data() + Text.size() || value < Low || value > High)
    return std::nullopt;
  return value;
}

int BadUsage(std::ostream& Err, std::string_view Why) {
  Err << "qvn create: " << Why << '\n' << kUsage;
  return 2;
}

// Reserves a fresh name beside FileName, so that the rename that puts the new
// database in place stays on one file system. Empty when none can be made.
std::string ReserveTemporaryName(const std::string& FileName) {
  std::filesystem::path target(FileName);
  std::filesystem::path folder = target.parent_path();
  // For "data/shop.qvn" the pattern is "data/.shop.qvn.XXXXXX"; when the name has no folder, the
  // pattern is relative and lands in the current directory.
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X's in place and creates the file, so the name is claimed. Only the
  // descriptor is closed; the empty file stays under that name until the create or the cleanup
  // uses it.
  int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  return pattern;
}

// Writes the database under a temporary name and renames it into place only
// once it is complete: a failure leaves whatever FileName was untouched.
int CreateInPlace(const std::string& FileName, const TQVNDatabaseCreateOptions& Options, std::ostream& Err) {
  std::string temporary = ReserveTemporaryName(FileName);
  if (temporary.empty()) {
    Err << "qvn create: cannot create a file beside " << FileName << '\n';
    return 1;
  }
  std::error_code ignored;
  try {
    QVNCreateDatabaseFile(temporary, Options);
  } catch (const EQVNException& e) {
    std::filesystem::remove(temporary, ignored);
    Err << "qvn create: " << e.what() << '\n';
    return 1;
  }
  std::error_code error;
  // rename replaces an existing FileName in one step, which is how --force takes effect once the
  // existence check has been skipped.
  std::filesystem::rename(temporary, FileName, error);
  if (error) {
    std::filesystem::remove(temporary, ignored);
    Err << "qvn create: cannot put the new database in place as " << FileName << ": " << error.message()
        << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int QVNCreateCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  std::string fileName;
  TQVNDatabaseCreateOptions options;
  bool cipherGiven = false;
  bool force = false;
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    if (arg == "--force") {
      force = true;
      continue;
    }
    bool takesValue = arg == "--page-size" || arg == "--extent" || arg == "--max-connections" ||
                      arg == "--password" || arg == "--cipher";
    if (!takesValue) {
      // A word starting with '-' that is not a known option is refused. A value that follows an
      // option is consumed below and never reaches this check.
      if (!arg.empty() && arg[0] == '-') return BadUsage(Err, "unknown option " + arg);
      if (!fileName.empty()) return BadUsage(Err, "more than one FILE");
      fileName = arg;
      continue;
    }
    if (i + 1 >= Args.size()) return BadUsage(Err, arg + " needs a value");
    // The next word is taken as the value just as it is, so "--password --force" sets the password
    // to "--force".
    const std::string& value = Args[++i];
    if (arg == "--page-size") {
      auto n = ParseNumber(value, 1, 65535);
      if (!n) return BadUsage(Err, "invalid page size " + value);
      options.PageSize = static_cast<uint16_t>(*n);
    } else if (arg == "--extent") {
      auto n = ParseNumber(value, 1, 65535);
      if (!n) return BadUsage(Err, "invalid extent " + value);
      options.PageCountInExtent = static_cast<uint16_t>(*n);
    } else if (arg == "--max-connections") {
      // The upper limit is INT32_MAX / 12, which is 178956970.
      auto n = ParseNumber(value, 1, INT32_MAX / 12);
      if (!n) return BadUsage(Err, "invalid connection count " + value);
      options.MaxSessionCount = static_cast<int32_t>(*n);
    } else if (arg == "--password") {
      options.Password.Password = value;
    } else {
      if (!CryptoAlgorithmFromName(value, options.Password.CryptoAlgorithm))
        return BadUsage(Err, "unknown cipher " + value);
      cipherGiven = true;
    }
  }
  if (fileName.empty()) return BadUsage(Err, "FILE missing");
  // A cipher without a password is refused; a password without --cipher keeps whatever algorithm
  // the options already hold.
  if (cipherGiven && options.Password.Password.empty()) return BadUsage(Err, "--cipher needs a --password");
  std::error_code error;
  // symlink_status examines the name itself, so a dangling link counts as existing. An error other
  // than absence yields a type other than not_found, so it also refuses.
  if (!force &&
      std::filesystem::symlink_status(fileName, error).type() != std::filesystem::file_type::not_found) {
    Err << "qvn create: " << fileName << " already exists (--force replaces it)\n";
    return 1;
  }
  if (int code = CreateInPlace(fileName, options, Err); code != 0) return code;
  Out << "created " << fileName << '\n';
  return 0;
}

}  // namespace qvn
