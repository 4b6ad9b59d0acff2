#pragma once
// TPoliceMessageHandler: one police request. Whatever the request says, it is logged and
// answered with the device's current guest: "<PoliceResponse>" + GuestToXml + "</PoliceResponse>",
// or "<PoliceResponse></PoliceResponse>" without a guest or device. Two log entries only: the
// request and the response. PoliceOperationLock is held from GetGuest until the text is built,
// never while logging or writing. A GenderID that is no integer ends the request without an
// answer (the exception leaves HandleMessage); a failed write is dropped silently.
// Made, called and freed on the connection's own thread.
#include <memory>
#include <mutex>
#include <string>

#include "BasePoliceUnit.h"
#include "LogFileUnit.h"
#include "MessageHandler.h"

namespace police {

// What the police handlers share, owned by the police module.
struct TPoliceContext {
  config::TLogFile& LogFile;
  TBasePolice* PoliceDevice;  // null when there is no device
  std::mutex& PoliceOperationLock;
};

// The response text for a guest or none. The caller holds PoliceOperationLock.
std::string PoliceResponseText(const TGuest* guest);

class TPoliceMessageHandler final : public platform::TMessageHandler {
 public:
  explicit TPoliceMessageHandler(TPoliceContext& context);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;
  // Builds the response for `guest` while `held` (PoliceOperationLock) is held, releases it
  // also when building fails, then logs and writes the response.
  void SendResponse(platform::TTcpConnection& connection, const TGuest* guest,
                    std::unique_lock<std::mutex> held);

 private:
  TPoliceContext& Context_;
};

}  // namespace police
