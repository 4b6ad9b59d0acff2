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
QString IsoText(TDateTime value) {
  const auto p = platform::DecodeDateTime(value);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return QString::fromLatin1(text);
}

QVariant ToDbValue(const std::string& driver, TDateTime value) {
  if (driver != "odbc") return IsoText(value);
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
    else if (text[10] == 'T' || text[10] == ' ')
      t = QTime::fromString(text.mid(11), Qt::ISODateWithMs);
  }
  if (!d.isValid() || !t.isValid()) return 0;
  return platform::TryEncodeDateTime({d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                      t.second(), t.msec()})
      .value_or(0);
}

// One pending card as one line of JSON; date-times as local ISO 8601 text.
std::string ToPendingLine(const TCardRecords& records) {
  QJsonObject o;
  if (const auto& r = records.Room)
    o["Room"] = QJsonObject{{"RoomNo", Q(r->RoomNo)}, {"LastCheckInTime", IsoText(r->LastCheckInTime)}};
  if (const auto& r = records.Record)
    o["Record"] = QJsonObject{{"RegisterId", Q(r->RegisterId)},
                              {"CardNo", Q(r->CardNo)},
                              {"RoomNo", Q(r->RoomNo)},
                              {"CardType", r->CardType},
                              {"LastCheckInTime", IsoText(r->LastCheckInTime)},
                              {"CheckInTime", IsoText(r->CheckInTime)},
                              {"CheckOutTime", IsoText(r->CheckOutTime)},
                              {"IsCopy", r->IsCopy},
                              {"GuestName", Q(r->GuestName)},
                              {"OpratingTime", IsoText(r->OpratingTime)}};
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<TCardRecords> FromPendingLine(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const auto text = [](const QJsonObject& j, const char* key) { return j[key].toString().toStdString(); };
  const auto time = [](const QJsonObject& j, const char* key) { return FromDbValue(j[key].toString()); };
  TCardRecords records;
  if (o.contains("Room")) {
    const QJsonObject j = o["Room"].toObject();
    records.Room = TRoomTime{text(j, "RoomNo"), time(j, "LastCheckInTime")};
  }
  if (o.contains("Record")) {
    const QJsonObject j = o["Record"].toObject();
    records.Record = TIssueCardRecord{text(j, "RegisterId"),     text(j, "CardNo"),
                                      text(j, "RoomNo"),         j["CardType"].toInt(1),
                                      time(j, "LastCheckInTime"), time(j, "CheckInTime"),
                                      time(j, "CheckOutTime"),   j["IsCopy"].toBool(),
                                      text(j, "GuestName"),      time(j, "OpratingTime")};
  }
  if (!records.Room && !records.Record) return std::nullopt;
  return records;
}

// The non-blank lines of the pending file.
std::vector<std::string> PendingLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
  return lines;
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
    EnsureOpen();
    Pending_ = PendingLines(Settings_.PendingFileName).size();
    if (Pending_ > 0) {
      LogFile_.Write("启动时有 " + std::to_string(Pending_) + " 条待存记录: " +
                     Settings_.PendingFileName.string());
      FlushPending();
    }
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
    LogFile_.Write(db.lastError().text().toStdString());
    return false;
  }
  if (sqlite) {
    OpenedFileId_[0] = st.st_dev;
    OpenedFileId_[1] = st.st_ino;
    QSqlQuery pragma(db);
    pragma.exec("PRAGMA synchronous=FULL");  // a row is on disk when its operation returns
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
  LogFile_.Write(error.text().toStdString());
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
    if (!FlushPending() || !EnsureOpen()) return;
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

void TDoorlockRecordManager::UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  SaveCardRecords({TRoomTime{RoomNo, LastCheckInTime}, std::nullopt});
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
  std::scoped_lock lock(Lock_);
  Run([&] {
    if (FlushPending() && EnsureOpen()) InsertRoomOnStoreThread(RoomNo, LastCheckInTime);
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
    saved = FlushPending() && SaveOnStoreThread(records);
    if (!saved) AppendPending(records);
  });
  return saved;
}

bool TDoorlockRecordManager::SaveOnStoreThread(const TCardRecords& records) {
  if (!EnsureOpen()) return false;
  QSqlDatabase db = QSqlDatabase::database(Q(ConnectionName_), false);
  const bool transactions = db.driver()->hasFeature(QSqlDriver::Transactions);
  if (transactions && !db.transaction()) {
    LogFile_.Write(db.lastError().text().toStdString());
    db.close();
    return false;
  }
  const auto& d = Settings_.Driver;
  bool ok = true;
  bool roomAdded = false;
  if (const auto& r = records.Room) {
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
      ok = roomAdded = ok && Exec(insert);
    }
  }
  if (const auto& r = records.Record; ok && r) {
    {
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
  }
  if (ok && transactions && !db.commit()) {
    LogFile_.Write(db.lastError().text().toStdString());
    ok = false;
  }
  if (!ok) {
    if (transactions && db.isOpen()) db.rollback();
    db.close();  // the next operation opens it afresh
    return false;
  }
  if (roomAdded) LogFile_.Write("新建房间" + records.Room->RoomNo);
  return true;
}

bool TDoorlockRecordManager::FlushPending() {
  if (Pending_ == 0) return true;
  const auto& file = Settings_.PendingFileName;
  const std::vector<std::string> lines = PendingLines(file);
  size_t saved = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto records = FromPendingLine(lines[i])) {
      if (!SaveOnStoreThread(*records)) {
        if (saved > 0)
          LogFile_.Write("待存记录已存入数据库 " + std::to_string(saved) + " 条，仍有 " +
                         std::to_string(lines.size() - i) + " 条待存");
        Pending_ = lines.size() - i;
        return false;
      }
      ++saved;
    } else {
      // Cut short by a crash in the middle of an append: nothing of it can be saved.
      LogFile_.Write("待存文件中的一行无法读取，已跳过: " + lines[i]);
    }
    // Shortened after each record, so that a crash here saves at most this one record twice.
    std::string rest;
    for (size_t k = i + 1; k < lines.size(); ++k) rest += lines[k] + "\n";
    std::error_code ec;
    if (rest.empty())
      std::filesystem::remove(file, ec);
    else
      platform::ReplaceFileAtomically(file, rest);
  }
  Pending_ = 0;
  LogFile_.Write("待存记录已全部存入数据库: " + std::to_string(saved) + " 条");
  return true;
}

void TDoorlockRecordManager::AppendPending(const TCardRecords& records) {
  const std::string line = ToPendingLine(records);
  const auto& file = Settings_.PendingFileName;
  // A leading line end keeps this record apart from a line cut short by an earlier crash.
  if (platform::AppendToFileDurably(file, "\n" + line + "\n")) {
    ++Pending_;
    LogFile_.Write("数据库无法保存本次发卡记录，已存入待存文件 " + file.string() + "（共 " +
                   std::to_string(Pending_) + " 条待存）");
  } else {
    LogFile_.Write("数据库无法保存本次发卡记录，待存文件 " + file.string() +
                   " 也无法写入，记录只留在日志中: " + line);
  }
}

}  // namespace doorlock
