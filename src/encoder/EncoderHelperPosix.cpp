// The helper on Linux: the channel on a socket (descriptor 3), calls through the shared page when
// the program passes one.
#include "EncoderHelper.h"

#include "EncoderSlot.h"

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
#include <optional>
#include <thread>


namespace doorlock {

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

// The channel as a stream of frames on a socket.
class TSocketChannel final : public TEncoderHelperChannel {
 public:
  TNext Next(TEncoderCall& call) override {
    TFrameState state;
    std::string body;
    while ((state = TakeFrame(Stream_, body)) == TFrameState::Partial) {
      // The program closing its end between calls is the normal way out.
      if (!ReadSome(Stream_)) return Stream_.empty() ? TNext::Closed : TNext::Broken;
    }
    if (state == TFrameState::TooLarge) return TNext::Broken;
    const auto decoded = DecodeCall(body);
    if (!decoded) return TNext::Broken;
    call = *decoded;
    return TNext::Call;
  }
  bool Send(const TEncoderAnswer& answer) override { return WriteAll(EncodeAnswer(answer)); }

 private:
  std::string Stream_;
};

// Calls through the page shared with the program; the greeting goes on the socket.
class TSlotChannel final : public TEncoderHelperChannel {
 public:
  explicit TSlotChannel(TEncoderSlot& slot) : Slot_(slot) {}
  TNext Next(TEncoderCall& call) override {
    std::string body;
    if (!Slot_.WaitCall(body)) return TNext::Closed;
    const auto decoded = DecodeCall(body);
    if (!decoded) return TNext::Broken;
    call = *decoded;
    return TNext::Call;
  }
  bool Send(const TEncoderAnswer& answer) override {
    if (answer.Sequence == GreetingSequence) return WriteAll(EncodeAnswer(answer));
    Slot_.PostAnswer(EncodeAnswer(answer).substr(EncoderFrameHeader));
    return true;
  }

 private:
  TEncoderSlot& Slot_;
};

}  // namespace

int EncoderHelperMain(int argc, char** argv, const char* program,
                      std::span<const TEncoderCallRow> calls) {
  if (AnswerHelpOrVersion(argc, argv, program)) return 0;
  const bool sharedPage = argc == 3 && std::strcmp(argv[1], SharedPageArgument) == 0;
  if (argc != 2 && !sharedPage) {
    std::fputs(EncoderHelperUsage(program).c_str(), stderr);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (!MoveChannel()) return 1;
  // The page is mapped and its descriptor closed before the library is loaded.
  std::optional<TEncoderSlot> slot;
  if (sharedPage && !slot.emplace(StartFd + 1).Usable()) return 1;
  WatchParent();

  TEncoderLibrary library(argv[argc - 1], calls);
  if (slot) {
    TSlotChannel channel(*slot);
    return ServeEncoderCalls(library, channel);
  }
  TSocketChannel channel;
  return ServeEncoderCalls(library, channel);
}

}  // namespace doorlock
