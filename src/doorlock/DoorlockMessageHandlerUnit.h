#pragma once
// TDoorlockMessageHandler: one door-lock request (IssueCard, ReadCard or EraseCard) from parsing
// to the DoorResponse document on the wire, with the log entries of its course. Made for one
// request on the connection's thread and freed after it. Errors other than the response write
// (malformed XML, missing children, unreadable dates, a device error) leave HandleMessage and end
// the request without a response. A card request goes to one encoder: the one its root element's
// attribute `encoder` names (compared without regard to case), else the one whose Peers hold the
// connection's peer, else the default; a name no encoder has is answered with the operation's
// failure and one log line, and nothing is called. The card service (CardService.h) runs the
// operation: the encoder's DoorlockOperationLock is held only around the device and store calls,
// never while parsing, writing the response, or logging outside the card issue; a request that
// does not get it within EncoderTimeoutSeconds is answered with the operation's failure without
// reaching the encoder or the store. A request that reaches the lock after the listener began to
// stop is answered as a failure without touching the device.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CardService.h"
#include "MessageHandler.h"
#include "RequestRows.h"

namespace doorlock {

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
  explicit TDoorlockMessageHandler(TCardService& service);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;
  platform::TRequestSummary Summary() const override { return Summary_; }

 private:
  using TRequest = kind::TRequestRow<TDoorlockMessageHandler, TOutcome>;
  // The request types the PMS sends, each with its operation and its two answers.
  static const TRequest Requests[];

  TOutcome IssueCard(const pugi::xml_node& request);
  TOutcome ReadCard(const pugi::xml_node& request);
  TOutcome EraseCard(const pugi::xml_node& request);

  // The request's call to the card service: its encoder, and the listener's stop (asked holding
  // the lock, before the device); the outcome line goes with the answer.
  TCardCall Call() const;
  // Picks the request's encoder (Encoder_) from its attribute `encoder` and the peer's address;
  // the log line for a name that no encoder has.
  std::optional<std::string> PickEncoder(const pugi::xml_node& root, std::uint32_t peer);

  TCardService& Service_;
  const platform::TTcpConnection* Connection_ = nullptr;  // of the request being handled
  TEncoderId Encoder_ = 0;  // of the request being handled
  platform::TRequestSummary Summary_;
};

}  // namespace doorlock
