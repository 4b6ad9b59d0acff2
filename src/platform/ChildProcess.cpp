#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

namespace {

constexpr int ChildFd = 3;

std::system_error SystemError(const char* what) {
  return std::system_error(errno, std::system_category(), what);
}

// Waits until `fd` is ready for `events` or the deadline (or the cut) passes; false on time-out.
bool WaitFor(int fd, short events, TChildProcess::TDeadline deadline,
             const TChildProcess::TCut* cutAt) {
  for (;;) {
    auto end = deadline;
    if (cutAt) end = std::min(end, TChildProcess::TDeadline(TChildProcess::TDeadline::duration(cutAt->load())));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const long long slice = cutAt ? TChildProcess::CutCheck.count() : 60'000;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), slice)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the read or write report the error
  }
}

// The spawn's settings for the child: its own process group, no blocked signals, and the
// default handling of the signals this program ignores or takes itself.
struct TSpawnAttributes {
  posix_spawnattr_t Attr;
  TSpawnAttributes() {
    posix_spawnattr_init(&Attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&Attr, &none);
    posix_spawnattr_setsigdefault(&Attr, &defaults);
    posix_spawnattr_setpgroup(&Attr, 0);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
  }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&Attr); }
};

struct TFileActions {
  posix_spawn_file_actions_t Actions;
  TFileActions() { posix_spawn_file_actions_init(&Actions); }
  ~TFileActions() { posix_spawn_file_actions_destroy(&Actions); }
};

// This process's environment with `extra` ("NAME=value") added, an entry of `extra` replacing
// one of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return std::string_view(x).substr(0, x.find('=') + 1) == name;
    });
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// A file of /proc whole; empty when it cannot be read (the process is gone).
std::string ReadProc(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A process that ends between the open and the read fails the read (ESRCH), which the stream's
  // buffer raises as an exception past the iterator.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// The parent and the process group of `pid`, from /proc/<pid>/stat; false when it is gone.
bool ParentAndGroup(pid_t pid, pid_t& parent, pid_t& group) {
  const std::string stat = ReadProc("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');  // the name may hold anything, ')' included
  if (end == std::string::npos) return false;
  char state = 0;
  long p = 0, g = 0;
  if (std::sscanf(stat.c_str() + end + 1, " %c %ld %ld", &state, &p, &g) != 3) return false;
  parent = static_cast<pid_t>(p);
  group = static_cast<pid_t>(g);
  return true;
}

}  // namespace

bool TChildProcess::AdoptOrphans() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

namespace {

// Whether the environment of the process at `entry` (/proc/<pid>) holds `variable` ("NAME=value").
bool HasVariable(const std::filesystem::path& entry, const std::string& variable) {
  const std::string zero(1, '\0');
  return (zero + ReadProc(entry / "environ")).find(zero + variable + zero) != std::string::npos;
}

// This program's children for which `wanted(group, entry)` holds (`entry`: /proc/<pid>).
template <class TWanted>
std::vector<pid_t> ChildrenWhere(const TWanted& wanted) {
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
    pid_t parent = 0, group = 0;
    if (ParentAndGroup(pid, parent, group) && parent == self && wanted(group, entry.path()))
      found.push_back(pid);
  }
  return found;
}

}  // namespace

std::vector<pid_t> TChildProcess::ChildrenWith(const std::string& entry) {
  return ChildrenWhere([&](pid_t, const std::filesystem::path& process) { return HasVariable(process, entry); });
}

void TChildProcess::KillAndReap(const std::vector<pid_t>& children, std::chrono::milliseconds wait) {
  // Each is our child, not yet reaped: its number names no other process.
  for (const pid_t pid : children) ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const pid_t pid : children) {
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 || info.si_pid == pid)
        break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void TChildProcess::EndOrphans() {
  for (int round = 0; round < 16; ++round) {
    // In its group (killed with it, maybe not reaped yet), or started below it and gone off into
    // a group or session of its own.
    const std::vector<pid_t> found = ChildrenWhere([&](pid_t group, const std::filesystem::path& process) {
      return group == Pid_ || (!Mark_.empty() && HasVariable(process, Mark_));
    });
    if (found.empty()) return;
    // Each is reaped as soon as it has died; one stuck in the kernel is left.
    KillAndReap(found, std::chrono::milliseconds(1000));
  }
}

TChildProcess::TChildProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args, int passFd)
    : TChildProcess(program, args, TOptions{passFd, false, {}}) {}

