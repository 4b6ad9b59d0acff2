#include "DoorlockRecordManagerUnit.h"

#include <sys/stat.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>

#include "IniFile.h"

namespace doorlock {

namespace {

constexpr const char* Section = "Database";

std::string NextConnectionName() {
  static std::atomic<int> counter{0};
  return "doorlock-store-" + std::to_string(++counter);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr config::TWriter Administrator = config::TWriter::Administrator;

constexpr config::TSetting<TDatabaseSettings> DatabaseKeys[] = {
    {Section, "Driver", &TDatabaseSettings::Driver, "sqlite", Administrator},
    {Section, "DatabaseName", &TDatabaseSettings::DatabaseName, "", Administrator},
    {Section, "HostName", &TDatabaseSettings::HostName, "", Administrator},
    {Section, "Port", &TDatabaseSettings::Port, 0, Administrator},
    {Section, "UserName", &TDatabaseSettings::UserName, "", Administrator},
    {Section, "ConnectOptions", &TDatabaseSettings::ConnectOptions, "", Administrator},
};

}  // namespace

std::span<const config::TSetting<TDatabaseSettings>> TDatabaseSettings::Keys() {
  return DatabaseKeys;
}

TDatabaseSettings::TDatabaseSettings() { config::SetDefaults(Keys(), *this); }

TDatabaseSettings TDatabaseSettings::Load(const std::filesystem::path& iniFile,
                                          const std::filesystem::path& dataFolder) {
  TDatabaseSettings s;
  config::LoadSettings(platform::TIniFile(iniFile), Keys(), s);
  for (auto& c : s.Driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.Driver == "sqlite") {
    std::filesystem::path file = s.DatabaseName.empty() ? "Client.db" : s.DatabaseName;
    if (file.is_relative()) file = dataFolder / file;
    s.DatabaseName = file.string();
  }
  s.PendingFileName = dataFolder / "PendingRecords.jsonl";
  return s;
}

namespace {

// How long the store thread waits before it tries a failing store again: doubled after each
// failure up to the longest, so a store that is down for hours does not fill the log.
constexpr auto FirstRetryPause = std::chrono::seconds(2);
constexpr auto LongestRetryPause = std::chrono::seconds(60);

// The database and the driver speak English ("database is locked"); a front desk reads the log
// in Chinese, so each of their texts follows a sentence saying what it was that failed.
constexpr const char* OpenFailed = "数据库未能连接：";

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(TDatabaseSettings settings,
                                               config::TLogFile& logFile)
    : Settings_(std::move(settings)),
      LogFile_(logFile),
      ConnectionName_(NextConnectionName()),
      Journal_(Settings_.PendingFileName, logFile),
      Sql_(Settings_.Driver, ConnectionName_, logFile),
      Liveness_(std::make_shared<platform::TLivenessCheck>("存储线程", "store")) {
  // The question waits in the queue like any operation: answered, the thread takes work.
  Liveness_->SetWake([this] {
    {
      platform::TMutexLock lock(QueueMutex_);
      Queue_.push_back([check = Liveness_] { check->Answer(); });
    }
    QueueChanged_.notify_one();
  });
  Thread_ = std::thread([this] { ThreadMain(); });
  platform::TMutexLock lock(Lock_);
  Run([this] {
    Journal_.Load();
    const char* driver = Settings_.Driver == "postgresql" ? "QPSQL"
                         : Settings_.Driver == "odbc"     ? "QODBC"
                         : Settings_.Driver == "sqlite"   ? "QSQLITE"
                                                          : nullptr;
    if (!driver) {
      LogFile_.WriteFailure("数据库驱动 " + Settings_.Driver + " 无效，应为 sqlite、postgresql 或 odbc");
      Failing_ = true;
      return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, Q(ConnectionName_));
    db.setDatabaseName(Q(Settings_.DatabaseName));
    db.setHostName(Q(Settings_.HostName));
    if (Settings_.Port > 0) db.setPort(Settings_.Port);
    db.setUserName(Q(Settings_.UserName));
    std::string options = Settings_.ConnectOptions;
    if (Settings_.Driver == "sqlite") {
      if (options.find("QSQLITE_BUSY_TIMEOUT") == std::string::npos)
        options += std::string(options.empty() ? "" : ";") + "QSQLITE_BUSY_TIMEOUT=" +
                   std::to_string(Settings_.WaitMilliseconds);
    } else if (Settings_.Driver == "postgresql") {
      // An unreachable or stuck server must not hold up start-up or a card issue for long.
      if (options.find("connect_timeout") == std::string::npos)
        options += std::string(options.empty() ? "" : " ") + "connect_timeout=5";
      if (options.find("options=") == std::string::npos)
        options += " options='-c statement_timeout=" + std::to_string(Settings_.WaitMilliseconds) + "'";
    }
    db.setConnectOptions(Q(options));
    if (!EnsureOpen()) Failing_ = true;
    if (Journal_.Count() > 0) {
      LogFile_.WriteWarning("启动时有 " + std::to_string(Journal_.Count()) + " 条待存记录: " +
                     Settings_.PendingFileName.string());
      while (!Failing_ && Journal_.Count() > 0) SavePendingBatch();
    }
  });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
  {
    platform::TMutexLock lock(Lock_);
    Run([this] {
      Closing_ = true;
      {
        QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
        if (db.isValid()) db.close();
      }
      QSqlDatabase::removeDatabase(Q(ConnectionName_));
    });
  }
  {
    platform::TMutexLock lock(QueueMutex_);
    Quit_ = true;
  }
  QueueChanged_.notify_all();
  Thread_.join();
}

void TDoorlockRecordManager::ThreadMain() {
  for (;;) {
    std::function<void()> task;
    {
      platform::TMutexLock lock(QueueMutex_);
      // Between the callers' operations the thread saves what is pending, a batch at a time, and
      // goes back to the queue after each; a store that failed is tried again after a pause.
      if (!Closing_ && Journal_.Count() > 0) {
        const auto until = Failing_ ? RetryAt_ : TClock::now();
        while (!Quit_ && Queue_.empty() && TClock::now() < until)
          QueueChanged_.wait_until(lock.Native(), until);
      } else {
        while (!Quit_ && Queue_.empty()) QueueChanged_.wait(lock.Native());
      }
      if (!Queue_.empty()) {
        task = std::move(Queue_.front());
        Queue_.pop_front();
      } else if (Quit_) {
        return;
      }
    }
    if (task)
      task();
    else if (!Closing_ && Journal_.Count() > 0 && (!Failing_ || TClock::now() >= RetryAt_))
      SavePendingBatch();
    PendingNow_ = Journal_.Count();
  }
}

void TDoorlockRecordManager::Run(const std::function<void()>& task) {
  std::packaged_task<void()> job([&] {
    try {
      task();
    } catch (const std::exception& e) {
      LogFile_.WriteFailure(DatabaseFailureText(e.what()));
    }
  });
  auto done = job.get_future();
  {
    platform::TMutexLock lock(QueueMutex_);
    Queue_.push_back([&job] { job(); });
  }
  QueueChanged_.notify_one();
  done.get();
}

bool TDoorlockRecordManager::EnsureOpen() {
  QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
  if (!db.isValid()) {
    LogFile_.WriteFailure("数据库未能连接: 驱动 " + Settings_.Driver + " 不可用");
    return false;
  }
  const bool sqlite = Settings_.Driver == "sqlite";
  struct stat st {};
  const bool present = ::stat(Settings_.DatabaseName.c_str(), &st) == 0;
  if (db.isOpen()) {
    // SQLite goes on writing into a file that was removed or replaced while it was open, and
    // everything written there would be lost.
    if (!sqlite || (present && OpenedFileId_[0] == st.st_dev && OpenedFileId_[1] == st.st_ino))
      return true;
    LogFile_.WriteFailure("数据库文件已被移走或替换: " + Settings_.DatabaseName);
    db.close();
  }
  if (sqlite && !present) {
    LogFile_.WriteFailure("数据库文件不存在: " + Settings_.DatabaseName);
    return false;
  }
  if (!db.open()) {
    LogFile_.WriteFailure(std::string(OpenFailed) + db.lastError().text().toStdString());
    return false;
  }
  if (sqlite) {
    OpenedFileId_[0] = st.st_dev;
    OpenedFileId_[1] = st.st_ino;
    QSqlQuery pragma(db);
    pragma.exec("PRAGMA synchronous=FULL");  // a row is on disk when its operation returns
  }
  // A store made before pending lines carried ids lacks their table. Without it (a database
  // that refuses the change) lines are saved as before, each at most twice after a crash.
  HasIdTable_ = Sql_.EnsureIdTable();
  return true;
}

std::optional<TDateTime> TDoorlockRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
  platform::TMutexLock lock(Lock_);
  std::optional<TDateTime> result;
  Run([&] {
    // A room time still pending is newer than the one in the database.
    if ((result = Journal_.RoomTime(RoomNo)) || !EnsureOpen()) return;
    result = Sql_.RoomTime(RoomNo);
  });
  return result;
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
  return ReadLastCheckInTime(RoomNo).value_or(0);
}

bool TDoorlockRecordManager::CanKeepRecords(const TCardRecords& sample) {
  platform::TMutexLock lock(Lock_);
  bool sure = false;
  Run([&] {
    // The line as the journal would write it, with room for the longest card number and an id.
    const std::uint64_t bytes = ToPendingLine({std::string(64, '0'), sample}).size() + 64;
    sure = Journal_.Reserve(bytes);
  });
  return sure;
}

void TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  SaveCardRecords({TRoomTime{RoomNo, LastCheckInTime}, std::nullopt});
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  platform::TMutexLock lock(Lock_);
  Run([&] {
    if (EnsureOpen()) Sql_.InsertRoom(RoomNo, LastCheckInTime);
  });
}

void TDoorlockRecordManager::SaveIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    std::int32_t CardType, TDateTime LastCheckInTime, TDateTime CheckInTime,
    TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
  SaveCardRecords({std::nullopt,
                   TIssueCardRecord{RegisterId, CardNo, RoomNo, CardType, LastCheckInTime,
                                    CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime}});
}

