#pragma once
// Runs a piece of a test in a forked child whose address space may grow by
// only a given number of bytes, so a size read from a damaged file that drives
// a huge allocation shows up as a failed child instead of passing unnoticed.
//
// The limit is set as headroom above what the child already maps: under the
// address sanitizer the process reserves terabytes of shadow memory at start,
// so an absolute limit of 1 GB would stop it at once. Reserved shadow and
// allocator space is mapped already; new heap memory beyond the headroom fails.
//
// The child answers through its exit code: 0 when Body returned, kBadAlloc
// when std::bad_alloc escaped, kOtherException for any other exception; a
// crash or an out-of-memory abort of the sanitizer shows as a signal or
// another code.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <string>

namespace qvn::test {

inline constexpr int kBadAlloc = 3;
inline constexpr int kOtherException = 4;

// Bytes of address space the process maps now (VmSize), or -1.
inline int64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// The child's wait status as text, for failure messages.
inline std::string DescribeStatus(int Status) {
  if (WIFEXITED(Status)) return "exit code " + std::to_string(WEXITSTATUS(Status));
  if (WIFSIGNALED(Status)) return "signal " + std::to_string(WTERMSIG(Status));
  return "status " + std::to_string(Status);
}

// Runs Body in a child limited to HeadroomBytes of further address space and
// returns the child's wait status (0 when Body returned normally).
inline int RunWithAddressSpaceHeadroom(int64_t HeadroomBytes, const std::function<void()>& Body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = 0;
    int64_t mapped = MappedBytes();
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped + HeadroomBytes);
    if (mapped < 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
    try {
      Body();
    } catch (const std::bad_alloc&) {
      code = kBadAlloc;
    } catch (...) {
      code = kOtherException;
    }
    std::fflush(nullptr);
    // No exit handlers: the parent's test state and leak checks are not the child's.
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

inline constexpr int64_t kOneGigabyte = int64_t{1} << 30;

}  // namespace qvn::test
