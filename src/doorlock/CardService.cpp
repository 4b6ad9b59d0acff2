/*
 * Runs card operations on a chosen encoder, for one encoder or a set of them, and words their
 * outcome lines. A call names its encoder, stop check and deadline; Issue, Read and Erase each
 * make a TEncoderTurn from these, run the operation and pass the result through Conclude.
 * IssueSeveral and EraseKeyOf keep one turn over several device calls, so that what they read from
 * the card still holds when they write or erase. Without an encoder set, the single device and
 * lock given to the constructor serve every encoder id.
 */
#include "CardService.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "CardOperations.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockRequestFields.h"
#include "EncoderSet.h"

namespace doorlock {

namespace {

// True for an empty text as well, which is why SameNumber rules out empty names first.
bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Two encoder names for the same encoder when both are numbers: "01" and "1".
bool SameNumber(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || !Digits(a) || !Digits(b)) return false;
  // A name of zeros only becomes "0", so "00" and "0" match. The digits are compared as text, so a
  // long name cannot overflow a number.
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
  };
  return strip(a) == strip(b);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string IssueLine(const TCardIssueRequest& request, bool success) {
  return "房间(" + (request.RoomShown.empty() ? request.RoomNo : request.RoomShown) + ")" +
         (success ? "发卡成功" : "发卡失败");
}

std::string ReadLine(const TCardResult& result) {
  return result.Success() ? "读卡成功，卡号为：" + std::to_string(result.CardNo) : "读卡失败";
}

// A read or an erase in a turn of its own; with no device there is nothing to wait for.
TCardResult OnDevice(const TCardService& service, const TCardCall& call,
                     TCardResult (TEncoderTurn::*operation)()) {
  // Asked before the turn is made, so an encoder without a device is reported at once and its lock
  // is never waited for.
  if (!service.HasDevice(call.Encoder))
    return TCardResult::Ended(TCardStatus::Failed, TEncoderTurn::NoDeviceText);
  TEncoderTurn turn(service, call.Encoder, call.Stop, call.Deadline);
  return turn.Refused() ? *turn.Refused() : (turn.*operation)();
}

}  // namespace

// Changes the stay in place, so it must run once per request: a second call would shift the times
// again. With DelayMinutes 30 and DelayMinutes2 60, a stay from 14:00 to 12:00 becomes 13:30 to
// 13:00. A request with StartNotBefore keeps its check-in as given, but its check-out still moves.
void ShiftStay(const config::TSysOption& sysOption, TCardIssueRequest& card) {
  if (card.StartNotBefore == 0)
    card.CheckInTime = platform::IncMinute(card.CheckInTime, -std::int64_t{sysOption.DelayMinutes});
  card.CheckOutTime = platform::IncMinute(card.CheckOutTime, std::int64_t{sysOption.DelayMinutes2});
}

TCardService::TCardService(const config::TSysOption& sysOption, config::TLogFile& logFile,
                           TDoorlockRecordManager& store, TBaseDoorlock* device,
                           TDoorlockOperationLock& operationLock,
                           std::atomic<bool>& keepConnection, platform::TClock clock,
                           TEncoderSet* encoders)
    : SysOption_(sysOption),
      LogFile_(logFile),
      Store_(store),
      Device_(device),
      OperationLock_(operationLock),
      KeepConnection_(keepConnection),
      Clock_(std::move(clock)),
      Encoders_(encoders) {}

TBaseDoorlock* TCardService::DefaultDevice() const { return Encoder(0).Device; }

std::size_t TCardService::EncoderCount() const {
  return Encoders_ ? Encoders_->Encoders.size() : 1;
}

// The other lookups of a device or lock go through here, so the choice between the single encoder
// and the set is made in one place. With a set, the id must be below EncoderCount().
TCardService::TEncoderRef TCardService::Encoder(TEncoderId encoder) const {
  if (!Encoders_) return {Device_, &OperationLock_};
  auto& chosen = Encoders_->Encoders.at(encoder);
  return {chosen.Device.get(), chosen.OperationLock.get()};
}

std::string TCardService::EncoderName(TEncoderId encoder) const {
  return Encoders_ ? Encoders_->Encoders.at(encoder).Name : std::string();
}

std::string TCardService::EncoderLabel(TEncoderId encoder) const {
  if (!Encoders_) return {};
  const auto& chosen = Encoders_->Encoders.at(encoder);
  return chosen.Name + "（" + chosen.Option->PortName + "）";
}

bool TCardService::HasDevice(TEncoderId encoder) const { return Encoder(encoder).Device != nullptr; }