bool TDoorlockRecordManager::SaveCardRecords(const TCardRecords& records) {
  platform::TMutexLock lock(Lock_);
  bool saved = false;
  Run([&] {
    // Records that wait come first; this card's then waits behind them in the journal, and the
    // store thread saves them all after this call returns.
    const bool behind = Journal_.Count() > 0;
    saved = !behind && SaveOnStoreThread({TPendingRecord{{}, records}});
    if (!saved) AppendPending(records);
  });
  return saved;
}

bool TDoorlockRecordManager::SavePending() {
  platform::TMutexLock lock(Lock_);
  bool done = false;
  Run([&] {
    // Each batch tries the store at once, pause or not; a success says the store is back.
    while (Journal_.Count() > 0 && SavePendingBatch()) {
    }
    done = Journal_.Count() == 0;
  });
  return done;
}

std::size_t TDoorlockRecordManager::PendingCount() {
  platform::TMutexLock lock(Lock_);
  std::size_t count = 0;
  Run([&] { count = Journal_.Count(); });
  return count;
}

bool TDoorlockRecordManager::SaveOnStoreThread(const std::vector<TPendingRecord>& cards) {
  const bool saved = EnsureOpen() && Sql_.SaveCards(cards, HasIdTable_);
  if (saved) {
    if (Failing_) LogFile_.WriteNotice("数据库已恢复，发卡记录重新存入数据库");
    Failing_ = false;
    RetryPause_ = {};
  } else {
    Failing_ = true;
    RetryPause_ = std::clamp<TClock::duration>(RetryPause_ * 2, FirstRetryPause, LongestRetryPause);
    RetryAt_ = TClock::now() + RetryPause_;
  }
  return saved;
}

