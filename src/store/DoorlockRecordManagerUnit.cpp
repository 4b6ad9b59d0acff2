#include "DoorlockRecordManagerUnit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libpq-fe.h>
#include <sys/socket.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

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
    {Section, "KeyLedgerDays", &TDatabaseSettings::KeyLedgerDays, 60, Administrator},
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
std::string Seconds(std::int32_t milliseconds) {
  const std::int32_t tenths = (milliseconds + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " 秒";
}
}  // namespace

std::string TDatabaseSettings::LimitsText() const {
  if (Driver == "postgresql")
    return "数据库 PostgreSQL（" + (HostName.empty() ? std::string("本机") : HostName) + "）：连接最长等待 " +
           Seconds(std::max(2, WaitMilliseconds / 1000) * 1000) + "，失败后 5 秒内不再连接；每条语句最长 " +
           Seconds(WaitMilliseconds) + "；服务器 " + Seconds(WaitMilliseconds + 1000) +
           "没有应答即断开连接，记录暂存待存文件";
  if (Driver == "sqlite")
    return "数据库 SQLite（" + DatabaseName + "）：文件被其他程序锁住时最长等待 " + Seconds(WaitMilliseconds);
  return "数据库 " + Driver + "：每次操作按驱动自己的时限";
}

namespace {

// How long the store thread waits before it tries a failing store again: doubled after each
// failure up to the longest, so a store that is down for hours does not fill the log.
constexpr auto FirstRetryPause = std::chrono::seconds(2);
constexpr auto LongestRetryPause = std::chrono::seconds(60);

// The database and the driver speak English ("database is locked"); a front desk reads the log
// in Chinese, so each of their texts follows a sentence saying what it was that failed.
constexpr const char* OpenFailed = "数据库未能连接：";
// The libpq connection behind a PostgreSQL connection of Qt's; null for another driver.
PGconn* Connection(const QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid() || !handle.typeName()) return nullptr;
  const std::string type = handle.typeName();  // the typedef's name, or the struct's behind it
  if (type != "PGconn*" && type != "pg_conn*") return nullptr;
  return *static_cast<PGconn* const*>(handle.constData());
}

// After a failed connect, a server database is not asked again within this time: a card issue
// that cannot reach it waits for one connect, not one per store step.
constexpr auto RetryOpenAfter = std::chrono::seconds(5);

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
  Sql_.Watch(this);
  Watch_ = std::thread([this] { WatchCalls(); });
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
        options += std::string(options.empty() ? "" : " ") + "connect_timeout=" +
                   std::to_string(std::max(2, Settings_.WaitMilliseconds / 1000));
      // The sessions of the desks, as the server's administrator sees them (pg_stat_activity).
      if (options.find("application_name") == std::string::npos)
        options += " application_name=doorlock-interface";
      // A network that drops what is sent ends the connection within the store's wait, also
      // where no call of ours watches (the driver's own statements while it connects).
      if (options.find("tcp_user_timeout") == std::string::npos)
        options += " tcp_user_timeout=" + std::to_string(Settings_.WaitMilliseconds + 1000);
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
    // Intents settled in the last run leave ids behind once their file is gone.
    if (!Failing_) ForgetIds(Journal_.DropFront(0));
  });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
  {
    platform::TMutexLock lock(Lock_);
    Run([this] {
      Closing_ = true;
      {
        if (QSqlDatabase::database(Q(ConnectionName_), false).isValid()) Sql_.Close();
      }
      QSqlDatabase::removeDatabase(Q(ConnectionName_));
      if (SideLockFd_ >= 0) ::close(SideLockFd_);
      SideLockFd_ = -1;
    });
  }
  {
    platform::TMutexLock lock(QueueMutex_);
    Quit_ = true;
  }
  QueueChanged_.notify_all();
  Thread_.join();
  {
    platform::TMutexLock lock(WatchMutex_);
    WatchQuit_ = true;
  }
  WatchChanged_.notify_all();
  Watch_.join();
}