std::optional<TEncoderId> TCardService::Route(const std::optional<std::string>& name,
                                              std::uint32_t peer) const {
  if (!Encoders_) return 0;
  const auto index = Encoders_->Settings.Route(name, peer);
  // The index comes from the settings, and one beyond the encoders in the set counts as no route.
  if (index && *index < Encoders_->Encoders.size()) return *index;
  return std::nullopt;
}

// Three passes from strict to loose, each over all encoders, so a looser match never wins over an
// exact one. With encoders "01" and "1", the name "1" finds the second by its exact name, while
// "001" reaches the last pass and finds the first. Without a set any name gives encoder 0.
std::optional<TEncoderId> TCardService::Named(std::string_view name) const {
  if (!Encoders_) return 0;
  const auto& encoders = Encoders_->Encoders;
  const auto find = [&](const auto& same) -> std::optional<TEncoderId> {
    for (TEncoderId i = 0; i < encoders.size(); ++i)
      if (same(encoders[i].Name)) return i;
    return std::nullopt;
  };
  if (auto found = find([&](const std::string& n) { return n == name; })) return found;
  if (auto found = find([&](const std::string& n) { return Lower(n) == Lower(name); })) return found;
  return find([&](const std::string& n) { return SameNumber(n, name); });
}

// Fixes the end now, so time that a request spends queued before its turn counts against the
// lock's budget.
TCardService::TSteady::time_point TCardService::DeadlineFromNow(TEncoderId encoder) const {
  return TSteady::now() + Encoder(encoder).OperationLock->Budget();
}

std::int32_t TCardService::CheckRoom(const std::string& roomNo) { return RoomNoToInt(roomNo); }

void TCardService::Conclude(const TCardCall& call, TCardResult& result, std::string line) const {
  // With None the result's Outcome stays unset too; any other value but Write fills Outcome
  // without logging the line here.
  if (call.Outcome == TCardCall::TLine::None) return;
  if (call.Outcome == TCardCall::TLine::Write) LogFile_.Write(line);
  result.Outcome = std::move(line);
}

TCardResult TCardService::Issue(const TCardCall& call, TCardIssueRequest request) {
  TEncoderTurn turn(*this, call.Encoder, call.Stop, call.Deadline);
  // The turn works on its own copy of the request, and a refused turn gets a failure line like any
  // other failed card issue.
  TCardResult result = turn.Refused() ? *turn.Refused() : turn.Issue(request);
  Conclude(call, result, IssueLine(request, result.Success()));
  return result;
}

// One turn, and so one deadline, covers all the cards and the waits between them. Written counts
// the cards that succeeded, and the first failure ends the run: with three asked and the second
// failing, Written is 1 and Why holds the second's reason.
TCardService::TSeveral TCardService::IssueSeveral(
    const TCardCall& call, const TCardIssueRequest& request, int cards,
    std::chrono::milliseconds poll, const std::function<bool(std::chrono::milliseconds)>& wait) {
  TSeveral several;
  TEncoderTurn turn(*this, call.Encoder, call.Stop, call.Deadline);
  if (turn.Refused()) {
    several.Last = *turn.Refused();
    Conclude(call, several.Last, IssueLine(request, false));
    return several;
  }
  const auto stopping = [&] { return call.Stop && call.Stop(); };
  const std::string room = "房间(" + (request.RoomShown.empty() ? request.RoomNo : request.RoomShown) + ")";
  std::int64_t lastCard = 0;
  for (int i = 0; i < cards; ++i) {
    if (i > 0) {
      // One encoder slot: the next key needs the next card. Wait for the card on the encoder to
      // change (taken off, a blank or another card put on); the same card is never written twice.
      LogFile_.Write(room + "请放入第 " + std::to_string(i + 1) + " 张卡");
      bool changed = false;
      // No wait starts that would reach the deadline: with a poll of 500 ms and 400 ms left, the
      // loop ends. A true answer from wait ends it too, with the card counted as not changed.
      while (!changed && !stopping() && TSteady::now() + poll < turn.Deadline()) {
        if (wait(poll)) break;
        const auto read = turn.Read();
        // A readable card counts as changed when its number differs from the last one written, an
        // unreadable one only when it is blank. An encoder that is busy ends the wait; other
        // failures, such as no card on it, are polled again.
        if (read.Success())
          changed = read.CardNo != lastCard;
        else if (read.Status == TCardStatus::Busy)
          break;
        else
          changed = read.Card == TCardOnEncoder::Blank;
      }
      if (!changed) {
        // Last still holds the previous card's success here, so a caller learns of the missing
        // cards from Written and Why.
        several.Why = stopping() ? "程序正在停止" : "未等到换卡";
        break;
      }
    }
    TCardIssueRequest card = request;
    // The first as asked, the rest copies of it, carrying its start.
    if (i > 0) {
      card.IsCopy = true;
      card.CopyNeedsRecord = false;
      // A known start makes the card issue skip its search for a recorded key, so all the cards
      // share one start. The end is taken from the last result because the first card, when itself
      // a copy, may have been given a later end than the request asked for.
      card.KnownStart = several.Last.StartTime;
      card.CheckOutTime = several.Last.EndTime;
    }
    several.Last = turn.Issue(card);
    Conclude(call, several.Last, IssueLine(request, several.Last.Success()));
    if (!several.Last.Success()) {
      several.Why = several.Last.Why;
      break;
    }
    lastCard = several.Last.CardNo;
    ++several.Written;
  }
  return several;
}

