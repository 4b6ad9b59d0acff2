#include "EncoderLink.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "ChildProcess.h"
#include "EncoderSlot.h"

namespace doorlock {

namespace {

using platform::TChildProcess;

// How a helper under Wine said it ended: "退出码 134" is "信号 6".
std::string WindowsHelperEndText(const TChildProcess& process) {
  const std::string text = process.EndText();
  const std::string exit = "退出码 ";
  if (text.rfind(exit, 0) != 0) return text;
  const int code = std::atoi(text.c_str() + exit.size());
  return code > 128 && code < 128 + 65 ? "信号 " + std::to_string(code - 128) : text;
}

// The signal a helper under Wine said it ended as by (exit code 128 + the signal), 0 for none.
int WindowsHelperEndSignal(const TChildProcess& process) {
  const std::string text = WindowsHelperEndText(process);
  const std::string signal = "信号 ";
  return text.rfind(signal, 0) == 0 ? std::atoi(text.c_str() + signal.size()) : 0;
}

class THelperEncoderLink final : public TEncoderLink {
 public:
  THelperEncoderLink(std::filesystem::path helper, std::filesystem::path library, THandOff handOff)
      : Helper_(std::move(helper)), Library_(std::move(library)), HandOff_(handOff) {}
  THelperEncoderLink(THelperLaunch launch, std::filesystem::path library)
      : Helper_(launch.Program),
        Library_(std::move(library)),
        HandOff_(THandOff::Socket),
        Launch_(std::move(launch)) {}
  ~THelperEncoderLink() override { Stop(); }

  void Start(TDeadline deadline) override {
    if (Running()) return;
    Stop();
    try {
      if (HandOff_ == THandOff::SharedPage) {
        Slot_.emplace();
        // A native helper's library may leave processes of its own; they end with the helper.
        Process_.emplace(Helper_, std::vector<std::string>{SharedPageArgument, Library_.string()},
                         TChildProcess::TOptions{Slot_->Fd(), false, {}, true});
      } else if (Launch_) {
        if (Launch_->BeforeStart) Launch_->BeforeStart();
        auto arguments = Launch_->Arguments;
        arguments.push_back(
            (Launch_->LibraryArgument.empty() ? Library_ : Launch_->LibraryArgument).string());
        Process_.emplace(Helper_, arguments,
                         TChildProcess::TOptions{-1, true, Launch_->Environment});
      } else {
        Process_.emplace(Helper_, std::vector<std::string>{Library_.string()},
                         TChildProcess::TOptions{-1, false, {}, true});
      }
    } catch (const std::system_error& e) {
      WhyUnusable_ = "门锁接口辅助程序 " + Helper_.string() + " 无法启动: " + e.code().message();
      return;
    }
    const TEncoderAnswer greeting = Receive(deadline, GreetingSequence);
    WhyUnusable_ = greeting.Result == 0 ? std::string() : greeting.Data;
    if (WhyUnusable_.empty())
      Greeted_ = true;
    else
      Stop();
  }

  // A helper that ended while idle (killed, out of memory) is not running: the next operation
  // starts a fresh one before its call, instead of finding it gone in the middle of a card.
  bool Running() const override { return Process_ && Greeted_ && !Process_->Exited(); }

  void Stop() override {
    Greeted_ = false;
    Stream_.clear();
    if (Slot_) Slot_->Close();  // a helper waiting for a call leaves at once
    if (Process_) {
      Process_->End(std::chrono::milliseconds(1000), std::chrono::milliseconds(2000));
      if (!Process_->Reaped()) Departed_.push_back(std::move(*Process_));
      Process_.reset();
    }
    std::erase_if(Departed_, [](TChildProcess& p) { return p.TryReap(); });
    Slot_.reset();
  }

  const std::string& WhyUnusable() const override { return WhyUnusable_; }
  const std::filesystem::path& Library() const override { return Library_; }

  TEncoderAnswer Call(const TEncoderCall& call, TDeadline deadline) override {
    TEncoderCall numbered = call;
    Sequence_ = Sequence_ == UINT32_MAX ? GreetingSequence + 1 : Sequence_ + 1;
    numbered.Sequence = Sequence_;
    if (Slot_) return CallThroughSlot(numbered, deadline);
    const auto io = Process_->Send(EncodeCall(numbered), deadline, CutAt_);
    if (io != TChildProcess::TIo::Done) Fail(io);
    return Receive(deadline, numbered.Sequence);
  }

  void FollowCut(const std::atomic<TDeadline::rep>& cutAt) override { CutAt_ = &cutAt; }

