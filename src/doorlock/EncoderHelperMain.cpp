// t307v9-helper: runs the encoder library for DoorlockInterface in a process of its own, so that
// a call which never returns or a crash inside the library cannot take the program with it.
//
//   t307v9-helper LIBRARY
//
// The program starts it with one end of a socket pair as descriptor 3; calls and answers travel
// there as frames (EncoderCalls.h). It greets first, then answers each call in turn. It leaves
// when the program closes its end, and by itself when the program has gone, even while a call
// hangs inside the library.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "EncoderCalls.h"

namespace {

constexpr int Fd = 3;

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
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
    const ssize_t n = ::recv(Fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    stream.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Ends this process once the program that started it is gone: a call hanging inside the library
// would otherwise keep it alive for good.
void WatchParent() {
  const pid_t parent = ::getppid();
  std::thread([parent] {
    for (;;) {
      if (::getppid() != parent) ::_exit(3);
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
  WatchParent();

  doorlock::TEncoderFunctions functions(argv[1]);
  const bool usable = functions.Missing().empty();
  if (!WriteAll(doorlock::EncodeAnswer({usable ? 0 : -1, functions.Missing()}))) return 1;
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
    if (!WriteAll(doorlock::EncodeAnswer(functions.Perform(*call)))) return 0;
  }
}
