#pragma once
// THandMessageHandler: one hand-card request (IssueHand, ReadHand or EraseHand) from parsing to
// the DoorResponse document on the wire, with the log entries of its course. Made for one request
// on the connection's thread and freed after it. Only the request element's attribute `type` is
// read; nothing of the request reaches the device. A text that yields no request element raises
// and ends the request without a response; a failed response write is logged and the request
// ends normally. HandOperationLock is held only around the device call.
#include <mutex>
#include <string>

#include "BaseHandUnit.h"
#include "LogFileUnit.h"
#include "MessageHandler.h"

namespace hand {

// What the hand-card handlers share, made once by the kind's module.
struct THandContext {
  config::TLogFile& LogFile;
  TBaseHand* HandDevice;  // null when there is no device
  std::mutex& HandOperationLock;
};

class TResponse {
 public:
  std::string RequestID;      // never set
  std::string ResultCode;     // "200", "500", or empty when no operation ran
  std::string ResultMessage;
  std::string HandNo;         // the device's text
};

// The response document: the four fields joined into <DoorResponse>, with no declaration, blank
// or line break. The characters XML reserves are escaped in the values.
std::string ResponseToXml(const TResponse& response);

class THandMessageHandler final : public platform::TMessageHandler {
 public:
  explicit THandMessageHandler(THandContext& context);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;

  // The device operation of the same name under HandOperationLock. HandNo is emptied first; with
  // no device the result is false at once.
  bool IssueHand(std::string& HandNo);
  bool ReadHand(std::string& HandNo);
  bool EraseHand(std::string& HandNo);

  void SendResponse(platform::TTcpConnection& connection, const TResponse& response);

 private:
  bool CallDevice(bool (TBaseHand::*operation)(std::string&), std::string& HandNo);

  THandContext& Context_;
};

}  // namespace hand
