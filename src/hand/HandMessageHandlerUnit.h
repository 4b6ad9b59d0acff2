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
#include "RequestRows.h"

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

// What a hand-card operation did: whether it succeeded, the hand number its answer carries and
// its outcome line for the log.
struct TOutcome {
  bool Success = false;
  std::string HandNo;
  std::string LogText;
};

class THandMessageHandler final : public platform::TMessageHandler {
 public:
  explicit THandMessageHandler(THandContext& context);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;
  platform::TRequestSummary Summary() const override { return Summary_; }

 private:
  using TRequest = kind::TRequestRow<THandMessageHandler, TOutcome>;
  // The request types the PMS sends, each with its operation and its two answers.
  static const TRequest Requests[];

  // The device operation of the same name under HandOperationLock; nothing of the request
  // reaches the device. With no device the operation fails at once.
  TOutcome IssueHand(const pugi::xml_node& request);
  TOutcome ReadHand(const pugi::xml_node& request);
  TOutcome EraseHand(const pugi::xml_node& request);

  // The device's hand number, begun empty, and its result.
  TOutcome CallDevice(bool (TBaseHand::*operation)(std::string&));

  THandContext& Context_;
  platform::TRequestSummary Summary_;
};

}  // namespace hand
