#include "DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

std::optional<pid_t> ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  std::string_view digits(text, static_cast<size_t>(n));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

TDataFolderLock::TDataFolderLock(const std::filesystem::path& folder) {
  const auto path = folder / FileName;
  Fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file another user made (the window once run as root) still locks, read-only; only
  // the process id it names then is no longer ours to write.
  const bool writable = Fd_ >= 0;
  if (Fd_ < 0 && errno == EACCES) Fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd_ < 0) {
    Problem_ = "无法打开数据目录的锁文件 " + path.string() + "：" + std::strerror(errno);
    return;
  }
  int locked;
  do locked = ::flock(Fd_, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK)
      Holder_ = ReadHolder(Fd_);
    else
      Problem_ = "无法锁定数据目录的锁文件 " + path.string() + "：" + std::strerror(errno);
    ::close(Fd_);
    Fd_ = -1;
    return;
  }
  Held_ = true;
  if (!writable) return;
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The file named the last holder, which is gone: only this process's id stays in it. The id
  // is for a person to read; the lock holds whether or not it could be written.
  const bool written = ::ftruncate(Fd_, 0) == 0 && ::pwrite(Fd_, pid.data(), pid.size(), 0) > 0;
  static_cast<void>(written);
}

TDataFolderLock::~TDataFolderLock() {
  // The file stays: removing it would let a program that opened it a moment ago lock a file
  // that no longer has a name, beside a new one that a third program locks.
  if (Fd_ >= 0) ::close(Fd_);
}

}  // namespace platform
