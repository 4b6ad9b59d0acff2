/*
 * Holds one encoder for a turn and turns what its device calls report into a TCardResult. The
 * constructor takes the encoder's lock and keeps the guard until the turn is destroyed, so several
 * calls on one turn run without another holder of that lock between them. The operations don't
 * look at Refused() themselves: the caller asks it first and calls none of them when it holds a
 * result. A card issue goes through IssueCardWithRecords, while reads and erases go straight to
 * the device.
 */
#include "CardOperations.h"

#include "CardIssue.h"

namespace doorlock {

namespace {

constexpr const char* StoppingText = "程序正在停止，本次操作未执行";

TCardResult Busy(std::string why) { return TCardResult::Ended(TCardStatus::Busy, std::move(why)); }

// The outcome of a device call: done, or the device's reason (no answer in time is busy).
void Conclude(bool success, const TBaseDoorlock& device, TCardResult& result) {
  if (success) {
    result.Status = TCardStatus::Done;
    result.Why.clear();
    return;
  }
  // Asked only after a failure and with the turn's lock still held, so the reason belongs to the
  // call just made.
  const TDeviceFailure failure = device.LastFailure();
  result.Status = failure.NoAnswer ? TCardStatus::Busy : TCardStatus::Failed;
  result.Why = failure.Text.empty() ? "编码器操作失败" : failure.Text;
  // IssueSeveral and EraseKeyOf decide by this value whether a failed read met a blank card or no
  // card.
  result.Card = failure.Card;
}

TDoorlockOperationLock::TGuard Take(TDoorlockOperationLock& lock,
                                    std::optional<TEncoderTurn::TTimePoint> deadline) {
  return deadline ? lock.Acquire(*deadline) : lock.Acquire();
}

}  // namespace

// Encoder_ is declared before Lock_ in the class and must stay so, because the guard is taken from
// Encoder_'s lock. The stop is asked after the wait, so one that came during the wait still ends
// the turn.
TEncoderTurn::TEncoderTurn(const TCardService& service, TEncoderId encoder,
                           const TStopRequested& stopRequested, std::optional<TTimePoint> deadline)
    : Service_(service),
      Encoder_(service.Encoder(encoder)),
      Lock_(Take(*Encoder_.OperationLock, deadline)) {
  if (!Lock_) {
    service.LogFile().WriteFailure(Encoder_.OperationLock->BusyText());
    Refused_ = Busy(Encoder_.OperationLock->BusyText());
  } else if (stopRequested && stopRequested()) {
    service.LogFile().WriteFailure(StoppingText);
    Refused_ = Busy(StoppingText);
  }
}

TCardResult TEncoderTurn::Issue(TCardIssueRequest request) {
  TCardResult result;
  TBaseDoorlock noDevice;  // with no device every card issue fails, its records kept all the same
  TBaseDoorlock& device = Encoder_.Device ? *Encoder_.Device : noDevice;
  request.Deadline = Deadline();
  request.KeepLedger = Service_.KeepsLedger();
  const TCardIssueResult issued =
      IssueCardWithRecords(device, Service_.Store(), Service_.LogFile(), Service_.SysOption(),
                           Service_.Clock(), request);
  result.CardNo = issued.CardNo;
  result.StartTime = issued.StartTime;
  result.EndTime = issued.EndTime;
  // A refusal comes before the encoder is called, so the device has no failure to ask for. A room
  // held elsewhere gives Busy, a copy of a key never recorded Refused, a check-out before the
  // start Failed.
  if (!issued.Refusal.empty()) {
    result.Status = issued.RoomBusy        ? TCardStatus::Busy
                    : issued.Unprocessable ? TCardStatus::Refused
                                           : TCardStatus::Failed;
    result.Why = "房间(" + request.RoomNo + ")" + issued.Refusal;
    return result;
  }
  if (!Encoder_.Device) {
    result.Why = NoDeviceText;
    return result;
  }
  Conclude(issued.Success, device, result);
  return result;
}

TCardResult TEncoderTurn::Read() {
  TCardResult result = TCardResult::Ended(TCardStatus::Failed, NoDeviceText);
  if (!Encoder_.Device) return result;
  std::int64_t cardNo = 0;
  TCardContent content;
  const bool read = Encoder_.Device->ReadCardContent(cardNo, content);
  Conclude(read, *Encoder_.Device, result);
  if (read) {
    result.CardNo = cardNo;
    result.Content = content;
  }
  return result;
}

// Erases whatever card lies on the encoder; a caller that cares whose key it is reads the card
// first in the same turn, as EraseKeyOf does.
TCardResult TEncoderTurn::Erase() {
  TCardResult result = TCardResult::Ended(TCardStatus::Failed, NoDeviceText);
  if (!Encoder_.Device) return result;
  Conclude(Encoder_.Device->EraseCard(), *Encoder_.Device, result);
  return result;
}

}  // namespace doorlock
