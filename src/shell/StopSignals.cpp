/*
 * Turns signals into work on the Qt event loop: one thread waits in sigwait and queues either the
 * exit or the hang-up's work, so neither runs inside a signal handler.
 */
#include "StopSignals.h"

#include <csignal>

#include <QCoreApplication>
#include <QMetaObject>

namespace shell {

namespace {
// Sent by the destructor to end the watcher's wait.
constexpr int WakeSignal = SIGUSR2;

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, WakeSignal);
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TStopSignalWatcher::TStopSignalWatcher() {
  Thread_ = std::thread([hangUp = HangUp_] {
    const sigset_t set = WatchedSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == WakeSignal) return;
      if (signal == SIGHUP) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [hangUp] {
              // Tested when the loop gets here, not when the signal came: the hold may have gone
              // in between and emptied the function.
              if (*hangUp) (*hangUp)();
            },
            Qt::QueuedConnection);
        continue;
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  });
}

TStopSignalWatcher::~TStopSignalWatcher() {
  // The signal is blocked, so one sent before the thread reaches sigwait stays pending and the
  // join still ends.
  pthread_kill(Thread_.native_handle(), WakeSignal);
  Thread_.join();
}

std::unique_ptr<TStopSignalWatcher::THangUpHold> TStopSignalWatcher::OnHangUp(
    std::function<void()> work) {
  *HangUp_ = std::move(work);
  return std::make_unique<THangUpHold>(HangUp_);
}

}  // namespace shell
