#pragma once
// A PostgreSQL 15 server of a test's own, and the programs it is driven with.
//
// The server lives in a new folder under /tmp (its data, its log and its
// Unix socket; it listens on no TCP address), with trust authentication for
// the superuser "qvn". The server refuses to run as root, so a test running
// as root (as CI does) runs the server's programs as the "postgres" user (or
// "nobody" without one) through runuser, and hands the folder to that user.
// The destructor stops the server and removes the folder, whatever the test
// did.
//
// The binaries come with Debian's postgresql package (tools/setup.sh installs
// it); without them the constructor fails with a message that says so.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qvn::test {

inline constexpr const char* kPostgresBinDir = "/usr/lib/postgresql/15/bin";

struct TProgramResult {
  int ExitCode = -1;  // -1: killed by a signal or after its time ran out
  std::string Out;
  std::string Err;
};

namespace postgres_detail {

inline std::string ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file of its own for a child's output (removed after reading).
inline std::string NewOutputFile() {
  std::string path = "/tmp/qvn_pg_out_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file in /tmp");
  close(fd);
  return path;
}

}  // namespace postgres_detail

// Runs Argv (no shell) in the folder Dir with Environment added ("NAME=value"
// entries), its standard input from /dev/null and its output captured. A
// program still running after TimeoutSeconds is killed.
inline TProgramResult RunProgram(const std::vector<std::string>& Argv, const std::string& Dir,
                                 const std::vector<std::string>& Environment = {}, int TimeoutSeconds = 120) {
  const std::string outPath = postgres_detail::NewOutputFile();
  const std::string errPath = postgres_detail::NewOutputFile();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (!Dir.empty() && chdir(Dir.c_str()) != 0) _exit(126);
    for (const std::string& entry : Environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : Argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  bool killed = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TProgramResult result;
  result.ExitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Out = postgres_detail::ReadWholeFile(outPath);
  result.Err = postgres_detail::ReadWholeFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

class TPostgresServer {
 public:
  // Creates the cluster and starts the server; std::runtime_error says why
  // it could not.
  TPostgresServer() {
    namespace fs = std::filesystem;
    const fs::path bin = kPostgresBinDir;
    for (const char* program : {"initdb", "pg_ctl", "postgres", "psql"})
      if (!fs::exists(bin / program))
        throw std::runtime_error(std::string("PostgreSQL 15 is not installed: ") + (bin / program).string() +
                                 " is missing (install the postgresql package, e.g. bash tools/setup.sh)");
    std::string dir = "/tmp/qvn_pg_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("cannot create a folder in /tmp");
    FDir = dir;
    try {
      if (geteuid() == 0) HandFolderToServerUser();
      FStarted = true;  // from here on the destructor tries to stop it
      Server({Bin("initdb"), "-D", DataDir(), "-U", "qvn", "-A", "trust", "-E", "UTF8", "--locale=C",
              "--no-sync"},
             "initdb");
      // -F: no fsync; the data is thrown away with the folder.
      Server({Bin("pg_ctl"), "-D", DataDir(), "-l", FDir + "/server.log", "-w", "-t", "60", "-o",
              "-k " + FDir + " -h '' -F", "start"},
             "pg_ctl start");
    } catch (...) {
      Shutdown();
      throw;
    }
  }
  ~TPostgresServer() { Shutdown(); }
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // The folder of the socket (psql's -h).
  const std::string& SocketDir() const { return FDir; }
  // The user the server's programs run as (empty: this process's).
  const std::string& ServerUser() const { return FUser; }

  // psql on the database "postgres" as "qvn", stopping at the first error,
  // with Args after the connection options; UTF-8 both ways.
  TProgramResult Psql(const std::vector<std::string>& Args) const {
    std::vector<std::string> argv = {Bin("psql"), "-X", "-q",  "-v", "ON_ERROR_STOP=1", "-h",
                                     FDir,        "-U", "qvn", "-d", "postgres"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return RunProgram(argv, "/", {"PGCLIENTENCODING=UTF8", "PGTZ=UTC"});
  }

  // The server's log (for a failure's message).
  std::string Log() const { return postgres_detail::ReadWholeFile(FDir + "/server.log"); }

 private:
  static std::string Bin(const char* Program) { return std::string(kPostgresBinDir) + "/" + Program; }
  std::string DataDir() const { return FDir + "/data"; }

  void HandFolderToServerUser() {
    const passwd* user = getpwnam("postgres");
    if (user == nullptr) user = getpwnam("nobody");
    if (user == nullptr)
      throw std::runtime_error("neither a postgres nor a nobody user to run the server as");
    FUser = user->pw_name;
    if (chown(FDir.c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + FDir + " to " + FUser);
  }

  // Runs one of the server's programs as the server's user, in the folder;
  // a failure raises with its output.
  TProgramResult Server(std::vector<std::string> Argv, const char* What, bool Check = true) const {
    if (!FUser.empty()) Argv.insert(Argv.begin(), {"runuser", "-u", FUser, "--"});
    TProgramResult result = RunProgram(Argv, FDir, {"LC_ALL=C"});
    if (Check && result.ExitCode != 0)
      throw std::runtime_error(std::string(What) + " failed (exit " + std::to_string(result.ExitCode) +
                               "):\n" + result.Out + result.Err + Log());
    return result;
  }

  void Shutdown() noexcept {
    if (FDir.empty()) return;
    try {
      if (FStarted && std::filesystem::exists(DataDir() + "/postmaster.pid")) {
        Server({Bin("pg_ctl"), "-D", DataDir(), "-m", "immediate", "-w", "-t", "30", "stop"}, "pg_ctl stop",
               false);
        // A server that did not stop is ended by the process id it wrote,
        // when that process is still a postgres server.
        std::ifstream pidFile(DataDir() + "/postmaster.pid");
        pid_t pid = 0;
        std::error_code error;
        if (pidFile >> pid && pid > 0 &&
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() ==
                "postgres")
          kill(pid, SIGKILL);
      }
    } catch (...) {
      // The folder goes in any case.
    }
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
    FDir.clear();
  }

  std::string FDir;
  std::string FUser;
  bool FStarted = false;
};

}  // namespace qvn::test
