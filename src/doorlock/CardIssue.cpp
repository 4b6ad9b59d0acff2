#include "CardIssue.h"

namespace doorlock {

TCardIssueResult IssueCardWithRecords(TBaseDoorlock& device, TDoorlockRecordManager& store,
                                      config::TLogFile& logFile,
                                      const config::TSysOption& sysOption,
                                      const platform::TClock& clock,
                                      const TCardIssueRequest& request) {
  const std::string roomKey = request.RoomBuildingCode + request.RoomFloorCode + request.RoomNo;
  const bool useNative = sysOption.UseNativeDoorlockDb;
  const auto delayedNow = [&] {
    return platform::IncMinute(platform::Now(clock), -static_cast<std::int64_t>(sysOption.DelayMinutes));
  };

  TCardIssueResult result;
  if (useNative && request.IsCopy) {
    result.StartTime = store.GetLastCheckInTime(roomKey);
    if (result.StartTime == 0) {
      result.StartTime = delayedNow();
      store.InsertRoom(roomKey, result.StartTime);
    }
  } else if (useNative) {
    result.StartTime = delayedNow();
  } else {
    result.StartTime = request.CheckInTime;
  }

  // With the request's own times their order does not matter; a start taken from the database
  // after the check-out would make a card for a stay that has already ended.
  if (useNative && request.CheckOutTime < result.StartTime) {
    logFile.Write("房间(" + request.RoomNo + ")离店时间 " + platform::DateTimeToText(request.CheckOutTime) +
                  " 早于卡片开始时间 " + platform::DateTimeToText(result.StartTime) + "，住宿已结束，不发卡");
  } else {
    result.Success = device.IssueCard(request.RegisterId, request.RoomBuildingCode,
                                      request.RoomFloorCode, request.RoomNo, request.GuestName,
                                      result.StartTime, result.StartTime, request.CheckOutTime,
                                      request.CheckOutTime, request.IsCopy, result.CardNo);
  }

  if (result.Success && useNative && !request.IsCopy) store.UpdateRoom(roomKey, result.StartTime);
  if (sysOption.SaveDoorlockRecord)
    store.SaveIssueCardRecord(request.RegisterId, std::to_string(result.CardNo), roomKey, 1,
                              result.StartTime, request.CheckInTime, request.CheckOutTime,
                              request.IsCopy, request.GuestName, platform::Now(clock));
  return result;
}

}  // namespace doorlock
