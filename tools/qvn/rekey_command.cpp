/*
 * Parses the rekey words, builds a silent maintenance component for the file with the old
 * password, and calls ChangePassword while a progress line runs. On success it reports the new
 * state on Out. A usage problem prints the specific complaint and the usage and returns 2; any
 * std::exception prints "Error: " and returns 1.
 */
#include "tools/qvn/rekey_command.h"

#include <optional>
#include <ostream>

#include "engine/codec/encryption.h"
#include "tools/qvn/maintenance_progress.h"

namespace qvn {

namespace {

struct TRekeyOptions {
  std::string File;
  std::string Password;
  std::optional<std::string> NewPassword;
  std::optional<TQVNCryptoAlgorithm> Cipher;
};

// Empty when the words are a valid call, else what is wrong with them.
std::string ParseOptions(const std::vector<std::string>& Args, TRekeyOptions& Options) {
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    const bool hasValue = i + 1 < Args.size();
    if (arg == "--password" && hasValue) {
      Options.Password = Args[++i];
    } else if (arg == "--new-password" && hasValue) {
      Options.NewPassword = Args[++i];
    } else if (arg == "--cipher" && hasValue) {
      TQVNCryptoAlgorithm cipher{};
      // i has already been advanced, so Args[i] here is the rejected cipher name.
      if (!CryptoAlgorithmFromName(Args[++i], cipher)) return "unknown cipher " + Args[i];
      Options.Cipher = cipher;
    } else if (Options.File.empty() && !arg.starts_with("-")) {
      Options.File = arg;
    } else {
      return "unexpected " + arg;
    }
  }
  if (Options.File.empty()) return "no database named";
  if (!Options.NewPassword) return "--new-password is required (empty: no encryption)";
  return {};
}

}  // namespace

int QVNRekeyCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  TRekeyOptions options;
  if (const std::string wrong = ParseOptions(Args, options); !wrong.empty()) {
    Err << "qvn rekey: " << wrong << '\n'
        << "usage: qvn rekey DB --password OLD --new-password NEW [--cipher NAME]\n";
    return 2;
  }
  try {
    std::unique_ptr<TQVNDatabase> database = QVNMaintenanceDatabase(options.File, options.Password);
    {
      TQVNProgressLine line(Err, "rekeying");
      database->OnChangePasswordProgress = line.Handler();
      if (options.Cipher) {
        database->ChangePassword(*options.NewPassword, *options.Cipher);
      } else {
        // Without --cipher the one-argument overload is used, leaving the choice of algorithm to
        // the component.
        database->ChangePassword(*options.NewPassword);
      }
    }
    // An empty new password reports "not encrypted"; otherwise the algorithm the component reports
    // after the change is named.
    Out << "rekeyed " << options.File << ": "
        << (options.NewPassword->empty() ? std::string("not encrypted")
                                         : std::string(CryptoAlgorithmName(database->CryptoAlgorithm())))
        << '\n';
    return 0;
  } catch (const std::exception& e) {
    Err << "Error: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace qvn
