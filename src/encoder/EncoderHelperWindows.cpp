// The helper's Windows build, run under Wine for an encoder maker's DLL: the channel is standard
// input and output, which Wine hands over from the program's socket. Before the library is
// loaded the helper keeps the two handles for itself and points its standard handles (and the C
// run-time's descriptors 0 and 1) at NUL, so a library that prints cannot slip bytes into the
// channel.
//
// The main thread reads calls itself (under Wine a hand-over between threads costs more than the
// call). When the program closes its end (it ends the helper, or it has gone) the helper leaves:
// between calls the normal way; while a call hangs inside the library a watcher thread sees the
// end and ends the process, since nothing else would.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "EncoderHelper.h"

namespace doorlock {

namespace {

class TStandardIoChannel final : public TEncoderHelperChannel {
 public:
  TStandardIoChannel(HANDLE input, HANDLE output) : Input_(input), Output_(output) {}

  // Starts the watcher of long calls (see above).
  void StartWatching() {
    std::thread([this] { Watch(); }).detach();
  }

  TNext Next(TEncoderCall& call) override {
    EndCall();
    std::string body;
    TFrameState state;
    while ((state = TakeFrame(Stream_, body)) == TFrameState::Partial) {
      char chunk[4096];
      DWORD n = 0;
      if (!::ReadFile(Input_, chunk, sizeof chunk, &n, nullptr) || n == 0)
        return Stream_.empty() ? TNext::Closed : TNext::Broken;
      Stream_.append(chunk, n);
    }
    if (state == TFrameState::TooLarge) return TNext::Broken;
    const auto decoded = DecodeCall(body);
    if (!decoded) return TNext::Broken;
    call = *decoded;
    std::scoped_lock lock(Mutex_);
    ++Calls_;
    InCall_ = true;
    return TNext::Call;
  }

  bool Send(const TEncoderAnswer& answer) override {
    // Before the answer goes: once the program has it, it may send the next call, which must not
    // reach the watcher.
    EndCall();
    const std::string bytes = EncodeAnswer(answer);
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      if (!::WriteFile(Output_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                       nullptr) ||
          n == 0)
        return false;
      done += n;
    }
    return true;
  }

 private:
  // The call has returned: a watcher reading the input is called off, and what it read (nothing,
  // as the program sends nothing during a call) is kept.
  void EndCall() {
    {
      std::scoped_lock lock(Mutex_);
      InCall_ = false;
      if (!WatcherReads_) return;
    }
    for (;;) {
      ::CancelSynchronousIo(Watcher_);  // fails while the watcher has not begun its read yet
      {
        std::scoped_lock lock(Mutex_);
        if (!WatcherReads_) break;
      }
      ::Sleep(1);
    }
    std::scoped_lock lock(Mutex_);
    Stream_ += WatcherRead_;
    WatcherRead_.clear();
  }

  // Once a second: a call that has run a second or more hands the input to this thread, whose read
  // ends only when the program closes its end (it ended this helper, or it has gone) or when the
  // call returns and calls it off. The first ends the process: the call hanging in the library
  // would keep it alive for good.
  void Watch() {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                      &Watcher_, 0, FALSE, DUPLICATE_SAME_ACCESS);
    std::uint64_t seen = 0;
    for (;;) {
      ::Sleep(1000);
      {
        std::scoped_lock lock(Mutex_);
        const bool longCall = InCall_ && Calls_ == seen;
        seen = Calls_;
        if (!longCall) continue;
        WatcherReads_ = true;
      }
      char chunk[4096];
      DWORD n = 0;
      const bool read = ::ReadFile(Input_, chunk, sizeof chunk, &n, nullptr);
      const bool cancelled = !read && ::GetLastError() == ERROR_OPERATION_ABORTED;
      std::scoped_lock lock(Mutex_);
      if (read && n > 0) WatcherRead_.append(chunk, n);
      if (!cancelled && (!read || n == 0) && InCall_) ::TerminateProcess(::GetCurrentProcess(), 3);
      WatcherReads_ = false;
    }
  }

  HANDLE Input_;
  HANDLE Output_;
  HANDLE Watcher_ = nullptr;
  std::string Stream_;  // the main thread's
  std::mutex Mutex_;
  std::uint64_t Calls_ = 0;     // guarded by Mutex_: calls taken so far
  bool InCall_ = false;         // guarded by Mutex_: the library runs a call
  bool WatcherReads_ = false;   // guarded by Mutex_: the watcher has the input
  std::string WatcherRead_;     // guarded by Mutex_
};

// An abnormal end inside the library leaves with 128 and the number of the signal a native helper
// would have died of, which the program names as it does for a native helper (EncoderLink.h).
void EndAsBySignal(int signal) { ::TerminateProcess(::GetCurrentProcess(), 128 + signal); }

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR: EndAsBySignal(11); break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: EndAsBySignal(4); break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: EndAsBySignal(8); break;
    default: EndAsBySignal(6); break;
  }
  return EXCEPTION_EXECUTE_HANDLER;
}

// Keeps the standard handles for the channel and points the standard ones at NUL.
bool TakeStandardIo(HANDLE& input, HANDLE& output) {
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_INPUT_HANDLE), process, &input, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
      !::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &output, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return false;
  const int nul = ::_open("NUL", _O_RDWR | _O_BINARY);
  if (nul >= 0) {
    ::_dup2(nul, 0);
    ::_dup2(nul, 1);
    ::_close(nul);
  }
  const HANDLE nulHandle = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
  ::SetStdHandle(STD_INPUT_HANDLE, nulHandle);
  ::SetStdHandle(STD_OUTPUT_HANDLE, nulHandle);
  return true;
}

}  // namespace

int EncoderHelperMain(int argc, char** argv, const char* program,
                      std::span<const TEncoderCallRow> calls) {
  if (AnswerHelpOrVersion(argc, argv, program)) return 0;
  if (argc != 2) {
    std::fputs(EncoderHelperUsage(program).c_str(), stderr);
    return 2;
  }
  // No message boxes for a missing DLL or a crash: the program reads the helper's end instead.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, [](int) { EndAsBySignal(6); });  // abort(); its number differs here
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  if (!TakeStandardIo(input, output)) return 1;
  TStandardIoChannel channel(input, output);
  channel.StartWatching();
  TEncoderLibrary library(argv[1], calls);
  return ServeEncoderCalls(library, channel);
}

}  // namespace doorlock