bool TDoorlockRecordManager::SavePendingBatch() {
  const auto batch = Journal_.Front(BatchSize);
  if (batch.empty()) return true;
  if (!SaveOnStoreThread(batch)) {
    if (SavedFromJournal_ > 0)
      LogFile_.WriteFailure("待存记录已存入数据库 " + std::to_string(SavedFromJournal_) + " 条，仍有 " +
                     std::to_string(Journal_.Count()) + " 条待存");
    SavedFromJournal_ = 0;
    return false;
  }
  SavedFromJournal_ += batch.size();
  ForgetIds(Journal_.DropFront(batch.size()));
  if (Journal_.Count() == 0) {
    LogFile_.WriteNotice("待存记录已全部存入数据库: " + std::to_string(SavedFromJournal_) + " 条");
    SavedFromJournal_ = 0;
  }
  return true;
}

void TDoorlockRecordManager::ForgetIds(const std::vector<std::string>& ids) {
  // The journal is gone, so no line can name these ids again. Only this journal's ids go: a
  // store shared by several front desks holds theirs too.
  if (!ids.empty() && HasIdTable_ && EnsureOpen()) Sql_.ForgetIds(ids);
}

void TDoorlockRecordManager::AppendPending(const TCardRecords& records) {
  const auto& file = Settings_.PendingFileName;
  if (Journal_.Append(records)) {
    LogFile_.WriteWarning((Failing_ ? "数据库无法保存本次发卡记录，已存入待存文件 "
                             : "本次发卡记录排在待存记录之后，已存入待存文件 ") +
                   file.string() + "（共 " + std::to_string(Journal_.Count()) + " 条待存）");
  } else {
    LogFile_.WriteFailure("数据库无法保存本次发卡记录，待存文件 " + file.string() +
                   " 也无法写入，记录只留在日志中: " + ToPendingLine({{}, records}));
  }
}

TDoorlockRecordManager::TRoomGuard TDoorlockRecordManager::LockRoom(
    const std::string& roomKey, std::chrono::steady_clock::time_point deadline) {
  platform::TMutexLock lock(RoomsMutex_);
  while (HeldRooms_.contains(roomKey))
    if (RoomFreed_.wait_until(lock.Native(), deadline) == std::cv_status::timeout &&
        HeldRooms_.contains(roomKey))
      return TRoomGuard(nullptr, {});
  HeldRooms_.insert(roomKey);
  return TRoomGuard(this, roomKey);
}

TDoorlockRecordManager::TRoomGuard::~TRoomGuard() {
  if (!Owner_) return;
  {
    platform::TMutexLock lock(Owner_->RoomsMutex_);
    Owner_->HeldRooms_.erase(Key_);
  }
  Owner_->RoomFreed_.notify_all();
}

}  // namespace doorlock
