/*
 * Creates the database a store test runs on and keeps a connection of its own to it, under the
 * name in Inspect_, for looking inside. The TBackend constructor loads the schema through that
 * connection, and Rows and Execute find it again by name. Settings describes the same database to
 * the store under test, so Rows sees what the store has written. Qt keeps connections in a
 * registry by name, and removeDatabase wants no handle left in use; that is why handles live in
 * inner blocks that end before it is called.
 */
#include "StoreTestSupport.h"

#include <unistd.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "TestSupport.h"

namespace storetest {

namespace {

// Tells the backends of one process apart; the pid beside it in the names does so between
// processes.
std::atomic<int> Counter{0};

// Cuts the schema at every semicolon, so none may stand inside a string, a trigger body or a
// comment that follows code on its line. Lines that begin with "--" are dropped first, and text
// after the last semicolon is not returned.
std::vector<std::string> SchemaStatements(const std::string& file) {
  std::ifstream in(std::string(DOORLOCK_SOURCE_DIR) + "/db/" + file);
  std::string text, line;
  while (std::getline(in, line))
    if (line.rfind("--", 0) != 0) text += line + "\n";
  std::vector<std::string> statements;
  for (size_t pos = 0, end; (end = text.find(';', pos)) != std::string::npos; pos = end + 1)
    statements.push_back(text.substr(pos, end - pos));
  return statements;
}

// The handle is passed by value but shares the caller's connection.
void Run(QSqlDatabase db, const std::string& sql) {
  QSqlQuery query(db);
  if (!query.exec(QString::fromStdString(sql)))
    throw std::runtime_error(sql + ": " + query.lastError().text().toStdString());
}

QSqlDatabase Open(const char* driver, const std::string& name, const std::string& database,
                  int port) {
  QSqlDatabase db = QSqlDatabase::addDatabase(driver, QString::fromStdString(name));
  db.setDatabaseName(QString::fromStdString(database));
  // Port 0 stands for a database that is a file, with no host or user to set.
  if (port) {
    db.setHostName("127.0.0.1");
    db.setPort(port);
    db.setUserName("doorlock");
  }
  if (!db.open()) throw std::runtime_error("cannot open " + database + ": " + db.lastError().text().toStdString());
  return db;
}

std::string AsText(const QVariant& v) {
  // Comes first because a null value converts to an empty string, which would look like empty
  // text.
  if (v.isNull()) return "NULL";
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? "1" : "0";
  QDateTime dt;
  if (v.typeId() == QMetaType::QDateTime) dt = v.toDateTime();
  QString s = v.toString();
  // SQLite has no date-time type and hands such values back as text, so text of that shape is
  // parsed to compare equal with PostgreSQL's. "2009-03-15 15:02:00.000" becomes
  // "2009-03-15T15:02:00", while a fraction of .250 is kept. The length is tested before the
  // characters are indexed, and text that does not parse is returned unchanged.
  if (!dt.isValid() && s.size() >= 19 && (s[10] == 'T' || s[10] == ' ') && s[4] == '-') {
    QString iso = s;
    iso[10] = 'T';
    dt = QDateTime::fromString(iso, Qt::ISODateWithMs);
  }
  if (dt.isValid())
    return dt.toString(dt.time().msec() ? "yyyy-MM-ddTHH:mm:ss.zzz" : "yyyy-MM-ddTHH:mm:ss").toStdString();
  return s.toStdString();
}

}  // namespace

std::string Name(TBackendKind kind) {
  switch (kind) {
    case TBackendKind::Sqlite: return "Sqlite";
    case TBackendKind::Postgresql: return "Postgresql";
    case TBackendKind::OdbcSqlite: return "OdbcSqlite";
  }
  return "?";
}

std::optional<std::string> PostgresqlMissing() {
  const char* port = std::getenv("DOORLOCK_TEST_PG_PORT");
  // A variable that is set but empty counts as not set.
  if (port && *port) return std::nullopt;
  return "DOORLOCK_TEST_PG_PORT is not set: no PostgreSQL cluster to test on (scripts/test.sh starts one)";
}

TBackend::TBackend(TBackendKind kind, const std::filesystem::path& folder)
    : Kind_(kind), Folder_(folder) {
  Inspect_ = "inspect-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter);
  // OdbcSqlite is prepared through the plain SQLite driver too; only the store under test goes
  // through ODBC.
  if (kind != TBackendKind::Postgresql) {
    QSqlDatabase db = Open("QSQLITE", Inspect_, (folder / "Client.db").string(), 0);
    for (const auto& s : SchemaStatements("sqlite-schema.sql")) Run(db, s);
    return;
  }
  // PgDatabase_ stays empty here, which tells the destructor that there is nothing to drop.
  if (PostgresqlMissing()) return;
  PgPort_ = std::atoi(std::getenv("DOORLOCK_TEST_PG_PORT"));
  PgDatabase_ = "doorlock_t_" + std::to_string(::getpid()) + "_" + std::to_string(Counter);
  {
    // A new database has to be created from a connection to an existing one.
    QSqlDatabase admin = Open("QPSQL", Inspect_ + "-admin", "postgres", PgPort_);
    Run(admin, "create database " + PgDatabase_);
  }
  QSqlDatabase::removeDatabase(QString::fromStdString(Inspect_ + "-admin"));
  QSqlDatabase db = Open("QPSQL", Inspect_, PgDatabase_, PgPort_);
  for (const auto& s : SchemaStatements("postgresql-schema.sql")) Run(db, s);
}

TBackend::~TBackend() {
  {
    // The false keeps Qt from opening the connection just to close it.
    QSqlDatabase db = QSqlDatabase::database(QString::fromStdString(Inspect_), false);
    if (db.isValid()) db.close();
  }
  QSqlDatabase::removeDatabase(QString::fromStdString(Inspect_));
  if (PgDatabase_.empty()) return;
  // An exception leaving a destructor would end the whole test run, so a failed drop is passed
  // over.
  try {
    {
      QSqlDatabase admin = Open("QPSQL", Inspect_ + "-admin", "postgres", PgPort_);
      // With force, the server ends connections that are still open to the database, which would
      // otherwise make the drop fail.
      Run(admin, "drop database if exists " + PgDatabase_ + " with (force)");
    }
  } catch (...) {
  }
  QSqlDatabase::removeDatabase(QString::fromStdString(Inspect_ + "-admin"));
}

doorlock::TDatabaseSettings TBackend::Settings() const {
  doorlock::TDatabaseSettings s;
  s.PendingFileName = Folder_ / "PendingRecords.jsonl";
  switch (Kind_) {
    case TBackendKind::Sqlite:
      s.DatabaseName = (Folder_ / "Client.db").string();
      break;
    case TBackendKind::OdbcSqlite:
      s.Driver = "odbc";
      s.DatabaseName = "Driver=SQLite3;Database=" + (Folder_ / "Client.db").string();
      break;
    case TBackendKind::Postgresql:
      s.Driver = "postgresql";
      s.DatabaseName = PgDatabase_;
      s.HostName = "127.0.0.1";
      s.Port = PgPort_;
      s.UserName = "doorlock";
      break;
  }
  return s;
}

doorlock::TDatabaseSettings TBackend::Unreachable() const {
  // Starts from the working settings and spoils only the part that leads to the database: a port
  // nobody listens on, a driver name that is not installed, or a folder that does not exist, which
  // SQLite does not create.
  doorlock::TDatabaseSettings s = Settings();
  if (Kind_ == TBackendKind::Postgresql)
    s.Port = testsupport::FreePort();
  else if (Kind_ == TBackendKind::OdbcSqlite)
    s.DatabaseName = "Driver=NoSuchOdbcDriver;Database=" + (Folder_ / "Client.db").string();
  else
    s.DatabaseName = (Folder_ / "missing" / "Client.db").string();
  return s;
}

TRows TBackend::Rows(const std::string& sql) {
  QSqlQuery query(QSqlDatabase::database(QString::fromStdString(Inspect_)));
  if (!query.exec(QString::fromStdString(sql)))
    throw std::runtime_error(sql + ": " + query.lastError().text().toStdString());
  TRows rows;
  while (query.next()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.record().count(); ++i) row.push_back(AsText(query.value(i)));
    rows.push_back(std::move(row));
  }
  return rows;
}

void TBackend::Execute(const std::string& sql) {
  Run(QSqlDatabase::database(QString::fromStdString(Inspect_)), sql);
}

}  // namespace storetest
