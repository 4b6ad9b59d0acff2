#include "EncoderSession.h"

#include <csignal>

namespace doorlock {

namespace {
// The signals by which a person or a service manager ends processes, as opposed to those of a
// program's own fault (SIGSEGV, SIGABRT, ...).
bool IsStopSignal(int signal) {
  return signal == SIGTERM || signal == SIGINT || signal == SIGHUP || signal == SIGQUIT;
}

const char* OutcomeLabel(const EEncoderFailure& failure) {
  switch (failure.Kind) {
    case EEncoderFailure::TKind::NoAnswer: return "no_answer";
    case EEncoderFailure::TKind::Stopped: return "ended";
    case EEncoderFailure::TKind::Garbled: return "garbled";
  }
  return "garbled";
}
}  // namespace

TEncoderSession::TEncoderSession(config::TLogFile& logFile,
                                 const TDoorlockOperationLock& operationLock,
                                 std::unique_ptr<TEncoderLink> link, TEncoderDriver& driver,
                                 std::string logPrefix)
    : LogFile_(logFile),
      LogPrefix_(std::move(logPrefix)),
      OperationLock_(operationLock),
      Link_(std::move(link)),
      Driver_(driver) {
  Link_->FollowCut(OperationLock_.CutAt());
}

void TEncoderSession::Say(const std::string& text) { LogFile_.Write(LogPrefix_ + text); }

void TEncoderSession::SayFailure(const std::string& text) {
  LogFile_.WriteFailure(LogPrefix_ + text);
}

void TEncoderSession::Fail(const std::string& failed, const std::string& why, bool noAnswer) {
  LastFailure_ = {why, noAnswer};
  SayFailure(failed + "：" + why);
}

std::optional<std::string> TEncoderSession::MakeReady(TDeadline deadline) {
  Stage_ = TStage::Start;
  // Time spent waiting for the lock or the store may have used it all up; a call sent now would
  // be cut off at once, and a card write cut off is a card that may or may not exist.
  if (TDeadline::clock::now() >= deadline)
    return OperationLock_.Stopping()
               ? "程序正在停止，没有调用编码器"
               : "本次操作的 " + std::to_string(OperationLock_.BudgetSeconds()) + " 秒时限已到，没有调用编码器";
  if (!Link_->Running()) {
    if (HelperStarted_ && Observer_) Observer_->HelperRestarted(EncoderName_);
    HelperStarted_ = true;
    Link_->Start(deadline);
    if (!Link_->WhyUnusable().empty()) return Link_->WhyUnusable();
    Handle_ = 0;  // a handle of an ended helper means nothing to a fresh one
    if (DriverWanted_) OpenDriver(deadline);
  } else if (DriverWanted_ && Handle_ == 0) {
    // The port could not be opened before (an encoder plugged in after start-up, a cable pulled
    // and put back): every operation tries once more, within its own deadline.
    Say("编码器端口 " + PortName_ + " 未打开，正在重新打开");
    OpenDriver(deadline);
  }
  return std::nullopt;
}

void TEncoderSession::OpenDriver(TDeadline deadline) {
  Handle_ = Driver_.OpenDriver(*this, deadline);
  if (Handle_ != 0) return;
  const auto error = Driver_.LastError(*this, deadline);
  SayFailure(LoadFailure("未能打开端口 " + PortName_ + "（" + error.Text + "）"));
}

std::string TEncoderSession::LoadFailure(const std::string& why) const {
  const std::string library = Link_->Library().string();
  // The loader's own reasons name the library already ("门锁接口库 … 无法加载: …").
  if (library.empty() || why.find(library) != std::string::npos) return "加载接口失败：" + why;
  return "加载接口失败：门锁接口库 " + library + " " + why;
}

TEncoderAnswer TEncoderSession::Call(const TEncoderCall& call, TDeadline deadline) {
  Stage_ = TStage::Call;
  return Link_->Call(call, deadline);
}

std::string TEncoderSession::FailureText(const EEncoderFailure& failure,
                                         const std::string& unsure) const {
  const std::string seconds = std::to_string(OperationLock_.BudgetSeconds());
  const bool starting = Stage_ == TStage::Start;
  const std::string how = *failure.what() ? "（" + std::string(failure.what()) + "）" : "";
  std::string text;
  switch (failure.Kind) {
    case EEncoderFailure::TKind::NoAnswer:
      if (OperationLock_.Stopping())
        text = starting ? "程序正在停止，编码器接口进程没有及时就绪，已将其结束"
                        : "程序正在停止，编码器没有及时应答，已结束编码器接口进程";
      else
        text = starting ? "编码器接口进程在 " + seconds + " 秒内没有就绪，已将其结束"
                        : "编码器在 " + seconds + " 秒内没有应答，已结束编码器接口进程";
      break;
    case EEncoderFailure::TKind::Stopped:
      // A stop signal that reached the helper as well (a service manager signals every process
      // of the service) ends the call; that is no crash of the library, and the log must not
      // say it was.
      if (OperationLock_.Stopping())
        text = "程序正在停止，编码器接口进程已随之结束" + how;
      else if (IsStopSignal(failure.Signal))
        text = "编码器接口进程被其他程序结束" + how + "，不是编码器接口库的故障";
      else
        text = (starting ? "编码器接口进程启动时异常终止" : "编码器接口库异常终止") + how;
      break;
    case EEncoderFailure::TKind::Garbled:
      text = "编码器接口进程的应答无法识别，已将其结束";
      break;
  }
  if (!starting && !unsure.empty()) text += "；" + unsure;
  return text;
}

void TEncoderSession::Open(const std::string& portName) {
  if (Handle_ != 0) Close();  // a second open releases the driver it replaces
  PortName_ = portName;
  DriverWanted_ = true;
  const TDeadline deadline = OperationLock_.Deadline();
  const auto started = std::chrono::steady_clock::now();
  const char* outcome = nullptr;
  try {
    if (Link_->Running()) {
      Stage_ = TStage::Call;
      OpenDriver(deadline);
    } else if (const auto why = MakeReady(deadline)) {
      SayFailure(LoadFailure(*why));
      outcome = "not_ready";
    }
  } catch (const EEncoderFailure& failure) {
    SayFailure(LoadFailure(FailureText(failure)));
    outcome = OutcomeLabel(failure);
  }
  if (!outcome) outcome = Handle_ != 0 ? "ok" : "refused";
  if (Observer_)
    Observer_->OperationDone(EncoderName_, "open", outcome, std::chrono::steady_clock::now() - started);
}

bool TEncoderSession::Close() {
  DriverWanted_ = false;
  const bool open = Handle_ != 0;
  if (open && Link_->Running()) {
    try {
      Stage_ = TStage::Call;
      Driver_.CloseDriver(*this, Handle_, OperationLock_.Deadline());
    } catch (const EEncoderFailure& failure) {
      SayFailure(FailureText(failure));
    }
  }
  Handle_ = 0;
  Link_->Stop();
  return open;
}

bool TEncoderSession::Run(std::string_view callName, const std::string& failed,
                          const std::string& unsure,
                          const std::function<std::int32_t(TDeadline)>& call) {
  const TDeadline deadline = OperationLock_.Deadline();
  LastFailure_ = {};
  const auto started = std::chrono::steady_clock::now();
  const char* outcome = "ok";
  try {
    if (const auto why = MakeReady(deadline)) {
      // Only a deadline gone by already keeps the library from being made ready in time.
      Fail(failed, *why, TDeadline::clock::now() >= deadline);
      outcome = "not_ready";
    } else if (call(deadline) < 0) {
      const auto error = Driver_.LastError(*this, deadline);
      // A read that finds no card, or a card never written, is what a front desk does every day
      // (a guest's blank card, a card not yet laid on the encoder): a line of the log, no error.
      const bool noGuestCard = callName == "read" && error.Card != TCardOnEncoder::Unknown;
      if (noGuestCard) {
        LastFailure_ = {error.Text, false};
        Say(failed + "：" + error.Text);
      } else {
        Fail(failed, error.Text);
      }
      LastFailure_.Card = error.Card;
      outcome = "refused";
    }
  } catch (const EEncoderFailure& failure) {
    Fail(failed, FailureText(failure, unsure), failure.Kind == EEncoderFailure::TKind::NoAnswer);
    outcome = OutcomeLabel(failure);
  }
  if (Observer_)
    Observer_->OperationDone(EncoderName_, callName, outcome,
                             std::chrono::steady_clock::now() - started);
  return outcome == std::string_view("ok");
}

void TEncoderSession::Observe(TEncoderObserver* observer, std::string encoderName) {
  Observer_ = observer;
  EncoderName_ = std::move(encoderName);
}

}  // namespace doorlock
