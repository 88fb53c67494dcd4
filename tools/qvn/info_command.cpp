/*
 * Reads a database file's prologue straight through the file layer, without opening it as a
 * database, and prints what it finds. It locates the signature, decodes and validates the database
 * header and the crypto header, and reads the locked-byte size, which moves the later offsets. It
 * then reads the last object id and prints the key lines. --pages adds a read of each page's type
 * field, and --tables hands over to the table census once the prologue has printed. Only
 * EQVNException is caught: its message goes to Err and the exit code is 1.
 */
#include "tools/qvn/info_command.h"

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

#include "engine/codec/encryption.h"
#include "engine/errors/exceptions.h"
#include "engine/storage/file/database_file.h"
#include "engine/storage/file/database_format.h"
#include "engine/storage/file/file_errors.h"
#include "tools/qvn/table_census.h"
#include "tools/qvn/tool_errors.h"

namespace qvn {
namespace {

struct TInfoOptions {
  std::string FileName;
  std::optional<std::string> Password;
  bool Pages = false;
  bool Tables = false;
};

// --password as the last word fails, as does a second file name or any unknown "--" word; a word
// starting with a single '-' is taken as the file name.
bool ParseOptions(const std::vector<std::string>& Args, TInfoOptions& Options) {
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--pages") {
      Options.Pages = true;
    } else if (Args[i] == "--tables") {
      Options.Tables = true;
    } else if (Args[i] == "--password") {
      if (++i == Args.size()) return false;
      Options.Password = Args[i];
    } else if (Options.FileName.empty() && !Args[i].starts_with("--")) {
      Options.FileName = Args[i];
    } else {
      return false;
    }
  }
  return !Options.FileName.empty();
}

const char* YesNo(bool Value) { return Value ? "true" : "false"; }

void PrintInfo(const TInfoOptions& Options, std::ostream& Out) {
  TQVNDatabaseFile file;
  file.OpenFile(Options.FileName, amReadOnly, smShareDenyNone);
  int64_t base = 0;
  // The prologue may sit behind other content; base is its offset, and Standard lays every later
  // offset out from it.
  file.FindSignature(base);
  TQVNPrologueLayout layout = TQVNPrologueLayout::Standard(base);

  std::array<uint8_t, QVNDBHeaderSize> headerBytes{};
  file.ReadBuffer(headerBytes, layout.OffsetToDBHeader, QVNErrInfoReadHeader);
  TQVNDBHeader header = DecodeDBHeader(headerBytes);
  QVNValidateDBHeader(header);

  std::array<uint8_t, QVNCryptoHeaderSize> cryptoBytes{};
  file.ReadBuffer(cryptoBytes, layout.OffsetToCryptoHeader, QVNErrInfoReadCryptoHeader);
  TQVNCryptoHeader crypto = DecodeCryptoHeader(cryptoBytes);
  // The password is checked only when one is given and the header says the file is encrypted, so a
  // password given for a plain file is ignored. A wrong password throws before the crypto header
  // is validated.
  if (Options.Password && header.Encrypted && !QVNCheckCryptoHeaderPassword(crypto, *Options.Password))
    throw EQVNException(QVNErrIncorrectPassword, "Cannot open database - incorrect password");
  QVNValidateCryptoHeader(crypto);

  std::array<uint8_t, 2> sizeBytes{};
  file.ReadBuffer(sizeBytes, layout.OffsetToLockedBytes, QVNErrInfoReadLockedBytes);
  int16_t lockedBytesSize = GetLEInt16(sizeBytes, 0);
  // The locked-byte size changes the layout, so the last object id and the first page offset must
  // be read after this call, not before.
  QVNApplyLockedByteSize(layout, lockedBytesSize);
  std::array<uint8_t, QVNLastObjectIDSize> idBytes{};
  file.ReadBuffer(idBytes, layout.OffsetToLastObjectID, QVNErrInfoReadObjectID);

  // The repair flag is the one the engine's open would raise: an interrupted
  // write, an old format, or pages the header counts but the file lacks.
  const bool repairNeeded = header.NeedsRepair() || !QVNFileHoldsAllPages(header, layout, file.GetSize());
  // A plain file's crypto header carries no algorithm worth naming.
  const std::string_view cipher =
      header.Encrypted ? CryptoAlgorithmName(static_cast<TQVNCryptoAlgorithm>(crypto.CryptoAlgorithm))
                       : "none";

  Out << "base_offset: " << base << '\n'
      << "signature: " << header.SignatureText() << '\n'
      << "header_size: " << header.HeaderSize << '\n'
      << "version: " << header.Version << '\n'
      << "page_size: " << header.PageSize << '\n'
      << "page_count_in_extent: " << header.PageCountInExtent << '\n'
      << "total_page_count: " << header.TotalPageCount << '\n'
      << "last_used_page_no: " << header.LastUsedPageNo << '\n'
      << "state: " << header.State << '\n'
      << "write_changes_state: " << static_cast<int>(header.WriteChangesState) << '\n'
      << "repair_needed: " << YesNo(repairNeeded) << '\n'
      << "encrypted: " << YesNo(header.Encrypted) << '\n'
      << "crypto_algorithm: " << cipher << '\n'
      << "crypto_header_size: " << crypto.CryptoHeaderSize << '\n'
      << "locked_bytes_size: " << lockedBytesSize << '\n'
      << "last_object_id: " << GetLEInt32(idBytes, 0) << '\n'
      << "first_page_offset: " << layout.OffsetToFirstPage << '\n';

  if (!Options.Pages) return;
  for (int32_t page = 0; page < header.TotalPageCount; ++page) {
    std::array<uint8_t, 2> typeBytes{};
    // Pages follow one another from the first page offset: with OffsetToFirstPage 1024 and
    // PageSize 4096, page 2's type field is at 1024 + 8192 + QVNPageTypeOffset.
    int64_t at = layout.OffsetToFirstPage + static_cast<int64_t>(page) * header.PageSize + QVNPageTypeOffset;
    file.ReadBuffer(typeBytes, at, QVNErrInfoReadPageType);
    uint16_t type = GetLE16(typeBytes, 0);
    Out << "page " << page << ": ";
    // Type numbers above QVNLastPageType are printed raw rather than passed to PageTypeName.
    if (type <= QVNLastPageType)
      Out << PageTypeName(type) << '\n';
    else
      Out << "Unknown Page Type: (" << type << ")\n";
  }
}

}  // namespace

// Usage errors return 2 before the file is touched.
int QVNInfoCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TInfoOptions options;
  if (!ParseOptions(Args, options)) {
    Err << "usage: qvn info FILE [--password P] [--pages] [--tables]\n";
    return 2;
  }
  try {
    PrintInfo(options, Out);
    // The census runs only after the prologue printed without throwing, so a bad header or a wrong
    // password stops before the disk engine is used; with no --password the census gets an empty
    // TQVNPassword.
    if (options.Tables) {
      TQVNPassword password;
      if (options.Password) password.Password = *options.Password;
      QVNPrintDatabaseCensus(QVNTakeDatabaseCensus(options.FileName, password), Out);
    }
    return 0;
  } catch (const EQVNException& e) {
    Err << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
