#pragma once
// TAppendFile: a file held open for appending records that must each stand whole.
//
// A stat of the path checks that the path still names the file held open (a file deleted,
// renamed or replaced by hand is let go, and the file the path names now is opened or created)
// and that the file is not marked read-only (the records are then dropped). While records go into
// the file held open the path is looked at once a second (CheckEvery) and after a write that
// failed, so a hand edit is seen within a second; while they are dropped, before every write.
// Only a regular file is written: a pipe, socket, device or folder at the path
// drops the records (see Refused), and the open never waits, so a pipe without a reader cannot
// hold the caller. Records are written whole or not at all: after a short write or a write
// error the file is cut back to the end of the last record that got in whole, so the next record
// starts a fresh line. Nothing is raised; Append says how many records are in the file.
// Not synchronised: the owner serialises every call (the log file lets one writer at a time).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

class TAppendFile {
 public:
  using TNow = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds CheckEvery{1};

  explicit TAppendFile(std::filesystem::path path);
  ~TAppendFile();
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  const std::filesystem::path& Path() const { return Path_; }
  // The clock the path's checks go by; a test steps its own past CheckEvery. Before the first
  // Append.
  void SetNow(TNow now) { Now_ = std::move(now); }

  // Appends `records`, whole records back to back, as one write; `ends` holds the offset just
  // past each record, in ascending order. Returns how many of them are in the file.
  size_t Append(std::string_view records, std::span<const size_t> ends);
  // One record; true when every byte of it is in the file.
  bool Append(std::string_view record);

  // Lets the held file go; the next Append opens it again.
  void Close();

  // The type (S_IFIFO, S_IFSOCK, S_IFCHR, S_IFDIR, ...) of what the path named at the last
  // Append when that was no regular file and the records were dropped for it; 0 otherwise.
  mode_t Refused() const { return Refused_; }

 private:
  // The held descriptor, ready for a record, or -1 when the record must be dropped.
  int Ready();
  int Refuse(mode_t mode);

  std::filesystem::path Path_;
  TNow Now_ = std::chrono::steady_clock::now;
  // When the path was last found to name the file held open, writable; empty when records are
  // dropped or the last write failed, so the next one looks again.
  std::optional<std::chrono::steady_clock::time_point> Checked_;
  int Fd_ = -1;
  dev_t Device_ = 0;
  ino_t Inode_ = 0;
  mode_t Refused_ = 0;
};

}  // namespace platform