 private:
  // The next frame, which must be the answer numbered `sequence`: any other frame means the
  // stream no longer pairs answers with calls (the library wrote into it), and every later
  // answer could belong to another call.
  TEncoderAnswer Receive(TDeadline deadline, std::uint32_t sequence) {
    std::string body;
    TFrameState state;
    while ((state = TakeFrame(Stream_, body)) == TFrameState::Partial) {
      const auto io = Process_->ReceiveSome(Stream_, deadline, CutAt_);
      if (io != TChildProcess::TIo::Done) Fail(io);
    }
    if (state == TFrameState::TooLarge) Fail(std::nullopt);
    const auto answer = DecodeAnswer(body);
    if (!answer || answer->Sequence != sequence) Fail(std::nullopt);
    return *answer;
  }

  TEncoderAnswer CallThroughSlot(const TEncoderCall& call, TDeadline deadline) {
    if (call.Data.size() > MaxEncoderData) Fail(std::nullopt);
    Slot_->PostCall(EncodeCall(call).substr(EncoderFrameHeader));
    std::string body;
    switch (Slot_->WaitAnswer(body, deadline, CutAt_, [&] { return Process_->TryReap(); })) {
      case TEncoderSlot::TWait::Answer: break;
      case TEncoderSlot::TWait::TimedOut: Fail(TChildProcess::TIo::TimedOut);
      case TEncoderSlot::TWait::Gone: Fail(TChildProcess::TIo::Closed);
      case TEncoderSlot::TWait::Broken: Fail(std::nullopt);
    }
    const auto answer = DecodeAnswer(body);
    if (!answer || answer->Sequence != call.Sequence) Fail(std::nullopt);
    return *answer;
  }

  // Ends the helper and raises the failure: no answer in time, the helper gone, or (nullopt) a
  // frame that is no answer.
  [[noreturn]] void Fail(std::optional<TChildProcess::TIo> io) {
    if (io == TChildProcess::TIo::Closed) {
      // It has closed its end: it is ending, so wait a moment to learn how.
      Process_->TryReap(std::chrono::milliseconds(1000));
      const std::string how = !Process_->Reaped() ? ""
                              : Launch_           ? WindowsHelperEndText(*Process_)
                                                  : Process_->EndText();
      const int signal = Launch_ ? WindowsHelperEndSignal(*Process_) : Process_->EndSignal();
      Process_->End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
      Stop();
      throw EEncoderFailure(EEncoderFailure::TKind::Stopped, how, signal);
    }
    Process_->End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
    Stop();
    throw EEncoderFailure(io ? EEncoderFailure::TKind::NoAnswer : EEncoderFailure::TKind::Garbled, "");
  }

  std::filesystem::path Helper_;
  std::filesystem::path Library_;
  THandOff HandOff_;
  std::optional<THelperLaunch> Launch_;  // a helper started through another program
  std::optional<TEncoderSlot> Slot_;  // of the running helper, with the shared page
  std::optional<TChildProcess> Process_;
  std::vector<TChildProcess> Departed_;  // ended but not yet reaped
  bool Greeted_ = false;
  std::string Stream_;  // bytes from the helper not yet taken as a frame
  std::uint32_t Sequence_ = GreetingSequence;  // of the last call sent
  std::string WhyUnusable_;
  const TChildProcess::TCut* CutAt_ = nullptr;
};

class TLoadedEncoderLink final : public TEncoderLink {
 public:
  TLoadedEncoderLink(const std::filesystem::path& library, std::span<const TEncoderCallRow> calls)
      : Library_(library), Functions_(library, calls) {}
  void Start(TDeadline) override {}
  bool Running() const override { return true; }
  void Stop() override {}
  const std::string& WhyUnusable() const override { return Functions_.WhyUnusable(); }
  const std::filesystem::path& Library() const override { return Library_; }
  TEncoderAnswer Call(const TEncoderCall& call, TDeadline) override {
    return Functions_.Knows(call.Function) ? Functions_.Perform(call) : TEncoderAnswer{-1, {}};
  }

 private:
  std::filesystem::path Library_;
  TEncoderLibrary Functions_;
};

}  // namespace

std::unique_ptr<TEncoderLink> MakeHelperEncoderLink(const std::filesystem::path& helper,
                                                    const std::filesystem::path& library,
                                                    THandOff handOff) {
  return std::make_unique<THelperEncoderLink>(helper, library, handOff);
}

std::unique_ptr<TEncoderLink> MakeLaunchedEncoderLink(const THelperLaunch& launch,
                                                      const std::filesystem::path& library) {
  return std::make_unique<THelperEncoderLink>(launch, library);
}

std::unique_ptr<TEncoderLink> MakeLoadedEncoderLink(const std::filesystem::path& library,
                                                    std::span<const TEncoderCallRow> calls) {
  return std::make_unique<TLoadedEncoderLink>(library, calls);
}

}  // namespace doorlock
