/*
 * Works on files and process limits through POSIX calls. AppendToFileDurably and
 * ReplaceFileAtomically share one order: WriteAll, fsync, close, then SyncFolderOf, so that a new
 * directory entry reaches the disk after the content it names. ReadWholeFile also hands back a
 * text that tells a missing file from an unreadable one.
 */
#include "FileUtil.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::string ProgramFileName() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("DoorlockInterface") : exe.filename().string();
}

bool IsMarkedReadOnly(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The mode bit itself is tested, because access() would let the superuser write regardless.
  return (st.st_mode & S_IWUSR) == 0;
}

std::optional<unsigned> WritableByOthers(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) == 0) return std::nullopt;
  // The mask drops the file type: 0100666 becomes 0666.
  return static_cast<unsigned>(st.st_mode & 07777);
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // If raising was refused, this is still the old soft limit; 0 above means it could not be read.
  return limit.rlim_cur;
}

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // One write may take only a part: after 4 of 10 bytes, the remaining 6 go round again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncFolderOf(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string& problem) {
  problem.clear();
  const auto why = [&](int error) {
    switch (error) {
      case EACCES:
      case EPERM: return std::string("没有读取权限");
      case EISDIR: return std::string("它是一个文件夹，不是文件");
      default: return "读取出错: " + std::string(std::strerror(error));
    }
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR, where a parent in the path is a plain file, also counts as missing.
    if (errno != ENOENT && errno != ENOTDIR) problem = why(errno);
    return std::nullopt;
  }
  std::string bytes;
  struct stat st {};
  // Opening a folder for reading succeeds, so it has to be recognised here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    problem = why(EISDIR);
  } else {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        problem = why(errno);
        break;
      }
    }
  }
  ::close(fd);
  // Bytes read before an error are dropped, so a partial file is not returned as whole.
  if (!problem.empty()) return std::nullopt;
  return bytes;
}

bool AppendToFileDurably(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Has to be asked before open, since O_CREAT makes the file.
  const bool existed = std::filesystem::exists(path, ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok && !existed) SyncFolderOf(path);
  return ok;
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                           bool ownerOnly) {
  if (IsMarkedReadOnly(path)) return false;
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // For example, 0644 becomes 0600.
  if (ownerOnly) mode &= ~mode_t{S_IRWXG | S_IRWXO};

  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file private to its owner; fchmod then sets the exact mode, which the umask
  // does not alter.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolderOf(path);  // make the rename itself durable
  return true;
}

}  // namespace platform
