#pragma once
// TEncoderLink: how an encoder's session (EncoderSession.h) reaches the encoder library. The
// program's link runs the library in a helper process of ours (the vendor's helper program in the
// program folder, EncoderHelper.h) and makes each call over a channel to it, so a call that never returns, or a library that crashes, costs that one
// operation and never the program. A link that loads the library into this process is kept for
// benchmarks only: there a call that never returns blocks its caller for good.
//
// Every call carries a deadline. When the helper does not answer by then, or ends, the link ends
// it (SIGKILL to its whole process group, so processes the library started go too), reaps it
// and raises EEncoderFailure; the next Start makes a fresh one. Every call is numbered and its
// answer must carry the same number: a frame that does not (the library wrote into the channel)
// ends the helper as a garbled answer does, so no answer is ever taken for another call's. One
// caller at a time (DoorlockOperationLock, or the main thread before and after the listener runs).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EncoderFrames.h"
#include "EncoderLibrary.h"

namespace doorlock {

// The library could not be asked: it did not answer in time, it stopped (what() then says how
// the helper ended, e.g. "信号 6", or is empty), or its helper sent what is no answer to the call.
class EEncoderFailure : public std::runtime_error {
 public:
  enum class TKind { NoAnswer, Stopped, Garbled };
  EEncoderFailure(TKind kind, const std::string& how, int signal = 0)
      : std::runtime_error(how), Kind(kind), Signal(signal) {}
  TKind Kind;
  // For Stopped: the signal that ended the helper, 0 when it ended otherwise or it is not known.
  int Signal;
};

class TEncoderLink {
 public:
  using TDeadline = std::chrono::steady_clock::time_point;
  virtual ~TEncoderLink() = default;

  // Makes the library ready for calls unless it is: starts the helper and reads its greeting.
  // Afterwards WhyUnusable() says why the library cannot be used, if it cannot (the helper is then
  // ended again). Raises EEncoderFailure when the helper does not greet in time or ends.
  virtual void Start(TDeadline deadline) = 0;
  // Whether calls can be made without a Start (the helper runs and greeted).
  virtual bool Running() const = 0;
  // Ends the helper: it sees its input close and leaves; one that does not within a second is
  // killed. Either way what is left of its process group is killed. Reaped, unless stuck inside
  // the kernel (then reaped by a later Start or Stop).
  virtual void Stop() = 0;
  // Why the library cannot be used, as the log names it; empty when it can (or before a Start).
  virtual const std::string& WhyUnusable() const = 0;
  // The library file the link loads, as the log names it.
  virtual const std::filesystem::path& Library() const = 0;
  // One call of a running, usable library. Raises EEncoderFailure (the helper has been ended).
  virtual TEncoderAnswer Call(const TEncoderCall& call, TDeadline deadline) = 0;
  // From now on every wait also ends at the moment `cutAt` holds (steady_clock ticks), which
  // another thread may set while a call runs (TDoorlockOperationLock::CutAt). `cutAt` outlives
  // the link.
  virtual void FollowCut(const std::atomic<TDeadline::rep>& /*cutAt*/) {}
};

// How calls reach the helper: through a page of shared memory (EncoderSlot.h; a native helper),
// or as frames on the socket (a helper that cannot map the page, such as one under Wine).
enum class THandOff { SharedPage, Socket };

// The library `library` in the helper program `helper`. The greeting always comes on the socket.
std::unique_ptr<TEncoderLink> MakeHelperEncoderLink(const std::filesystem::path& helper,
                                                    const std::filesystem::path& library,
                                                    THandOff handOff = THandOff::SharedPage);

// How a helper that is not started directly is started: the Windows build of the helper under
// Wine's loader (WineHelper.h). The helper's path is among `Arguments`, the library's path comes
// after them; calls go as frames on the socket, which is the helper's standard input and output.
// Such a helper says how it ended abnormally by its exit code, 128 and the number of the signal
// a native helper would have died of (abort: 134), so the log names it as for a native helper.
struct THelperLaunch {
  std::filesystem::path Program;
  std::vector<std::string> Arguments;
  std::vector<std::string> Environment;  // "NAME=value", added to the program's
  // The library's path as the helper is given it, when not the library's own (a link with a
  // plain name, WineHelper.h).
  std::filesystem::path LibraryArgument;
  // Shared by the links of helpers that serve together; freed once the last of those links is
  // gone, its helper ended (Wine's: TWineServer ends the prefix's server).
  std::shared_ptr<void> Keeper;
  // Run before each start of the helper (Wine's: TWineServer::Keep keeps the prefix's server).
  std::function<void()> BeforeStart;
};
std::unique_ptr<TEncoderLink> MakeLaunchedEncoderLink(const THelperLaunch& launch,
                                                      const std::filesystem::path& library);
// The library loaded into this process, its functions found by `calls`; deadlines are not kept.
// Benchmarks only.
std::unique_ptr<TEncoderLink> MakeLoadedEncoderLink(const std::filesystem::path& library,
                                                    std::span<const TEncoderCallRow> calls);

}  // namespace doorlock
