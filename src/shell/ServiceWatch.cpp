/*
 * Tells systemd and the metrics endpoint whether the liveness checks still answer. The constructor
 * gathers the checks, picks the round length, tries to start the metrics server and reports READY
 * before launching Run. Run then wakes about once a second: a round judges the answers to earlier
 * questions and asks anew, and between rounds only the status line is refreshed. Mutex_ guards
 * Stopping_ and Unhealthy_, which the metrics thread reads too; it must not be held when Round,
 * UpdateStatus or StatusLine is called, as they lock it themselves.
 */
#include "ServiceWatch.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace shell {

namespace {
constexpr auto RoundWithoutWatchdog = std::chrono::seconds(5);
// How often the status line is looked at between rounds: it is sent only when it changed.
constexpr auto StatusTick = std::chrono::seconds(1);
constexpr const char* FreezeFileVariable = "DOORLOCK_TEST_FREEZE_FILE";
constexpr auto ClockCheckEvery = std::chrono::hours(1);
constexpr const char* ClockSyncVariable = "DOORLOCK_TEST_CLOCK_SYNCHRONIZED";
constexpr const char* ClockUnsynchronized = "系统时钟未同步，卡片时间取自本机时钟";
}  // namespace

TServiceWatch::TServiceWatch(TAppContext& context, TListenerHost& host, TSettings settings)
    : Context_(context), Host_(host), Settings_(std::move(settings)) {
  ClockProbe_ = Settings_.ClockSynchronized ? Settings_.ClockSynchronized
                                            : platform::TClockSyncProbe(platform::SystemClockSynchronized);
  // Tests of the whole program must not depend on whether the machine they run on keeps time.
  if (const char* forced = std::getenv(ClockSyncVariable); !Settings_.ClockSynchronized && forced && *forced) {
    const bool synchronized = *forced == '1';
    ClockProbe_ = [synchronized] { return synchronized; };
  }
  Checks_.push_back(Host_.AcceptLiveness());
  for (auto& check : Context_.Module.LivenessChecks()) Checks_.push_back(std::move(check));

  std::uint64_t watchdogMicroseconds = 0;
  Watchdog_ = sd_watchdog_enabled(0, &watchdogMicroseconds) > 0 && watchdogMicroseconds > 0;
  // Half the watchdog period leaves room for a late round: a period of 30 s arrives as 30000000
  // microseconds and gives rounds of 15000 ms.
  if (Settings_.Round.count() > 0)
    RoundLength_ = Settings_.Round;
  else if (Watchdog_)
    RoundLength_ = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(watchdogMicroseconds / 2));
  else
    RoundLength_ = RoundWithoutWatchdog;

  if (Context_.Metrics) {
    Context_.Metrics->Gauge("doorlock_clock_synchronized",
                            "Whether the kernel reports the system clock synchronised (1) or not (0).",
                            [this] { return ClockSynchronized_ ? 1.0 : 0.0; });
    Metrics_ = std::make_unique<TMetricsServer>(*Context_.Metrics, [this] { return Unhealthy(); });
    const std::string& address = Context_.SysOption.MetricsAddress;
    const auto port = Settings_.MetricsPort.value_or(
        static_cast<std::uint16_t>(Context_.SysOption.MetricsPort));
    try {
      const auto& o = Context_.SysOption;
      // A metrics list that was refused still counts as set, so it does not fall back to
      // AllowedPeers. Whichever list applies, a refused one lets nobody in.
      const bool own = !o.MetricsAllowedPeers.empty() || !o.MetricsAllowedPeersRefused.empty();
      const std::string& refusedWhy = own ? o.MetricsAllowedPeersRefused : o.AllowedPeersRefused;
      if (!refusedWhy.empty()) Context_.LogFile.WriteFailure(refusedWhy);
      platform::TPeerFilter peers = !refusedWhy.empty() ? platform::TPeerFilter::Nobody()
                                                        : platform::TPeerFilter(own ? o.MetricsAllowedPeers : o.AllowedPeers);
      Metrics_->Start(address, port, std::move(peers), [this](const std::string& peer) {
        Context_.LogFile.WriteWarning("指标服务拒绝来自 " + peer + " 的连接：该地址不在 " +
                                      (Context_.SysOption.MetricsAllowedPeers.empty() ? "AllowedPeers"
                                                                                      : "MetricsAllowedPeers") +
                                      " 允许的范围内");
      });
      const std::string line = "指标服务地址 http://" + address + ":" + std::to_string(Metrics_->Port()) +
                               "/metrics（健康检查 /health）";
      Context_.LogFile.WriteNotice(line);
    } catch (const std::exception& e) {
      // The metrics are optional: when the port cannot be bound, the reason is logged and the
      // service goes on without them.
      Context_.LogFile.WriteFailure(e.what());
      Metrics_.reset();
    }
  }

  // Status_ is still empty here, so CheckClock sends no status of its own before READY=1. Filling
  // it before the thread starts gives UpdateStatus the line already sent to compare with.
  CheckClock();
  Status_ = StatusLine();
  Notify("READY=1\nSTATUS=" + Status_);
  if (Settings_.RunThread) Thread_ = std::thread([this] { Run(); });
}

TServiceWatch::~TServiceWatch() { BeginStop(); }

