#include "AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

TAppendFile::TAppendFile(std::filesystem::path path) : Path_(std::move(path)) {}

TAppendFile::~TAppendFile() { Close(); }

void TAppendFile::Close() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

int TAppendFile::Ready() {
  struct stat st {};
  if (::stat(Path_.c_str(), &st) == 0) {
    if ((st.st_mode & S_IWUSR) == 0) return -1;  // marked read-only by hand
    if (Fd_ >= 0 && st.st_dev == Device_ && st.st_ino == Inode_) return Fd_;
  }
  // Not open yet, or the path now names another file or none: follow the path.
  Close();
  const int fd = ::open(Path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat held {};
  if (::fstat(fd, &held) != 0) {
    ::close(fd);
    return -1;
  }
  Fd_ = fd;
  Device_ = held.st_dev;
  Inode_ = held.st_ino;
  return Fd_;
}

bool TAppendFile::Append(std::string_view record) {
  const int fd = Ready();
  if (fd < 0) return false;
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Disk full or another error: take back the part of the record that got in. With O_APPEND
    // the offset stands right after it, even when another process appended before it.
    if (done > 0) {
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      const off_t start = end - static_cast<off_t>(done);
      // Cutting a file short frees space, so it does not fail for want of it.
      if (end < 0 || ::ftruncate(fd, start) != 0) Close();
    }
    return false;
  }
  return true;
}

}  // namespace platform
