#include "DoorlockRecordManagerUnit.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>

#include "FileUtil.h"
#include "IniFile.h"

namespace doorlock {

namespace {

constexpr const char* Section = "Database";

std::string NextConnectionName() {
  static std::atomic<int> counter{0};
  return "doorlock-store-" + std::to_string(++counter);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TDatabaseSettings TDatabaseSettings::Load(const std::filesystem::path& iniFile,
                                          const std::filesystem::path& programFolder) {
  const platform::TIniFile ini(iniFile);
  TDatabaseSettings s;
  s.Driver = ini.ReadString(Section, "Driver", s.Driver);
  s.DatabaseName = ini.ReadString(Section, "DatabaseName", "");
  s.HostName = ini.ReadString(Section, "HostName", "");
  s.Port = ini.ReadInteger(Section, "Port", 0);
  s.UserName = ini.ReadString(Section, "UserName", "");
  s.ConnectOptions = ini.ReadString(Section, "ConnectOptions", "");
  for (auto& c : s.Driver) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.Driver == "sqlite") {
    std::filesystem::path file = s.DatabaseName.empty() ? "Client.db" : s.DatabaseName;
    if (file.is_relative()) file = programFolder / file;
    s.DatabaseName = file.string();
  }
  s.PendingFileName = programFolder / "PendingRecords.jsonl";
  return s;
}

namespace {

// How a date-time travels to each kind of database: SQLite and PostgreSQL take local ISO 8601
// text (PostgreSQL reads it into a timestamp without time zone, so the server's time zone never
// shifts it); ODBC binds a timestamp structure.
QVariant ToDbValue(const std::string& driver, TDateTime value) {
  if (driver != "odbc") return Q(IsoDateTimeText(value));
  const auto p = platform::DecodeDateTime(value);
  return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.Millisecond));
}

TDateTime FromDbValue(const QVariant& value) {
  if (value.isNull()) return 0;
  QDate d;
  QTime t;
  if (value.typeId() == QMetaType::QDateTime) {
    const QDateTime dt = value.toDateTime();
    d = dt.date();
    t = dt.time();
  } else {
    // ISO 8601 text, with "T" or (as some ODBC drivers write it) a blank between date and time.
    // Date and time are read apart, as plain calendar values: read as one local date-time, an
    // hour that daylight saving skips would not exist and the value would be lost.
    const QString text = value.toString();
    d = QDate::fromString(text.left(10), Qt::ISODate);
    if (text.size() == 10)
      t = QTime(0, 0);
    else if (text.size() > 10 && (text[10] == 'T' || text[10] == ' '))
      t = QTime::fromString(text.mid(11), Qt::ISODateWithMs);
  }
  if (!d.isValid() || !t.isValid()) return 0;
  return platform::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                      t.second(), t.msec()})
      .value_or(0);
}

// The table of pending lines saved, a row per id: the store's own, beside the program's tables.
constexpr const char* IdTable = "T_PendingRecordSaved";

// How long the store thread waits before it tries a failing store again: doubled after each
// failure up to the longest, so a store that is down for hours does not fill the log.
constexpr auto FirstRetryPause = std::chrono::seconds(2);
constexpr auto LongestRetryPause = std::chrono::seconds(60);

// The database and the driver speak English ("database is locked"); a front desk reads the log
// in Chinese, so each of their texts follows a sentence saying what it was that failed.
constexpr const char* OpenFailed = "数据库未能连接：";
constexpr const char* StoreFailed = "数据库操作失败：";

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(TDatabaseSettings settings,
                                               config::TLogFile& logFile)
    : Settings_(std::move(settings)),
      LogFile_(logFile),
      ConnectionName_(NextConnectionName()),
      Journal_(Settings_.PendingFileName, logFile) {
  Thread_ = std::thread([this] { ThreadMain(); });
  std::scoped_lock lock(Lock_);
  Run([this] {
    Journal_.Load();
    const char* driver = Settings_.Driver == "postgresql" ? "QPSQL"
                         : Settings_.Driver == "odbc"     ? "QODBC"
                         : Settings_.Driver == "sqlite"   ? "QSQLITE"
                                                          : nullptr;
    if (!driver) {
      LogFile_.Write("数据库驱动 " + Settings_.Driver + " 无效，应为 sqlite、postgresql 或 odbc");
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
      LogFile_.Write("启动时有 " + std::to_string(Journal_.Count()) + " 条待存记录: " +
                     Settings_.PendingFileName.string());
      while (!Failing_ && Journal_.Count() > 0) SavePendingBatch();
    }
  });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
  {
    std::scoped_lock lock(Lock_);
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
    std::scoped_lock lock(QueueMutex_);
    Quit_ = true;
  }
  QueueChanged_.notify_all();
  Thread_.join();
}