TCardResult TCardService::Read(const TCardCall& call) {
  TCardResult result = OnDevice(*this, call, &TEncoderTurn::Read);
  Conclude(call, result, ReadLine(result));
  return result;
}

TCardResult TCardService::Erase(const TCardCall& call) {
  TCardResult result = OnDevice(*this, call, &TEncoderTurn::Erase);
  Conclude(call, result, result.Success() ? "注销卡成功" : "注销卡失败");
  return result;
}

// Result alone does not say that the key was erased: for OtherRoom, OtherReservation and Unclear
// it is still the successful read. Only What equal to Erased means that the card was erased.
TCardService::TKeyErase TCardService::EraseKeyOf(const TCardCall& call, std::int64_t room,
                                                  const std::string& reservation) {
  using TWhat = TKeyErase::TWhat;
  TKeyErase erase;
  TEncoderTurn turn(*this, call.Encoder, call.Stop, call.Deadline);
  if (turn.Refused()) {
    erase.Result = *turn.Refused();
    return erase;
  }
  // Only the room's own key is erased: the card is read first, under the same turn.
  erase.Result = turn.Read();
  if (!erase.Result.Success()) {
    if (erase.Result.Card == TCardOnEncoder::None) erase.What = TWhat::NoCard;
    if (erase.Result.Card == TCardOnEncoder::Blank) erase.What = TWhat::BlankCard;
    return erase;
  }
  if (erase.Result.Content.RoomNo != room) {
    erase.What = TWhat::OtherRoom;
    return erase;
  }
  const std::string roomKey = std::to_string(room), cardNo = std::to_string(erase.Result.CardNo);
  if (!reservation.empty() && KeepsLedger()) {
    const auto owners = Store_.ReservationsOfCard(roomKey, cardNo);
    if (!owners) {
      // Replaces the successful read, so that a ledger that cannot be read comes back as a failure
      // and the card is left alone.
      erase.Result = TCardResult::Ended(TCardStatus::Failed,
                                        "钥匙记录无法从数据库读取，无法核对卡片属于哪个预订，未注销，请稍后重试");
      return erase;
    }
    erase.Owners = *owners;
    const bool ours = std::find(owners->begin(), owners->end(), reservation) != owners->end();
    // For reservation A, owners {A} go on to the erase, {B} gives OtherReservation and {A, B}
    // gives Unclear. No owners at all also goes on, on the strength of the room number alone.
    if (!owners->empty() && (!ours || owners->size() > 1)) {
      erase.What = ours ? TWhat::Unclear : TWhat::OtherReservation;
      return erase;
    }
    erase.ByRoomOnly = owners->empty();
  } else {
    erase.ByRoomOnly = true;
  }
  if (erase.ByRoomOnly)
    LogFile_.Write("卡号 " + cardNo + " 是房间 " + roomKey + " 的钥匙，" +
                   (reservation.empty() ? std::string("请求未给出预订号")
                                        : "钥匙账本中没有这张卡（账本之前或其他程序制作）") +
                   "，按房间注销");
  // Overwrites the read's result, card number included, so anything needed from the card must be
  // taken before this.
  erase.Result = turn.Erase();
  if (erase.Result.Success()) erase.What = TWhat::Erased;
  return erase;
}

void TCardService::Tend(TEncoderId encoder, TChore chore) {
  const TEncoderRef chosen = Encoder(encoder);
  if (!chosen.Device) return;
  // The guard lives to the end of the function, so the chore runs under the lock and cannot fall
  // between the calls of a card operation's turn.
  const auto lock = chosen.OperationLock->Acquire();
  if (!lock) {
    LogFile_.Write(chosen.OperationLock->BusyText());
    return;
  }
  switch (chore) {
    case TChore::OpenPort:
      chosen.Device->OpenPort();
      break;
    case TChore::Beep:
      chosen.Device->Beep();
      break;
    case TChore::ClosePort:
      chosen.Device->ClosePort();
      break;
  }
}

}  // namespace doorlock
