/*
 * Drives a card encoder by sending calls through a TEncoderLink and turning the outcome into a log
 * line and a bool. A card operation takes one deadline, has MakeReady start the link and reopen
 * the driver where needed, then makes its call and asks for the error text if the result is
 * negative. Handle_, DriverWanted_ and PortName_ carry the state between operations: OpenPort sets
 * them, ClosePort clears the first two, and MakeReady recovers from them. Stage_ records how far
 * an operation got, which decides the wording when the link throws.
 */
#include "T307V9DoorlockUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DoorlockRequestFields.h"
#include "Gbk.h"
#include "ScanText.h"

namespace doorlock {

std::int64_t CardDays(TDateTime StartTime1, TDateTime EndTime1) {
  const std::int64_t spanMs =
      std::llabs(platform::ToMilliseconds(EndTime1) - platform::ToMilliseconds(StartTime1));
  // From 10 March 14:00 to 12 March 12:00 is 46 hours, one whole day, so the result is 2. Equal
  // times give 1, and exactly 24 hours give 2.
  return spanMs / 86'400'000 + 1;
}

TGuestCardInfo MakeGuestCardInfo(const std::string& RoomNo, TDateTime StartTime1,
                                 TDateTime EndTime1, bool IsCopy) {
  // Zeroes the fields first, because CardCall sends the whole record as raw bytes, including what
  // is not set here.
  TGuestCardInfo info{};
  info.RoomNo = static_cast<std::uint32_t>(RoomNoToInt(RoomNo));

  // The start goes through text "yyyy/mm/dd hh" and back: minutes are dropped, never rounded.
  const auto start = platform::DecodeDateTime(StartTime1);
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d", start.Year, start.Month, start.Day,
                start.Hour);
  std::int32_t year = 0, month = 0, day = 0, hour = 0;
  const TScanTarget targets[] = {&year, &month, &day, &hour};
  ScanText(text, "%d/%d/%d %d", targets);
  info.StartYear = static_cast<std::uint16_t>(year);
  info.StartMonth = static_cast<std::uint16_t>(month);
  info.StartDay = static_cast<std::uint16_t>(day);
  info.StartHour = static_cast<std::uint16_t>(hour);

  info.CardSuffix = 1;
  info.Reserved2 = 2;
  // The cast keeps only the low 16 bits, so 65537 days would become 1. IssueCard therefore checks
  // CardDays itself before it sends the record.
  info.Days = static_cast<std::uint16_t>(CardDays(StartTime1, EndTime1));
  info.NewCard = IsCopy ? 0 : 1;
  info.Reserved1 = 0;
  return info;
}

std::int64_t MakeCardNo(const TGuestCardInfo& info, std::int64_t room) {
  char text[64];
  // %.2d sets a minimum of two digits, so a year keeps its four. Start 2024-03-05 14h with suffix
  // 1 gives "202403051401", and room 101 is added to that, not appended: 202403051502.
  std::snprintf(text, sizeof text, "%.2d%.2d%.2d%.2d%.2d", info.StartYear, info.StartMonth,
                info.StartDay, info.StartHour, info.CardSuffix);
  std::int64_t cardNo = 0;
  // Signed overflow is undefined in C++, so the sum is checked as it is made.
  if (__builtin_add_overflow(StrToInt64(text), room, &cardNo))
    throw EConvertError(std::string(text) + " + " + std::to_string(room) + " exceeds 64 bits");
  return cardNo;
}

TT307V9Doorlock::TT307V9Doorlock(TOption& option, config::TLogFile& logFile,
                                 platform::TUserReport& report,
                                 const TDoorlockOperationLock& operationLock,
                                 std::unique_ptr<TEncoderLink> link, TOptionsDialog optionsDialog)
    : Option_(option),
      LogFile_(logFile),
      Report_(report),
      OperationLock_(operationLock),
      Link_(std::move(link)),
      OptionsDialog_(std::move(optionsDialog)) {
  // The link is used without a null check from here on, so the caller must pass one.
  Link_->FollowCut(OperationLock_.CutAt());
}

TT307V9Doorlock::~TT307V9Doorlock() = default;

void TT307V9Doorlock::ShowOptions() {
  if (OptionsDialog_) OptionsDialog_(Option_, Report_);
}

