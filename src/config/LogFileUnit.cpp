#include "LogFileUnit.h"

#include <sys/stat.h>

#include <cstdio>

#include "Gbk.h"
#include "SysOptionUnit.h"

namespace config {

namespace {

const char* KindOfNonFile(mode_t type) {
  switch (type) {
    case S_IFIFO: return "命名管道";
    case S_IFSOCK: return "套接字";
    case S_IFCHR: return "字符设备";
    case S_IFBLK: return "块设备";
    case S_IFDIR: return "文件夹";
    default: return "特殊文件";
  }
}

// The hold of this thread, innermost first.
thread_local TLogFile::THold* HeldHere = nullptr;

}  // namespace

TLogFile::THold::THold(TLogFile& log) : Log_(log), Outer_(HeldHere) { HeldHere = this; }

TLogFile::THold::~THold() {
  HeldHere = Outer_;
  if (Entries_.empty()) return;
  const std::vector<std::string_view> entries(Entries_.begin(), Entries_.end());
  Log_.Write(entries);
}

TLogFile::TLogFile(std::filesystem::path fileName, const TSysOption& sysOption,
                   platform::TClock clock)
    : TLogFile(std::move(fileName), std::nullopt, sysOption, std::move(clock)) {}

TLogFile::TLogFile(const TDaily& daily, const TSysOption& sysOption, platform::TClock clock)
    : TLogFile(NameForDate(daily.Folder, clock()), daily.Folder, sysOption, clock) {}

TLogFile::TLogFile(std::filesystem::path fileName, std::optional<std::filesystem::path> dailyFolder,
                   const TSysOption& sysOption, platform::TClock clock)
    : FileName(std::move(fileName)),
      SysOption_(sysOption),
      Clock_(std::move(clock)),
      DailyFolder_(std::move(dailyFolder)),
      File_(std::make_unique<platform::TAppendFile>(FileName)),
      FreeSpace_([](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
        std::error_code ec;
        const auto space = std::filesystem::space(folder, ec);
        if (ec) return std::nullopt;
        return space.available;
      }) {
  platform::TMutexLock lock(Mutex_);
  Current_ = FileName;
  if (DailyFolder_) Day_ = Stamp(Clock_()).substr(0, 10);
}

std::filesystem::path TLogFile::CurrentFileName() const {
  platform::TMutexLock lock(Mutex_);
  return Current_;
}

std::filesystem::path TLogFile::NameForDate(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point when) {
  const auto t = platform::ToLocalTime(when);
  char name[32];
  std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", t.Year, t.Month, t.Day);
  return folder / name;
}

const std::string& TLogFile::Stamp(std::chrono::system_clock::time_point now) {
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != StampSecond_) {
    const auto t = platform::ToLocalTime(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    StampText_ = stamp;
    StampSecond_ = second;
  }
  return StampText_;
}

void TLogFile::Write(std::string_view message) { Write({message}); }

void TLogFile::WriteFailure(std::string_view message, TEcho echo) {
  Write(message);
  Echo(message, echo, platform::TPriority::Error);
}

void TLogFile::WriteWarning(std::string_view message) {
  Write(message);
  Echo(message, TEcho::Headless, platform::TPriority::Warning);
}

void TLogFile::WriteNotice(std::string_view message, TEcho echo) {
  Write(message);
  Echo(message, echo, platform::TPriority::Notice);
}

void TLogFile::Echo(std::string_view message, TEcho echo, platform::TPriority priority) {
  if (echo != TEcho::Always && !EchoFailures_) return;
  std::string line(message);
  line += '\n';
  if (Journal_) line = platform::PriorityLines(line, priority);
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines of threads never mix
  std::fflush(stderr);
}

void TLogFile::Write(std::initializer_list<std::string_view> messages) {
  Write(std::span(messages.begin(), messages.size()));
}

void TLogFile::Write(std::span<const std::string_view> messages) {
  if (!SysOption_.WriteLog || messages.empty()) return;
  for (THold* hold = HeldHere; hold; hold = hold->Outer_) {
    if (&hold->Log_ != this) continue;
    hold->Entries_.insert(hold->Entries_.end(), messages.begin(), messages.end());
    return;
  }
  std::vector<std::string> texts;  // converted before the lock is taken
  texts.reserve(messages.size());
  for (const auto message : messages) texts.push_back(platform::Utf8ToGbk(message) + "\r\n");

  platform::TMutexLock lock(Mutex_);
  const auto now = Clock_();
  const std::string& stamp = Stamp(now);
  if (DailyFolder_ && stamp.compare(0, Day_.size(), Day_) != 0) {
    // The first entry of another day (midnight has passed) starts that day's file.
    Day_ = stamp.substr(0, 10);
    Current_ = NameForDate(*DailyFolder_, now);
    Switches_.emplace_back(Pending_.size(), Current_);
  }
  for (const auto& text : texts) {
    Pending_ += stamp;
    Pending_ += text;
    PendingEnds_.push_back(Pending_.size());
  }
  const std::uint64_t mine = Taken_ + 1;  // the batch this entry goes out with
  if (Writing_) {
    // The writer at work writes this batch after its own, or hands it on to one of its callers.
    while (Done_ < mine && Writing_) Written_[mine % 2].wait(lock.Native());
    if (Done_ >= mine) return;
  }
  // No writer at work: write every entry queued so far, this one among them, in one go, then
  // those queued meanwhile, a few batches at most. The lock is free while a batch is written, so
  // other callers queue their entries instead of waiting for it. Only the callers of a batch
  // written are woken, each once.
  constexpr int MaxBatches = 4;
  Writing_ = true;
  for (int batches = 0; !PendingEnds_.empty(); ++batches) {
    if (batches == MaxBatches) {
      Writing_ = false;
      Written_[(Taken_ + 1) % 2].notify_one();  // that caller writes the rest
      return;
    }
    std::string batch;
    std::vector<size_t> ends;
    std::vector<std::pair<size_t, std::filesystem::path>> switches;
    batch.swap(Pending_);
    ends.swap(PendingEnds_);
    switches.swap(Switches_);
    const std::uint64_t number = ++Taken_;
    lock.Unlock();
    if (ReopenAsked_.exchange(false)) File_->Close();
    if (LowOnSpace()) {
      // Dropped, but the next entries still go to their day's file.
      if (!switches.empty()) AppendBatch({}, {}, {switches.back()});
      DroppedForSpace_ += ends.size();
      const auto now = std::chrono::steady_clock::now();
      if (!SaidLow_ || now - *SaidLow_ >= std::chrono::minutes(1)) {
        // One short line, itself the last the log takes until space is back.
        std::string line(batch, 0, batch.find(' ', batch.find(' ') + 1) + 1);  // the stamp
        line += platform::Utf8ToGbk("磁盘剩余空间不足 " + std::to_string(KeepFreeBytes / (1024 * 1024)) +
                                    " MB，日志暂停写入，为发卡记录留出空间；已丢弃 " +
                                    std::to_string(DroppedForSpace_) + " 条日志") + "\r\n";
        File_->Append(line);
        SaidLow_ = now;
        DroppedForSpace_ = 0;
      }
    } else {
      if (SaidLow_ && DroppedForSpace_ > 0) {
        std::string line(batch, 0, batch.find(' ', batch.find(' ') + 1) + 1);
        line += platform::Utf8ToGbk("磁盘空间已恢复，日志继续写入；此前丢弃 " +
                                    std::to_string(DroppedForSpace_) + " 条日志") + "\r\n";
        File_->Append(line);
      }
      SaidLow_.reset();
      DroppedForSpace_ = 0;
      AppendBatch(batch, ends, switches);
    }
    if (const mode_t refused = File_->Refused(); refused != SaidRefused_) {
      // The log cannot say it: only a person watching the program's output learns of it.
      if (refused != 0) {
        std::fprintf(stderr, "%s日志文件 %s 不是普通文件（是%s），日志条目将被丢弃\n",
                     Journal_ ? "<3>" : "", File_->Path().c_str(), KindOfNonFile(refused));
        std::fflush(stderr);
      }
      SaidRefused_ = refused;
    }
    lock.Lock();
    Done_ = number;
    Written_[number % 2].notify_all();
  }
  Writing_ = false;
}

void TLogFile::AppendBatch(std::string_view batch, const std::vector<size_t>& ends,
                           const std::vector<std::pair<size_t, std::filesystem::path>>& switches) {
  size_t from = 0;
  size_t end = 0;  // the first of `ends` not yet written
  const auto appendUpTo = [&](size_t to) {
    std::vector<size_t> part;
    for (; end < ends.size() && ends[end] <= to; ++end) part.push_back(ends[end] - from);
    if (to > from) File_->Append(batch.substr(from, to - from), part);
    from = to;
  };
  for (const auto& [at, file] : switches) {
    appendUpTo(at);
    File_ = std::make_unique<platform::TAppendFile>(file);
    if (PathCheckNow_) File_->SetNow(PathCheckNow_);
  }
  appendUpTo(batch.size());
}

bool TLogFile::LowOnSpace() {
  const auto now = std::chrono::steady_clock::now();
  if (LookedAt_ && now - *LookedAt_ < std::chrono::seconds(1)) return Low_;
  LookedAt_ = now;
  const auto free = FreeSpace_ ? FreeSpace_(FileName.parent_path()) : std::nullopt;
  Low_ = free && *free < KeepFreeBytes;
  return Low_;
}

}  // namespace config
