#pragma once
// TDoorlockMessageHandler: one door-lock request (IssueCard, ReadCard or EraseCard) from parsing
// to the DoorResponse document on the wire, with the log entries of its course. Made for one
// request on the connection's thread and freed after it. Errors other than the response write
// (malformed XML, missing children, unreadable dates, a device error) leave HandleMessage and end
// the request without a response. A card request goes to one encoder: the one its root element's
// attribute `encoder` names (compared without regard to case), else the one whose Peers hold the
// connection's peer, else the default; a name no encoder has is answered with the operation's
// failure and one log line, and nothing is called. The encoder's DoorlockOperationLock is held
// only around the device and store calls, never while parsing, writing the response, or logging
// outside the card issue; a request that does not get it within EncoderTimeoutSeconds is
// answered with the operation's failure without reaching the encoder or the store. A request that reaches the lock after the listener
// began to stop is answered as a failure without touching the device.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "BaseDoorlockUnit.h"
#include "Clock.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "MessageHandler.h"
#include "RequestRows.h"
#include "SysOptionUnit.h"

namespace doorlock {

struct TEncoderSet;

// What the door-lock handlers share, made once by the program entry.
struct TDoorlockContext {
  const config::TSysOption& SysOption;
  config::TLogFile& LogFile;
  TDoorlockRecordManager& DoorlockRecordManager;
  TBaseDoorlock* DoorlockDevice;  // the default encoder's; null when there is no device
  TDoorlockOperationLock& DoorlockOperationLock;  // the default encoder's
  std::atomic<bool>& KeepConnection;
  platform::TClock Clock;
  // Every encoder by name, which a request picks by its attribute `encoder` or its peer's
  // address; null: the default encoder alone.
  TEncoderSet* Encoders = nullptr;
};

class TResponse {
 public:
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::int64_t CardNo = 0;
};

std::string ResponseToXml(const TResponse& response);

// What a door-lock operation did: whether it succeeded, the card number its answer carries (0
// for none) and its outcome line for the log.
struct TOutcome {
  bool Success = false;
  std::int64_t CardNo = 0;
  std::string LogText;
};

class TDoorlockMessageHandler final : public platform::TMessageHandler {
 public:
  explicit TDoorlockMessageHandler(TDoorlockContext& context);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;
  platform::TRequestSummary Summary() const override { return Summary_; }

 private:
  using TRequest = kind::TRequestRow<TDoorlockMessageHandler, TOutcome>;
  // The request types the PMS sends, each with its operation and its two answers.
  static const TRequest Requests[];

  TOutcome IssueCard(const pugi::xml_node& request);
  TOutcome ReadCard(const pugi::xml_node& request);
  TOutcome EraseCard(const pugi::xml_node& request);

  // Whether the listener has begun to stop (asked holding the lock, before the device).
  std::function<bool()> StopRequested() const;
  // Picks the request's encoder (Device_, OperationLock_) from its attribute `encoder` and the
  // peer's address; the log line for a name that no encoder has.
  std::optional<std::string> PickEncoder(const pugi::xml_node& root, std::uint32_t peer);

  TDoorlockContext& Context_;
  const platform::TTcpConnection* Connection_ = nullptr;  // of the request being handled
  // The encoder of the request being handled.
  TBaseDoorlock* Device_ = nullptr;
  TDoorlockOperationLock* OperationLock_ = nullptr;
  platform::TRequestSummary Summary_;
};

}  // namespace doorlock