std::optional<std::string> TT307V9Doorlock::MakeReady(TDeadline deadline) {
  // A failure thrown before Call moves this on is worded as the helper not getting ready, and
  // without the warning that the card may have changed.
  Stage_ = TStage::Start;
  // Time spent waiting for the lock or the store may have used it all up; a call sent now would
  // be cut off at once, and a card write cut off is a card that may or may not exist.
  if (TEncoderLink::TDeadline::clock::now() >= deadline)
    return OperationLock_.Stopping()
               ? "程序正在停止，没有调用编码器"
               : "本次操作的 " + std::to_string(OperationLock_.BudgetSeconds()) + " 秒时限已到，没有调用编码器";
  if (!Link_->Running()) {
    Link_->Start(deadline);
    if (!Link_->WhyUnusable().empty()) return Link_->WhyUnusable();
    Handle_ = 0;  // a handle of an ended helper means nothing to a fresh one
    if (DriverWanted_) OpenDriver(deadline);
  } else if (DriverWanted_ && Handle_ == 0) {
    // The port could not be opened before (an encoder plugged in after start-up, a cable pulled
    // and put back): every operation tries once more, within its own deadline.
    LogFile_.Write("编码器端口 " + Option_.PortName + " 未打开，正在重新打开");
    OpenDriver(deadline);
  }
  // This can be reached with Handle_ still 0: OpenDriver has logged that, and the operation's own
  // call then goes out with handle 0 and is judged by its result.
  return std::nullopt;
}

void TT307V9Doorlock::OpenDriver(TDeadline deadline) {
  TEncoderCall call{TEncoderFunction::DriverCreate, {T307V9Model, T307V9BaudRate, 0}, PortName_};
  // Goes to Link_ directly, not through Call, so Stage_ stays at Start when MakeReady reopens the
  // driver. A failure here then carries no doubt about the card, since the card call has not been
  // made.
  Handle_ = Link_->Call(call, deadline).Result;
  if (Handle_ == 0) LogFile_.Write("加载接口失败");
}

TEncoderAnswer TT307V9Doorlock::Call(const TEncoderCall& call, TDeadline deadline) {
  Stage_ = TStage::Call;
  return Link_->Call(call, deadline);
}

std::int32_t TT307V9Doorlock::CardCall(TEncoderFunction function, TGuestCardInfo& info,
                                       TDeadline deadline) {
  const TEncoderAnswer answer = Call(
      {function, {Handle_, 0, 0}, std::string(reinterpret_cast<const char*>(&info), sizeof info)},
      deadline);
  // The record travels both ways: on success IssueCard and ReadCard build the card number from
  // what came back. An answer of any other size leaves info as it was sent.
  if (answer.Data.size() == sizeof info) std::memcpy(&info, answer.Data.data(), sizeof info);
  return answer.Result;
}

std::string TT307V9Doorlock::ErrorText(TDeadline deadline) {
  // Makes two more calls under the operation's deadline. Either can throw EEncoderFailure, so the
  // callers use this inside their try blocks.
  const std::int32_t code = Call({TEncoderFunction::GetLastErrno, {}, {}}, deadline).Result;
  const std::string text =
      platform::GbkToUtf8(Call({TEncoderFunction::StrErrno, {code, 127, 0}, {}}, deadline).Data);
  // A code the library has no text for is still named, so the log never ends at the colon.
  return text.empty() ? "错误码 " + std::to_string(code) : text;
}

std::string TT307V9Doorlock::FailureText(const EEncoderFailure& failure,
                                         const std::string& unsure) const {
  const std::string seconds = std::to_string(OperationLock_.BudgetSeconds());
  const bool starting = Stage_ == TStage::Start;
  // An empty what() adds nothing, which keeps empty brackets out of the log.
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
      text = (starting ? "编码器接口进程启动时异常终止" : "编码器接口库异常终止") + how;
      break;
    case EEncoderFailure::TKind::Garbled:
      text = "编码器接口进程的应答无法识别，已将其结束";
      break;
  }
  if (!starting && !unsure.empty()) text += "；" + unsure;
  return text;
}

bool TT307V9Doorlock::OpenPort() {
  // Must come before the lines below, because ClosePort clears DriverWanted_ and stops the link.
  if (Handle_ != 0) ClosePort();  // a second open releases the driver it replaces
  // Later reopenings use this copy, so editing Option_ in between does not move a running device
  // to another port.
  PortName_ = platform::Utf8ToGbk(Option_.PortName);
  DriverWanted_ = true;
  const TDeadline deadline = OperationLock_.Deadline();
  try {
    // ClosePort above stops the link whenever there was a handle, so a link still running here has
    // no open driver and only needs OpenDriver.
    if (Link_->Running()) {
      Stage_ = TStage::Call;
      OpenDriver(deadline);
    } else if (const auto why = MakeReady(deadline)) {
      if (*why != Link_->WhyUnusable()) LogFile_.Write(*why);
      LogFile_.Write("加载接口失败");
    }
  } catch (const EEncoderFailure& failure) {
    LogFile_.Write(FailureText(failure));
    LogFile_.Write("加载接口失败");
  }
  // True even when the opening failed. Ready() tells whether there is a handle, and DriverWanted_
  // stays set so that the next card operation tries again.
  return true;
}

void TT307V9Doorlock::Beep() {}

