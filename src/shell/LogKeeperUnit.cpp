#include "LogKeeperUnit.h"

#include "LogRetention.h"
#include "SysOptionUnit.h"

namespace shell {

TLogKeeper::TLogKeeper(const config::TSysOption& sysOption, config::TLogFile& logFile,
                       platform::TClock clock)
    : SysOption_(sysOption), LogFile_(logFile), Clock_(std::move(clock)) {
  if (SysOption_.KeepLogDays <= 0) return;
  Midnight_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early, which for a day would be more than an hour.
  Midnight_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&Midnight_, &QTimer::timeout, [this] { RemoveAndRearm(); });
  RemoveAndRearm();
}

void TLogKeeper::RemoveAndRearm() {
  const auto now = Clock_();
  config::KeepLogDays(SysOption_, LogFile_, now);
  // A second past midnight, so the new day has surely begun by the local clock.
  const auto wait = platform::NextLocalMidnight(now) - now + std::chrono::seconds(1);
  Midnight_.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

}  // namespace shell
