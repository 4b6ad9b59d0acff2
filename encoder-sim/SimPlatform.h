#pragma once
// What the stand-in library needs of its system, for its Linux and its Windows build: where the
// library file lies, change notices for a port's folder, blocking a call for good, and stopping
// the program it serves. Called
// holding the library's mutex.
#include <filesystem>
#include <string>
#include <vector>

namespace encodersim {

// The folder of the library's own file.
std::filesystem::path LibraryFolder();
// A path named in the environment, as this system's file calls take it (under Wine a Unix path
// becomes the DOS path it is mapped to).
std::filesystem::path PathFromEnvironment(const std::string& value);

// Change notices for folders: inotify on Linux, the folder's last-write time in the Windows
// build. A folder that cannot be watched gives -1, and the library reads its files at every call.
struct TNotice {
  int Watch;      // the watch it concerns
  bool Overflow;  // notices were lost: every folder may have changed
  bool Ended;     // the watch is gone (its folder removed)
  bool Moved;     // its folder was moved away
};
int WatchFolder(const std::filesystem::path& folder);
void UnwatchFolder(int watch);
// The notices that have come since the last call; never waits.
std::vector<TNotice> TakeNotices();

// Blocks the calling thread until the process ends.
[[noreturn]] void BlockForever();
// Stops the process that started this one (SIGSTOP to the parent: the program, when the library
// runs in its helper), so that a test can end the program at a known point, and returns once all
// of its threads have stopped (at most 10 s). Nothing in the Windows build.
void StopParent();

}  // namespace encodersim
