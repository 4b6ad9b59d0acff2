// The stand-in's system on Linux: dladdr for its own file, inotify for the ports' folders.
#include <dlfcn.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "SimPlatform.h"

namespace encodersim {

namespace {
int Notices = -1;  // the change notices' descriptor (non-blocking), -1 when there is none
}  // namespace

std::filesystem::path LibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) && info.dli_fname)
    return std::filesystem::path(info.dli_fname).parent_path();
  return ".";
}

std::filesystem::path PathFromEnvironment(const std::string& value) { return value; }

int WatchFolder(const std::filesystem::path& folder) {
  if (Notices < 0) Notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (Notices < 0) return -1;
  return ::inotify_add_watch(Notices, folder.c_str(),
                             IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
}

void UnwatchFolder(int watch) {
  if (Notices >= 0 && watch >= 0) ::inotify_rm_watch(Notices, watch);
}

std::vector<TNotice> TakeNotices() {
  std::vector<TNotice> notices;
  if (Notices < 0) return notices;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(Notices, buffer, sizeof buffer);
    if (n <= 0) return notices;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      notices.push_back({event->wd, (event->mask & IN_Q_OVERFLOW) != 0,
                         (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0,
                         (event->mask & IN_MOVE_SELF) != 0});
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void BlockForever() {
  for (;;) ::pause();
}

namespace {
// Whether every thread of the process has stopped (or ended). A stop reaches the threads one by
// one: until the last has it, one of them may still answer a request.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // the thread has ended
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
  }
  return !ec;
}
}  // namespace

void StopParent() {
  const pid_t parent = ::getppid();
  ::kill(parent, SIGSTOP);
  // Return only once the whole parent has stopped, so that it cannot act on this call's answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AllThreadsStopped(parent) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace encodersim
