/*
 * Ties log output to systemd's journal: one function compares a descriptor's device and inode with
 * those in JOURNAL_STREAM, the other puts a priority prefix on text.
 */
#include "Journal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

bool StreamIsJournal(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (!named) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(named, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

std::string PriorityLines(std::string_view text, TPriority priority) {
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string out;
  out.reserve(text.size() + prefix.size());
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart) out += prefix;
    out += c;
    // The prefix waits for a following character, so with priority 3 "a\nb\n" becomes
    // "<3>a\n<3>b\n", with nothing after the last break.
    lineStart = c == '\n';
  }
  if (text.empty()) out = prefix;
  return out;
}

}  // namespace platform