void TDoorlockRecordManager::ThreadMain() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(QueueMutex_);
      const auto woken = [&] { return Quit_ || !Queue_.empty(); };
      // Between the callers' operations the thread saves what is pending, a batch at a time, and
      // goes back to the queue after each; a store that failed is tried again after a pause.
      if (!Closing_ && Journal_.Count() > 0)
        QueueChanged_.wait_until(lock, Failing_ ? RetryAt_ : TClock::now(), woken);
      else
        QueueChanged_.wait(lock, woken);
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
  }
}

void TDoorlockRecordManager::Run(const std::function<void()>& task) {
  std::packaged_task<void()> job([&] {
    try {
      task();
    } catch (const std::exception& e) {
      LogFile_.Write(std::string(StoreFailed) + e.what());
    }
  });
  auto done = job.get_future();
  {
    std::scoped_lock lock(QueueMutex_);
    Queue_.push_back([&job] { job(); });
  }
  QueueChanged_.notify_one();
  done.get();
}

bool TDoorlockRecordManager::EnsureOpen() {
  QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
  if (!db.isValid()) {
    LogFile_.Write("数据库未能连接: 驱动 " + Settings_.Driver + " 不可用");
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
    LogFile_.Write("数据库文件已被移走或替换: " + Settings_.DatabaseName);
    db.close();
  }
  if (sqlite && !present) {
    LogFile_.Write("数据库文件不存在: " + Settings_.DatabaseName);
    return false;
  }
  if (!db.open()) {
    LogFile_.Write(std::string(OpenFailed) + db.lastError().text().toStdString());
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
  HasIdTable_ = db.tables().contains(IdTable, Qt::CaseInsensitive);
  if (!HasIdTable_) {
    QSqlQuery create(db);
    HasIdTable_ = create.exec(QString("create table %1 (Id varchar(64) not null primary key)").arg(IdTable));
    if (!HasIdTable_)
      LogFile_.Write("数据库中无法建立表 " + std::string(IdTable) + ": " +
                     create.lastError().text().toStdString());
  }
  return true;
}

bool TDoorlockRecordManager::Prepare(QSqlQuery& query, const char* sql) {
  return query.prepare(QString::fromUtf8(sql)) || Failed(query.lastError());
}

bool TDoorlockRecordManager::Exec(QSqlQuery& query) {
  return query.exec() || Failed(query.lastError());
}

bool TDoorlockRecordManager::Failed(const QSqlError& error) {
  LogFile_.Write(std::string(StoreFailed) + error.text().toStdString());
  // A lost connection is closed, so that the next operation opens it again.
  if (error.type() == QSqlError::ConnectionError)
    QSqlDatabase::database(Q(ConnectionName_), false).close();
  return false;
}

std::optional<TDateTime> TDoorlockRecordManager::ReadLastCheckInTime(const std::string& RoomNo) {
  std::scoped_lock lock(Lock_);
  std::optional<TDateTime> result;
  Run([&] {
    // A room time still pending is newer than the one in the database.
    if ((result = Journal_.RoomTime(RoomNo)) || !EnsureOpen()) return;
    QSqlQuery query(QSqlDatabase::database(Q(ConnectionName_), false));
    if (!Prepare(query, "select LastCheckInTime from T_Room where RoomNo=:RoomNo")) return;
    query.bindValue(":RoomNo", Q(RoomNo));
    if (Exec(query)) result = query.next() ? FromDbValue(query.value(0)) : 0;
  });
  return result;
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
  return ReadLastCheckInTime(RoomNo).value_or(0);
}

bool TDoorlockRecordManager::CanKeepRecords(const TCardRecords& sample) {
  std::scoped_lock lock(Lock_);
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
  std::scoped_lock lock(Lock_);
  Run([&] {
    if (EnsureOpen()) InsertRoomOnStoreThread(RoomNo, LastCheckInTime);
  });
}

bool TDoorlockRecordManager::InsertRoomOnStoreThread(const std::string& RoomNo,
                                                     TDateTime LastCheckInTime) {
  QSqlQuery query(QSqlDatabase::database(Q(ConnectionName_), false));
  if (!Prepare(query,
               "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"))
    return false;
  query.bindValue(":RoomNo", Q(RoomNo));
  query.bindValue(":LastCheckInTime", ToDbValue(Settings_.Driver, LastCheckInTime));
  if (!Exec(query)) return false;
  LogFile_.Write("新建房间" + RoomNo);
  return true;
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
  std::scoped_lock lock(Lock_);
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
  std::scoped_lock lock(Lock_);
  bool done = false;
  Run([&] {
    Failing_ = false;
    while (Journal_.Count() > 0 && SavePendingBatch()) {
    }
    done = Journal_.Count() == 0;
  });
  return done;
}

std::size_t TDoorlockRecordManager::PendingCount() {
  std::scoped_lock lock(Lock_);
  std::size_t count = 0;
  Run([&] { count = Journal_.Count(); });
  return count;
}

bool TDoorlockRecordManager::SaveOnStoreThread(const std::vector<TPendingRecord>& cards) {
  const bool saved = [&] {
    if (!EnsureOpen()) return false;
    QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
    const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
    if (transactions && !db.transaction()) {
      LogFile_.Write(std::string(StoreFailed) + db.lastError().text().toStdString());
      db.close();
      return false;
    }
    const auto& d = Settings_.Driver;
    bool ok = true;
    std::vector<std::string> roomsAdded;
    for (const auto& card : cards) {
      const bool withId = HasIdTable_ && !card.Id.empty();
      if (withId) {
        // Saved before a crash or a failure cut the last save short: never twice.
        QSqlQuery seen(db);
        ok = Prepare(seen, "select Id from T_PendingRecordSaved where Id=:Id");
        seen.bindValue(":Id", Q(card.Id));
        ok = ok && Exec(seen);
        if (!ok) break;
        if (seen.next()) continue;
      }
      if (const auto& r = card.Records.Room) {
        QSqlQuery query(db);
        ok = Prepare(query, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        query.bindValue(":LastCheckInTime", ToDbValue(d, r->LastCheckInTime));
        query.bindValue(":RoomNo", Q(r->RoomNo));
        ok = ok && Exec(query);
        if (ok && query.numRowsAffected() == 0) {
          QSqlQuery insert(db);
          ok = Prepare(insert,
                       "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
          insert.bindValue(":RoomNo", Q(r->RoomNo));
          insert.bindValue(":LastCheckInTime", ToDbValue(d, r->LastCheckInTime));
          ok = ok && Exec(insert);
          if (ok) roomsAdded.push_back(r->RoomNo);
        }
      }
      if (const auto& r = card.Records.Record; ok && r) {
        QSqlQuery query(db);
        ok = Prepare(
            query,
            "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
            "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
            ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        query.bindValue(":RegisterId", Q(r->RegisterId));
        query.bindValue(":CardNo", Q(r->CardNo));
        query.bindValue(":RoomNo", Q(r->RoomNo));
        query.bindValue(":CardType", r->CardType);
        query.bindValue(":LastCheckInTime", ToDbValue(d, r->LastCheckInTime));
        query.bindValue(":CheckInTime", ToDbValue(d, r->CheckInTime));
        query.bindValue(":CheckOutTime", ToDbValue(d, r->CheckOutTime));
        query.bindValue(":IsCopy", r->IsCopy);
        query.bindValue(":GuestName", Q(r->GuestName));
        query.bindValue(":OpratingTime", ToDbValue(d, r->OpratingTime));
        ok = ok && Exec(query);
      }
      if (ok && withId) {
        QSqlQuery mark(db);
        ok = Prepare(mark, "insert into T_PendingRecordSaved(Id) Values(:Id)");
        mark.bindValue(":Id", Q(card.Id));
        ok = ok && Exec(mark);
      }
      if (!ok) break;
    }
    if (ok && transactions && !db.commit()) {
      LogFile_.Write(std::string(StoreFailed) + db.lastError().text().toStdString());
      ok = false;
    }
    if (!ok) {
      if (transactions && db.isOpen()) db.rollback();
      db.close();  // the next operation opens it afresh
      return false;
    }
    for (const auto& room : roomsAdded) LogFile_.Write("新建房间" + room);
    return true;
  }();
  if (saved) {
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
      LogFile_.Write("待存记录已存入数据库 " + std::to_string(SavedFromJournal_) + " 条，仍有 " +
                     std::to_string(Journal_.Count()) + " 条待存");
    SavedFromJournal_ = 0;
    return false;
  }
  SavedFromJournal_ += batch.size();
  ForgetIds(Journal_.DropFront(batch.size()));
  if (Journal_.Count() == 0) {
    LogFile_.Write("待存记录已全部存入数据库: " + std::to_string(SavedFromJournal_) + " 条");
    SavedFromJournal_ = 0;
  }
  return true;
}

void TDoorlockRecordManager::ForgetIds(const std::vector<std::string>& ids) {
  // The journal is gone, so no line can name these ids again. Only this journal's ids go: a
  // store shared by several front desks holds theirs too. A failure here costs only room.
  if (ids.empty() || !HasIdTable_ || !EnsureOpen()) return;
  QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  if (transactions && !db.transaction()) return;
  QSqlQuery forget(db);
  bool ok = forget.prepare("delete from T_PendingRecordSaved where Id=:Id");
  for (const auto& id : ids) {
    if (!ok) break;
    forget.bindValue(":Id", Q(id));
    ok = forget.exec();
  }
  if (transactions && !(ok && db.commit())) db.rollback();
}

void TDoorlockRecordManager::AppendPending(const TCardRecords& records) {
  const auto& file = Settings_.PendingFileName;
  if (Journal_.Append(records)) {
    LogFile_.Write((Failing_ ? "数据库无法保存本次发卡记录，已存入待存文件 "
                             : "本次发卡记录排在待存记录之后，已存入待存文件 ") +
                   file.string() + "（共 " + std::to_string(Journal_.Count()) + " 条待存）");
  } else {
    LogFile_.Write("数据库无法保存本次发卡记录，待存文件 " + file.string() +
                   " 也无法写入，记录只留在日志中: " + ToPendingLine({{}, records}));
  }
}

}  // namespace doorlock
