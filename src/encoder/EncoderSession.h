#pragma once
// TEncoderSession: one encoder as its device works it, whatever the vendor. It owns the link to
// the library (EncoderLink.h) and runs every operation the one way: the library made ready first
// (a helper that was ended is replaced and the port opened in it again; a port that did not open
// before is opened once more), the calls within the deadline of the holder of the encoder's
// DoorlockOperationLock, and any failure one log line that says what failed and why. A vendor
// adds how its library opens and closes a port and names its last error (TEncoderDriver).
//
// Each operation ends by its deadline: an encoder that does not answer by then, or a library that
// stops, fails the operation with a log line saying which (and, for a card write or erase caught
// in the call, that the card may or may not have been changed); the helper is ended, and the next
// operation starts a fresh one. Once the program begins to stop, calls end by the moment the
// lock's cut allows, a call in progress included, and the log says the program is stopping.
// The session takes no lock: callers serialise operations (DoorlockOperationLock).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BaseDoorlockUnit.h"
#include "DoorlockOperationLock.h"
#include "EncoderLink.h"
#include "LogFileUnit.h"

namespace doorlock {

class TEncoderSession;

// Told of each operation of an encoder and of each helper started after the first (a restart),
// for the service's figures. Called on the operation's thread, under the encoder's lock; must
// not block. `encoder` is the encoder's name, `call` the operation ("issue", "read", "erase",
// "open"), `outcome` how it ended ("ok", "refused": the library said no; "not_ready": the library
// could not be used or no time was left; "no_answer", "ended", "garbled": the helper's failures).
class TEncoderObserver {
 public:
  virtual ~TEncoderObserver() = default;
  virtual void OperationDone(std::string_view encoder, std::string_view call,
                             std::string_view outcome, std::chrono::nanoseconds took) = 0;
  virtual void HelperRestarted(std::string_view encoder) = 0;
};

// What a vendor's library adds to a session: its port calls and its error text.
class TEncoderDriver {
 public:
  using TDeadline = TEncoderLink::TDeadline;
  virtual ~TEncoderDriver() = default;
  // Opens the encoder on the session's port; the handle the library gave, 0 when it gave none.
  virtual std::int32_t OpenDriver(TEncoderSession& session, TDeadline deadline) = 0;
  // Releases the handle.
  virtual void CloseDriver(TEncoderSession& session, std::int32_t handle, TDeadline deadline) = 0;
  // The library's last error: its text (a code without a text is still named) and what it says
  // of the card on the encoder.
  struct TLibraryError {
    std::string Text;
    TCardOnEncoder Card = TCardOnEncoder::Unknown;
  };
  virtual TLibraryError LastError(TEncoderSession& session, TDeadline deadline) = 0;
};

class TEncoderSession {
 public:
  using TDeadline = TEncoderLink::TDeadline;

  // `logPrefix` begins each of its log lines (which encoder, when there are several).
  TEncoderSession(config::TLogFile& logFile, const TDoorlockOperationLock& operationLock,
                  std::unique_ptr<TEncoderLink> link, TEncoderDriver& driver,
                  std::string logPrefix = {});

  // Opens the encoder on `portName` (UTF-8; the log names it), releasing a port opened before:
  // starts the helper when it does not run. A port that does not open is logged
  // ("加载接口失败：" naming the library file and why: the loader's reason, the helper's end,
  // or the port the library could not open) and opened again by each later operation.
  void Open(const std::string& portName);
  // Releases the port and ends the helper; whether a port was open.
  bool Close();
  // Whether the encoder answered its last opening.
  bool Ready() const { return Link_->Running() && Handle_ != 0; }

  // One operation: makes the library ready, then `call`, whose result below zero is the
  // encoder's refusal, logged with the library's error text. Every failure is one log line,
  // `failed` + "：" + why, with `unsure` added when the link failed inside the call (the card
  // may or may not have been changed). True when the call succeeded. A read refused because no
  // card or a blank card lies on the encoder is no failure of the program's: its line is an
  // ordinary one, not echoed to the journal.
  // `callName` names the operation for the observer.
  bool Run(std::string_view callName, const std::string& failed, const std::string& unsure,
           const std::function<std::int32_t(TDeadline)>& call);

  // Before the first operation: who is told of each operation, and the encoder's name for it.
  void Observe(TEncoderObserver* observer, std::string encoderName);

  // One call of the library, for the driver and Run's `call`.
  TEncoderAnswer Call(const TEncoderCall& call, TDeadline deadline);
  std::int32_t Handle() const { return Handle_; }
  const std::string& PortName() const { return PortName_; }
  const TDoorlockOperationLock& OperationLock() const { return OperationLock_; }
  // Writes a log line of this encoder's; SayFailure one that tells of a failure, which a headless
  // run also writes to standard error (TLogFile::WriteFailure).
  void Say(const std::string& text);
  void SayFailure(const std::string& text);
  // Writes the failure line `failed` + "：" + `why` and keeps `why` as LastFailure.
  void Fail(const std::string& failed, const std::string& why, bool noAnswer = false);
  // Why the last operation failed; empty once Run has begun another.
  const TDeviceFailure& LastFailure() const { return LastFailure_; }

 private:
  // Where an operation stood when the link failed: making the library ready (nothing reached the
  // encoder yet) or inside a call.
  enum class TStage { Start, Call };

  // Says why not when the library cannot be used or the deadline has passed already (the encoder
  // is then not called).
  std::optional<std::string> MakeReady(TDeadline deadline);
  void OpenDriver(TDeadline deadline);
  // The line of a port that did not open: "加载接口失败：" with the library's file and `why`.
  std::string LoadFailure(const std::string& why) const;
  std::string FailureText(const EEncoderFailure& failure, const std::string& unsure = {}) const;

  config::TLogFile& LogFile_;
  const std::string LogPrefix_;
  const TDoorlockOperationLock& OperationLock_;
  std::unique_ptr<TEncoderLink> Link_;
  TEncoderDriver& Driver_;
  std::int32_t Handle_ = 0;
  bool DriverWanted_ = false;  // between Open and Close
  std::string PortName_;       // of the last Open
  TStage Stage_ = TStage::Start;
  TEncoderObserver* Observer_ = nullptr;
  std::string EncoderName_;
  bool HelperStarted_ = false;  // a helper was started before: the next start is a restart
  TDeviceFailure LastFailure_;
};

}  // namespace doorlock
