#pragma once
// SIGINT and SIGTERM stop the program cleanly: the operating system is asking, so no password
// is asked. BlockStopSignals must run before any thread exists, so that every thread inherits the
// blocked mask; TStopSignalWatcher then takes the signals on a thread of its own and ends the
// Qt event loop with exit code 0, which runs the ordinary shut-down.
#include <pthread.h>

#include <thread>

namespace shell {

void BlockStopSignals();

class TStopSignalWatcher {
 public:
  TStopSignalWatcher();   // requires a QCoreApplication
  ~TStopSignalWatcher();
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

 private:
  std::thread Thread_;
};

}  // namespace shell