std::chrono::milliseconds TDoorlockRecordManager::CutAfter() const {
  return std::chrono::milliseconds(Settings_.WaitMilliseconds) + std::chrono::seconds(1);
}

void TDoorlockRecordManager::Begin() {
  {
    platform::TMutexLock lock(WatchMutex_);
    if (CallDepth_++ > 0) return;
    CallSince_ = TClock::now();
  }
  WatchChanged_.notify_all();
}

void TDoorlockRecordManager::End() {
  platform::TMutexLock lock(WatchMutex_);
  if (--CallDepth_ == 0)
    CallSince_.reset();
  else
    CallSince_ = TClock::now();  // a step of a longer call ended: time counts from here
}

void TDoorlockRecordManager::Closing() {
  platform::TMutexLock lock(WatchMutex_);
  Socket_ = -1;
}

void TDoorlockRecordManager::WatchCalls() {
  platform::TMutexLock lock(WatchMutex_);
  for (;;) {
    if (WatchQuit_) return;
    if (!CallSince_) {
      WatchChanged_.wait(lock.Native());
      continue;
    }
    const auto due = *CallSince_ + CutAfter();
    if (TClock::now() < due) {
      WatchChanged_.wait_until(lock.Native(), due);
      continue;
    }
    // A server that answers nothing (frozen, or a network that drops every packet) would hold
    // the call, and every card behind it, for as long as the system keeps the connection. The
    // socket shut down, the call fails at once as for a lost connection, which the store closes.
    const int socket = Socket_;
    CallSince_.reset();
    if (socket < 0) continue;
    ::shutdown(socket, SHUT_RDWR);
    Cut_ = true;
    lock.Native().unlock();
    LogFile_.WriteFailure("数据库超过 " + std::to_string(CutAfter().count() / 1000) +
                          " 秒没有应答（服务器停止响应或网络中断），已断开这次连接；记录暂存待存文件，数据库恢复后自动保存");
    lock.Native().lock();
  }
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
  const bool server = Settings_.Driver == "postgresql";
  // A PostgreSQL connection the watch cut off, or that the server ended, is opened afresh.
  if (server && db.isOpen()) {
    PGconn* connection = Connection(db);
    if (connection && PQstatus(connection) == CONNECTION_BAD) Sql_.Close();
  }
  if (Cut_.exchange(false) && db.isOpen()) Sql_.Close();
  if (db.isOpen()) {
    // SQLite goes on writing into a file that was removed or replaced while it was open, and
    // everything written there would be lost.
    if (!sqlite || (present && OpenedFileId_[0] == st.st_dev && OpenedFileId_[1] == st.st_ino))
      return true;
    LogFile_.WriteFailure("数据库文件已被移走或替换: " + Settings_.DatabaseName);
    Sql_.Close();
  }
  if (sqlite && !present) {
    LogFile_.WriteFailure("数据库文件不存在: " + Settings_.DatabaseName);
    return false;
  }
  if (server && OpenFailed_ && TClock::now() - *OpenFailed_ < RetryOpenAfter) return false;
  bool opened = false;
  {
    // Connecting is bounded by connect_timeout; the watch only names it as under way.
    Begin();
    opened = db.open();
    End();
  }
  if (!opened) {
    if (server) OpenFailed_ = TClock::now();
    LogFile_.WriteFailure(std::string(OpenFailed) + db.lastError().text().toStdString());
    return false;
  }
  OpenFailed_.reset();
  if (server) {
    if (PGconn* connection = Connection(db)) {
      platform::TMutexLock lock(WatchMutex_);
      Socket_ = PQsocket(connection);
    }
  }
  ++Openings_;
  if (sqlite) {
    OpenedFileId_[0] = st.st_dev;
    OpenedFileId_[1] = st.st_ino;
    QSqlQuery pragma(db);
    pragma.exec("PRAGMA synchronous=FULL");  // a row is on disk when its operation returns
    ClaimSqliteFile();
  }
  // A store made before pending lines carried ids lacks their table. Without it (a database
  // that refuses the change) lines are saved as before, each at most twice after a crash.
  HasIdTable_ = Sql_.EnsureIdTable();
  HasLedger_ = Sql_.EnsureLedgerTable();
  PruneLedger();
  return true;
}

