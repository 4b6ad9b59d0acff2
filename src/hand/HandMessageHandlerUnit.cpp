#include "HandMessageHandlerUnit.h"

#include <stdexcept>
#include <string_view>

#include "RequestXml.h"

namespace hand {

namespace {

// The socket's reason ("Broken pipe") is the system's English; the log says first what failed.
constexpr const char* WriteFailed = "应答发送失败：";

// One request type: the handler's operation and what its outcomes send and log. The messages and
// the log entries differ on purpose where the PMS has always seen them differ.
struct TOperation {
  std::string_view Type;
  bool (THandMessageHandler::*Run)(std::string& HandNo);
  const char* SuccessMessage;
  const char* SuccessLog;
  bool LogHandNo;          // the success entry ends in the hand number
  const char* FailureMessage;
  const char* FailureLog;
  bool HandNoOnFailure;    // a failure still answers the device's hand number
};

constexpr TOperation Operations[] = {
    {"IssueHand", &THandMessageHandler::IssueHand, "写手牌卡成功", "写手牌卡成功", false,
     "发手牌卡失败", "发手牌失败", true},
    {"ReadHand", &THandMessageHandler::ReadHand, "读手牌卡成功", "读手牌成功，卡号为：", true,
     "读手牌卡失败", "读手牌失败", false},
    {"EraseHand", &THandMessageHandler::EraseHand, "注销手牌成功 ", "注销手牌成功", false,
     "注销手牌失败 ", "注销手牌失败", false},
};

const TOperation* FindOperation(std::string_view type) {
  for (const TOperation& operation : Operations)
    if (operation.Type == type) return &operation;
  return nullptr;
}

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  std::string xml = "<DoorResponse>";
  kind::AppendXmlElement(xml, "RequestID", response.RequestID);
  kind::AppendXmlElement(xml, "ResultCode", response.ResultCode);
  kind::AppendXmlElement(xml, "ResultMessage", response.ResultMessage);
  kind::AppendXmlElement(xml, "HandNo", response.HandNo);
  return xml + "</DoorResponse>";
}

THandMessageHandler::THandMessageHandler(THandContext& context) : Context_(context) {}

void THandMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                        const std::string& requestText) {
  auto& log = Context_.LogFile;
  log.Write("收到消息: \r\n" + requestText);

  TResponse response;
  const std::string type = kind::TRequestDocument(requestText).Type();
  log.Write("执行操作->");

  if (const TOperation* operation = FindOperation(type)) {
    std::string handNo;
    const bool ok = (this->*(operation->Run))(handNo);
    response.ResultCode = ok ? "200" : "500";
    response.ResultMessage = ok ? operation->SuccessMessage : operation->FailureMessage;
    if (ok || operation->HandNoOnFailure) response.HandNo = handNo;
    if (ok)
      log.Write(operation->LogHandNo ? operation->SuccessLog + handNo : operation->SuccessLog);
    else
      log.Write(operation->FailureLog);
    SendResponse(connection, response);
  }

  log.Write("返回数据:" + ResponseToXml(response));
  log.Write("完成一次操作");
}

bool THandMessageHandler::CallDevice(bool (TBaseHand::*operation)(std::string&),
                                     std::string& HandNo) {
  HandNo.clear();
  if (!Context_.HandDevice) return false;
  std::scoped_lock lock(Context_.HandOperationLock);
  return (Context_.HandDevice->*operation)(HandNo);
}

bool THandMessageHandler::IssueHand(std::string& HandNo) {
  return CallDevice(&TBaseHand::IssueHand, HandNo);
}

bool THandMessageHandler::ReadHand(std::string& HandNo) {
  return CallDevice(&TBaseHand::ReadHand, HandNo);
}

bool THandMessageHandler::EraseHand(std::string& HandNo) {
  return CallDevice(&TBaseHand::EraseHand, HandNo);
}

void THandMessageHandler::SendResponse(platform::TTcpConnection& connection,
                                       const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (const std::exception& e) {
    Context_.LogFile.Write(WriteFailed + std::string(e.what()));
  }
}

}  // namespace hand
