/*
 * Measures free physical memory as the lower of /proc/meminfo's MemAvailable and the headroom
 * under any cgroup memory limit. ReadCgroupPaths finds this process's v2 and v1 memory cgroup
 * paths. HeadroomIn reads the limit and usage files from candidate folders, and CgroupHeadroom
 * keeps the smallest headroom found. A source that cannot be read or parsed drops out; when none
 * yields a number, the result is 0.
 */
#include "platform/os/system_memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvn::platform {
namespace {

// A cgroup v1 "no limit" is a huge page-rounded number; anything this large is no limit.
constexpr int64_t kNoLimitAbove = int64_t{1} << 60;

std::optional<std::string> ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<int64_t> ParseNumber(std::string_view s) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Accepts only a whole non-negative decimal: "12 kB" stops early and "-5" is negative, so both
  // give nullopt.
  if (ec != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

// The cgroup paths of this process: v2 ("0::/path") and the v1 memory controller.
struct TCgroupPaths {
  std::optional<std::string> Unified;
  std::optional<std::string> MemoryV1;
};

TCgroupPaths ReadCgroupPaths() {
  TCgroupPaths paths;
  auto text = ReadWholeFile("/proc/self/cgroup");
  if (!text) return paths;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t first = line.find(':');
    // Each line is "id:controllers:path"; a line without two colons is skipped.
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    // Hierarchy 0 with an empty controller list is the unified v2 entry. A v1 line that lists
    // memory among its comma-separated controllers gives the v1 path.
    if (line.compare(0, first, "0") == 0 && controllers.empty()) paths.Unified = path;
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ','))
      if (name == "memory") paths.MemoryV1 = path;
  }
  return paths;
}

// The headroom under a limit read from LimitFile/UsageFile in the first of Dirs that has them.
std::optional<int64_t> HeadroomIn(const std::vector<std::string>& Dirs, const char* LimitFile,
                                  const char* UsageFile) {
  for (const std::string& dir : Dirs) {
    auto limitText = ReadWholeFile(dir + "/" + LimitFile);
    if (!limitText) continue;
    auto limit = ParseCgroupBytes(*limitText);
    // An unlimited or unparsable limit in the first folder that has the file ends the search, and
    // this hierarchy gives no headroom.
    if (!limit) return std::nullopt;
    auto usageText = ReadWholeFile(dir + "/" + UsageFile);
    auto usage = usageText ? ParseNumber(Trim(*usageText)) : std::nullopt;
    // A missing or bad usage counts as 0, so the headroom is then the whole limit.
    return CgroupHeadroom(*limit, usage.value_or(0));
  }
  return std::nullopt;
}

// Inside a container the process's own cgroup path is often not visible under
// the mount point, which then is the cgroup itself: try the path, then the root.
std::vector<std::string> CandidateDirs(const std::string& Mount, const std::optional<std::string>& Path) {
  std::vector<std::string> dirs;
  // A root path "/" would only repeat the mount, so it adds no candidate.
  if (Path && *Path != "/" && !Path->empty()) dirs.push_back(Mount + *Path);
  dirs.push_back(Mount);
  return dirs;
}

std::optional<int64_t> CgroupHeadroom() {
  TCgroupPaths paths = ReadCgroupPaths();
  std::optional<int64_t> best;
  // Keeps the smallest headroom seen across both hierarchies.
  auto keepLowest = [&best](std::optional<int64_t> v) {
    if (v && (!best || *v < *best)) best = v;
  };
  if (paths.Unified)
    keepLowest(HeadroomIn(CandidateDirs("/sys/fs/cgroup", paths.Unified), "memory.max", "memory.current"));
  if (paths.MemoryV1)
    keepLowest(HeadroomIn(CandidateDirs("/sys/fs/cgroup/memory", paths.MemoryV1), "memory.limit_in_bytes",
                          "memory.usage_in_bytes"));
  return best;
}

}  // namespace

std::optional<int64_t> ParseMemAvailable(std::string_view MemInfo) {
  constexpr std::string_view key = "MemAvailable:";
  size_t at = MemInfo.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = MemInfo.substr(at + key.size());
  rest = rest.substr(0, rest.find('\n'));
  rest = Trim(rest);
  // Without a "kB" suffix, the number is taken as bytes already.
  bool kilobytes = rest.size() >= 2 && rest.substr(rest.size() - 2) == "kB";
  if (kilobytes) rest = Trim(rest.substr(0, rest.size() - 2));
  auto value = ParseNumber(rest);
  if (!value) return std::nullopt;
  if (kilobytes) {
    // Clamps instead of overflowing when multiplying by 1024.
    if (*value > INT64_MAX / 1024) return INT64_MAX;
    return *value * 1024;
  }
  return value;
}

std::optional<int64_t> ParseCgroupBytes(std::string_view Text) {
  Text = Trim(Text);
  if (Text == "max") return std::nullopt;
  auto value = ParseNumber(Text);
  // Values of 2^60 or more count as unlimited, like "max".
  if (!value || *value >= kNoLimitAbove) return std::nullopt;
  return value;
}

int64_t CgroupHeadroom(int64_t Limit, int64_t Usage) { return std::max<int64_t>(0, Limit - Usage); }

int64_t AvailablePhysicalMemory() {
  std::optional<int64_t> available;
  if (auto info = ReadWholeFile("/proc/meminfo")) available = ParseMemAvailable(*info);
  std::optional<int64_t> headroom = CgroupHeadroom();
  // Example: 8 GiB available but a 2 GiB limit with 1.5 GiB used gives 512 MiB.
  if (headroom && (!available || *headroom < *available)) available = headroom;
  return available.value_or(0);
}

}  // namespace qvn::platform
