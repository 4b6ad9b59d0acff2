/*
 * Passes one lock between callers in arrival order, each bounded by a deadline. Acquire queues a
 * waiter that lives on its own stack, and Release hands ownership straight to the front one.
 * Mutex_ guards the queue, while Deadline_ and CutAt_ are atomics that Deadline() reads without
 * it.
 */
#include "DoorlockOperationLock.h"

#include <algorithm>

namespace doorlock {

TDoorlockOperationLock::TDoorlockOperationLock(std::chrono::milliseconds budget) : Budget_(budget) {}

TDoorlockOperationLock::TGuard::~TGuard() {
  if (Owner_) Owner_->Release();
}

TDoorlockOperationLock::TGuard TDoorlockOperationLock::Acquire() {
  return Acquire(TClock::now() + Budget_);
}

TDoorlockOperationLock::TGuard TDoorlockOperationLock::Acquire(TClock::time_point deadline) {
  if (TClock::now() >= deadline) return TGuard(nullptr);  // its time went by in a queue
  platform::TMutexLock lock(Mutex_);
  if (Held_ || !Waiting_.empty()) {
    TWaiter me;
    Waiting_.push_back(&me);
    while (!me.Granted) {
      // A hand-over can land just as the wait expires; Granted then wins, since this caller
      // already owns the lock and leaving would keep it held for good.
      if (me.Turn.wait_until(lock.Native(), deadline) == std::cv_status::timeout && !me.Granted) {
        // me dies with this call, so its pointer must leave the queue first.
        Waiting_.erase(std::find(Waiting_.begin(), Waiting_.end(), &me));
        return TGuard(nullptr);
      }
    }
  }
  Held_ = true;
  Deadline_ = deadline.time_since_epoch().count();
  return TGuard(this);
}

size_t TDoorlockOperationLock::Waiters() {
  platform::TMutexLock lock(Mutex_);
  return Waiting_.size();
}

void TDoorlockOperationLock::Release() {
  platform::TMutexLock lock(Mutex_);
  Deadline_ = 0;
  if (Waiting_.empty()) {
    Held_ = false;
    return;
  }
  // Handed over: the lock stays held, by the first waiter now.
  TWaiter* next = Waiting_.front();
  Waiting_.pop_front();
  next->Granted = true;
  // Notified under Mutex_, so the waiter cannot return and destroy Turn during the call.
  next->Turn.notify_one();
}

TDoorlockOperationLock::TClock::time_point TDoorlockOperationLock::Deadline() const {
  const TClock::rep held = Deadline_;
  const auto deadline =
      held == 0 ? TClock::now() + Budget_ : TClock::time_point(TClock::duration(held));
  return std::min(deadline, TClock::time_point(TClock::duration(CutAt_.load())));
}

void TDoorlockOperationLock::Cut(std::chrono::milliseconds after) {
  TClock::rep none = NoCut;
  // Succeeds only while CutAt_ is NoCut, so the first cut stands.
  CutAt_.compare_exchange_strong(none, (TClock::now() + after).time_since_epoch().count());
}

long long TDoorlockOperationLock::BudgetSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(Budget_).count();
}

std::string TDoorlockOperationLock::BusyText() const {
  return "编码器忙：等待 " + std::to_string(BudgetSeconds()) +
         " 秒仍未轮到本次操作，没有调用编码器";
}

}  // namespace doorlock
