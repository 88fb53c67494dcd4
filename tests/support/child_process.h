#pragma once
// Real processes for tests of a file that several processes share.
//
// A test runs a piece of itself in another process: the test executable is
// started again (/proc/self/exe) with --gtest_filter naming one child test,
// defined with QVN_CHILD_TEST, and an environment that marks it as a child
// and carries its parameters. Outside such a process a child test skips at
// once. Parent and child talk through two pipes of lines: the child reports
// ("ready", "committed 7") and the parent commands ("go", "stop"). A line
// the child wrote before it died is still read by the parent, so what it
// reported is known even after a SIGKILL. The child's own output goes to a
// log file that the parent shows when the child fails.
//
// Every wait is bounded; a child that outlives its test is killed and
// reaped by the destructor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvn::test {

// The environment of a child: the pipe ends it uses and its parameters.
inline constexpr const char* kChildReportFdVariable = "QVN_TEST_CHILD_REPORT_FD";
inline constexpr const char* kChildCommandFdVariable = "QVN_TEST_CHILD_COMMAND_FD";
inline constexpr const char* kChildParameterPrefix = "QVN_TEST_CHILD_PARAM_";

inline bool IsChildProcess() { return std::getenv(kChildReportFdVariable) != nullptr; }

// A child test: runs only in a process started by TChildProcess.
#define QVN_CHILD_TEST(Suite, Name)                                                     \
  static void Suite##_##Name##_ChildBody();                                             \
  TEST(Suite, Name) {                                                                   \
    if (!::qvn::test::IsChildProcess()) GTEST_SKIP() << "runs only as a child process"; \
    Suite##_##Name##_ChildBody();                                                       \
  }                                                                                     \
  static void Suite##_##Name##_ChildBody()

// ---- the child's side ---------------------------------------------------------

// A parameter the parent gave (empty when it gave none).
inline std::string ChildParameter(const std::string& Name) {
  const char* value = std::getenv((kChildParameterPrefix + Name).c_str());
  return value ? value : "";
}
inline int64_t ChildIntParameter(const std::string& Name, int64_t Default = 0) {
  std::string text = ChildParameter(Name);
  return text.empty() ? Default : std::stoll(text);
}

