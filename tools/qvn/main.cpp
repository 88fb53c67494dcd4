// The `qvn` command-line tool: `qvn COMMAND ARGS...`.
//
// Each command is one line of kCommands: its name, its usage and the function
// that runs it (declared in the command's own header in this folder).

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qvn/check_command.h"
#include "tools/qvn/compact_command.h"
#include "tools/qvn/compress_test_command.h"
#include "tools/qvn/create_command.h"
#include "tools/qvn/demo_command.h"
#include "tools/qvn/export_command.h"
#include "tools/qvn/info_command.h"
#include "tools/qvn/rekey_command.h"
#include "tools/qvn/repair_command.h"
#include "tools/qvn/sql_shell_command.h"

namespace {

using TCommandFunction = int (*)(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

// The sql command also needs an input stream; this adapter gives it std::cin so that it fits
// TCommandFunction like the other commands.
int RunSql(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
  return qvn::QVNSqlCommand(Args, std::cin, Out, Err);
}

// Name is compared exactly with the first argument. Usage is printed unchanged by help, so the
// column alignment of the listing lives inside each string.
struct TCommand {
  std::string_view Name;
  std::string_view Usage;
  TCommandFunction Run;
};

// The order here is the order of the help listing; lookup walks the array, and the first entry
// whose name matches runs.
const TCommand kCommands[] = {
    {"info",
     "info FILE [--password P] [--pages] [--tables]   show a database file's prologue (its pages, its "
     "tables)",
     qvn::QVNInfoCommand},
    {"create",
     "create FILE [--force] [--page-size N] [--extent N] [--max-connections N] [--password P --cipher NAME]",
     qvn::QVNCreateCommand},
    {"demo", "demo FILE [--force]                    write a demo payments database (table Ucenici)",
     qvn::QVNDemoCommand},
    {"compress-test",
     "compress-test FILE [--block N]        round-trip FILE's blocks through every compressor",
     qvn::QVNCompressTestCommand},
    {"check", "check DB [--password P]                check every table, index, BLOB and the free space",
     qvn::QVNCheckCommand},
    {"sql",
     "sql DB [-c SQL] [--separator S] [--null TEXT] [--header] [--password P] [--bail]   run SQL against DB",
     RunSql},
    {"export",
     "export DB [--tables T,...] [--data-only|--schema-only] [--portable] [--password P]   write DB as SQL",
     qvn::QVNExportCommand},
    {"compact",
     "compact DB [--password P] [--page-size N] [--extent-pages N] [--max-connections N]   rebuild DB "
     "without free pages (with new page settings)",
     qvn::QVNCompactCommand},
    {"repair", "repair DB [--password P]               rebuild DB keeping every readable row; prints the log",
     qvn::QVNRepairCommand},
    {"rekey",
     "rekey DB --password OLD --new-password NEW [--cipher NAME]   re-encrypt DB (empty NEW: decrypt)",
     qvn::QVNRekeyCommand},
};

// "help" is not in kCommands, so its line is written separately, before the table's lines.
void PrintHelp(std::ostream& Out) {
  Out << "usage: qvn COMMAND [ARGS...]\n\ncommands:\n";
  Out << "  help                                   list the commands\n";
  for (const TCommand& c : kCommands) Out << "  " << c.Usage << '\n';
}

}  // namespace

// With no command, help goes to standard error and the result is 2; "help", "--help" or "-h" print
// it to standard output and give 0. An unknown name prints a message and the help to standard
// error and gives 2. Otherwise the command's own return value becomes the exit code.
int main(int argc, char** argv) {
  if (argc < 2) {
    PrintHelp(std::cerr);
    return 2;
  }
  std::string_view name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintHelp(std::cout);
    return 0;
  }
  // The words handed to a command leave out both the program name and the command name.
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const TCommand& c : kCommands)
    if (c.Name == name) return c.Run(args, std::cout, std::cerr);
  std::cerr << "qvn: unknown command '" << name << "'\n";
  PrintHelp(std::cerr);
  return 2;
}
