/*
 * Passes one message at a time between two processes through a shared page whose state word says
 * whose turn it is. The program posts a call and waits in short sleeps; the helper waits without a
 * time limit, copies the call out and posts its answer. Taking the answer sets the state back to
 * Idle, and Close ends the helper's wait.
 */
#include "EncoderSlot.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace doorlock {

namespace {

// The kernel compares and waits on the bare 32-bit word, so the atomic must be that word with no
// lock beside it.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) {
  // The page is mapped by two processes: the shared (not private) futex operations.
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

void Wake(std::atomic<std::uint32_t>& word) { Futex(word, FUTEX_WAKE, 1, nullptr); }

}  // namespace

TEncoderSlot::TEncoderSlot() {
  Fd_ = ::memfd_create(EncoderSlotName, MFD_CLOEXEC);
  if (Fd_ < 0) throw std::system_error(errno, std::system_category(), "memfd_create");
  if (::ftruncate(Fd_, sizeof(TPage)) != 0) {
    // close may overwrite errno, and a constructor that throws runs no destructor, so the error is
    // saved and the descriptor closed by hand.
    const int error = errno;
    ::close(Fd_);
    throw std::system_error(error, std::system_category(), "ftruncate");
  }
  void* page = ::mmap(nullptr, sizeof(TPage), PROT_READ | PROT_WRITE, MAP_SHARED, Fd_, 0);
  if (page == MAP_FAILED) {
    const int error = errno;
    ::close(Fd_);
    throw std::system_error(error, std::system_category(), "mmap");
  }
  Page_ = static_cast<TPage*>(page);  // a fresh memfd reads as zeros: Idle, nobody sleeps
}

TEncoderSlot::TEncoderSlot(int fd) {
  void* page = ::mmap(nullptr, sizeof(TPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page != MAP_FAILED) Page_ = static_cast<TPage*>(page);
}

TEncoderSlot::~TEncoderSlot() {
  if (Page_) ::munmap(Page_, sizeof(TPage));
  if (Fd_ >= 0) ::close(Fd_);
}

// Body and Size are written before State, whose store publishes them; that is why a relaxed store
// is enough for Size.
void TEncoderSlot::Post(std::uint32_t state, const std::string& body,
                        std::atomic<std::uint32_t>& sleeper) {
  const std::size_t size = std::min<std::size_t>(body.size(), MaxEncoderFrame);
  std::memcpy(Page_->Body, body.data(), size);
  Page_->Size.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
  // Sequentially consistent on both sides: either the sleeper sees the new state before it
  // sleeps, or this side sees that it sleeps and wakes it.
  Page_->State.store(state);
  if (sleeper.load()) Wake(Page_->State);
}

void TEncoderSlot::PostCall(const std::string& body) { Post(Call, body, Page_->HelperSleeps); }

void TEncoderSlot::PostAnswer(const std::string& body) {
  Post(Answer, body, Page_->ProgramSleeps);
}

std::uint32_t TEncoderSlot::SleepWhileCall(TDeadline deadline, const TCut* cutAt) {
  auto end = deadline;
  if (cutAt) end = std::min(end, TDeadline(TDeadline::duration(cutAt->load())));
  // With 25 ms left the sleep is 10 ms, with 4 ms left it is 4 ms.
  const auto left = std::min<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now(),
                                                       WatchEvery);
  if (left.count() <= 0) return Page_->State.load();
  const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                         static_cast<long>(left.count() % 1'000'000'000)};
  Page_->ProgramSleeps.store(1);
  // Checked again after announcing the sleep; the kernel compares once more, so an answer arriving
  // in between ends the wait at once.
  if (Page_->State.load() == Call) Futex(Page_->State, FUTEX_WAIT, Call, &timeout);
  Page_->ProgramSleeps.store(0);
  return Page_->State.load();
}

bool TEncoderSlot::Expired(TDeadline deadline, const TCut* cutAt) {
  const auto now = std::chrono::steady_clock::now();
  return now >= deadline || (cutAt && now.time_since_epoch().count() >= cutAt->load());
}

TEncoderSlot::TWait TEncoderSlot::TakeAnswer(std::string& body) {
  // The helper's page: its size is bounded before it is used.
  const std::uint32_t size = Page_->Size.load(std::memory_order_relaxed);
  // Size was read once into a local, so the value checked is the value used even if the page
  // changes.
  if (size > MaxEncoderFrame) return TWait::Broken;
  body.assign(Page_->Body, size);
  Page_->State.store(Idle);
  return TWait::Answer;
}

void TEncoderSlot::Close() {
  Page_->State.store(Closed);
  Wake(Page_->State);
}

// Leaves the state at Call, so the helper must post its answer before waiting again, or it would
// receive the same call twice.
bool TEncoderSlot::WaitCall(std::string& body) {
  for (;;) {
    const std::uint32_t state = Page_->State.load();
    if (state == Closed) return false;
    if (state == Call) {
      const std::uint32_t size = std::min<std::uint32_t>(Page_->Size.load(), MaxEncoderFrame);
      body.assign(Page_->Body, size);
      return true;
    }
    Page_->HelperSleeps.store(1);
    if (Page_->State.load() == state) Futex(Page_->State, FUTEX_WAIT, state, nullptr);
    Page_->HelperSleeps.store(0);
  }
}

}  // namespace doorlock
