#pragma once
// TT307V9Doorlock: the door-lock device on a T307V9 encoder, reached through the encoder
// library opened at run time from `libraryPath`. Every outcome is one log line; failures of the
// encoder are a false result, never an exception. A room number that is not a decimal number
// from 0 to 2147483647 raises EConvertError before the library is called; a stay too long for
// the card's 16-bit day count and a record that makes no card number are failures. A missing library or function makes OpenPort log
// "加载接口失败" and every card operation fail with a message naming the library.
// ShowOptions opens the options dialog given at creation (the GUI target's ShowOptionForm), or
// does nothing without one: the device itself never opens a window.
// The device takes no lock: callers serialise card operations (DoorlockOperationLock).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "BaseDoorlockUnit.h"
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
  TT307V9Doorlock(TOption& option, config::TLogFile& logFile, platform::TUserReport& report,
                  const std::filesystem::path& libraryPath, TOptionsDialog optionsDialog = {});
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

 private:
  struct TLibrary;
  std::string ErrorText() const;

  TOption& Option_;
  config::TLogFile& LogFile_;
  platform::TUserReport& Report_;
  TOptionsDialog OptionsDialog_;
  std::unique_ptr<TLibrary> Library_;
  std::int32_t Handle_ = 0;
};

}  // namespace doorlock
