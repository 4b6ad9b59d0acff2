#pragma once
// TLogFile: the daily log file. Write appends one entry "yyyy-mm-dd hh:nn:ss <message>" + CR LF
// in code page 936 and returns only when the entry is in the file. Made for a folder (TDaily),
// each entry goes to the file of its own local date, "yyyymmdd.LOG" (NameForDate): the entries
// after midnight start the new day's file while the program runs, so that the days a log is
// kept for (KeepLogDays) hold for a program that runs for months. Made for one file, every entry
// goes there. Entries are stamped and
// queued under one lock, so they never interleave and stamps never run backwards in the file.
// One writer at a time writes every entry queued so far in one go (writers that meet share one
// write instead of queueing for the file one by one), then those queued meanwhile, a few batches
// at most; a caller waiting for its entry is woken once, when it is in. The file is held open;
// once a second, and after a write that failed, a check sees that the path still names it (a
// file deleted or renamed by hand is created again within a second) and that it is not marked
// read-only (the entries are dropped; while they are, every write checks again). Only a
// regular file is written: anything else at the path (a pipe, socket, device, folder) drops the
// entries without waiting on it, and standard error says so once (again only after the path
// named something else in between).
// An entry lands whole or not at all: after a full disk the next entries are whole lines.
// The log never takes the card records' room: while the folder's free space is below
// KeepFreeBytes (looked at once a second at most), entries are dropped, and one line a minute
// says how many.
// Input/output errors lose entries silently; nothing is written at all while the WriteLog setting
// is off. Any thread may call Write and WriteFailure. An entry of a failure goes to standard error
// as well when asked (WriteFailure), so that a service's journal has it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AppendFile.h"
#include "Clock.h"
#include "Journal.h"
#include "ThreadSafety.h"

namespace config {

class TSysOption;

class TLogFile {
 public:
  // Every entry into `fileName`.
  TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
           platform::TClock clock = platform::SystemClock());
  // Each entry into the file of its date in `Folder`, by `clock`.
  struct TDaily {
    std::filesystem::path Folder;
  };
  TLogFile(const TDaily& daily, const TSysOption& sysOption,
           platform::TClock clock = platform::SystemClock());

  // The file of the entries of the local date of `when` in `folder`: "yyyymmdd.LOG".
  static std::filesystem::path NameForDate(const std::filesystem::path& folder,
                                           std::chrono::system_clock::time_point when);

  // The file the log was made with (of a daily log, the file of the day it was made).
  const std::filesystem::path FileName;
  // The file of the latest entry (before any, FileName). Any thread.
  std::filesystem::path CurrentFileName() const;

  // Disk space the log leaves to the card records: the pending journal's reserve and room for
  // the database to grow by tens of thousands of records.
  static constexpr std::uint64_t KeepFreeBytes = 16 * 1024 * 1024;
  // The free space of the log's folder, in bytes; nullopt when it cannot be told. Tests set
  // their own before the first write.
  using TFreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
  void SetFreeSpace(TFreeSpace freeSpace) { FreeSpace_ = std::move(freeSpace); }

  void Write(std::string_view message);
  // Several entries written together, in this order, with one write:
  // for the steps of one request that follow each other with nothing between them.
  void Write(std::initializer_list<std::string_view> messages);
  void Write(std::span<const std::string_view> messages);

  // Where an entry that tells of a failure goes besides the file: to standard error when failures
  // are echoed there (Headless: a run without a window, whose standard error is the service's
  // journal), or to standard error in any run (Always: something a person at the window must
  // notice too, such as a full disk).
  enum class TEcho { Headless, Always };

  // While one lives, the entries this thread writes to this log wait, and go to the file when it
  // ends: in their order, stamped then, in one write. For the entries of a request that follow
  // one another with only its answer between them. Never for an entry that must be in the file
  // before something is done (a card's intent). What goes to standard error goes at once.
  class THold {
   public:
    explicit THold(TLogFile& log);
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

