#include "MemberMessageHandlerUnit.h"

#include <stdexcept>
#include <string_view>

#include "RequestXml.h"
#include "StrToInt.h"

namespace member {

namespace {

constexpr std::int32_t DefaultChannel = -1;

// The integer at `position`; `defaultValue` for a missing child or a text that is no integer.
std::int32_t IntegerOr(const kind::TRequestChildren& children, std::size_t position,
                       std::int32_t defaultValue) {
  if (!children.Has(position)) return defaultValue;
  try {
    return platform::StrToInt(children.Text(position));
  } catch (const platform::EConvertError&) {
    return defaultValue;
  }
}

void SetResult(TResponse& response, bool ok, const char* success, const char* failure) {
  response.ResultCode = ok ? "200" : "500";
  response.ResultMessage = ok ? success : failure;
}

using THandleFunction = void (TMemberMessageHandler::*)(const pugi::xml_node&, TResponse&);

}  // namespace

std::string ResponseToXml(const TResponse& response) {
  std::string xml = "<DoorResponse>";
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

TMemberMessageHandler::TMemberMessageHandler(TMemberContext& context) : Context_(context) {}

void TMemberMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                          const std::string& requestText) {
  Context_.LogFile.Write("收到消息: \r\n" + requestText);
  TResponse response;
  const kind::TRequestDocument document(requestText);

  static constexpr std::pair<std::string_view, THandleFunction> Operations[] = {
      {"WriteMemberCard", &TMemberMessageHandler::HandleWrite},
      {"ReadMemberCard", &TMemberMessageHandler::HandleRead},
      {"PrintMemberCard", &TMemberMessageHandler::HandlePrint},
  };
  const std::string type = document.Type();
  for (const auto& [name, handle] : Operations) {
    if (type != name) continue;
    (this->*handle)(document.Root(), response);
    SendResponse(connection, response);
    return;
  }
}

void TMemberMessageHandler::HandleWrite(const pugi::xml_node& root, TResponse& response) {
  const std::string cardNo = kind::TRequestChildren(root).Text(1);
  const bool ok = WriteMemberCard(root);
  SetResult(response, ok, "写卡成功", "写卡失败");
  response.CardNo = cardNo;
  Context_.LogFile.Write((ok ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + cardNo);
}

void TMemberMessageHandler::HandleRead(const pugi::xml_node& root, TResponse& response) {
  const kind::TRequestChildren children(root);
  const bool readFlag = platform::StrToInt(children.Text(1)) == 1;
  const std::int32_t channel = IntegerOr(children, 2, DefaultChannel);
  TResponse card;
  const bool ok = ReadMemberCard(readFlag, card.CardNo, card.Password, card.ExpireDate,
                                 card.GuestName, card.Score, channel);
  Context_.LogFile.Write("CardNo1:" + card.CardNo);
  if (ok) response = card;  // a failed read answers no card data, whatever the device filled in
  SetResult(response, ok, "读卡成功", "读卡失败");
  Context_.LogFile.Write(ok ? "读卡成功，卡号为：" + card.CardNo : std::string("读卡失败"));
}

void TMemberMessageHandler::HandlePrint(const pugi::xml_node& root, TResponse& response) {
  const bool ok = PrintMemberCard(root);
  SetResult(response, ok, "打印卡成功", "打印卡失败");
  Context_.LogFile.Write(ok ? "打印卡成功" : "打印卡失败");
}

bool TMemberMessageHandler::WriteMemberCard(const pugi::xml_node& root) {
  const kind::TRequestChildren children(root);
  children.Require(5);  // child 0 must be there; its text is not read
  const std::string cardNo = children.Text(1);
  const std::string data1 = children.Text(2);
  const std::string data2 = children.Text(3);
  const std::string data3 = children.Text(4);
  const std::int32_t channel = IntegerOr(children, 5, DefaultChannel);
  if (!Context_.MemberDevice) return false;
  std::scoped_lock lock(Context_.MemberOperationLock);
  return Context_.MemberDevice->WriteMemberCard(cardNo, data1, data2, data3, channel);
}

bool TMemberMessageHandler::ReadMemberCard(bool ReadFlag, std::string& CardNo,
                                           std::string& Password, std::string& ExpireDate,
                                           std::string& GuestName, std::string& Score,
                                           std::int32_t Channel) {
  CardNo.clear();
  Password.clear();
  ExpireDate.clear();
  GuestName.clear();
  Score.clear();
  if (!Context_.MemberDevice) return false;
  std::scoped_lock lock(Context_.MemberOperationLock);
  return Context_.MemberDevice->ReadMemberCard(ReadFlag, CardNo, Password, ExpireDate, GuestName,
                                               Score, Channel);
}

bool TMemberMessageHandler::PrintMemberCard(const pugi::xml_node& root) {
  const kind::TRequestChildren children(root);
  children.Require(3);  // child 0 must be there; its text is not read
  const std::string cardNo = children.Text(1);
  const std::string printText = children.Text(2);
  if (!Context_.MemberDevice) return false;
  std::scoped_lock lock(Context_.MemberOperationLock);
  return Context_.MemberDevice->PrintMemberCard(cardNo, printText);
}

void TMemberMessageHandler::SendResponse(platform::TTcpConnection& connection,
                                         const TResponse& response) {
  std::string bytes = ResponseToXml(response);
  bytes.push_back('\0');
  try {
    connection.Write(bytes);
  } catch (const std::exception&) {
    // The PMS has gone; the answer is lost and nobody is told.
  }
}

}  // namespace member
