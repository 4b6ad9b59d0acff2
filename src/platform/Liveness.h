#pragma once
// TLivenessCheck: whether a thread that must never hang (the accepting thread, the store thread)
// still comes round to its work. The watcher asks (Ask), which wakes the thread through the
// wake-up it was given; the thread answers (Answer) at the top of its loop. A thread that has not
// answered the last question by the time the next is asked is taken as hung.
//
// Freeze is for tests (and the service check, through the watcher): the thread's next Answer
// blocks until Thaw, as a thread stuck in a call would, and the question stays unanswered.
// Any thread may call Ask, Answered, Freeze and Thaw; Answer only the thread checked.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

class TLivenessCheck {
 public:
  // `name` is how a person reads it ("接受连接的线程"), `label` how a metric or a test names it.
  TLivenessCheck(std::string name, std::string label);
  TLivenessCheck(const TLivenessCheck&) = delete;
  TLivenessCheck& operator=(const TLivenessCheck&) = delete;

  const std::string& Name() const { return Name_; }
  const std::string& Label() const { return Label_; }

  // Set once by the owner of the thread, before the first Ask: how to make the thread come
  // round to Answer soon (notify its condition, write its event descriptor).
  void SetWake(std::function<void()> wake);

  // A new question; the thread is woken to answer it.
  void Ask();
  // Whether the last question has been answered (true before the first one).
  bool Answered() const { return Answered_.load() == Asked_.load(); }
  // The checked thread: answers the last question. Cheap when there is none; blocks while frozen.
  void Answer();
  // Waits at most `timeout` for the last question to be answered; whether it was.
  bool WaitAnswered(std::chrono::milliseconds timeout) const;

  void Freeze();
  void Thaw();
  bool Frozen() const;

 private:
  const std::string Name_;
  const std::string Label_;
  std::function<void()> Wake_;
  std::atomic<std::uint64_t> Asked_{0};
  std::atomic<std::uint64_t> Answered_{0};
  mutable std::mutex FreezeMutex_;
  std::condition_variable Thawed_;
  mutable std::condition_variable AnsweredCv_;
  std::atomic<bool> Frozen_{false};
};

}  // namespace platform
