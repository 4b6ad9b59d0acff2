/*
 * Supplies the process's own CPU, memory, descriptor and start time figures to the metrics
 * registry from /proc and system calls. Registration hands over callbacks, so most values are read
 * afresh at each rendering, on the rendering thread; the start time alone is worked out during
 * registration. The parsers take text and units as arguments and touch no files. A value that
 * cannot be read is reported as 0.
 */
#include "ProcessFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

namespace {

std::string ReadWhole(const char* path) {
  // A file that cannot be opened gives an empty string, which the parsers answer with nullopt.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<double> Number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number: "12kB" is refused, not read as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<TProcessStat> OwnStat() {
  return ParseProcessStat(ReadWhole("/proc/self/stat"), sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE));
}

double OpenDescriptors() {
  std::error_code error;
  double count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

double MaxDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // No limit is reported as 0, the same as a failed call.
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::optional<TProcessStat> ParseProcessStat(std::string_view stat, long ticksPerSecond, long pageSize) {
  // The fields after the command name, the first being the state (field 3 of proc(5)).
  const auto close = stat.rfind(')');
  // The last parenthesis is sought because the command name may itself hold spaces and
  // parentheses: in "42 (a) b) S 1" the fields start at S.
  if (close == std::string_view::npos || ticksPerSecond <= 0 || pageSize <= 0) return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::string_view rest = stat.substr(close + 1); !rest.empty();) {
    const auto start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // proc(5)'s field n is fields[n - 3]: utime 14, stime 15, starttime 22, vsize 23, rss 24.
  const auto field = [&](std::size_t n) -> std::optional<double> {
    return n - 3 < fields.size() ? Number(fields[n - 3]) : std::nullopt;
  };
  const auto utime = field(14), stime = field(15), start = field(22), vsize = field(23), rss = field(24);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  const double ticks = static_cast<double>(ticksPerSecond);
  // CPU and start times come in clock ticks, resident memory in pages: utime 250 and stime 50 at
  // 100 ticks a second make 3 seconds.
  return TProcessStat{(*utime + *stime) / ticks, *vsize, *rss * static_cast<double>(pageSize),
                      *start / ticks};
}

std::optional<double> ParseBootTime(std::string_view procStat) {
  for (std::size_t at = 0; at < procStat.size();) {
    const auto end = std::min(procStat.find('\n', at), procStat.size());
    std::string_view line = procStat.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("btime ")) continue;
    line.remove_prefix(6);
    // For a line of blanks find_last_not_of gives npos, and adding 1 wraps to 0, so Number gets
    // empty text and refuses it.
    return Number(line.substr(0, line.find_last_not_of(' ') + 1));
  }
  return std::nullopt;
}

void AddProcessFigures(TMetrics& metrics) {
  const auto stat = [](double TProcessStat::*figure) {
    // Captures only the member pointer; each figure reads the stat file for itself, so figures of
    // one rendering may differ slightly in time.
    return [figure] {
      const auto own = OwnStat();
      return own ? (*own).*figure : 0.0;
    };
  };
  metrics.ReadCounter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                      stat(&TProcessStat::CpuSeconds));
  metrics.Gauge("process_open_fds", "Number of open file descriptors.", OpenDescriptors);
  metrics.Gauge("process_max_fds", "Maximum number of open file descriptors.", MaxDescriptors);
  metrics.Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                stat(&TProcessStat::VirtualBytes));
  metrics.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                stat(&TProcessStat::ResidentBytes));
  // Fixed for the process's life: read once.
  const auto boot = ParseBootTime(ReadWhole("/proc/stat"));
  const auto own = OwnStat();
  // The stat file counts the start from boot and btime is the boot in epoch seconds, so both are
  // needed: boot at 1000 and start at 25 give 1025.
  const double started = boot && own ? *boot + own->StartSeconds : 0;
  metrics.Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                [started] { return started; });
}

}  // namespace platform
