#include "T307V9DoorlockUnit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DynamicLibrary.h"
#include "Gbk.h"
#include "Scanf.h"

namespace doorlock {

std::int64_t CardDays(TDateTime StartTime1, TDateTime EndTime1) {
  const std::int64_t spanMs =
      std::llabs(platform::ToMilliseconds(EndTime1) - platform::ToMilliseconds(StartTime1));
  return spanMs / 86'400'000 + 1;
}

TGuestCardInfo MakeGuestCardInfo(const std::string& RoomNo, TDateTime StartTime1,
                                 TDateTime EndTime1, bool IsCopy) {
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
  info.Days = static_cast<std::uint16_t>(CardDays(StartTime1, EndTime1));
  info.NewCard = IsCopy ? 0 : 1;
  info.Reserved1 = 0;
  return info;
}

std::int64_t MakeCardNo(const TGuestCardInfo& info, std::int64_t room) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2d%.2d%.2d%.2d%.2d", info.StartYear, info.StartMonth,
                info.StartDay, info.StartHour, info.CardSuffix);
  std::int64_t cardNo = 0;
  if (__builtin_add_overflow(StrToInt64(text), room, &cardNo))
    throw EConvertError(std::string(text) + " + " + std::to_string(room) + " exceeds 64 bits");
  return cardNo;
}

// The library and its seven functions; Missing says why the library cannot be used.
struct TT307V9Doorlock::TLibrary {
  explicit TLibrary(const std::filesystem::path& path) : Dll(path) {
    const std::string library = "门锁接口库 " + path.string();
    if (!Dll.Loaded()) {
      Missing = library + " 无法加载: " + Dll.Error();
      return;
    }
    const auto resolve = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(Dll.Symbol(name));
      if (!fn && Missing.empty()) Missing = library + " 缺少函数 " + name;
    };
    resolve(DriverCreate, "DriverCreate");
    resolve(DriverRefDeallocate, "DriverRefDeallocate");
    resolve(CreateGuestCard, "CreateGuestCard");
    resolve(ReadGuestCardInfo, "ReadGuestCardInfo");
    resolve(DestroyGuestCard, "DestroyGuestCard");
    resolve(GetLastErrno, "GetLastErrno");
    resolve(StrErrno, "StrErrno");
  }
  bool Usable() const { return Missing.empty(); }

  platform::TDynamicLibrary Dll;
  std::string Missing;
  TDriverCreate DriverCreate = nullptr;
  TDriverRefDeallocate DriverRefDeallocate = nullptr;
  TCreateGuestCard CreateGuestCard = nullptr;
  TReadGuestCardInfo ReadGuestCardInfo = nullptr;
  TDestroyGuestCard DestroyGuestCard = nullptr;
  TGetLastErrno GetLastErrno = nullptr;
  TStrErrno StrErrno = nullptr;
};

TT307V9Doorlock::TT307V9Doorlock(TOption& option, config::TLogFile& logFile,
                                 platform::TUserReport& report,
                                 const std::filesystem::path& libraryPath,
                                 TOptionsDialog optionsDialog)
    : Option_(option),
      LogFile_(logFile),
      Report_(report),
      OptionsDialog_(std::move(optionsDialog)),
      Library_(std::make_unique<TLibrary>(libraryPath)) {}

TT307V9Doorlock::~TT307V9Doorlock() = default;

void TT307V9Doorlock::ShowOptions() {
  if (OptionsDialog_) OptionsDialog_(Option_, Report_);
}

bool TT307V9Doorlock::OpenPort() {
  if (Handle_ != 0) ClosePort();  // a second open releases the driver it replaces
  if (Library_->Usable()) {
    const std::string port = platform::Utf8ToGbk(Option_.PortName);
    Handle_ = Library_->DriverCreate(T307V9Model, T307V9BaudRate, port.c_str(), 0);
  }
  if (Handle_ == 0) LogFile_.Write("加载接口失败");
  return true;
}

void TT307V9Doorlock::Beep() {}

bool TT307V9Doorlock::ClosePort() {
  if (Handle_ == 0) return false;
  if (Library_->Usable()) Library_->DriverRefDeallocate(Handle_);
  Handle_ = 0;
  return true;
}

std::string TT307V9Doorlock::ErrorText() const {
  if (!Library_->Usable()) return Library_->Missing;
  char buffer[129] = {};
  Library_->StrErrno(Library_->GetLastErrno(), buffer, 127);
  return platform::GbkToUtf8(std::string_view(buffer, strnlen(buffer, sizeof buffer)));
}

bool TT307V9Doorlock::IssueCard(const std::string& /*RegisterId*/,
                                const std::string& /*RoomBuildingCode*/,
                                const std::string& /*RoomFloorCode*/, const std::string& RoomNo,
                                const std::string& /*GuestName*/, TDateTime StartTime1,
                                TDateTime /*StartTime2*/, TDateTime EndTime1,
                                TDateTime /*EndTime2*/, bool IsCopy, std::int64_t& CardNo) {
  // A room outside 0..2147483647 raises here, before a card is written that no answer would name.
  const std::int32_t room = RoomNoToInt(RoomNo);
  TGuestCardInfo info = MakeGuestCardInfo(RoomNo, StartTime1, EndTime1, IsCopy);
  if (const std::int64_t days = CardDays(StartTime1, EndTime1); days > UINT16_MAX) {
    LogFile_.Write("发卡失败：有效期 " + std::to_string(days) + " 天，超过卡片可记录的 65535 天");
    return false;
  }
  if (!Library_->Usable() || Library_->CreateGuestCard(Handle_, &info) < 0) {
    LogFile_.Write("发卡失败：" + ErrorText());
    return false;
  }
  Beep();
  try {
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
  if (!Library_->Usable() || Library_->ReadGuestCardInfo(Handle_, &info) < 0) {
    LogFile_.Write("读卡失败：" + ErrorText());
    return false;
  }
  Beep();
  try {
    CardNo = MakeCardNo(info, static_cast<std::int64_t>(info.RoomNo));
  } catch (const EConvertError&) {
    LogFile_.Write("读卡失败：卡片记录无法生成卡号");
    return false;
  }
  LogFile_.Write("读卡成功,卡号为:" + std::to_string(CardNo));
  return true;
}

bool TT307V9Doorlock::EraseCard() {
  if (!Library_->Usable() || Library_->DestroyGuestCard(Handle_) < 0) {
    LogFile_.Write("销卡失败：" + ErrorText());
    return false;
  }
  Beep();
  LogFile_.Write("销卡成功");
  return true;
}

}  // namespace doorlock