void TServiceWatch::BeginStop() {
  if (Stopped_) return;
  Stopped_ = true;
  Notify("STOPPING=1\nSTATUS=正在停止");
  {
    // Set under the mutex so that Run cannot test Stopping_, miss the change and then sleep
    // through the wake-up. The lock is released before the joins, since both threads may need it
    // to finish.
    std::scoped_lock lock(Mutex_);
    Stopping_ = true;
  }
  Wake_.notify_all();
  if (Thread_.joinable()) Thread_.join();
  if (Metrics_) Metrics_->Stop();
  // A thread frozen for a test must not hold up the stop.
  for (const auto& check : Checks_) check->Thaw();
}

void TServiceWatch::Notify(const std::string& text) const {
  // Without NOTIFY_SOCKET, sd_notify does nothing; a service manager that went away is no concern
  // of the service's.
  sd_notify(0, text.c_str());
}

void TServiceWatch::Round() {
  FreezeIfAsked();
  std::string unhealthy;
  for (const auto& check : Checks_)
    if (!check->Answered())
      unhealthy += (unhealthy.empty() ? "" : "、") + check->Name();
  if (!unhealthy.empty())
    unhealthy += RoundLength_.count() % 1000 == 0
                     ? "在 " + std::to_string(RoundLength_.count() / 1000) + " 秒内没有应答"
                     : "在 " + std::to_string(RoundLength_.count()) + " 毫秒内没有应答";
  {
    std::scoped_lock lock(Mutex_);
    Unhealthy_ = unhealthy;
  }
  // Withheld while a check is silent, so that systemd's watchdog runs out and can act on the hung
  // service.
  if (unhealthy.empty() && Watchdog_) Notify("WATCHDOG=1");
  // Asked last, so a check has about one round length to answer before the next round looks.
  for (const auto& check : Checks_) check->Ask();
  UpdateStatus();
}

void TServiceWatch::CheckClock() {
  const bool synchronized = ClockProbe_();
  // The first check reports only an unsynchronised clock, later ones only a change: the results
  // no, no, yes, yes log a warning, nothing, a notice, nothing.
  const bool changed = std::exchange(ClockChecked_, true) ? synchronized != ClockSynchronized_ : !synchronized;
  ClockSynchronized_ = synchronized;
  if (changed) {
    if (synchronized)
      Context_.LogFile.WriteNotice("系统时钟已同步");
    else
      Context_.LogFile.WriteWarning(std::string(ClockUnsynchronized) +
                                    "（内核报告时钟未同步）；请在本机运行 NTP 客户端（systemd-timesyncd 或 chrony）");
  }
  if (!Status_.empty()) UpdateStatus();
}

void TServiceWatch::UpdateStatus() {
  std::string line = StatusLine();
  if (line == Status_) return;
  Status_ = std::move(line);
  Notify("STATUS=" + Status_);
}

std::string TServiceWatch::Unhealthy() const {
  std::scoped_lock lock(Mutex_);
  return Unhealthy_;
}

std::string TServiceWatch::StatusLine() const {
  std::string line = "监听 " + Context_.SysOption.ListenAddress + ":" + std::to_string(Host_.Port());
  if (const std::string kind = Context_.Module.StatusText(); !kind.empty()) line += "，" + kind;
  if (!Context_.SysOption.LoadError.empty()) line += "；设置文件无法读取，只接受本机连接";
  if (!ClockSynchronized_) line += "；" + std::string(ClockUnsynchronized);
  if (const std::string why = Unhealthy(); !why.empty()) line += "；异常：" + why;
  return line;
}

void TServiceWatch::FreezeIfAsked() {
  const char* named = std::getenv(FreezeFileVariable);
  if (!named || !*named) return;
  const std::filesystem::path file(named);
  std::ifstream in(file);
  if (!in) return;
  std::string label;
  in >> label;
  in.close();
  std::error_code ignored;
  // Removed before the label is acted on, so that one request freezes once and not again in each
  // round.
  std::filesystem::remove(file, ignored);
  for (const auto& check : Checks_)
    if (check->Label() == label) {
      Context_.LogFile.WriteWarning("按 " + std::string(FreezeFileVariable) + " 的要求（测试用）冻结" +
                                    check->Name());
      check->Freeze();
    }
}

void TServiceWatch::Run() {
  auto nextRound = std::chrono::steady_clock::now() + RoundLength_;
  auto nextClockCheck = std::chrono::steady_clock::now() + ClockCheckEvery;
  std::unique_lock lock(Mutex_);
  while (!Stopping_) {
    const auto now = std::chrono::steady_clock::now();
    Wake_.wait_until(lock, std::min(nextRound, now + StatusTick), [&] { return Stopping_; });
    if (Stopping_) break;
    lock.unlock();
    if (std::chrono::steady_clock::now() >= nextClockCheck) {
      CheckClock();
      nextClockCheck += ClockCheckEvery;
    }
    if (std::chrono::steady_clock::now() >= nextRound) {
      Round();
      // Advanced from the due time, not from the present, so delays do not add up: with 5 s
      // rounds, one due at 10 s that ends at 10.3 s is followed by one due at 15 s.
      nextRound += RoundLength_;
    } else {
      UpdateStatus();
    }
    lock.lock();
  }
}

}  // namespace shell
