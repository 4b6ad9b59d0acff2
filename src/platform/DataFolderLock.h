#pragma once
// TDataFolderLock: one program per data folder. Taking it opens (or makes) DataFolderLock::FileName
// in the folder and takes an exclusive flock on it without waiting; a program that has it holds
// it for its whole life (the system lets it go when the process ends, however it ends) and has
// written its process id into the file, so that a second program can say whose folder it is.
// The descriptor is close-on-exec: helper processes never hold the lock.
// Made once by the program entry on the main thread, before the store, the pending records or an
// encoder are touched.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class TDataFolderLock {
 public:
  static constexpr const char* FileName = "doorlock.lock";

  explicit TDataFolderLock(const std::filesystem::path& folder);
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;

  // Whether this process has the folder to itself.
  bool Held() const { return Held_; }
  // When another process holds the folder: its process id as it wrote it, when it could be read.
  std::optional<pid_t> Holder() const { return Holder_; }
  // When the lock file could not be opened or locked for a reason other than another holder
  // (a folder nobody may write, an I/O error): why, in a sentence for a person. Empty otherwise.
  const std::string& Problem() const { return Problem_; }

 private:
  int Fd_ = -1;
  bool Held_ = false;
  std::optional<pid_t> Holder_;
  std::string Problem_;
};

}  // namespace platform
