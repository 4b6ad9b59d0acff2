#pragma once
// SIGINT and SIGTERM stop the program cleanly: the operating system is asking, so no password
// is asked. SIGHUP does not stop it: the settings are read only at start, so there is nothing to
// reload, and what a hang-up asks for is run on the main thread instead (the entry logs that a
// restart applies the settings and opens the log file anew). BlockStopSignals must run before any
// thread exists, so that every thread inherits the blocked mask; TStopSignalWatcher then takes
// the signals on a thread of its own and ends the Qt event loop with exit code 0, which runs the
// ordinary shut-down, or queues the hang-up's work to the event loop.
#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

namespace shell {

void BlockStopSignals();

class TStopSignalWatcher {
 public:
  TStopSignalWatcher();   // requires a QCoreApplication
  ~TStopSignalWatcher();
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

  // While the returned hold lives, SIGHUP runs `work` on the main thread's event loop (a hang-up
  // that arrives before the loop runs is served once it does); without a hold SIGHUP does
  // nothing. Main thread.
  class THangUpHold {
   public:
    explicit THangUpHold(std::shared_ptr<std::function<void()>> work) : Work_(std::move(work)) {}
    ~THangUpHold() { *Work_ = nullptr; }
    THangUpHold(const THangUpHold&) = delete;
    THangUpHold& operator=(const THangUpHold&) = delete;

   private:
    std::shared_ptr<std::function<void()>> Work_;
  };
  [[nodiscard]] std::unique_ptr<THangUpHold> OnHangUp(std::function<void()> work);

 private:
  // What SIGHUP runs; read and written on the main thread only (the watcher copies the pointer).
  std::shared_ptr<std::function<void()>> HangUp_ = std::make_shared<std::function<void()>>();
  std::thread Thread_;
};

}  // namespace shell
