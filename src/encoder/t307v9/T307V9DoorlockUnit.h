#pragma once
// TT307V9Doorlock: the door-lock device on a T307V9 encoder, reached through the encoder
// library by a session (EncoderSession.h): in the program, a helper process that OpenPort starts
// and ClosePort ends. Every outcome is one log line; failures of the encoder are a false result,
// never an exception. A room number that is not a decimal number from 0 to 2147483647 raises
// EConvertError before the library is called; a stay too long for the card's 16-bit day count
// and a record that makes no card number are failures. A missing library or function makes
// OpenPort log "加载接口失败" and every card operation fail with a message naming the library.
// Deadlines, helper restarts, the re-opening of a port that did not open and the failure texts
// are the session's.
// With several encoders, each log line begins with the encoder's name ("编码器 2：").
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
#include "EncoderSession.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "UserReport.h"
#include "T307V9Calls.h"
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

// The library's error codes for "no card on the encoder" and "the card is blank", as the
// stand-in library gives them. Any other code leaves what lies on the encoder unknown: a caller
// that must know (a second key waiting for the next card, an erase that reads first) then
// waits or answers with the library's text.
inline constexpr std::int32_t NoCardCode = 2;
inline constexpr std::int32_t BlankCardCode = 3;

// Lets the administrator edit the encoder options; main thread only.
using TOptionsDialog = std::function<void(TOption& option, platform::TUserReport& report)>;

class TT307V9Doorlock final : public TBaseDoorlock, private TEncoderDriver {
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
  bool Ready() const override { return Session_.Ready(); }
  // The room, the start day and the last day (the start plus the card's day count).
  bool ReadCardContent(std::int64_t& CardNo, TCardContent& content) override;
  TDeviceFailure LastFailure() const override { return Session_.LastFailure(); }
  void Observe(TEncoderObserver* observer, const std::string& encoder) override {
    Session_.Observe(observer, encoder);
  }

 private:
  std::int32_t OpenDriver(TEncoderSession& session, TDeadline deadline) override;
  void CloseDriver(TEncoderSession& session, std::int32_t handle, TDeadline deadline) override;
  TLibraryError LastError(TEncoderSession& session, TDeadline deadline) override;
  // A card call with the record: passes it and takes back what the library left in it.
  std::int32_t CardCall(TT307V9Function function, TGuestCardInfo& info, TDeadline deadline);

  TOption& Option_;
  platform::TUserReport& Report_;
  TOptionsDialog OptionsDialog_;
  TEncoderSession Session_;
};

}  // namespace doorlock
