#pragma once
// TDoorlockOperationLock: DoorlockOperationLock with a time limit. One holder at a time calls the
// encoder (and, for a card issue, the store). Each caller may spend at most the budget
// (EncoderTimeoutSeconds) from the moment it starts to wait: Acquire gives up once the budget has
// gone by while waiting, and the holder's encoder calls end at the same deadline (the device asks
// Deadline()). Once the program begins to stop (Cut), no deadline lies beyond the moment the
// stop allows, and the holder's calls in progress end by then too (they watch CutAt()).
// Callers get the lock in the order they asked for it: under a steady stream of requests none
// waits out its budget while later ones go first. Any thread; the guard releases the lock on the
// thread that took it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "ThreadSafety.h"

namespace doorlock {

class TDoorlockOperationLock {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TDoorlockOperationLock(std::chrono::milliseconds budget);
  TDoorlockOperationLock(const TDoorlockOperationLock&) = delete;
  TDoorlockOperationLock& operator=(const TDoorlockOperationLock&) = delete;

  // Holds the lock while it lives, if it got it (test with `if (guard)`).
  class [[nodiscard]] TGuard {
   public:
    TGuard(TGuard&& other) noexcept : Owner_(std::exchange(other.Owner_, nullptr)) {}
    TGuard& operator=(TGuard&&) = delete;
    ~TGuard();
    explicit operator bool() const { return Owner_ != nullptr; }

   private:
    friend class TDoorlockOperationLock;
    explicit TGuard(TDoorlockOperationLock* owner) : Owner_(owner) {}
    TDoorlockOperationLock* Owner_;
  };

  // Waits for the lock for at most the budget. An empty guard means the encoder was not reached
  // in time: the caller answers the operation's failure and logs BusyText().
  TGuard Acquire();
  // Acquire for a caller whose budget began earlier (a request that waited in a queue): waits
  // until `deadline` at most, and the holder's calls end by then.
  TGuard Acquire(TClock::time_point deadline);
  // The deadline of the holder's encoder calls; now + the budget when nobody holds the lock
  // (start-up and shut-down). Never later than the cut.
  TClock::time_point Deadline() const;
  // The program is stopping: every deadline ends at most `after` from now, those of calls in
  // progress included. Main thread; later calls change nothing.
  void Cut(std::chrono::milliseconds after);
  bool Stopping() const { return CutAt_ != NoCut; }
  // The moment of the cut as a count of TClock's ticks, NoCut before; for a wait in progress to
  // watch.
  const std::atomic<TClock::rep>& CutAt() const { return CutAt_; }
  static constexpr TClock::rep NoCut = std::numeric_limits<TClock::rep>::max();
  std::chrono::milliseconds Budget() const { return Budget_; }
  // The budget in whole seconds, as the log names it.
  long long BudgetSeconds() const;
  // The log line for a caller that did not get the lock in time.
  std::string BusyText() const;
  // Callers waiting for the lock now.
  size_t Waiters();

 private:
  void Release() EXCLUDES(Mutex_);

  std::chrono::milliseconds Budget_;
  // Who holds the lock, and who waits for it in order; a release hands the lock to the first
  // waiter. Guarded by Mutex_.
  struct TWaiter {
    std::condition_variable Turn;
    bool Granted = false;
  };
  platform::TMutex Mutex_;
  bool Held_ GUARDED_BY(Mutex_) = false;
  std::deque<TWaiter*> Waiting_ GUARDED_BY(Mutex_);
  std::atomic<TClock::rep> Deadline_{0};  // of the holder; 0 while nobody holds the lock
  std::atomic<TClock::rep> CutAt_{NoCut};
};

}  // namespace doorlock
