#include "CardIssue.h"

#include <algorithm>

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
  const auto refuse = [&](const std::string& why) {
    result.Refusal = why;
    logFile.Write("房间(" + request.RoomNo + ")" + why);
  };
  // Only the room's time needs the other desks to wait: an issue record alone is added, never
  // read back by a card issue.
  const auto room = store.LockRoom(roomKey, request.Deadline, useNative);
  if (!room) {
    refuse("正在另一台编码器或另一个前台上发卡，未能在时限内等到，不发卡");
    result.RoomBusy = true;
    return result;
  }
  // The card goes on as it would without other desks: a new card keeps its records in the
  // pending journal, a copy needs the room's time and is refused when it cannot be read.
  if (room.Scope() == TDoorlockRecordManager::TRoomScope::Unshared)
    logFile.WriteWarning("房间(" + request.RoomNo +
                         ")无法在各前台之间占用（数据库无法连接），只在本程序内占用，其他前台此时为该房间发卡不会等待本次发卡");
  bool refused = false;
  const auto noRecordedKey = [&](const std::string& why) {
    refuse(why);
    refused = true;
    result.Unprocessable = true;
  };
  if (request.IsCopy && request.CopyNeedsRecord && !useNative) {
    noRecordedKey("的发卡时间未记录（UseNativeDoorlockDb 未开启），不发复制卡，请制作新卡");
  } else if (useNative && request.IsCopy) {
    // A copy must carry the time of the card it copies; a guessed one could lock the guest out.
    const auto recorded = store.ReadLastCheckInTime(roomKey);
    if (!recorded) {
      refuse("的上次发卡时间无法从数据库读取，不发复制卡");
      refused = true;
    } else if (*recorded == 0 && request.CopyNeedsRecord) {
      noRecordedKey("没有已发新卡的记录，不发复制卡，请制作新卡");
    } else if (*recorded == 0) {
      result.StartTime = delayedNow();
      store.InsertRoom(roomKey, result.StartTime);
    } else {
      result.StartTime = *recorded;
    }
  } else if (useNative) {
    result.StartTime = std::max(delayedNow(), request.StartNotBefore);
  } else {
    result.StartTime = request.CheckInTime;
  }

  // A start taken from the database after the check-out would make a card for a stay that has
  // already ended; and whatever the start's source, a card must begin before it ends (a
  // check-out typed before the check-in, a DelayMinutes far out of range).
  if (!refused && useNative && request.CheckOutTime < result.StartTime) {
    refuse("离店时间 " + platform::DateTimeToText(request.CheckOutTime) + " 早于卡片开始时间 " +
           platform::DateTimeToText(result.StartTime) + "，住宿已结束，不发卡");
    refused = true;
  } else if (!refused && request.CheckOutTime <= result.StartTime) {
    refuse("的卡片开始时间 " + platform::DateTimeToText(result.StartTime) + " 不早于结束时间 " +
           platform::DateTimeToText(request.CheckOutTime) + "，不发卡");
    refused = true;
  }

  const auto records = [&](std::int64_t cardNo) {
    TCardRecords r;
    if (useNative && !request.IsCopy) r.Room = TRoomTime{roomKey, result.StartTime};
    if (sysOption.SaveDoorlockRecord)
      r.Record = TIssueCardRecord{request.RegisterId,   std::to_string(cardNo),
                                  roomKey,              1,
                                  result.StartTime,     request.CheckInTime,
                                  request.CheckOutTime, request.IsCopy,
                                  request.GuestName,    platform::Now(clock)};
    return r;
  };
  // A card whose records could be lost (a full disk under both the store and the pending
  // journal) is not written at all: nothing is recorded of it, so nothing must exist of it.
  const TCardRecords sample = records(INT64_MIN);
  if (!refused && (sample.Room || sample.Record) && !store.CanKeepRecords(sample)) {
    result.Refusal = "发卡记录无法确保保存（磁盘空间不足），不发卡";  // the store has said so in the log
    return result;
  }

  if (!refused)
    result.Success = device.IssueCard(request.RegisterId, request.RoomBuildingCode,
                                      request.RoomFloorCode, request.RoomNo, request.GuestName,
                                      result.StartTime, result.StartTime, request.CheckOutTime,
                                      request.CheckOutTime, request.IsCopy, result.CardNo);

  TCardRecords kept = records(result.CardNo);
  if (!result.Success) kept.Room.reset();
  if (kept.Room || kept.Record) store.SaveCardRecords(kept);
  return result;
}

}  // namespace doorlock
