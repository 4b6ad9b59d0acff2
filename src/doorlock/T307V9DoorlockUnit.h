#pragma once
// TT307V9Doorlock: the door-lock device on a T307V9 encoder, reached through the encoder
// library by a link (EncoderLink.h): in the program, a helper process that OpenPort starts and
// ClosePort ends. Every outcome is one log line; failures of the encoder are a false result,
// never an exception. A room number that is not a decimal number from 0 to 2147483647 raises
// EConvertError before the library is called; a stay too long for the card's 16-bit day count
// and a record that makes no card number are failures. A missing library or function makes
// OpenPort log "加载接口失败" and every card operation fail with a message naming the library.
// Each operation ends by the deadline of DoorlockOperationLock's holder: an encoder that does not
// answer by then, or a library that stops, fails the operation with a log line saying which (and,
// for a card write or erase caught in the call, that the card may or may not have been changed);
// the helper is ended, and the next operation starts a fresh one and opens the driver again on
// the port of the last OpenPort. A driver that could not be opened (no encoder on the port yet)
// is opened again by each later operation, once, within its deadline. Once the program begins to stop, calls end by the moment the
// lock's cut allows, a call in progress included, and the log says the program is stopping.
// ShowOptions opens the options dialog given at creation (the GUI target's ShowOptionForm), or
// does nothing without one: the device itself never opens a window.
// The device takes no lock: callers serialise card operations (DoorlockOperationLock).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "BaseDoorlockUnit.h"
#include "DoorlockOperationLock.h"
#include "EncoderLink.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "UserReport.h"
#include "libInterfaceT307V9.h"

namespace doorlock {

// The card's length in days as the record counts it: whole days between the two times, in
// either order, plus one. The record keeps 16 bits; IssueCard refuses a longer stay.
std::int64_t CardDays(TDateTime StartTime1, TDateTime EndTime1);
// The fields of a card record as IssueCard fills them (everything but the call itself). Raises
// EConvertError for a room number that RoomNoToInt refuses.
TGuestCardInfo MakeGuestCardInfo(const std::string& RoomNo, TDateTime StartTime1,
                                 TDateTime EndTime1, bool IsCopy);
// The card number of a record: the five number fields as "%.2d%.2d%.2d%.2d%.2d", read as a
// 64-bit integer, plus `room`. Raises EConvertError when the text or the sum exceeds 64 bits.
std::int64_t MakeCardNo(const TGuestCardInfo& info, std::int64_t room);

// Lets the administrator edit the encoder options; main thread only.
using TOptionsDialog = std::function<void(TOption& option, platform::TUserReport& report)>;

class TT307V9Doorlock final : public TBaseDoorlock {
 public:
  // `operationLock` gives the deadline of each call; `link` reaches the library.
  TT307V9Doorlock(TOption& option, config::TLogFile& logFile, platform::TUserReport& report,
                  const TDoorlockOperationLock& operationLock, std::unique_ptr<TEncoderLink> link,
                  TOptionsDialog optionsDialog = {});
  ~TT307V9Doorlock() override;

  void ShowOptions() override;
  bool OpenPort() override;
  void Beep() override;
  bool ClosePort() override;
  bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                 const std::string& RoomFloorCode, const std::string& RoomNo,
                 const std::string& GuestName, TDateTime StartTime1, TDateTime StartTime2,
                 TDateTime EndTime1, TDateTime EndTime2, bool IsCopy,
                 std::int64_t& CardNo) override;
  bool ReadCard(std::int64_t& CardNo) override;
  bool EraseCard() override;
  bool Ready() const override { return Link_->Running() && Handle_ != 0; }

 private:
  using TDeadline = TEncoderLink::TDeadline;
  // Where an operation stood when the link failed: making the library ready (nothing reached the
  // encoder yet) or inside a call.
  enum class TStage { Start, Call };

  // Makes the library ready for calls: a helper that was ended is replaced and the driver of the
  // last OpenPort opened in it again. Says why not when the library cannot be used
  // (Link_->WhyUnusable()) or the deadline has passed already (the encoder is then not called).
  std::optional<std::string> MakeReady(TDeadline deadline);
  // DriverCreate on the port of the last OpenPort; logs "加载接口失败" when it gives no handle.
  void OpenDriver(TDeadline deadline);
  TEncoderAnswer Call(const TEncoderCall& call, TDeadline deadline);
  // A card call with the record: passes it and takes back what the library left in it.
  std::int32_t CardCall(TEncoderFunction function, TGuestCardInfo& info, TDeadline deadline);
  std::string ErrorText(TDeadline deadline);
  // What a failure of the link means, for the log; `unsure` is added when it struck inside a
  // card call (the card may or may not have been changed).
  std::string FailureText(const EEncoderFailure& failure, const std::string& unsure = {}) const;

  TOption& Option_;
  config::TLogFile& LogFile_;
  platform::TUserReport& Report_;
  const TDoorlockOperationLock& OperationLock_;
  std::unique_ptr<TEncoderLink> Link_;
  TOptionsDialog OptionsDialog_;
  std::int32_t Handle_ = 0;
  bool DriverWanted_ = false;  // between OpenPort and ClosePort
  std::string PortName_;       // of the last OpenPort, in code page 936
  TStage Stage_ = TStage::Start;
};

}  // namespace doorlock
