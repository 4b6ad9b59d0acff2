#include "CardIssue.h"

#include <algorithm>

namespace doorlock {

namespace {

// A key that starts within this much of now has begun, as far as a copy is concerned: another
// desk's clock may run a little ahead of this one's, and a key made in advance starts hours ahead.
constexpr TDateTime StartedWithin = 5.0 / (24 * 60);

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
  // One moment for the whole card issue, taken once the room is held (a card issue that waited
  // for the room compares with the starts of the cards written meanwhile): the start it computes
  // and what it compares with it.
  TDateTime now = 0;
  const auto delayedNow = [&] {
    return platform::IncMinute(now, -static_cast<std::int64_t>(sysOption.DelayMinutes));
  };

  TCardIssueResult result;
  const auto refuse = [&](const std::string& why) {
    result.Refusal = why;
    logFile.Write("房间(" + request.RoomNo + ")" + why);
  };
  // The key ledger is kept where a front end names reservations or the room's times are kept:
  // a copy then carries its own guest's start, on every desk.
  const bool ledger = useNative || request.KeepLedger;
  // Only the room's times need the other desks to wait: an issue record alone is added, never
  // read back by a card issue.
  const auto room = store.LockRoom(roomKey, request.Deadline, ledger);
  if (!room) {
    refuse("正在另一台编码器或另一个前台上发卡，未能在时限内等到，不发卡");
    result.RoomBusy = true;
    return result;
  }
  now = platform::Now(clock);
  // The card goes on as it would without other desks: a new card keeps its records in the
  // pending journal; a copy, which must carry the start the other desks know, is refused.
  if (room.Scope() == TDoorlockRecordManager::TRoomScope::Unshared)
    logFile.WriteWarning("房间(" + request.RoomNo +
                         ")无法在各前台之间占用（数据库无法连接），只在本程序内占用，其他前台此时为该房间发卡不会等待本次发卡");
  bool refused = false;
  const auto refuseNow = [&](const std::string& why) {
    refuse(why);
    refused = true;
  };
  const auto noRecordedKey = [&](const std::string& why) {
    refuseNow(why);
    result.Unprocessable = true;
  };
  const auto tryAgain = [&](const std::string& why) {
    refuseNow(why);
    result.RoomBusy = true;
  };
  TDateTime endTime = request.CheckOutTime;
  if (request.IsCopy && request.KnownStart != 0) {
    result.StartTime = request.KnownStart;
  } else if (request.IsCopy && request.CopyNeedsRecord && !ledger) {
    noRecordedKey("的发卡时间未记录（UseNativeDoorlockDb 未开启），不发复制卡，请制作新卡");
  } else if (request.IsCopy && (useNative || request.CopyNeedsRecord)) {
    // A copy must carry the start of the key it copies: its reservation's newest new key, or
    // (no reservation asked for) the room's newest new key whose stay has begun. A guessed or
    // older start could lock the guest out.
    const std::string reservation = request.CopyNeedsRecord ? request.RegisterId : std::string();
    const auto newest = room.Scope() == TDoorlockRecordManager::TRoomScope::Unshared
                            ? TDoorlockRecordManager::TNewestKey{}
                            : store.NewestKey(roomKey, reservation, now + StartedWithin);
    // A new card begun on another desk and not settled may be at its encoder now; after twice
    // the longest encoder call it is taken as written, as its desk's next start records it.
    const TDateTime unsettledFor =
        (2.0 * sysOption.EncoderTimeoutSeconds + 60) / (24.0 * 60 * 60);
    const std::string cannotRead = "的上次发卡时间无法从数据库读取，不发复制卡，请稍后重试";
    // A room the ledger does not know (its keys made before the ledger): the room's time, as
    // before the ledger.
    const auto fromRoomTime = [&] {
      const auto recorded = store.ReadLastCheckInTime(roomKey);
      if (!recorded) {
        refuseNow(cannotRead);
      } else if (*recorded == 0 && request.CopyNeedsRecord) {
        noRecordedKey("没有已发新卡的记录，不发复制卡，请制作新卡");
      } else if (*recorded == 0) {
        result.StartTime = delayedNow();
        store.InsertRoom(roomKey, result.StartTime);
      } else {
        result.StartTime = *recorded;
      }
    };
    if (!newest.Known) {
      refuseNow(cannotRead);  // the database away (or the room not held across the desks without it)
    } else if (newest.Key && newest.Unsettled && newest.Key->IssuedAt > now - unsettledFor) {
      tryAgain("正在另一个前台制作新卡，不发复制卡，请稍后重试");
    } else if (newest.Key) {
      result.StartTime = newest.Key->StartTime;
      // A duplicate of a reservation's key ends when that key ends, unless the request asks
      // for a later end.
      if (request.CopyNeedsRecord) endTime = std::max(endTime, newest.Key->EndTime);
    } else if (!request.CopyNeedsRecord) {
      fromRoomTime();
    } else {
      // No key of this reservation: with the room's times kept, a room the ledger knows no key of
      // at all still has its recorded time, which gives a start but never an end.
      const auto anyKey = useNative ? store.NewestKey(roomKey, "", now + 36500)
                                    : TDoorlockRecordManager::TNewestKey{true, std::nullopt, false};
      if (!anyKey.Known)
        refuseNow(cannotRead);
      else if (!useNative || anyKey.Key)
        noRecordedKey(reservation.empty() ? "没有已发新卡的记录，不发复制卡，请制作新卡"
                                          : "没有预订 " + reservation + " 已发新卡的记录，不发复制卡，请制作新卡");
      else if (endTime == 0)
        noRecordedKey("的复制卡需要离店日期（GD）：该房间的钥匙没有记录，请给出 GD 或制作新卡");
      else
        fromRoomTime();
    }
    // The hold must have lasted: a connection lost meanwhile let another desk write a new card.
    if (!refused && !store.StillHeld(room))
      tryAgain("在各前台之间的占用已中断（与数据库的连接断开），不发复制卡，请稍后重试");
  } else if (useNative && !request.IsCopy) {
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
  const bool endsBeforeStart = SecondOf(endTime) < SecondOf(result.StartTime);
  if (!refused && useNative && endsBeforeStart) {
    refuseNow("离店时间 " + platform::DateTimeToText(endTime) + " 早于卡片开始时间 " +
              platform::DateTimeToText(result.StartTime) + "，住宿已结束，不发卡");
  } else if (!refused && endsBeforeStart) {
    refuseNow("的卡片开始时间 " + platform::DateTimeToText(result.StartTime) + " 晚于结束时间 " +
              platform::DateTimeToText(endTime) + "，不发卡");
  }

  result.EndTime = endTime;
  TCardIntent intent;
  intent.RoomKey = roomKey;
  intent.RoomNo = request.RoomNo;
  intent.RegisterId = request.RegisterId;
  intent.GuestName = request.GuestName;
  intent.StartTime = result.StartTime;
  intent.CheckInTime = request.CheckInTime;
  intent.CheckOutTime = endTime;
  intent.IsCopy = request.IsCopy;
  // A key made in advance for a later guest is not the room's time: a copy for tonight's guest
  // taken from it would open nothing tonight.
  intent.KeepsRoom = useNative && !request.IsCopy && !(request.StartNotBefore > now);
  intent.KeepsRecord = sysOption.SaveDoorlockRecord;
  intent.KeepsKey = ledger;
  intent.At = now;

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
  // A key begun in the ledger before the encoder is settled as not written, so no desk takes it
  // for a card.
  struct TSettle {
    TDoorlockRecordManager& Store;
    const std::string& Id;
    TCardRecords Unwritten;
    bool Done = false;
    ~TSettle() {
      if (!Done && !Id.empty()) Store.SaveCardRecords(Unwritten, Id);
    }
  } settle{store, intentId, {}};
  if (intent.KeepsKey) settle.Unwritten.Key = intent.Key(0, false);

  if (!refused)
    result.Success = device.IssueCard(request.RegisterId, request.RoomBuildingCode,
                                      request.RoomFloorCode, request.RoomNo, request.GuestName,
                                      result.StartTime, result.StartTime, endTime, endTime,
                                      request.IsCopy, result.CardNo);

  TCardRecords kept = intent.Records(result.CardNo, result.Success, platform::Now(clock));
  if (refused) kept.Key.reset();  // no card was begun: nothing for the ledger
  settle.Done = true;
  if (!kept.Empty() || !intentId.empty()) store.SaveCardRecords(kept, intentId);
  return result;
}

}  // namespace doorlock
