/*
 * Issues, reads and erases guest cards by sending calls through the session, which gets this
 * object as its driver for opening, closing and asking for errors. A card operation runs inside
 * Session_.Run, which supplies the deadline; issue and read pass a 28-byte record through CardCall
 * and make the card number from what the library left in it. A record that makes no number becomes
 * a failure with a false result.
 */
#include "T307V9DoorlockUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RoomNumber.h"
#include "Gbk.h"
#include "ScanText.h"

namespace doorlock {

std::int64_t CardDays(TDateTime StartTime1, TDateTime EndTime1) {
  const std::int64_t spanMs =
      std::llabs(platform::ToMilliseconds(EndTime1) - platform::ToMilliseconds(StartTime1));
  // 1 May 14:00 to 3 May 12:00 is 46 hours: one whole day, plus one, gives 2.
  return spanMs / 86'400'000 + 1;
}

TGuestCardInfo MakeGuestCardInfo(const std::string& RoomNo, TDateTime StartTime1,
                                 TDateTime EndTime1, bool IsCopy) {
  // Zeroed first, so the Rest bytes, which nothing here fills, go out as zeros.
  TGuestCardInfo info{};
  info.RoomNo = static_cast<std::uint32_t>(RoomNoToInt(RoomNo));

  // The start goes through text "yyyy/mm/dd hh" and back: minutes are dropped, never rounded.
  const auto start = platform::DecodeDateTime(StartTime1);
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d", start.Year, start.Month, start.Day,
                start.Hour);
  std::int32_t year = 0, month = 0, day = 0, hour = 0;
  const TScanTarget targets[] = {&year, &month, &day, &hour};
  // 14:59 on 1 May 2024 becomes "2024/05/01 14", so the hour read back is 14.
  ScanText(text, "%d/%d/%d %d", targets);
  info.StartYear = static_cast<std::uint16_t>(year);
  info.StartMonth = static_cast<std::uint16_t>(month);
  info.StartDay = static_cast<std::uint16_t>(day);
  info.StartHour = static_cast<std::uint16_t>(hour);

  info.CardSuffix = 1;
  info.Reserved2 = 2;
  // The cast keeps the low 16 bits, so 65536 days would become 0; IssueCard therefore checks
  // CardDays itself before sending the record.
  info.Days = static_cast<std::uint16_t>(CardDays(StartTime1, EndTime1));
  info.NewCard = IsCopy ? 0 : 1;
  info.Reserved1 = 0;
  return info;
}

std::int64_t MakeCardNo(const TGuestCardInfo& info, std::int64_t room) {
  char text[64];
  // For 1 May 2024, hour 14 and suffix 1 the text is "202405011401"; room 301 makes it
  // 202405011702. Two digits are a minimum: five-digit fields in a card's record can give 25
  // digits, which no 64-bit integer holds.
  std::snprintf(text, sizeof text, "%.2d%.2d%.2d%.2d%.2d", info.StartYear, info.StartMonth,
                info.StartDay, info.StartHour, info.CardSuffix);
  std::int64_t cardNo = 0;
  if (__builtin_add_overflow(StrToInt64(text), room, &cardNo))
    throw EConvertError(std::string(text) + " + " + std::to_string(room) + " exceeds 64 bits");
  return cardNo;
}

TT307V9Doorlock::TT307V9Doorlock(TOption& option, config::TLogFile& logFile,
                                 platform::TUserReport& report,
                                 const TDoorlockOperationLock& operationLock,
                                 std::unique_ptr<TEncoderLink> link, TOptionsDialog optionsDialog)
    : Option_(option),
      Report_(report),
      OptionsDialog_(std::move(optionsDialog)),
      Session_(logFile, operationLock, std::move(link), *this,
               option.EncoderName.empty() ? "" : "编码器 " + option.EncoderName + "：") {}

TT307V9Doorlock::~TT307V9Doorlock() = default;

void TT307V9Doorlock::ShowOptions() {
  if (OptionsDialog_) OptionsDialog_(Option_, Report_);
}

// The port name goes out in GBK, the encoding the library takes. DriverCreate's answer is returned
// unjudged, for the session to interpret.
std::int32_t TT307V9Doorlock::OpenDriver(TEncoderSession& session, TDeadline deadline) {
  const TEncoderCall call{TT307V9Function::DriverCreate,
                          {T307V9Model, T307V9BaudRate, 0},
                          platform::Utf8ToGbk(session.PortName())};
  return session.Call(call, deadline).Result;
}

