#pragma once
// The process's own figures as every Prometheus client library exports them (process_cpu_seconds_total,
// process_resident_memory_bytes, process_virtual_memory_bytes, process_open_fds, process_max_fds,
// process_start_time_seconds), read from /proc and getrlimit when the figures are rendered. The
// parsers take the files' texts, so a test can hand them a fixture. Any thread.
#include <optional>
#include <string_view>

#include "Metrics.h"

namespace platform {

// What /proc/<pid>/stat says, in the units of the metrics.
struct TProcessStat {
  double CpuSeconds = 0;     // user and system time
  double VirtualBytes = 0;
  double ResidentBytes = 0;
  double StartSeconds = 0;   // since the system's boot
};

// `stat`: the text of /proc/<pid>/stat; the command name in parentheses may hold blanks and
// parentheses itself. nullopt when the text is not such a line.
std::optional<TProcessStat> ParseProcessStat(std::string_view stat, long ticksPerSecond, long pageSize);

// The boot time (seconds since the epoch) from the text of /proc/stat (its btime line).
std::optional<double> ParseBootTime(std::string_view procStat);

// Registers the six process figures in `metrics`; a figure that cannot be read renders as 0.
void AddProcessFigures(TMetrics& metrics);

}  // namespace platform
