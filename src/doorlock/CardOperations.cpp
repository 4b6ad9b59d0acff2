#include "CardOperations.h"

namespace doorlock {

namespace {

constexpr const char* StoppingText = "程序正在停止，本次操作未执行";
constexpr const char* NoDeviceText = "没有可用的编码器设备";

TCardResult Busy(std::string why) { return {TCardStatus::Busy, 0, {}, std::move(why)}; }

// The encoder's lock for one operation; an empty guard has been logged, and `result` says why.
TDoorlockOperationLock::TGuard Acquire(TDoorlockContext& context, const TEncoderChoice& encoder,
                                       const TStopRequested& stopRequested, TCardResult& result) {
  auto lock = encoder.OperationLock->Acquire();
  if (!lock) {
    context.LogFile.WriteFailure(encoder.OperationLock->BusyText());
    result = Busy(encoder.OperationLock->BusyText());
  } else if (stopRequested && stopRequested()) {
    context.LogFile.WriteFailure(StoppingText);
    result = Busy(StoppingText);
  }
  return lock;
}

// The outcome of a device call: done, or the device's reason (no answer in time is busy).
void Conclude(bool success, const TBaseDoorlock& device, TCardResult& result) {
  if (success) {
    result.Status = TCardStatus::Done;
    result.Why.clear();
    return;
  }
  const TDeviceFailure failure = device.LastFailure();
  result.Status = failure.NoAnswer ? TCardStatus::Busy : TCardStatus::Failed;
  result.Why = failure.Text.empty() ? "编码器操作失败" : failure.Text;
}

}  // namespace

TCardResult RunCardIssue(TDoorlockContext& context, const TEncoderChoice& encoder,
                         TCardIssueRequest request, const TStopRequested& stopRequested) {
  TCardResult result;
  const auto lock = Acquire(context, encoder, stopRequested, result);
  if (!lock || !result.Why.empty()) return result;
  TBaseDoorlock noDevice;  // with no device every card issue fails, its records kept all the same
  TBaseDoorlock& device = encoder.Device ? *encoder.Device : noDevice;
  request.Deadline = encoder.OperationLock->Deadline();
  const TCardIssueResult issued =
      IssueCardWithRecords(device, context.DoorlockRecordManager, context.LogFile,
                           context.SysOption, context.Clock, request);
  result.CardNo = issued.CardNo;
  if (!issued.Refusal.empty()) {
    result.Status = issued.RoomBusy ? TCardStatus::Busy : TCardStatus::Failed;
    result.Why = "房间(" + request.RoomNo + ")" + issued.Refusal;
    return result;
  }
  if (!encoder.Device) {
    result.Why = NoDeviceText;
    return result;
  }
  Conclude(issued.Success, device, result);
  return result;
}

TCardResult RunCardRead(TDoorlockContext& context, const TEncoderChoice& encoder,
                        const TStopRequested& stopRequested) {
  TCardResult result{TCardStatus::Failed, 0, {}, NoDeviceText};
  if (!encoder.Device) return result;
  result.Why.clear();
  const auto lock = Acquire(context, encoder, stopRequested, result);
  if (!lock || !result.Why.empty()) return result;
  std::int64_t cardNo = 0;
  TCardContent content;
  const bool read = encoder.Device->ReadCardContent(cardNo, content);
  Conclude(read, *encoder.Device, result);
  if (read) {
    result.CardNo = cardNo;
    result.Content = content;
  }
  return result;
}

TCardResult RunCardErase(TDoorlockContext& context, const TEncoderChoice& encoder,
                         const TStopRequested& stopRequested) {
  TCardResult result{TCardStatus::Failed, 0, {}, NoDeviceText};
  if (!encoder.Device) return result;
  result.Why.clear();
  const auto lock = Acquire(context, encoder, stopRequested, result);
  if (!lock || !result.Why.empty()) return result;
  Conclude(encoder.Device->EraseCard(), *encoder.Device, result);
  return result;
}

}  // namespace doorlock