bool TT307V9Doorlock::ClosePort() {
  DriverWanted_ = false;
  const bool open = Handle_ != 0;
  // The driver is released before the link stops, since the release is itself a call through the
  // link. With the link already down there is nothing to send it to.
  if (open && Link_->Running()) {
    try {
      Call({TEncoderFunction::DriverRefDeallocate, {Handle_, 0, 0}, {}}, OperationLock_.Deadline());
    } catch (const EEncoderFailure& failure) {
      LogFile_.Write(FailureText(failure));
    }
  }
  // Done even if the release failed or no driver was open, so the link is stopped in each case.
  // The return value only says whether there was a handle.
  Handle_ = 0;
  Link_->Stop();
  return open;
}

bool TT307V9Doorlock::IssueCard(const std::string& /*RegisterId*/,
                                const std::string& /*RoomBuildingCode*/,
                                const std::string& /*RoomFloorCode*/, const std::string& RoomNo,
                                const std::string& /*GuestName*/, TDateTime StartTime1,
                                TDateTime /*StartTime2*/, TDateTime EndTime1,
                                TDateTime /*EndTime2*/, bool IsCopy, std::int64_t& CardNo) {
  // TBaseDoorlock is a fixed interface and hands the room over as text, so it is read once more
  // here. Callers have refused a room number that is none, where they read their request; one
  // that gets here all the same raises before a card is written that no answer would name.
  const std::int32_t room = RoomNoToInt(RoomNo);
  TGuestCardInfo info = MakeGuestCardInfo(RoomNo, StartTime1, EndTime1, IsCopy);
  if (const std::int64_t days = CardDays(StartTime1, EndTime1); days > UINT16_MAX) {
    LogFile_.Write("发卡失败：有效期 " + std::to_string(days) + " 天，超过卡片可记录的 65535 天");
    return false;
  }
  const TDeadline deadline = OperationLock_.Deadline();
  try {
    if (const auto why = MakeReady(deadline)) {
      LogFile_.Write("发卡失败：" + *why);
      return false;
    }
    // Only a negative result is a failure. Zero and above go on to the card number.
    if (CardCall(TEncoderFunction::CreateGuestCard, info, deadline) < 0) {
      LogFile_.Write("发卡失败：" + ErrorText(deadline));
      return false;
    }
  } catch (const EEncoderFailure& failure) {
    // This also covers a link failure inside ErrorText, so the warning about the card can follow a
    // call that had already returned an error.
    LogFile_.Write("发卡失败：" + FailureText(failure, "卡片可能已写入也可能未写入，请读卡核对"));
    return false;
  }
  Beep();
  try {
    // The card call has already succeeded here, yet a record that makes no number still counts as
    // a failure. MakeCardNo throws before the assignment, so CardNo then keeps the caller's value.
    CardNo = MakeCardNo(info, room);
  } catch (const EConvertError&) {
    LogFile_.Write("发卡失败：编码器返回的卡片记录无法生成卡号");
    return false;
  }
  LogFile_.Write("发卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TT307V9Doorlock::ReadCard(std::int64_t& CardNo) {
  TGuestCardInfo info{};
  const TDeadline deadline = OperationLock_.Deadline();
  try {
    if (const auto why = MakeReady(deadline)) {
      LogFile_.Write("读卡失败：" + *why);
      return false;
    }
    if (CardCall(TEncoderFunction::ReadGuestCardInfo, info, deadline) < 0) {
      LogFile_.Write("读卡失败：" + ErrorText(deadline));
      return false;
    }
  } catch (const EEncoderFailure& failure) {
    // Passes no warning about the card, unlike issuing and erasing, because a read does not change
    // it.
    LogFile_.Write("读卡失败：" + FailureText(failure));
    return false;
  }
  Beep();
  try {
    // The same formula as in IssueCard, but with the room taken from the card. A card whose record
    // reads back as IssueCard received it, with the same room, gives the same number.
    CardNo = MakeCardNo(info, static_cast<std::int64_t>(info.RoomNo));
  } catch (const EConvertError&) {
    LogFile_.Write("读卡失败：卡片记录无法生成卡号");
    return false;
  }
  LogFile_.Write("读卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TT307V9Doorlock::EraseCard() {
  const TDeadline deadline = OperationLock_.Deadline();
  try {
    if (const auto why = MakeReady(deadline)) {
      LogFile_.Write("销卡失败：" + *why);
      return false;
    }
    // Sends only the handle, with no record to pass or take back, so it uses Call and not
    // CardCall.
    if (Call({TEncoderFunction::DestroyGuestCard, {Handle_, 0, 0}, {}}, deadline).Result < 0) {
      LogFile_.Write("销卡失败：" + ErrorText(deadline));
      return false;
    }
  } catch (const EEncoderFailure& failure) {
    LogFile_.Write("销卡失败：" + FailureText(failure, "卡片可能已注销也可能未注销，请读卡核对"));
    return false;
  }
  Beep();
  LogFile_.Write("销卡成功");
  return true;
}

}  // namespace doorlock
