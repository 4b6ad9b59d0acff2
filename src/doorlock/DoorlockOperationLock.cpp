/*
 * Gives callers turns at the encoder through a timed mutex, one budget covering both the wait and
 * the work after it.
 */
#include "DoorlockOperationLock.h"

#include <algorithm>

namespace doorlock {

TDoorlockOperationLock::TDoorlockOperationLock(std::chrono::milliseconds budget) : Budget_(budget) {}

TDoorlockOperationLock::TGuard::~TGuard() {
  if (!Owner_) return;
  // Cleared before the unlock, since afterwards it could wipe the next holder's deadline.
  Owner_->Deadline_ = 0;
  Owner_->Mutex_.unlock();
}

TDoorlockOperationLock::TGuard TDoorlockOperationLock::Acquire() {
  // Fixed before the wait: of a 30-second budget, 12 seconds spent waiting leave 18.
  const auto deadline = TClock::now() + Budget_;
  if (!Mutex_.try_lock_until(deadline)) return TGuard(nullptr);
  Deadline_ = deadline.time_since_epoch().count();
  return TGuard(this);
}

TDoorlockOperationLock::TClock::time_point TDoorlockOperationLock::Deadline() const {
  // Zero means no guard is held.
  const TClock::rep held = Deadline_;
  const auto deadline =
      held == 0 ? TClock::now() + Budget_ : TClock::time_point(TClock::duration(held));
  return std::min(deadline, TClock::time_point(TClock::duration(CutAt_.load())));
}

void TDoorlockOperationLock::Cut(std::chrono::milliseconds after) {
  TClock::rep none = NoCut;
  // Succeeds only while no cut is set, so later calls cannot move the first.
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