   private:
    friend class TLogFile;
    TLogFile& Log_;
    THold* const Outer_;
    std::vector<std::string> Entries_;
  };
  // An entry that tells of a failure (an encoder library not loaded or failing, the store out of
  // reach, records kept pending, a peer refused): written as Write writes it, and echoed to
  // standard error in UTF-8, one line, whatever WriteLog says.
  void WriteFailure(std::string_view message, TEcho echo = TEcho::Headless);
  // The same for what needs a look but is no failure of the program's own (a peer refused,
  // records kept pending, connections closed): on a journal, it has warning priority.
  void WriteWarning(std::string_view message);
  // The same for what is no trouble but worth a line in the journal (the program was asked for
  // something it does not do, such as reloading its settings): on a journal, notice priority.
  // Always: also on a window's terminal (a wait at start-up a person should know the reason of).
  void WriteNotice(std::string_view message, TEcho echo = TEcho::Headless);
  // Lets the held file go, so that the next entry opens the path anew. The path is checked once a
  // second anyway (a file moved away is let go then); this is for a person who asks for it
  // (SIGHUP). Any thread.
  void ReopenFile() { ReopenAsked_ = true; }
  // The clock the path's checks go by (steady; default the system's). Tests step their own past
  // a second, before the first write.
  void SetPathCheckClock(platform::TAppendFile::TNow now) {
    File_->SetNow(now);
    PathCheckNow_ = std::move(now);
  }
  // Main thread, before other threads write: whether failures go to standard error as well, and
  // whether standard error is the system journal (each line then begins with its priority,
  // "<3>" for a failure and "<4>" for a warning).
  void EchoFailures(bool on, bool journal = false) {
    EchoFailures_ = on;
    Journal_ = journal;
  }

 private:
  // The stamp "yyyy-mm-dd hh:nn:ss " of `now`, formatted anew only when the second changes.
  const std::string& Stamp(std::chrono::system_clock::time_point now) REQUIRES(Mutex_);

  TLogFile(std::filesystem::path fileName, std::optional<std::filesystem::path> dailyFolder,
           const TSysOption& sysOption, platform::TClock clock);
  // Writes the entries of a batch, `switches` saying where the entries of another day's file
  // begin; the writer at work only.
  void AppendBatch(std::string_view batch, const std::vector<size_t>& ends,
                   const std::vector<std::pair<size_t, std::filesystem::path>>& switches);

  const TSysOption& SysOption_;
  platform::TClock Clock_;
  const std::optional<std::filesystem::path> DailyFolder_;
  mutable platform::TMutex Mutex_;
  // The date ("yyyy-mm-dd", as the stamp begins) and file of the latest entry stamped, and
  // where in Pending_ the entries of another day's file begin, with that file.
  std::string Day_ GUARDED_BY(Mutex_);
  std::filesystem::path Current_ GUARDED_BY(Mutex_);
  std::vector<std::pair<size_t, std::filesystem::path>> Switches_ GUARDED_BY(Mutex_);
  // The entries stamped and not yet taken by a writer, with the end of each;
  // how many batches writers have taken and how many of those are done (written or dropped);
  // whether a writer is at work. Batches are numbered from 1; the callers of batch n wait on
  // Written_[n % 2] (at most two batches have callers waiting: the one being written and the
  // one being queued).
  std::string Pending_ GUARDED_BY(Mutex_);
  std::vector<size_t> PendingEnds_ GUARDED_BY(Mutex_);
  std::uint64_t Taken_ GUARDED_BY(Mutex_) = 0;
  std::uint64_t Done_ GUARDED_BY(Mutex_) = 0;
  bool Writing_ GUARDED_BY(Mutex_) = false;
  std::condition_variable Written_[2];
  std::time_t StampSecond_ GUARDED_BY(Mutex_) = -1;
  std::string StampText_ GUARDED_BY(Mutex_);
  std::unique_ptr<platform::TAppendFile> File_;  // used only by the writer at work
  platform::TAppendFile::TNow PathCheckNow_;       // the clock of each day's file, when set
  // Used only by the writer at work: the type of the non-file named on standard error, while
  // the path still names one of that type; 0 otherwise.
  mode_t SaidRefused_ = 0;
  // Used only by the writer at work: whether the disk is too full for the log, as last looked
  // at, and when; entries dropped for it since the last line about them, and when that was.
  bool LowOnSpace();
  TFreeSpace FreeSpace_;
  bool Low_ = false;
  std::optional<std::chrono::steady_clock::time_point> LookedAt_;
  std::uint64_t DroppedForSpace_ = 0;
  std::optional<std::chrono::steady_clock::time_point> SaidLow_;
  void Echo(std::string_view message, TEcho echo, platform::TPriority priority);

  std::atomic<bool> ReopenAsked_{false};
  std::atomic<bool> EchoFailures_{false};
  std::atomic<bool> Journal_{false};
};

}  // namespace config
