/*
 * Answers a request in two stages: HandleMessage logs it and fetches the guest under the lock,
 * then SendResponse makes the text, lets the lock go, and logs and writes. The guest pointer is
 * good only under the lock, so the two travel together.
 */
#include "PoliceMessageHandlerUnit.h"

#include "RequestXml.h"
#include "LogText.h"
#include "AnswerWriter.h"

namespace police {

std::string PoliceResponseText(const TGuest* guest) {
  if (!guest) return "<PoliceResponse></PoliceResponse>";
  return "<PoliceResponse>" + GuestToXml(*guest) + "</PoliceResponse>";
}

TPoliceMessageHandler::TPoliceMessageHandler(TPoliceContext& context) : Context_(context) {}

void TPoliceMessageHandler::HandleMessage(platform::TTcpConnection& connection,
                                          const std::string& requestText) {
  Context_.LogFile.Write("收到消息: \r\n" + platform::CutForLog(requestText, kind::LoggedRequestBytes));
  std::unique_lock lock(Context_.PoliceOperationLock);
  const TGuest* guest = Context_.PoliceDevice ? Context_.PoliceDevice->GetGuest() : nullptr;
  // The lock moves along with the pointer, leaving no gap in which another thread could call
  // GetGuest.
  SendResponse(connection, guest, std::move(lock));
}

void TPoliceMessageHandler::SendResponse(platform::TTcpConnection& connection, const TGuest* guest,
                                         std::unique_lock<std::mutex> held) {
  // If this throws, the destructor of `held` releases the lock.
  const std::string response = PoliceResponseText(guest);
  // From here on only the text in `response` may be used, not `guest`.
  held.unlock();
  Context_.LogFile.Write("返回结果: \r\n" + response);
  // A write that fails means the PMS has gone: the answer is lost and nobody is told.
  static_cast<void>(kind::WriteAnswer(connection, response));
}

}  // namespace police
