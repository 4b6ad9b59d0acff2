/*
 * Two counters carry the exchange: Ask raises Asked_, Answer copies that number into Answered_,
 * and equal numbers mean nothing is pending. After three unanswered questions, one Answer settles
 * them all.
 */
#include "Liveness.h"

namespace platform {

TLivenessCheck::TLivenessCheck(std::string name, std::string label)
    : Name_(std::move(name)), Label_(std::move(label)) {}

void TLivenessCheck::SetWake(std::function<void()> wake) { Wake_ = std::move(wake); }

void TLivenessCheck::Ask() {
  ++Asked_;
  if (Wake_) Wake_();
}

void TLivenessCheck::Answer() {
  // Taken once, so a question arriving after this load stays open until the next Answer.
  const std::uint64_t asked = Asked_.load(std::memory_order_relaxed);
  if (!Frozen_.load(std::memory_order_relaxed)) {
    if (Answered_.load(std::memory_order_relaxed) == asked) return;
    {
      // Storing under the mutex keeps the change from falling between a waiter's test and its
      // sleep, where the notification would be lost.
      std::scoped_lock lock(FreezeMutex_);
      Answered_.store(asked);
    }
    AnsweredCv_.notify_all();
    return;
  }
  std::unique_lock lock(FreezeMutex_);
  Thawed_.wait(lock, [&] { return !Frozen_.load(); });
  // Thawed, the thread is back at its work: that answers the question.
  Answered_.store(Asked_.load());
  lock.unlock();
  AnsweredCv_.notify_all();
}

bool TLivenessCheck::WaitAnswered(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FreezeMutex_);
  return AnsweredCv_.wait_for(lock, timeout, [&] { return Answered(); });
}

void TLivenessCheck::Freeze() { Frozen_ = true; }

void TLivenessCheck::Thaw() {
  {
    std::scoped_lock lock(FreezeMutex_);
    Frozen_ = false;
  }
  Thawed_.notify_all();
}

bool TLivenessCheck::Frozen() const { return Frozen_.load(); }

}  // namespace platform
