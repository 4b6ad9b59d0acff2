#pragma once
// A fresh, empty store database for one test, on SQLite, on the PostgreSQL test cluster, or on
// SQLite reached through ODBC; and a connection of the test's own to look into it.
// The PostgreSQL cluster is named by $DOORLOCK_TEST_PG_PORT (scripts/test.sh starts it); without
// it the test fails rather than skips.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DoorlockRecordManagerUnit.h"

namespace storetest {

enum class TBackendKind { Sqlite, Postgresql, OdbcSqlite };
std::string Name(TBackendKind kind);
// Why tests on PostgreSQL cannot run here (no cluster named by DOORLOCK_TEST_PG_PORT; scripts/test.sh
// starts one), or nothing. A backend made without one connects nowhere: skip such a test first.
std::optional<std::string> PostgresqlMissing();

// Values as text: Booleans "1"/"0", date-times "yyyy-MM-ddTHH:mm:ss[.zzz]", null "NULL".
using TRows = std::vector<std::vector<std::string>>;

class TBackend {
 public:
  TBackend(TBackendKind kind, const std::filesystem::path& folder);
  ~TBackend();
  TBackend(const TBackend&) = delete;
  TBackend& operator=(const TBackend&) = delete;

  // Where the store under test connects.
  doorlock::TDatabaseSettings Settings() const;
  // A database of the same kind that cannot be reached.
  doorlock::TDatabaseSettings Unreachable() const;

  TRows Rows(const std::string& sql);
  void Execute(const std::string& sql);

 private:
  TBackendKind Kind_;
  std::filesystem::path Folder_;
  std::string PgDatabase_;
  int PgPort_ = 0;
  std::string Inspect_;  // name of the test's own connection
};

// An encoder that writes every card at once, for timing what lies around the card.
class TInstantDevice final : public doorlock::TBaseDoorlock {
 public:
  bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                 platform::TDateTime, bool, std::int64_t& CardNo) override {
    CardNo = 200903151502;
    return true;
  }
};

}  // namespace storetest
