#include "DoorlockMessageHandlerUnit.h"

#include <charconv>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "CardIssue.h"
#include "RequestXml.h"
#include "Scanf.h"

namespace doorlock {

namespace {

using kind::TrimControls;

// The socket's reason ("Broken pipe") is the system's English; the log says first what failed.
constexpr const char* WriteFailed = "应答发送失败：";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads an unsigned decimal field of `minDigits` to `maxDigits` digits from the front of `s`.
bool TakeNumber(std::string_view& s, size_t minDigits, size_t maxDigits, int& value) {
  size_t n = 0;
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < minDigits || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return false;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return true;
}

bool TakeBlanks(std::string_view& s) {
  const size_t before = s.size();
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  return s.size() < before;
}

// True when the document holds a character reference to U+0000 ("&#0;", "&#x00;", ...). XML
// does not allow that character, and the parser would cut the text short at it.
bool HasNullCharacterReference(std::string_view text) {
  for (size_t pos = text.find("&#"); pos != std::string_view::npos; pos = text.find("&#", pos + 2)) {
    size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i > digits && i < text.size() && text[i] == ';') return true;
  }
  return false;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID><ResultCode>" +
         response.ResultCode + "</ResultCode><ResultMessage>" + response.ResultMessage +
         "</ResultMessage><CardNo>" + std::to_string(response.CardNo) +
         "</CardNo></DoorResponse>";
}

bool RequestTextToBool(std::string_view text) {
  text = TrimControls(text);
  std::string_view number = text;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) number.remove_prefix(1);
  const auto dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  const auto digitsOnly = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!number.empty() && number != "." && digitsOnly(whole) && digitsOnly(fraction))
    return number.find_first_not_of("0.") != std::string_view::npos;
  if (EqualsIgnoringCase(text, "true")) return true;
  return false;
}

TDateTime RequestTextToDateTime(std::string_view date, std::string_view time) {
  const std::string joined = std::string(date) + " " + std::string(time);
  const auto fail = [&]() -> TDateTime {
    throw EConvertError("'" + joined + "' is not a valid date and time");
  };
  platform::TDateTimeParts p;
  std::string_view t = TrimControls(joined);
  if (!TakeNumber(t, 4, 4, p.Year) || !TakeChar(t, '-') || !TakeNumber(t, 1, 2, p.Month) ||
      !TakeChar(t, '-') || !TakeNumber(t, 1, 2, p.Day))
    return fail();
  if (!t.empty()) {
    if (!TakeBlanks(t) || !TakeNumber(t, 1, 2, p.Hour) || !TakeChar(t, ':') ||
        !TakeNumber(t, 1, 2, p.Minute))
      return fail();
    if (TakeChar(t, ':') && !TakeNumber(t, 1, 2, p.Second)) return fail();
    if (!t.empty()) return fail();
  }
  const auto value = platform::TryEncodeDateTime(p);
  if (!value) return fail();
  return *value;
}

TDoorlockMessageHandler::TDoorlockMessageHandler(TDoorlockContext& context) : Context_(context) {}

void TDoorlockMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                            const std::string& requestText) {
  auto& log = Context_.LogFile;
  Connection_ = &connection;
  const std::string received = "收到消息: \r\n" + requestText;

  TResponse response;
  std::optional<kind::TRequestDocument> document;
  try {
    document.emplace(requestText);
    if (HasNullCharacterReference(requestText)) throw std::runtime_error("XML: reference to U+0000");
  } catch (...) {
    log.Write(received);  // an unreadable request is logged all the same
    throw;
  }
  const pugi::xml_node& root = document->Root();
  const std::string type = document->Type();
  log.Write({received, "执行操作->"});

  // The outcome is logged after the answer is out, together with the answer and the end of the
  // operation: the PMS has its answer one write sooner, and the entries keep their order.
  bool answered = true;
  std::string outcome;
  if (type == "IssueCard") {
    const bool ok = HandleIssueCard(root, response.CardNo);
    response.ResultCode = ok ? "200" : "500";
    response.ResultMessage = ok ? "发卡成功" : "发卡失败";
    outcome = "房间(" + RoomNo_ + (ok ? ")发卡成功" : ")发卡失败");
  } else if (type == "ReadCard") {
    std::int64_t cardNo = 0;
    bool ok = false;
    if (Context_.DoorlockDevice) {
      if (const auto lock = AcquireOperationLock())
        ok = MayStart() && Context_.DoorlockDevice->ReadCard(cardNo);
    }
    response.ResultCode = ok ? "200" : "500";
    response.ResultMessage = ok ? "读卡成功" : "读卡失败";
    response.CardNo = ok ? cardNo : 0;
    outcome = ok ? "读卡成功，卡号为：" + std::to_string(cardNo) : std::string("读卡失败");
  } else if (type == "EraseCard") {
    bool ok = false;
    if (Context_.DoorlockDevice) {
      if (const auto lock = AcquireOperationLock())
        ok = MayStart() && Context_.DoorlockDevice->EraseCard();
    }
    response.ResultCode = ok ? "200" : "500";
    response.ResultMessage = ok ? "注销卡成功 " : "注销卡失败 ";
    outcome = ok ? "注销卡成功" : "注销卡失败";
  } else {
    answered = false;
  }
  const std::string failure = answered ? SendResponse(connection, response) : std::string();
  const std::string returned = "返回数据:" + ResponseToXml(response);
  std::vector<std::string_view> entries;
  if (answered) entries.push_back(outcome);
  if (!failure.empty()) entries.push_back(failure);
  entries.push_back(returned);
  entries.push_back("完成一次操作");
  log.Write(entries);
}

bool TDoorlockMessageHandler::HandleIssueCard(const pugi::xml_node& root, std::int64_t& CardNo) {
  const kind::TRequestChildren children(root);
  children.Require(11);
  const auto text = [&](size_t position) { return children.Text(position); };

  TCardIssueRequest request;
  request.RegisterId = text(1);
  request.RoomBuildingCode = text(2);
  request.RoomFloorCode = text(3);
  request.RoomNo = RoomNo_ = text(4);
  RoomNoToInt(request.RoomNo);  // refused here, before the store or the encoder is reached
  request.GuestName = text(5);
  const auto& options = Context_.SysOption;
  request.CheckInTime =
      platform::IncMinute(RequestTextToDateTime(text(6), text(7)), -std::int64_t{options.DelayMinutes});
  request.CheckOutTime =
      platform::IncMinute(RequestTextToDateTime(text(8), text(9)), std::int64_t{options.DelayMinutes2});
  request.IsCopy = RequestTextToBool(text(10));
  if (children.size() > 11) Context_.KeepConnection = RequestTextToBool(text(11));

  const auto lock = AcquireOperationLock();
  if (!lock || !MayStart()) return false;
  TBaseDoorlock noDevice;  // with no device, every card issue fails
  TBaseDoorlock& device = Context_.DoorlockDevice ? *Context_.DoorlockDevice : noDevice;
  const TCardIssueResult result = IssueCardWithRecords(
      device, Context_.DoorlockRecordManager, Context_.LogFile, options, Context_.Clock, request);
  CardNo = result.CardNo;
  return result.Success;
}

bool TDoorlockMessageHandler::MayStart() {
  if (!Connection_ || !Connection_->StopRequested()) return true;
  Context_.LogFile.Write("程序正在停止，本次操作未执行");
  return false;
}

TDoorlockOperationLock::TGuard TDoorlockMessageHandler::AcquireOperationLock() {
  auto lock = Context_.DoorlockOperationLock.Acquire();
  if (!lock) Context_.LogFile.Write(Context_.DoorlockOperationLock.BusyText());
  return lock;
}

std::string TDoorlockMessageHandler::SendResponse(platform::TTcpConnection& connection,
                                                  const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (const std::exception& e) {
    return WriteFailed + std::string(e.what());
  }
  return {};
}

}  // namespace doorlock
