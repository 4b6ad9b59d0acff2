#include "CardIssue.h"

#include <algorithm>

namespace doorlock {

namespace {

std::int64_t SecondOf(TDateTime t) {
  const std::int64_t ms = platform::ToMilliseconds(t);
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

}  // namespace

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
  // already ended; and whatever the start's source, a card must not end before it begins (a
  // check-out typed before the check-in, a DelayMinutes far out of range). A check-out in the
  // start's own second is a day use, as a PMS sends it with both times alike: the encoder makes
  // it a card of one day. Times are compared by the second, as requests give them, so a start
  // taken from the clock does not push a check-out of the same second before it.
  const bool endsBeforeStart = SecondOf(request.CheckOutTime) < SecondOf(result.StartTime);
  if (!refused && useNative && endsBeforeStart) {
    refuse("离店时间 " + platform::DateTimeToText(request.CheckOutTime) + " 早于卡片开始时间 " +
           platform::DateTimeToText(result.StartTime) + "，住宿已结束，不发卡");
    refused = true;
  } else if (!refused && endsBeforeStart) {
    refuse("的卡片开始时间 " + platform::DateTimeToText(result.StartTime) + " 晚于结束时间 " +
           platform::DateTimeToText(request.CheckOutTime) + "，不发卡");
    refused = true;
  }

  TCardIntent intent;
  intent.RoomKey = roomKey;
  intent.RoomNo = request.RoomNo;
  intent.RegisterId = request.RegisterId;
  intent.GuestName = request.GuestName;
  intent.StartTime = result.StartTime;
  intent.CheckInTime = request.CheckInTime;
  intent.CheckOutTime = request.CheckOutTime;
  intent.IsCopy = request.IsCopy;
  intent.KeepsRoom = useNative && !request.IsCopy;
  intent.KeepsRecord = sysOption.SaveDoorlockRecord;
  intent.At = platform::Now(clock);

  // A card whose records could be lost (a full disk under both the store and the pending
  // journal) is not written at all: nothing is recorded of it, so nothing must exist of it. And
  // its intent is on disk before the encoder is called, so a program ended between the card and
  // its records (SIGKILL, a power cut) finds the card at its next start.
  std::string intentId;
  if (!refused && intent.KeepsRecords()) {
    const auto begun = store.BeginCardIssue(intent);
    if (!begun) {
      result.Refusal = "发卡记录无法确保保存（磁盘空间不足），不发卡";  // the store has said so in the log
      return result;
    }
    intentId = *begun;
  }
  // An intent is settled whatever happens, a device that raises included (its card is not
  // recorded, as before intents), so the journal never waits for it.
  struct TSettle {
    TDoorlockRecordManager& Store;
    const std::string& Id;
    bool Done = false;
    ~TSettle() {
      if (!Done && !Id.empty()) Store.SaveCardRecords({}, Id);
    }
  } settle{store, intentId};

  if (!refused)
    result.Success = device.IssueCard(request.RegisterId, request.RoomBuildingCode,
                                      request.RoomFloorCode, request.RoomNo, request.GuestName,
                                      result.StartTime, result.StartTime, request.CheckOutTime,
                                      request.CheckOutTime, request.IsCopy, result.CardNo);

  const TCardRecords kept = intent.Records(result.CardNo, result.Success, platform::Now(clock));
  settle.Done = true;
  if (kept.Room || kept.Record || !intentId.empty()) store.SaveCardRecords(kept, intentId);
  return result;
}

}  // namespace doorlock
