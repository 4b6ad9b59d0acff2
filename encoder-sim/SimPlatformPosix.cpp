// The stand-in's system on Linux: dladdr for its own file, inotify for the ports' folders.
#include <dlfcn.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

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

void StopParent() { ::kill(::getppid(), SIGSTOP); }

}  // namespace encodersim
