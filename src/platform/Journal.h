#pragma once
// Lines for the system journal. When a service's standard error (or output) is the journal's
// stream, systemd names that stream in JOURNAL_STREAM ("device:inode"); a line that begins with
// "<N>" is then stored with syslog priority N, so `journalctl -p warning` finds what matters.
// Anywhere else the lines stay exactly as they are. Any thread.
#include <string>
#include <string_view>

namespace platform {

enum class TPriority { Error = 3, Warning = 4, Notice = 5, Information = 6 };

// Whether descriptor `fd` is the stream JOURNAL_STREAM names.
bool StreamIsJournal(int fd);

// `text` with every line begun by the priority's prefix ("<3>"); a final line break stays the last
// character.
std::string PriorityLines(std::string_view text, TPriority priority);

}  // namespace platform