TChildProcess::TChildProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args, const TOptions& options) {
  const int passFd = options.PassFd;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw SystemError("socketpair");
  Fd_ = fds[0];
  int childEnd = fds[1];
  if (childEnd == ChildFd) {
    // dup2 onto itself would keep close-on-exec set; move it out of the way first.
    childEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, ChildFd + 1);
    ::close(fds[1]);
  }
  if (childEnd < 0) {
    const auto error = SystemError("fcntl");
    ::close(Fd_);
    throw error;
  }

  // The passed descriptor goes above both numbers first, so that neither dup2 overwrites it.
  const int passed = passFd < 0 ? -1 : ::fcntl(passFd, F_DUPFD_CLOEXEC, ChildFd + 2);
  if (passFd >= 0 && passed < 0) {
    const auto error = SystemError("fcntl");
    ::close(Fd_);
    ::close(childEnd);
    throw error;
  }

  TFileActions files;
  if (options.SocketOnStandardIo) {
    posix_spawn_file_actions_adddup2(&files.Actions, childEnd, 0);
    posix_spawn_file_actions_adddup2(&files.Actions, childEnd, 1);
    posix_spawn_file_actions_addclosefrom_np(&files.Actions, 3);
  } else {
    posix_spawn_file_actions_addopen(&files.Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.Actions, 2, 1);
    posix_spawn_file_actions_adddup2(&files.Actions, childEnd, ChildFd);
    if (passed >= 0) posix_spawn_file_actions_adddup2(&files.Actions, passed, ChildFd + 1);
    posix_spawn_file_actions_addclosefrom_np(&files.Actions,
                                             passed >= 0 ? ChildFd + 2 : ChildFd + 1);
  }
  TSpawnAttributes attributes;

  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> environmentPointers;
  std::vector<std::string> extra = options.Environment;
  if (options.EndsOrphans) {
    // The mark goes down to everything the process starts that keeps its environment.
    static std::atomic<unsigned> counter{0};
    Mark_ = "DOORLOCK_CHILD=" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    extra.push_back(Mark_);
  }
  if (!extra.empty()) {
    environment = EnvironmentWith(extra);
    for (auto& e : environment) environmentPointers.push_back(e.data());
    environmentPointers.push_back(nullptr);
  }
  const int rc = ::posix_spawn(&Pid_, program.c_str(), &files.Actions, &attributes.Attr,
                               pointers.data(),
                               environmentPointers.empty() ? environ : environmentPointers.data());
  ::close(childEnd);
  if (passed >= 0) ::close(passed);
  if (rc != 0) {
    ::close(Fd_);
    Fd_ = -1;
    Pid_ = -1;
    throw std::system_error(rc, std::system_category(), program.string());
  }
}

TChildProcess::~TChildProcess() {
  End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
  if (!Reaped_) TryReap(std::chrono::milliseconds(100));
}

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : Pid_(std::exchange(other.Pid_, -1)),
      Fd_(std::exchange(other.Fd_, -1)),
      Reaped_(other.Reaped_),
      Status_(other.Status_),
      Mark_(std::move(other.Mark_)) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
  if (this != &other) {
    End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
    Pid_ = std::exchange(other.Pid_, -1);
    Fd_ = std::exchange(other.Fd_, -1);
    Reaped_ = other.Reaped_;
    Status_ = other.Status_;
    Mark_ = std::move(other.Mark_);
  }
  return *this;
}

TChildProcess::TIo TChildProcess::Send(std::string_view bytes, TDeadline deadline,
                                       const TCut* cutAt) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(Fd_, POLLOUT, deadline, cutAt)) return TIo::TimedOut;
      continue;
    }
    return TIo::Closed;
  }
  return TIo::Done;
}

TChildProcess::TIo TChildProcess::ReceiveSome(std::string& into, TDeadline deadline,
                                              const TCut* cutAt) {
  // An answer is never there at once: wait first, then take it in one read. Bytes that came in
  // time are taken even when the wait ends late.
  for (;;) {
    const bool ready = WaitFor(Fd_, POLLIN, deadline, cutAt);
    char chunk[4096];
    const ssize_t n = ::recv(Fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      return TIo::Done;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready) return TIo::TimedOut;
      continue;
    }
    return TIo::Closed;
  }
}

void TChildProcess::End(std::chrono::milliseconds grace, std::chrono::milliseconds wait) {
  if (Fd_ >= 0) {
    ::close(Fd_);
    Fd_ = -1;
  }
  if (Pid_ <= 0 || Reaped_) return;
  if (grace.count() > 0 && TryReap(grace)) return;
  ::kill(-Pid_, SIGKILL);  // its group: the process leads it, and is not reaped yet
  TryReap(wait);
}

bool TChildProcess::Exited() const {
  if (Reaped_) return true;
  if (Pid_ <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: only looked at; End or TryReap reaps it, with what is left of its group.
  return ::waitid(P_PID, static_cast<id_t>(Pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == Pid_;
}

bool TChildProcess::TryReap(std::chrono::milliseconds wait) {
  if (Pid_ <= 0 || Reaped_) return Reaped_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    // Looked at without reaping: as long as the ended process is not reaped, its number still
    // names its process group, so the rest of the group can be killed without hitting another.
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(Pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == Pid_) {
      ::kill(-Pid_, SIGKILL);
      while (::waitpid(Pid_, &Status_, 0) < 0 && errno == EINTR) {
      }  // it has ended: returns at once
      Reaped_ = true;
      EndOrphans();
      return true;
    }
    if (rc < 0 && errno == ECHILD) {
      Reaped_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
}

int TChildProcess::EndSignal() const {
  return Reaped_ && WIFSIGNALED(Status_) ? WTERMSIG(Status_) : 0;
}

std::string TChildProcess::EndText() const {
  if (!Reaped_) return "仍在运行";
  if (WIFSIGNALED(Status_)) return "信号 " + std::to_string(WTERMSIG(Status_));
  if (WIFEXITED(Status_)) return "退出码 " + std::to_string(WEXITSTATUS(Status_));
  return "状态 " + std::to_string(Status_);
}

}  // namespace platform
