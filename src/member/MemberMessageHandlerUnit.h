#pragma once
// TMemberMessageHandler: one member-card request (WriteMemberCard, ReadMemberCard or
// PrintMemberCard) from parsing to the DoorResponse document on the wire, with the log entries of
// its course. Made for one request on the connection's thread and freed after it. A request that
// is no XML, or lacks a child it needs, or whose read flag is no integer, leaves HandleMessage
// with an error: no answer and no log entry after the first. MemberOperationLock is held only
// around the device call, never while parsing, logging or writing the answer. The card's
// password is never logged.
#include <cstdint>
#include <mutex>
#include <string>

#include "BaseMemberUnit.h"
#include "LogFileUnit.h"
#include "MessageHandler.h"
#include "RequestRows.h"

namespace member {

// What the member-card handlers share, made once by the kind's module.
struct TMemberContext {
  config::TLogFile& LogFile;
  TBaseMember* MemberDevice;  // null when there is no device
  std::mutex& MemberOperationLock;
};

// The answer to one request; all fields UTF-8 text, empty until set. RequestID is never set.
class TResponse {
 public:
  std::string RequestID;
  std::string ResultCode;
  std::string ResultMessage;
  std::string CardNo;
  std::string Password;
  std::string ExpireDate;
  std::string GuestName;
  std::string Score;
};

// "<DoorResponse>" + RequestID, ResultCode, ResultMessage, CardNo, ExpireDate, GuestName, Score
// and Password (last), each in its element + "</DoorResponse>", with no declaration or blanks.
// The characters XML reserves are written as entities; other text is copied as it is.
std::string ResponseToXml(const TResponse& response);

// What a member-card operation did: whether it succeeded, and the card data its answer carries
// (ResultCode and ResultMessage are the request row's).
struct TOutcome {
  bool Success = false;
  TResponse Response;
};

class TMemberMessageHandler final : public platform::TMessageHandler {
 public:
  explicit TMemberMessageHandler(TMemberContext& context);

  void HandleMessage(platform::TTcpConnection& connection, const std::string& requestText) override;
  platform::TRequestSummary Summary() const override { return Summary_; }

 private:
  using TRequest = kind::TRequestRow<TMemberMessageHandler, TOutcome>;
  // The request types the PMS sends, each with its operation and its two answers.
  static const TRequest Requests[];

  // The operations as a request reaches them, each logging its outcome: the device's result, the
  // call made under MemberOperationLock, or a failure with no device. The write reads children 0
  // to 4 and the channel (child 5, default -1), the read its flag (child 1) and channel (child 2),
  // the print children 0 to 2; a missing child raises.
  TOutcome WriteMemberCard(const pugi::xml_node& request);
  TOutcome ReadMemberCard(const pugi::xml_node& request);
  TOutcome PrintMemberCard(const pugi::xml_node& request);

  TMemberContext& Context_;
  platform::TRequestSummary Summary_;
};

}  // namespace member
