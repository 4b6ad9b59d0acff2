#include "DoorlockRecordManagerUnit.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cctype>
#include <cstdio>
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
  return s;
}

namespace {

// How a date-time travels to each kind of database: SQLite and PostgreSQL take local ISO 8601
// text (PostgreSQL reads it into a timestamp without time zone, so the server's time zone never
// shifts it); ODBC binds a timestamp structure.
QVariant ToDbValue(const std::string& driver, TDateTime value) {
  const auto p = platform::DecodeDateTime(value);
  if (driver == "odbc")
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.Millisecond));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return QString::fromLatin1(text);
}

TDateTime FromDbValue(const QVariant& value) {
  if (value.isNull()) return 0;
  QDateTime dt;
  if (value.typeId() == QMetaType::QDateTime) {
    dt = value.toDateTime();
  } else {
    // ISO 8601 text, with "T" or (as some ODBC drivers write it) a blank between date and time.
    QString text = value.toString();
    if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
    dt = QDateTime::fromString(text, Qt::ISODateWithMs);
  }
  if (!dt.isValid()) return 0;
  const QDate d = dt.date();
  const QTime t = dt.time();
  return platform::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                      t.second(), t.msec()})
      .value_or(0);
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(TDatabaseSettings settings,
                                               config::TLogFile& logFile)
    : Settings_(std::move(settings)), LogFile_(logFile), ConnectionName_(NextConnectionName()) {
  Thread_ = std::thread([this] { ThreadMain(); });
  std::scoped_lock lock(Lock_);
  Run([this] {
    const char* driver = Settings_.Driver == "postgresql" ? "QPSQL"
                         : Settings_.Driver == "odbc"     ? "QODBC"
                         : Settings_.Driver == "sqlite"   ? "QSQLITE"
                                                          : nullptr;
    if (!driver) {
      LogFile_.Write("数据库驱动 " + Settings_.Driver + " 无效，应为 sqlite、postgresql 或 odbc");
      return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, Q(ConnectionName_));
    db.setDatabaseName(Q(Settings_.DatabaseName));
    db.setHostName(Q(Settings_.HostName));
    if (Settings_.Port > 0) db.setPort(Settings_.Port);
    db.setUserName(Q(Settings_.UserName));
    std::string options = Settings_.ConnectOptions;
    if (Settings_.Driver == "sqlite") {
      options += std::string(options.empty() ? "" : ";") + "QSQLITE_BUSY_TIMEOUT=5000";
    } else if (Settings_.Driver == "postgresql") {
      // An unreachable or stuck server must not hold up start-up or a card issue for long.
      if (options.find("connect_timeout") == std::string::npos)
        options += std::string(options.empty() ? "" : " ") + "connect_timeout=5";
      if (options.find("options=") == std::string::npos)
        options += " options='-c statement_timeout=10000'";
    }
    db.setConnectOptions(Q(options));
    EnsureOpen();
  });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
  {
    std::scoped_lock lock(Lock_);
    Run([this] {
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
      QueueChanged_.wait(lock, [&] { return Quit_ || !Queue_.empty(); });
      if (Queue_.empty()) return;
      task = std::move(Queue_.front());
      Queue_.pop_front();
    }
    task();
  }
}

void TDoorlockRecordManager::Run(const std::function<void()>& task) {
  std::packaged_task<void()> job([&] {
    try {
      task();
    } catch (const std::exception& e) {
      LogFile_.Write(e.what());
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
  if (db.isOpen()) return true;
  if (Settings_.Driver == "sqlite" && !std::filesystem::exists(Settings_.DatabaseName)) {
    LogFile_.Write("数据库文件不存在: " + Settings_.DatabaseName);
    return false;
  }
  if (!db.open()) {
    LogFile_.Write(db.lastError().text().toStdString());
    return false;
  }
  if (Settings_.Driver == "sqlite") {
    QSqlQuery pragma(db);
    pragma.exec("PRAGMA synchronous=FULL");  // a row is on disk when its operation returns
  }
  return true;
}

bool TDoorlockRecordManager::Exec(QSqlQuery& query) {
  if (query.exec()) return true;
  const QSqlError error = query.lastError();
  LogFile_.Write(error.text().toStdString());
  // A lost connection is closed, so that the next operation opens it again.
  if (error.type() == QSqlError::ConnectionError)
    QSqlDatabase::database(Q(ConnectionName_), false).close();
  return false;
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
  std::scoped_lock lock(Lock_);
  TDateTime result = 0;
  Run([&] {
    if (!EnsureOpen()) return;
    QSqlQuery query(QSqlDatabase::database(Q(ConnectionName_), false));
    query.prepare("select LastCheckInTime from T_Room where RoomNo=:RoomNo");
    query.bindValue(":RoomNo", Q(RoomNo));
    if (Exec(query) && query.next()) result = FromDbValue(query.value(0));
  });
  return result;
}

void TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  std::scoped_lock lock(Lock_);
  Run([&] {
    if (!EnsureOpen()) return;
    QSqlQuery query(QSqlDatabase::database(Q(ConnectionName_), false));
    query.prepare("update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
    query.bindValue(":LastCheckInTime", ToDbValue(Settings_.Driver, LastCheckInTime));
    query.bindValue(":RoomNo", Q(RoomNo));
    if (!Exec(query)) return;
    if (query.numRowsAffected() == 0) InsertRoomOnStoreThread(RoomNo, LastCheckInTime);
  });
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
  query.prepare("insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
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
  std::scoped_lock lock(Lock_);
  Run([&] {
    if (!EnsureOpen()) return;
    QSqlQuery query(QSqlDatabase::database(Q(ConnectionName_), false));
    query.prepare(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
        "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
        " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
        ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    const auto& d = Settings_.Driver;
    query.bindValue(":RegisterId", Q(RegisterId));
    query.bindValue(":CardNo", Q(CardNo));
    query.bindValue(":RoomNo", Q(RoomNo));
    query.bindValue(":CardType", CardType);
    query.bindValue(":LastCheckInTime", ToDbValue(d, LastCheckInTime));
    query.bindValue(":CheckInTime", ToDbValue(d, CheckInTime));
    query.bindValue(":CheckOutTime", ToDbValue(d, CheckOutTime));
    query.bindValue(":IsCopy", IsCopy);
    query.bindValue(":GuestName", Q(GuestName));
    query.bindValue(":OpratingTime", ToDbValue(d, OpratingTime));
    Exec(query);
  });
}

}  // namespace doorlock
