// t307v9-helper: runs the encoder library for DoorlockInterface in a process of its own, so that
// a call which never returns or a crash inside the library cannot take the program with it.
//
//   t307v9-helper LIBRARY
//
// The program starts it with one end of a socket pair as descriptor 3; calls and answers travel
// there as frames (EncoderCalls.h). Before the library is loaded the channel moves to a
// descriptor picked at random and descriptor 3 is closed, so a library that writes to the
// well-known number (or a child it starts and execs) cannot slip frames in. It greets first, then
// answers each call in turn. It leaves when the program closes its end; when the program has
// gone, even while a call hangs inside the library, it ends its process group whole, the
// processes the library started included.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "EncoderCalls.h"

namespace {

constexpr int StartFd = 3;
int Channel = -1;

// Moves the channel from descriptor 3 to one from 64 up, below 1024 and the limit of open files,
// picked at random; close-on-exec. False when it cannot be moved.
bool MoveChannel() {
  rlimit limit{};
  std::uint64_t top = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) top = std::min<std::uint64_t>(top, limit.rlim_cur);
  constexpr std::uint64_t Low = 64;
  std::uint32_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
  const auto from = top > Low ? Low + random % (top - Low) : StartFd + 1;
  Channel = ::fcntl(StartFd, F_DUPFD_CLOEXEC, static_cast<int>(from));
  if (Channel < 0) Channel = ::fcntl(StartFd, F_DUPFD_CLOEXEC, StartFd + 1);  // a nearly full table
  if (Channel < 0) return false;
  ::close(StartFd);
  return true;
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(Channel, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what has arrived to `stream`, waiting for at least one byte; false at the end of the
// input or on an error.
bool ReadSome(std::string& stream) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(Channel, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    stream.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Ends this process once the program that started it is gone: a call hanging inside the library
// would otherwise keep it alive for good. The program is not there to end the process group, so
// this does: what the library started goes too.
void WatchParent() {
  const pid_t parent = ::getppid();
  std::thread([parent] {
    for (;;) {
      if (::getppid() != parent) {
        ::kill(0, SIGKILL);
        ::_exit(3);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* Usage = "usage: t307v9-helper LIBRARY (started by DoorlockInterface)\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (!MoveChannel()) return 1;
  WatchParent();

  doorlock::TEncoderFunctions functions(argv[1]);
  const bool usable = functions.WhyUnusable().empty();
  const doorlock::TEncoderAnswer greeting{usable ? 0 : -1, functions.WhyUnusable(),
                                           doorlock::GreetingSequence};
  if (!WriteAll(doorlock::EncodeAnswer(greeting))) return 1;
  if (!usable) return 0;

  std::string stream, body;
  for (;;) {
    doorlock::TFrameState state;
    while ((state = doorlock::TakeFrame(stream, body)) == doorlock::TFrameState::Partial) {
      // The program closing its end between calls is the normal way out.
      if (!ReadSome(stream)) return stream.empty() ? 0 : 1;
    }
    if (state == doorlock::TFrameState::TooLarge) return 1;
    const auto call = doorlock::DecodeCall(body);
    if (!call) return 1;
    doorlock::TEncoderAnswer answer = functions.Perform(*call);
    answer.Sequence = call->Sequence;
    if (!WriteAll(doorlock::EncodeAnswer(answer))) return 0;
  }
}