void TDoorlockRecordManager::PruneLedger() {
  if (!HasLedger_ || Settings_.KeyLedgerDays <= 0) return;
  const auto now = TClock::now();
  if (Pruned_ && now - *Pruned_ < std::chrono::hours(24)) return;
  Pruned_ = now;
  Sql_.PruneLedger(platform::Now(platform::SystemClock()) - Settings_.KeyLedgerDays);
}

TDoorlockRecordManager::TNewestKey TDoorlockRecordManager::NewestKey(const std::string& roomNo,
                                                                     const std::string& registerId,
                                                                     TDateTime startedBy) {
  platform::TMutexLock lock(Lock_);
  TNewestKey newest;
  Run([&] {
    if (!EnsureOpen()) return;
    if (!HasLedger_) {  // said at start-up: no room is known to the ledger
      newest.Known = true;
      return;
    }
    newest = Sql_.NewestKey(roomNo, registerId, startedBy);
    if (!newest.Known) return;
    // Keys still pending here were written, and may be newer than the database's.
    for (const TKeyRecord& key : Journal_.PendingKeys(roomNo)) {
      if (key.IsCopy || !key.Written) continue;
      if (registerId.empty() ? key.StartTime > startedBy : key.RegisterId != registerId) continue;
      if (newest.Key && key.IssuedAt < newest.Key->IssuedAt) continue;
      newest.Key = key;
      newest.Unsettled = false;
    }
  });
  return newest;
}

std::optional<std::vector<std::string>> TDoorlockRecordManager::ReservationsOfCard(
    const std::string& roomNo, const std::string& cardNo) {
  platform::TMutexLock lock(Lock_);
  std::optional<std::vector<std::string>> reservations;
  Run([&] {
    if (!EnsureOpen()) return;
    if (!HasLedger_) {  // said at start-up: no card is known to the ledger
      reservations.emplace();
      return;
    }
    if (!(reservations = Sql_.ReservationsOfCard(roomNo, cardNo))) return;
    for (const TKeyRecord& key : Journal_.PendingKeys(roomNo))
      if (key.Written && key.CardNo == cardNo &&
          std::find(reservations->begin(), reservations->end(), key.RegisterId) == reservations->end())
        reservations->push_back(key.RegisterId);
  });
  return reservations;
}

bool TDoorlockRecordManager::StillHeld(const TRoomGuard& room) {
  if (!room) return false;
  if (room.Scope() != TRoomScope::AllDesks) return room.Scope() == TRoomScope::Program;
  platform::TMutexLock lock(Lock_);
  bool held = false;
  Run([&] {
    held = QSqlDatabase::database(Q(ConnectionName_), false).isOpen() && room.Connection_ == Openings_;
  });
  return held;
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

std::optional<std::string> TDoorlockRecordManager::BeginCardIssue(const TCardIntent& intent) {
  platform::TMutexLock lock(Lock_);
  std::optional<std::string> id;
  Run([&] {
    // Room for the intent, its records as a pending line with the longest card number, and the
    // settle line.
    const TCardIntent sized = [&] {
      TCardIntent s = intent;
      s.Id = std::string(64, '0');
      return s;
    }();
    const std::uint64_t bytes =
        ToIntentLine(sized).size() +
        ToPendingLine({sized.Id, sized.Records(INT64_MIN, true, intent.At)}).size() + 3 * 64;
    if (!Journal_.Reserve(bytes)) return;
    TCardIntent begun = intent;
    if (Journal_.BeginIntent(begun)) {
      id = begun.Id;
      // Where other desks share the store, they see a new card under way for the room (a copy
      // there waits for it instead of carrying the room's older start). A database away costs
      // nothing here: the card's records carry its key later.
      if (begun.KeepsKey && !begun.IsCopy && Settings_.Driver == "postgresql" && !Failing_ &&
          EnsureOpen() && HasLedger_)
        Sql_.BeginKey(begun.Id, begun.Key(0, true));
      return;
    }
    LogFile_.WriteFailure("待存文件 " + Settings_.PendingFileName.string() +
                              " 无法写入发卡前的预记录，本次发卡的记录无法保证保存，不发卡",
                          config::TLogFile::TEcho::Always);
  });
  return id;
}

void TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  SaveCardRecords({TRoomTime{RoomNo, LastCheckInTime}, std::nullopt, std::nullopt});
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
                                    CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime},
                   std::nullopt});
}