void TT307V9Doorlock::CloseDriver(TEncoderSession& session, std::int32_t handle, TDeadline deadline) {
  session.Call({TT307V9Function::DriverRefDeallocate, {handle}}, deadline);
}

TEncoderDriver::TLibraryError TT307V9Doorlock::LastError(TEncoderSession& session, TDeadline deadline) {
  const std::int32_t code = session.Call({TT307V9Function::GetLastErrno}, deadline).Result;
  const std::string text = platform::GbkToUtf8(
      session.Call({TT307V9Function::StrErrno, {code, 127}}, deadline).Data);
  TLibraryError error;
  // A code the library has no text for is still named, so the log never ends at the colon.
  error.Text = text.empty() ? "错误码 " + std::to_string(code) : text;
  // These two codes let callers tell a missing or blank card from other failures; other codes
  // leave error.Card as TLibraryError sets it.
  if (code == NoCardCode) error.Card = TCardOnEncoder::None;
  if (code == BlankCardCode) error.Card = TCardOnEncoder::Blank;
  return error;
}

std::int32_t TT307V9Doorlock::CardCall(TT307V9Function function, TGuestCardInfo& info,
                                       TDeadline deadline) {
  const TEncoderAnswer answer = Session_.Call(
      {function, {Session_.Handle()}, std::string(reinterpret_cast<const char*>(&info), sizeof info)},
      deadline);
  // An answer without a full record, such as the empty one for malformed data, leaves info as it
  // was sent.
  if (answer.Data.size() == sizeof info) std::memcpy(&info, answer.Data.data(), sizeof info);
  return answer.Result;
}

bool TT307V9Doorlock::OpenPort() {
  Session_.Open(Option_.PortName);
  return true;
}

void TT307V9Doorlock::Beep() {}

bool TT307V9Doorlock::ClosePort() { return Session_.Close(); }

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
  // Uses the 64-bit count, since info.Days has already been cut to 16 bits.
  if (const std::int64_t days = CardDays(StartTime1, EndTime1); days > UINT16_MAX) {
    Session_.Fail("发卡失败", "有效期 " + std::to_string(days) + " 天，超过卡片可记录的 65535 天");
    return false;
  }
  if (!Session_.Run("issue", "发卡失败", "卡片可能已写入也可能未写入，请读卡核对", [&](TDeadline deadline) {
        return CardCall(TT307V9Function::CreateGuestCard, info, deadline);
      }))
    return false;
  Beep();
  try {
    // The date fields come from the record the library answered, the room from the request. The
    // card call has already succeeded here, so a false result below does not mean the card is
    // unwritten.
    CardNo = MakeCardNo(info, room);
  } catch (const EConvertError&) {
    Session_.Fail("发卡失败", "编码器返回的卡片记录无法生成卡号");
    return false;
  }
  Session_.Say("发卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TT307V9Doorlock::ReadCard(std::int64_t& CardNo) {
  TCardContent content;
  return ReadCardContent(CardNo, content);
}

bool TT307V9Doorlock::ReadCardContent(std::int64_t& CardNo, TCardContent& content) {
  TGuestCardInfo info{};
  // Cleared first, so a failed read leaves no earlier card's content with the caller.
  content = {};
  if (!Session_.Run("read", "读卡失败", {}, [&](TDeadline deadline) {
        return CardCall(TT307V9Function::ReadGuestCardInfo, info, deadline);
      }))
    return false;
  Beep();
  try {
    CardNo = MakeCardNo(info, static_cast<std::int64_t>(info.RoomNo));
  } catch (const EConvertError&) {
    Session_.Fail("读卡失败", "卡片记录无法生成卡号");
    return false;
  }
  content.RoomNo = info.RoomNo;
  platform::TDateTimeParts start;
  start.Year = info.StartYear;
  start.Month = info.StartMonth;
  start.Day = info.StartDay;
  // A record whose date is not a real day still counts as read; both dates then stay as cleared
  // above.
  if (const auto day = platform::TryEncodeDateTime(start)) {
    content.StartDate = *day;
    // A start on 1 May with Days 2 ends on 3 May.
    content.EndDate = *day + info.Days;
  }
  Session_.Say("读卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TT307V9Doorlock::EraseCard() {
  // Whatever card lies there is erased, with no look at its room; a caller who cares must read it
  // first.
  if (!Session_.Run("erase", "销卡失败", "卡片可能已注销也可能未注销，请读卡核对", [&](TDeadline deadline) {
        return Session_.Call({TT307V9Function::DestroyGuestCard, {Session_.Handle()}}, deadline).Result;
      }))
    return false;
  Beep();
  Session_.Say("销卡成功");
  return true;
}

}  // namespace doorlock
