#pragma once
// TServiceWatch: what a service manager and an operator's monitoring see of a headless run once
// its listener is bound. Made on the main thread after StartListener, freed before the listener
// stops (BeginStop first).
//
// - systemd, only when NOTIFY_SOCKET names its socket: READY=1 at once (every listener is bound
//   and every device has been opened or has failed to open by then), STATUS= with one line for
//   `systemctl status` (where it listens, what the kind adds: encoders ready, records pending;
//   why it is unhealthy) whenever that line changes, STOPPING=1 as the stop begins, and with
//   WatchdogSec= WATCHDOG=1 at half the interval, only while the service is healthy.
// - Healthy means every liveness check (the accepting thread, the kind's own threads such as the
//   store thread) answered the last question within a round; each round (half the watchdog
//   interval, else 5 s) asks them anew. A device that hangs is no concern here: its deadline ends
//   the call.
// - With the figures on (Context.Metrics), the metrics server on [SysOption] MetricsAddress and
//   MetricsPort serves them, with the requests' counts, open connections and the health, whether
//   the system clock is synchronised (doorlock_clock_synchronized) and the process's own figures.
// - The system clock: card times are taken from it, so at start and every hour the kernel is
//   asked whether an NTP client keeps it synchronised; while not, the log, the journal and the
//   status line say so.
//
// For tests and the service check: a file named by DOORLOCK_TEST_FREEZE_FILE, holding the label
// of a check ("accept", "store"), freezes that thread at the next round (the file is removed),
// so that the watchdog's pings stop as they would for a hung thread. DOORLOCK_TEST_CLOCK_SYNCHRONIZED
// ("1" or "0") stands for the kernel's answer about the clock (the test programs set "1").
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppContext.h"
#include "ListenerHostUnit.h"
#include "Liveness.h"
#include "MetricsServer.h"
#include "SystemClockSync.h"

namespace shell {

class TServiceWatch {
 public:
  struct TSettings {
    // A round's length; 0: half of the watchdog interval systemd gives, else 5 s.
    std::chrono::milliseconds Round{0};
    // Tests drive rounds themselves (Round, UpdateStatus) and start no thread.
    bool RunThread = true;
    // Instead of MetricsPort (tests: 0 binds any free port).
    std::optional<std::uint16_t> MetricsPort;
    // Asks whether the system clock is synchronised; empty: the kernel (adjtimex).
    platform::TClockSyncProbe ClockSynchronized;
  };

  // Sends READY=1 and the first STATUS=, starts the metrics server when the figures are on (a
  // port that cannot be bound is a failure in the log and on standard error; the service runs
  // on without it) and the rounds.
  TServiceWatch(TAppContext& context, TListenerHost& host, TSettings settings);
  TServiceWatch(TAppContext& context, TListenerHost& host) : TServiceWatch(context, host, TSettings{}) {}
  ~TServiceWatch();  // BeginStop
  TServiceWatch(const TServiceWatch&) = delete;
  TServiceWatch& operator=(const TServiceWatch&) = delete;

  // STOPPING=1, then ends the rounds and the metrics server. Main thread; once.
  void BeginStop();

  // One round: which checks answered the last question (WATCHDOG=1 when all did), then a new
  // question to each. Then the status line, sent when it changed.
  void Round();
  void UpdateStatus();
  // Asks whether the system clock is synchronised (at start and every hour): a change is one
  // line in the log (a warning when it is lost, a notice when it is back), and the status line
  // says so while it is not. Then the status line, sent when it changed.
  void CheckClock();
  bool ClockSynchronized() const { return ClockSynchronized_; }

  // Why the service is unhealthy (names the threads that did not answer), empty while healthy.
  std::string Unhealthy() const;
  // The metrics server's port; 0 when it does not run.
  std::uint16_t MetricsPort() const { return Metrics_ ? Metrics_->Port() : 0; }
  const std::vector<std::shared_ptr<platform::TLivenessCheck>>& Checks() const { return Checks_; }

 private:
  void Notify(const std::string& text) const;
  std::string StatusLine() const;
  void FreezeIfAsked();
  void Run();

  TAppContext& Context_;
  TListenerHost& Host_;
  const TSettings Settings_;
  std::vector<std::shared_ptr<platform::TLivenessCheck>> Checks_;
  bool Watchdog_ = false;
  std::chrono::milliseconds RoundLength_{5000};
  std::unique_ptr<TMetricsServer> Metrics_;
  std::string Status_;  // last sent; rounds' thread only (or the test's)
  platform::TClockSyncProbe ClockProbe_;
  std::atomic<bool> ClockSynchronized_{true};
  bool ClockChecked_ = false;  // rounds' thread only (or the test's)

  mutable std::mutex Mutex_;
  std::string Unhealthy_;  // guarded by Mutex_
  bool Stopping_ = false;  // guarded by Mutex_
  std::condition_variable Wake_;
  std::thread Thread_;
  bool Stopped_ = false;  // main thread
};

}  // namespace shell
