/*
 * Answers one hand-card request by running one device operation. HandleMessage parses the text,
 * finds the row for its type in Requests and runs the row's member function, which reaches the
 * device through CallDevice. The outcome picks the row's success or failure answer, and the filled
 * response goes to the connection and the log. Summary_ keeps the type and code for a later call
 * of Summary.
 */
#include "HandMessageHandlerUnit.h"

#include <stdexcept>
#include <string_view>

#include "LogText.h"
#include "AnswerWriter.h"
#include "RequestXml.h"

namespace hand {

std::string ResponseToXml(const TResponse& response) {
  std::string xml = "<DoorResponse>";
  kind::AppendXmlElement(xml, "RequestID", response.RequestID);
  kind::AppendXmlElement(xml, "ResultCode", response.ResultCode);
  kind::AppendXmlElement(xml, "ResultMessage", response.ResultMessage);
  kind::AppendXmlElement(xml, "HandNo", response.HandNo);
  return xml + "</DoorResponse>";
}

// The messages go into ResultMessage as they stand here, including the space that ends both
// EraseHand texts; the log lines come from LogText instead.
const THandMessageHandler::TRequest THandMessageHandler::Requests[] = {
    {"IssueHand", &THandMessageHandler::IssueHand, {"200", "写手牌卡成功"}, {"500", "发手牌卡失败"}},
    {"ReadHand", &THandMessageHandler::ReadHand, {"200", "读手牌卡成功"}, {"500", "读手牌卡失败"}},
    {"EraseHand", &THandMessageHandler::EraseHand, {"200", "注销手牌成功 "}, {"500", "注销手牌失败 "}},
};

THandMessageHandler::THandMessageHandler(THandContext& context) : Context_(context) {}

void THandMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                        const std::string& requestText) {
  auto& log = Context_.LogFile;
  log.Write("收到消息: \r\n" + platform::CutForLog(requestText, kind::LoggedRequestBytes));

  TResponse response;
  const kind::TRequestDocument document(requestText);
  log.Write("执行操作->");

  // When no row is found the block is skipped: the device is not called, nothing is written to the
  // connection, and the response logged below has empty fields.
  if (const TRequest* request = kind::FindRequest(Requests, document.Type())) {
    // Set before the operation runs, so that a device call that throws still leaves the type in
    // the summary.
    Summary_.Type = request->Type;
    const TOutcome outcome = (this->*(request->Run))(document.Root());
    const kind::TAnswerText& answer = request->Answer(outcome.Success);
    Summary_.Code = answer.Code;
    response.ResultCode = answer.Code;
    response.ResultMessage = answer.Message;
    response.HandNo = outcome.HandNo;
    log.Write(outcome.LogText);
    if (const std::string failure = kind::WriteAnswer(connection, ResponseToXml(response));
        !failure.empty())
      log.Write(failure);
  }

  log.Write("返回数据:" + ResponseToXml(response));
  log.Write("完成一次操作");
}

TOutcome THandMessageHandler::CallDevice(bool (TBaseHand::*operation)(std::string&)) {
  TOutcome outcome;
  // With no device the default outcome, a failure with an empty hand number, goes back and selects
  // the row's 500 answer.
  if (!Context_.HandDevice) return outcome;
  std::scoped_lock lock(Context_.HandOperationLock);
  // The device writes straight into the outcome, so text it filled in before failing survives here
  // and the calling operation decides whether to keep it. The lock ends with this function, before
  // the answer is written, so a slow connection does not hold up the device.
  outcome.Success = (Context_.HandDevice->*operation)(outcome.HandNo);
  return outcome;
}

// The log lines and which failures still answer the device's hand number differ on purpose:
// the PMS and the front desk have always seen them so.
TOutcome THandMessageHandler::IssueHand(const pugi::xml_node& /*request*/) {
  TOutcome outcome = CallDevice(&TBaseHand::IssueHand);
  outcome.LogText = outcome.Success ? "写手牌卡成功" : "发手牌失败";
  return outcome;  // a failed issue still answers the hand number the device gave
}

TOutcome THandMessageHandler::ReadHand(const pugi::xml_node& /*request*/) {
  TOutcome outcome = CallDevice(&TBaseHand::ReadHand);
  outcome.LogText = outcome.Success ? "读手牌成功，卡号为：" + outcome.HandNo : "读手牌失败";
  // A device that fills in "0012" and then returns false is answered with code 500 and an empty
  // HandNo, where IssueHand would pass "0012" on.
  if (!outcome.Success) outcome.HandNo.clear();
  return outcome;
}

TOutcome THandMessageHandler::EraseHand(const pugi::xml_node& /*request*/) {
  TOutcome outcome = CallDevice(&TBaseHand::EraseHand);
  outcome.LogText = outcome.Success ? "注销手牌成功" : "注销手牌失败";
  if (!outcome.Success) outcome.HandNo.clear();
  return outcome;
}

}  // namespace hand
