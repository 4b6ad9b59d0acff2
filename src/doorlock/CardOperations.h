#pragma once
// TEncoderTurn: one turn at an encoder, as the card service (CardService.h) runs every card
// operation: the encoder's DoorlockOperationLock from the constructor to the end of the turn, for
// an operation of several device calls that nothing else may come between (several keys, a read
// before an erase), no start once the caller is stopping, then the device calls (for a card
// issue, the card issue with its records, CardIssue.h). Each says how it ended: done, the encoder
// busy (the lock not had in time, the encoder gave no answer by its deadline, the caller
// stopping, the room held elsewhere) or failed, with the reason. The log lines are those of the
// lock, the store and the device; the outcome line is the service's. Without a deadline the
// lock's budget starts now; with one, the turn ends by then (a request that waited in a queue).
// Whoever made the turn uses it on its thread only.
#include <optional>

#include "BaseDoorlockUnit.h"
#include "CardService.h"
#include "DoorlockOperationLock.h"

namespace doorlock {

class TEncoderTurn {
 public:
  using TTimePoint = TDoorlockOperationLock::TClock::time_point;

  TEncoderTurn(const TCardService& service, TEncoderId encoder, const TStopRequested& stopRequested,
               std::optional<TTimePoint> deadline = std::nullopt);
  // Why the turn was not had (busy: the lock not had in time, or the caller stopping), logged
  // already; nullopt when it was.
  const std::optional<TCardResult>& Refused() const { return Refused_; }
  // The moment the turn's encoder calls end.
  TTimePoint Deadline() const { return Encoder_.OperationLock->Deadline(); }

  TCardResult Issue(TCardIssueRequest request);
  TCardResult Read();
  TCardResult Erase();

  // The text of an operation on an encoder without a device.
  static constexpr const char* NoDeviceText = "没有可用的编码器设备";

 private:
  const TCardService& Service_;
  TCardService::TEncoderRef Encoder_;
  TDoorlockOperationLock::TGuard Lock_;
  std::optional<TCardResult> Refused_;
};

}  // namespace doorlock