bool TDoorlockRecordManager::SaveCardRecords(const TCardRecords& records,
                                             const std::string& intentId) {
  platform::TMutexLock lock(Lock_);
  bool saved = false;
  Run([&] {
    bool kept = true;
    if (!records.Empty()) {
      // Records that wait come first; this card's then waits behind them in the journal, and the
      // store thread saves them all after this call returns.
      const bool behind = Journal_.Count() > 0;
      saved = !behind && SaveOnStoreThread({TPendingRecord{intentId, records}});
      if (!saved) kept = AppendPending(records, intentId);
    }
    if (!intentId.empty()) ForgetIds(Journal_.Settle(intentId, saved && HasIdTable_, kept));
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
  const bool saved = EnsureOpen() && Sql_.SaveCards(cards, HasIdTable_, HasLedger_);
  if (saved) PruneLedger();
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

bool TDoorlockRecordManager::AppendPending(const TCardRecords& records, const std::string& id) {
  const auto& file = Settings_.PendingFileName;
  if (Journal_.Append(records, id)) {
    LogFile_.WriteWarning((Failing_ ? "数据库无法保存本次发卡记录，已存入待存文件 "
                             : "本次发卡记录排在待存记录之后，已存入待存文件 ") +
                   file.string() + "（共 " + std::to_string(Journal_.Count()) + " 条待存）");
    return true;
  }
  LogFile_.WriteFailure("数据库无法保存本次发卡记录，待存文件 " + file.string() +
                 " 也无法写入，记录只留在日志中: " + ToPendingLine({{}, records}));
  return false;
}

void TDoorlockRecordManager::ClaimSqliteFile() {
  // Once per run, at the first opening: the lock on the side file is held from then on, so a
  // second program that opens the same file finds it taken. SQLite's own locks last only as long
  // as a statement and say nothing of a program that merely has the file open.
  if (SideLockFd_ != -1) return;
  SideLockFd_ = -2;
  const std::string side = Settings_.DatabaseName + ".lock";
  const int fd = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // a folder this program may not write: nothing to tell of the others
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    SideLockFd_ = fd;
    return;
  }
  const int error = errno;
  ::close(fd);
  if (error != EWOULDBLOCK) return;
  LogFile_.WriteWarning("另一个程序也在使用数据库文件 " + Settings_.DatabaseName +
                        "：SQLite 数据库只属于一个程序，两个程序的发卡互不知情，复制卡可能带上旧的开始时间。"
                        "几个前台共用房间和发卡记录，请共用一个 PostgreSQL 数据库，每个前台一个程序、"
                        "一个数据文件夹");
}

std::int64_t TDoorlockRecordManager::RoomHoldKey(const std::string& roomKey) {
  // FNV-1a over a name space of this program's own and the room key: the same in every program
  // and version, which is all that matters; PostgreSQL takes the 64 bits as a bigint.
  constexpr std::string_view NameSpace = "doorlock-interface/room-hold/";
  std::uint64_t hash = 14695981039346656037ULL;
  const auto add = [&](std::string_view text) {
    for (const unsigned char c : text) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
  };
  add(NameSpace);
  add(roomKey);
  return static_cast<std::int64_t>(hash);
}

TDoorlockRecordManager::TAdvisory TDoorlockRecordManager::TryHoldAcrossDesks(
    const std::string& roomKey) {
  // A connection the server dropped (a restart) is noticed by its first statement and closed;
  // one more try opens it afresh.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureOpen()) return TAdvisory::Unreachable;
    if (const auto held = Sql_.TryAdvisoryLock(RoomHoldKey(roomKey)))
      return *held ? TAdvisory::Held : TAdvisory::Busy;
    if (QSqlDatabase::database(Q(ConnectionName_), false).isOpen()) break;
  }
  return TAdvisory::Unreachable;
}

void TDoorlockRecordManager::ReleaseAcrossDesks(const std::string& roomKey,
                                                std::uint64_t connection) {
  const bool open = QSqlDatabase::database(Q(ConnectionName_), false).isOpen();
  if (open && connection == Openings_ && Sql_.AdvisoryUnlock(RoomHoldKey(roomKey))) return;
  LogFile_.WriteWarning("房间 " + roomKey +
                        " 发卡期间与数据库的连接断开过，在各前台之间的占用已随之解除");
}

void TDoorlockRecordManager::FreeRoom(const std::string& roomKey) {
  {
    platform::TMutexLock lock(RoomsMutex_);
    HeldRooms_.erase(roomKey);
  }
  RoomFreed_.notify_all();
}

TDoorlockRecordManager::TRoomGuard TDoorlockRecordManager::LockRoom(
    const std::string& roomKey, std::chrono::steady_clock::time_point deadline,
    bool acrossDesks) {
  {
    platform::TMutexLock lock(RoomsMutex_);
    while (HeldRooms_.contains(roomKey))
      if (RoomFreed_.wait_until(lock.Native(), deadline) == std::cv_status::timeout &&
          HeldRooms_.contains(roomKey))
        return TRoomGuard(nullptr, {}, TRoomScope::Program, 0);
    HeldRooms_.insert(roomKey);
  }
  if (!acrossDesks || Settings_.Driver != "postgresql") return TRoomGuard(this, roomKey, TRoomScope::Program, 0);

  // Another program's hold ends when its card is saved; PostgreSQL tells nobody, so it is asked
  // again, soon at first and then every few tens of milliseconds, with the store free between.
  constexpr auto FirstPause = std::chrono::milliseconds(2);
  constexpr auto LongestPause = std::chrono::milliseconds(20);
  auto pause = std::chrono::duration_cast<TClock::duration>(FirstPause);
  for (;;) {
    TAdvisory state = TAdvisory::Unreachable;
    std::uint64_t connection = 0;
    {
      platform::TMutexLock lock(Lock_);
      Run([&] {
        state = TryHoldAcrossDesks(roomKey);
        connection = Openings_;
      });
    }
    if (state == TAdvisory::Held) return TRoomGuard(this, roomKey, TRoomScope::AllDesks, connection);
    if (state == TAdvisory::Unreachable) return TRoomGuard(this, roomKey, TRoomScope::Unshared, 0);
    const auto now = TClock::now();
    if (now >= deadline) {
      FreeRoom(roomKey);
      return TRoomGuard(nullptr, {}, TRoomScope::Program, 0);
    }
    std::this_thread::sleep_until(std::min(now + pause, deadline));
    pause = std::min<TClock::duration>(pause * 2, LongestPause);
  }
}

TDoorlockRecordManager::TRoomGuard::~TRoomGuard() {
  if (!Owner_) return;
  if (Scope_ == TRoomScope::AllDesks) {
    platform::TMutexLock lock(Owner_->Lock_);
    Owner_->Run([this] { Owner_->ReleaseAcrossDesks(Key_, Connection_); });
  }
  Owner_->FreeRoom(Key_);
}

}  // namespace doorlock
