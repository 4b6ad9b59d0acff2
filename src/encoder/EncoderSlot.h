#pragma once
// TEncoderSlot: a page of memory shared by the program and its encoder helper that carries one
// call, then its answer, with futex wake-ups. A hand-off costs a few microseconds where a socket
// round trip costs some twenty, and the deadline, the cut and a helper that dies are watched as
// closely as on the socket: the program's wait looks at them at least every WatchEvery. Neither
// side spins: on a machine of few cores a side that spins takes the core the other needs (with
// 30 us spins ReadCard served a sixth fewer requests).
//
// The page holds the frame body of the message (EncoderFrames.h, without the size field) and a
// state word: the program posts a call (Call), the helper posts its answer (Answer), the program
// closes the slot when it ends the helper (Closed). Each side says when it sleeps on the state
// word, and the other wakes it only then. What the helper leaves in the page is read with care:
// its size is bounded and its sequence number checked by the link, as a frame's is.
// One page per helper: a fresh helper gets a fresh page, so nothing a dead helper left is read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "EncoderFrames.h"

namespace doorlock {

// The helper's first argument when calls come through the shared page, which it finds as its
// descriptor 4.
inline constexpr const char* SharedPageArgument = "--shared-page";

// The shared page: the state word, who sleeps on it, and the message.
struct TEncoderSlotPage {
  std::atomic<std::uint32_t> State;
  std::atomic<std::uint32_t> ProgramSleeps;
  std::atomic<std::uint32_t> HelperSleeps;
  std::atomic<std::uint32_t> Size;
  char Body[MaxEncoderFrame];
};
// The name the page's memory bears in the helper's map of its memory.
inline constexpr const char* EncoderSlotName = "encoder-slot";

class TEncoderSlot {
 public:
  using TDeadline = std::chrono::steady_clock::time_point;
  using TCut = std::atomic<TDeadline::rep>;
  static constexpr std::chrono::milliseconds WatchEvery{10};

  // The program's side: a fresh page; Fd() is passed to the helper. Raises std::system_error.
  TEncoderSlot();
  // The helper's side: maps the page at `fd` and closes `fd`; Usable() is false when it cannot.
  explicit TEncoderSlot(int fd);
  ~TEncoderSlot();
  TEncoderSlot(const TEncoderSlot&) = delete;
  TEncoderSlot& operator=(const TEncoderSlot&) = delete;

  bool Usable() const { return Page_ != nullptr; }
  int Fd() const { return Fd_; }

  // The program's side. `body` at most MaxEncoderFrame bytes.
  void PostCall(const std::string& body);
  enum class TWait { Answer, TimedOut, Gone, Broken };
  // Waits for the answer to the call posted last, until the deadline or the cut; `gone` is asked
  // between waits whether the helper has ended. Broken: the page holds a state that no helper
  // writes.
  template <class TGone>
  TWait WaitAnswer(std::string& body, TDeadline deadline, const TCut* cutAt, TGone gone) {
    for (;;) {
      const auto state = SleepWhileCall(deadline, cutAt);
      if (state == Answer) return TakeAnswer(body);
      if (state != Call) return TWait::Broken;
      if (gone()) return TWait::Gone;
      if (Expired(deadline, cutAt)) return TWait::TimedOut;
    }
  }
  // Tells the helper to leave; it wakes if it sleeps.
  void Close();

  // The helper's side: waits for the next call; false when the program closed the slot.
  bool WaitCall(std::string& body);
  void PostAnswer(const std::string& body);

 private:
  using TPage = TEncoderSlotPage;

 public:
  enum : std::uint32_t { Idle = 0, Call = 1, Answer = 2, Closed = 3 };

 private:

  // Sleeps while the state is Call, for at most WatchEvery and never past the deadline or cut.
  std::uint32_t SleepWhileCall(TDeadline deadline, const TCut* cutAt);
  TWait TakeAnswer(std::string& body);
  static bool Expired(TDeadline deadline, const TCut* cutAt);
  void Post(std::uint32_t state, const std::string& body, std::atomic<std::uint32_t>& sleeper);

  int Fd_ = -1;
  TPage* Page_ = nullptr;
};

}  // namespace doorlock
