#include "AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

TAppendFile::TAppendFile(std::filesystem::path path) : Path_(std::move(path)) {}

TAppendFile::~TAppendFile() { Close(); }

void TAppendFile::Close() {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
  Checked_.reset();
}

int TAppendFile::Refuse(mode_t mode) {
  Close();
  Refused_ = mode & S_IFMT;
  return -1;
}

int TAppendFile::Ready() {
  const auto now = Now_();
  if (Fd_ >= 0 && Checked_ && now - *Checked_ < CheckEvery) return Fd_;
  Checked_.reset();
  Refused_ = 0;
  struct stat st {};
  if (::stat(Path_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Refuse(st.st_mode);  // opening a device may do things
    if ((st.st_mode & S_IWUSR) == 0) return -1;  // marked read-only by hand
    if (Fd_ >= 0 && st.st_dev == Device_ && st.st_ino == Inode_) {
      Checked_ = now;
      return Fd_;
    }
  }
  // Not open yet, or the path now names another file or none: follow the path. Without
  // O_NONBLOCK, a pipe put there since the stat would hold the open until someone reads it.
  Close();
  const int fd =
      ::open(Path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat held {};
  if (::fstat(fd, &held) != 0) {
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(held.st_mode)) {
    ::close(fd);
    return Refuse(held.st_mode);
  }
  // A regular file: the flag changes nothing for it; cleared so the writes are the plain ones.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Fd_ = fd;
  Device_ = held.st_dev;
  Inode_ = held.st_ino;
  Checked_ = now;
  return Fd_;
}

size_t TAppendFile::Append(std::string_view records, std::span<const size_t> ends) {
  if (ends.empty()) return 0;
  const int fd = Ready();
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < records.size()) {
    const ssize_t n = ::write(fd, records.data() + done, records.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // disk full or another error
  }
  if (done == records.size()) return ends.size();
  Checked_.reset();  // a full disk, or a file gone bad: the next write looks at the path again
  // Keep the records that got in whole and take back the part of the next one. With O_APPEND
  // the offset stands right after what this write added, even when another process appended
  // before it.
  const auto whole =
      static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), done) - ends.begin());
  const size_t kept = whole > 0 ? ends[whole - 1] : 0;
  if (done > kept) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const off_t start = end - static_cast<off_t>(done - kept);
    // Cutting a file short frees space, so it does not fail for want of it.
    if (end < 0 || ::ftruncate(fd, start) != 0) Close();
  }
  return whole;
}

bool TAppendFile::Append(std::string_view record) {
  const size_t end = record.size();
  return Append(record, std::span<const size_t>(&end, 1)) == 1;
}

}  // namespace platform
