/*
 * Carries one request from its text to the DoorResponse sent back. HandleMessage logs the text,
 * parses it, looks its type up in Requests and runs that row's operation, which reads the children
 * by position, calls the device under the lock and returns a TOutcome. The operations fill in card
 * data only; the row supplies code and message afterwards, and ResponseToXml writes them together.
 * Request values are read before the device is called, so a request refused for a missing or bad
 * child never touches a card.
 */
#include "MemberMessageHandlerUnit.h"

#include <stdexcept>
#include <string_view>

#include "LogText.h"
#include "AnswerWriter.h"
#include "RequestXml.h"
#include "StrToInt.h"

namespace member {

namespace {

constexpr std::int32_t DefaultChannel = -1;

// The integer at `position`; `defaultValue` for a missing child or a text that is no integer.
std::int32_t IntegerOr(const kind::TRequestChildren& children, std::size_t position,
                       std::int32_t defaultValue) {
  // Tested first because Text raises std::runtime_error for a missing child, which the catch for
  // conversion errors is not there to handle.
  if (!children.Has(position)) return defaultValue;
  try {
    return platform::StrToInt(children.Text(position));
  } catch (const platform::EConvertError&) {
    return defaultValue;
  }
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  std::string xml = "<DoorResponse>";
  // The order of this list is the order of the elements on the wire. The pairs hold pointers, so
  // no text is copied, and an unset field still gets its element, with nothing in it.
  for (const auto& [name, value] : {std::pair<std::string_view, const std::string*>
                                    {"RequestID", &response.RequestID},
                                    {"ResultCode", &response.ResultCode},
                                    {"ResultMessage", &response.ResultMessage},
                                    {"CardNo", &response.CardNo},
                                    {"ExpireDate", &response.ExpireDate},
                                    {"GuestName", &response.GuestName},
                                    {"Score", &response.Score},
                                    {"Password", &response.Password}}) {
    kind::AppendXmlElement(xml, name, *value);
  }
  return xml + "</DoorResponse>";
}

// A new request type needs a row here and an operation with the same signature. The first text
// pair answers success and the second failure: a read that returns false gives 500 and 读卡失败.
const TMemberMessageHandler::TRequest TMemberMessageHandler::Requests[] = {
    {"WriteMemberCard", &TMemberMessageHandler::WriteMemberCard, {"200", "写卡成功"}, {"500", "写卡失败"}},
    {"ReadMemberCard", &TMemberMessageHandler::ReadMemberCard, {"200", "读卡成功"}, {"500", "读卡失败"}},
    {"PrintMemberCard", &TMemberMessageHandler::PrintMemberCard, {"200", "打印卡成功"}, {"500", "打印卡失败"}},
};

TMemberMessageHandler::TMemberMessageHandler(TMemberContext& context) : Context_(context) {}

void TMemberMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                          const std::string& requestText) {
  Context_.LogFile.Write("收到消息: \r\n" + platform::CutForLog(requestText, kind::LoggedRequestBytes));
  const kind::TRequestDocument document(requestText);
  // The string Type() returns lives only until this statement ends, which is enough for the
  // lookup; the row found points into the constant table.
  const TRequest* request = kind::FindRequest(Requests, document.Type());
  // A type without a row ends here with no answer and Summary_ unchanged.
  if (!request) return;
  // Set before the operation runs, so the summary names the type even when the operation raises;
  // Code is then left as it was.
  Summary_.Type = request->Type;
  TOutcome outcome = (this->*(request->Run))(document.Root());
  const kind::TAnswerText& answer = request->Answer(outcome.Success);
  Summary_.Code = answer.Code;
  // Must follow the operation: a successful read replaces the whole Response, and codes set
  // earlier would be lost.
  outcome.Response.ResultCode = answer.Code;
  outcome.Response.ResultMessage = answer.Message;
  // A write that fails means the PMS has gone: the answer is lost and nobody is told.
  static_cast<void>(kind::WriteAnswer(connection, ResponseToXml(outcome.Response)));
}

TOutcome TMemberMessageHandler::WriteMemberCard(const pugi::xml_node& request) {
  const kind::TRequestChildren children(request);
  const std::string cardNo = children.Text(1);
  // Five children means positions 0 to 4. A request with four raises here, before the device is
  // called.
  children.Require(5);  // child 0 must be there; its text is not read
  const std::string data1 = children.Text(2);
  const std::string data2 = children.Text(3);
  const std::string data3 = children.Text(4);
  const std::int32_t channel = IntegerOr(children, 5, DefaultChannel);
  TOutcome outcome;
  if (Context_.MemberDevice) {
    std::scoped_lock lock(Context_.MemberOperationLock);
    outcome.Success = Context_.MemberDevice->WriteMemberCard(cardNo, data1, data2, data3, channel);
  }
  outcome.Response.CardNo = cardNo;
  Context_.LogFile.Write((outcome.Success ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + cardNo);
  return outcome;
}

TOutcome TMemberMessageHandler::ReadMemberCard(const pugi::xml_node& request) {
  const kind::TRequestChildren children(request);
  // Only 1 gives true; 0 or 2 gives false. Unlike the channel, the flag has no default, so a
  // missing or non-integer child raises.
  const bool readFlag = platform::StrToInt(children.Text(1)) == 1;
  const std::int32_t channel = IntegerOr(children, 2, DefaultChannel);
  TResponse card;
  bool ok = false;
  if (Context_.MemberDevice) {
    std::scoped_lock lock(Context_.MemberOperationLock);
    ok = Context_.MemberDevice->ReadMemberCard(readFlag, card.CardNo, card.Password, card.ExpireDate,
                                               card.GuestName, card.Score, channel);
  }
  // Written before the result is looked at, so the log shows the number the device filled in even
  // when the read failed.
  Context_.LogFile.Write("CardNo1:" + card.CardNo);
  TOutcome outcome;
  outcome.Success = ok;
  if (ok) outcome.Response = card;  // a failed read answers no card data, whatever the device filled in
  Context_.LogFile.Write(ok ? "读卡成功，卡号为：" + card.CardNo : std::string("读卡失败"));
  return outcome;
}

TOutcome TMemberMessageHandler::PrintMemberCard(const pugi::xml_node& request) {
  const kind::TRequestChildren children(request);
  children.Require(3);  // child 0 must be there; its text is not read
  const std::string cardNo = children.Text(1);
  const std::string printText = children.Text(2);
  TOutcome outcome;
  if (Context_.MemberDevice) {
    std::scoped_lock lock(Context_.MemberOperationLock);
    outcome.Success = Context_.MemberDevice->PrintMemberCard(cardNo, printText);
  }
  Context_.LogFile.Write(outcome.Success ? "打印卡成功" : "打印卡失败");
  return outcome;
}

}  // namespace member
