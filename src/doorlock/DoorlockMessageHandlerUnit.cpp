#include "DoorlockMessageHandlerUnit.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "LogText.h"
#include "AnswerWriter.h"
#include "DoorlockRequestFields.h"
#include "RequestXml.h"

namespace doorlock {

namespace {

// True when the document holds a character reference that the parser reads as U+0000: "&#0;",
// "&#x00;", and also one whose number is a multiple of 2^32 ("&#4294967296;"), since the parser
// keeps the number in 32 bits. XML does not allow that character, and the parser would cut the
// text short at it, so no later check could see it.
bool HasNullCharacterReference(std::string_view text) {
  for (size_t pos = text.find("&#"); pos != std::string_view::npos; pos = text.find("&#", pos + 2)) {
    size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      const int d = c >= '0' && c <= '9'                ? c - '0'
                    : hex && (c | ' ') >= 'a' && (c | ' ') <= 'f' ? (c | ' ') - 'a' + 10
                                                                  : -1;
      if (d < 0) break;
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
    }
    if (i > digits && i < text.size() && text[i] == ';' && value == 0) return true;
  }
  return false;
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID><ResultCode>" +
         response.ResultCode + "</ResultCode><ResultMessage>" + response.ResultMessage +
         "</ResultMessage><CardNo>" + std::to_string(response.CardNo) +
         "</CardNo></DoorResponse>";
}

const TDoorlockMessageHandler::TRequest TDoorlockMessageHandler::Requests[] = {
    {"IssueCard", &TDoorlockMessageHandler::IssueCard, {"200", "发卡成功"}, {"500", "发卡失败"}},
    {"ReadCard", &TDoorlockMessageHandler::ReadCard, {"200", "读卡成功"}, {"500", "读卡失败"}},
    {"EraseCard", &TDoorlockMessageHandler::EraseCard, {"200", "注销卡成功 "}, {"500", "注销卡失败 "}},
};

TDoorlockMessageHandler::TDoorlockMessageHandler(TCardService& service) : Service_(service) {}

void TDoorlockMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                            const std::string& requestText) {
  auto& log = Service_.LogFile();
  Connection_ = &connection;
  // A control character is written as "\xNN": the log never takes one as it came.
  const std::string received =
      "收到消息: \r\n" + RequestTextForLog(platform::CutForLog(requestText, kind::LoggedRequestBytes));

  std::optional<kind::TRequestDocument> document;
  try {
    document.emplace(requestText);
    if (HasNullCharacterReference(requestText)) throw std::runtime_error("XML: reference to U+0000");
  } catch (...) {
    log.Write(received);  // an unreadable request is logged all the same
    throw;
  }
  log.Write({received, "执行操作->"});
  // A card read leaves nothing that must be in the file before the answer: what the encoder says
  // of it goes out with the outcome, in one write, once the answer is out.
  std::optional<config::TLogFile::THold> together;
  if (document->Type() == "ReadCard") together.emplace(log);

  // The outcome is logged after the answer is out, together with the answer and the end of the
  // operation: the PMS has its answer one write sooner, and the entries keep their order.
  TResponse response;
  std::optional<TOutcome> outcome;
  std::string failure;
  if (const TRequest* request = kind::FindRequest(Requests, document->Type())) {
    Summary_.Type = request->Type;
    if (const auto unknown = PickEncoder(document->Root(), connection.PeerAddress()))
      outcome = TOutcome{false, 0, *unknown};
    else
      outcome = (this->*(request->Run))(document->Root());
    const kind::TAnswerText& answer = request->Answer(outcome->Success);
    response.ResultCode = answer.Code;
    response.ResultMessage = answer.Message;
    response.CardNo = outcome->CardNo;
    Summary_.Code = answer.Code;
    failure = kind::WriteAnswer(connection, ResponseToXml(response));
  }
  // An answer that did not go out is logged as such, never as returned.
  const std::string returned =
      failure.empty() ? "返回数据:" + ResponseToXml(response) : kind::UnsentAnswerLine(ResponseToXml(response));
  Summary_.Unsent = !failure.empty();
  std::vector<std::string_view> entries;
  if (outcome) entries.push_back(outcome->LogText);
  if (!failure.empty()) entries.push_back(failure);
  entries.push_back(returned);
  entries.push_back("完成一次操作");
  log.Write(entries);
}

TOutcome TDoorlockMessageHandler::IssueCard(const pugi::xml_node& root) {
  const kind::TRequestChildren children(root);
  children.Require(11);
  const auto text = [&](size_t position) { return children.Text(position); };

  TCardIssueRequest request;
  // A text with a control character is refused as unreadable, before the store or the encoder.
  request.RegisterId = RequestPlainText(text(1));
  request.RoomBuildingCode = RequestPlainText(text(2));
  request.RoomFloorCode = RequestPlainText(text(3));
  request.RoomNo = text(4);
  TCardService::CheckRoom(request.RoomNo);  // refused here, before the store or the encoder
  request.GuestName = RequestPlainText(text(5));
  request.CheckInTime = RequestTextToDateTime(text(6), text(7));
  request.CheckOutTime = RequestTextToDateTime(text(8), text(9));
  ShiftStay(Service_.SysOption(), request);
  request.IsCopy = RequestTextToBool(text(10));
  if (children.size() > 11) Service_.KeepConnection(RequestTextToBool(text(11)));

  const TCardResult result = Service_.Issue(Call(), request);
  return {result.Success(), result.CardNo, result.Outcome};
}

TOutcome TDoorlockMessageHandler::ReadCard(const pugi::xml_node& /*request*/) {
  const TCardResult result = Service_.Read(Call());
  return {result.Success(), result.CardNo, result.Outcome};
}

TOutcome TDoorlockMessageHandler::EraseCard(const pugi::xml_node& /*request*/) {
  const TCardResult result = Service_.Erase(Call());
  return {result.Success(), 0, result.Outcome};
}

TCardCall TDoorlockMessageHandler::Call() const {
  TCardCall call;
  call.Encoder = Encoder_;
  call.Stop = [connection = Connection_] { return connection && connection->StopRequested(); };
  call.Outcome = TCardCall::TLine::Keep;
  return call;
}

std::optional<std::string> TDoorlockMessageHandler::PickEncoder(const pugi::xml_node& root,
                                                                std::uint32_t peer) {
  Encoder_ = 0;
  const pugi::xml_attribute attribute = root.attribute("encoder");
  const std::optional<std::string> name =
      attribute ? std::optional<std::string>(attribute.value()) : std::nullopt;
  if (!Service_.NamedEncoders()) return std::nullopt;
  // Only `encoder` routes: "Encoder" or "ENCODER" would send the card to the default encoder, a
  // guest's card written at another desk.
  for (auto other = root.first_attribute(); other; other = other.next_attribute()) {
    std::string folded = other.name();
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (folded == "encoder" && std::string_view(other.name()) != "encoder")
      return std::string("请求的编码器属性“") + other.name() + "”应写作 encoder（区分大小写），本次操作未执行";
  }
  if (const auto encoder = Service_.Route(name, peer)) {
    Encoder_ = *encoder;
    return std::nullopt;
  }
  return "请求的编码器“" + *name + "”不存在，本次操作未执行";
}

}  // namespace doorlock
