#pragma once
// How much physical memory the process may still take: the operating system's
// available memory, or what is left under the process's control-group memory
// limit when that is lower (a container often has far less than the host).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvn::platform {

// Bytes of physical memory currently available to the process; 0 when nothing
// can be measured. Not clamped: callers that compute with 32-bit sizes clamp.
int64_t AvailablePhysicalMemory();

// The parts of the measurement, exposed so they can be checked on fixed text.
// "MemAvailable:  123 kB" of /proc/meminfo, in bytes.
std::optional<int64_t> ParseMemAvailable(std::string_view MemInfo);
// A cgroup limit file ("max", or a byte count); nullopt for no limit or bad text.
std::optional<int64_t> ParseCgroupBytes(std::string_view Text);
// What a limit leaves free: Limit - Usage, never below 0.
int64_t CgroupHeadroom(int64_t Limit, int64_t Usage);

}  // namespace qvn::platform