namespace child_detail {
inline int FdFromEnvironment(const char* Variable) {
  const char* value = std::getenv(Variable);
  return value ? std::atoi(value) : -1;
}
// Reads one line from Fd into Line, waiting at most TimeoutMS; Pending keeps
// bytes read past the line. False at end of file or on timeout.
inline bool ReadLine(int Fd, std::string& Pending, std::string& Line, int TimeoutMS) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMS);
  for (;;) {
    size_t end = Pending.find('\n');
    if (end != std::string::npos) {
      Line = Pending.substr(0, end);
      Pending.erase(0, end + 1);
      return true;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{Fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n = read(Fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Pending.append(buffer, static_cast<size_t>(n));
  }
}
inline bool WriteAll(int Fd, const std::string& Text) {
  size_t done = 0;
  while (done < Text.size()) {
    ssize_t n = write(Fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace child_detail

// Sends one line to the parent. A line is written by one write call, so the
// parent never sees half of it (lines stay below the pipe's atomic size).
inline void ReportToParent(const std::string& Line) {
  child_detail::WriteAll(child_detail::FdFromEnvironment(kChildReportFdVariable), Line + "\n");
}

// The parent's next command line; nullopt when the parent closed the pipe or
// sent nothing within TimeoutMS.
inline std::optional<std::string> WaitForParent(int TimeoutMS = 60000) {
  static std::string pending;
  std::string line;
  if (!child_detail::ReadLine(child_detail::FdFromEnvironment(kChildCommandFdVariable), pending, line,
                              TimeoutMS))
    return std::nullopt;
  return line;
}

// Whether the parent sent Command (without waiting).
inline bool ParentSent(const std::string& Command) {
  static std::string pending;
  std::string line;
  while (child_detail::ReadLine(child_detail::FdFromEnvironment(kChildCommandFdVariable), pending, line, 0))
    if (line == Command) return true;
  return false;
}

// ---- the parent's side ---------------------------------------------------------

class TChildProcess {
 public:
  // Starts the child test Suite.Name of this executable with the parameters.
  // Its output goes to LogPath.
  TChildProcess(const std::string& ChildTest, const std::map<std::string, std::string>& Parameters,
                const std::string& LogPath)
      : FLogPath(LogPath) {
    int report[2];
    int command[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(command, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << errno;
      return;
    }
    // Everything the child needs is built before fork: between fork and exec
    // only async-signal-safe calls are made.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + ChildTest};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("QVN_TEST_CHILD_")) env.push_back(entry);
    }
    // The child's ends are moved to fixed numbers above the standard ones.
    constexpr int kReportFd = 200;
    constexpr int kCommandFd = 201;
    env.push_back(std::string(kChildReportFdVariable) + "=" + std::to_string(kReportFd));
    env.push_back(std::string(kChildCommandFdVariable) + "=" + std::to_string(kCommandFd));
    for (const auto& [name, value] : Parameters) env.push_back(kChildParameterPrefix + name + "=" + value);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    FPid = fork();
    if (FPid == 0) {
      // dup2 clears close-on-exec on the new numbers.
      if (dup2(report[1], kReportFd) < 0 || dup2(command[0], kCommandFd) < 0) _exit(120);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(121);
    }
    close(report[1]);
    close(command[0]);
    if (log >= 0) close(log);
    FReportFd = report[0];
    FCommandFd = command[1];
    if (FPid < 0) ADD_FAILURE() << "fork: " << errno;
  }
  ~TChildProcess() {
    if (Running()) Kill();
    if (FReportFd >= 0) close(FReportFd);
    if (FCommandFd >= 0) close(FCommandFd);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Running() const { return FPid > 0 && !FStatus; }

  // The child's next report line; nullopt at its end (the child exited or
  // died) or when none came within TimeoutMS.
  std::optional<std::string> NextLine(int TimeoutMS = 60000) {
    std::string line;
    if (!child_detail::ReadLine(FReportFd, FPending, line, TimeoutMS)) return std::nullopt;
    FLines.push_back(line);
    return line;
  }
  // Reads lines until one equals Line; false when the child ended or went
  // quiet for TimeoutMS first.
  bool WaitForLine(const std::string& Line, int TimeoutMS = 60000) {
    for (;;) {
      std::optional<std::string> next = NextLine(TimeoutMS);
      if (!next) return false;
      if (*next == Line) return true;
    }
  }
  // Every line the child reported until its end (after it exited or was killed).
  const std::vector<std::string>& DrainLines(int TimeoutMS = 60000) {
    while (NextLine(TimeoutMS)) {
    }
    return FLines;
  }
  // Every line read so far.
  const std::vector<std::string>& Lines() const { return FLines; }

  void Send(const std::string& Line) { child_detail::WriteAll(FCommandFd, Line + "\n"); }

  // SIGKILL, then reaps the child.
  void Kill() {
    if (!Running()) return;
    kill(FPid, SIGKILL);
    Reap(-1);
  }

  // Waits for the child's end at most TimeoutMS; a child still running then
  // is killed. True when it exited with code 0 (its child test passed).
  bool Wait(int TimeoutMS = 120000) {
    if (Running() && !Reap(TimeoutMS)) {
      ADD_FAILURE() << "child " << FPid << " did not end within " << TimeoutMS << " ms; killed\n" << Log();
      Kill();
      return false;
    }
    return Passed();
  }
  bool Passed() const { return FStatus && WIFEXITED(*FStatus) && WEXITSTATUS(*FStatus) == 0; }
  bool Killed() const { return FStatus && WIFSIGNALED(*FStatus) && WTERMSIG(*FStatus) == SIGKILL; }

  // The child's output so far.
  std::string Log() const {
    std::ifstream in(FLogPath);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  // Waits for the exit at most TimeoutMS (-1: no bound, for a child already killed).
  bool Reap(int TimeoutMS) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMS);
    for (;;) {
      int status = 0;
      pid_t done = waitpid(FPid, &status, TimeoutMS < 0 ? 0 : WNOHANG);
      if (done == FPid) {
        FStatus = status;
        return true;
      }
      if (done < 0 && errno != EINTR) {
        FStatus = -1;
        return true;
      }
      if (TimeoutMS >= 0 && std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string FLogPath;
  pid_t FPid = -1;
  int FReportFd = -1;
  int FCommandFd = -1;
  std::optional<int> FStatus;  // the wait status once reaped
  std::string FPending;        // report bytes read past the last whole line
  std::vector<std::string> FLines;
};

// Whether a child's report line has the form "Word N"; N in Value.
inline bool ParseReport(const std::string& Line, const std::string& Word, int64_t& Value) {
  if (!Line.starts_with(Word + " ")) return false;
  try {
    Value = std::stoll(Line.substr(Word.size() + 1));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qvn::test
