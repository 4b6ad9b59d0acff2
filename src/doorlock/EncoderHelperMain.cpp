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

// False at the end of the input or on an error.
bool ReadAll(char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(Fd, into, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: t307v9-helper LIBRARY (started by DoorlockInterface)\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  WatchParent();

  doorlock::TEncoderFunctions functions(argv[1]);
  const bool usable = functions.Missing().empty();
  if (!WriteAll(doorlock::EncodeAnswer({usable ? 0 : -1, functions.Missing()}))) return 1;
  if (!usable) return 0;

  for (;;) {
    char header[doorlock::EncoderFrameHeader];
    if (!ReadAll(header, sizeof header)) return 0;  // the program closed its end
    const std::uint32_t size = doorlock::FrameSize(header);
    if (size > doorlock::MaxEncoderFrame) return 1;
    std::string body(size, '\0');
    if (!ReadAll(body.data(), size)) return 1;
    const auto call = doorlock::DecodeCall(body);
    if (!call) return 1;
    if (!WriteAll(doorlock::EncodeAnswer(functions.Perform(*call)))) return 0;
  }
}
