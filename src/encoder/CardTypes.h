#pragma once
// What a front end of the door-lock module says to the card service (CardService.h) and hears
// back: a card to write, what a card holds, and how an operation ended. Nothing here knows an
// encoder, a lock or the store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "DateTime.h"

namespace doorlock {

using platform::TDateTime;

// What a card on the encoder holds, as far as the device can tell: the room, and the first and
// last day the card opens (0 when the device cannot say).
struct TCardContent {
  std::int64_t RoomNo = 0;
  TDateTime StartDate = 0;
  TDateTime EndDate = 0;
};

// What a failed card read says lies on the encoder: the library named no card or a blank card,
// or it cannot tell (any other failure).
enum class TCardOnEncoder { Unknown, None, Blank };

struct TCardIssueRequest {
  std::string RegisterId;
  std::string RoomBuildingCode;
  std::string RoomFloorCode;
  std::string RoomNo;  // as the card and the store take it: the store's key and the device's room
  // The room as the front end's sender named it, for the outcome line; empty: RoomNo.
  std::string RoomShown;
  std::string GuestName;
  TDateTime CheckInTime = 0;   // the card's start (a stay's: see ShiftStay in CardService.h)
  TDateTime CheckOutTime = 0;  // the card's end (as CheckInTime)
  bool IsCopy = false;
  // A copy that must carry the time of a new card recorded for the room: with no such time (no
  // new card recorded, or the room's times not kept) it is refused instead of starting now,
  // since a start later than the guest's card could shut that card out.
  bool CopyNeedsRecord = false;
  // A new card that must not start before this (a key made before the guest's arrival day), even
  // where the start is the present time: started now it would shut out the room's guest of today.
  TDateTime StartNotBefore = 0;
  // A copy of a card written in the same turn (the further keys of one request): it carries that
  // card's start, whatever the store holds.
  TDateTime KnownStart = 0;
  // Whether the key ledger is kept (a front end that names reservations is on, or the room's
  // times are kept); set by the card service.
  bool KeepLedger = false;
  // The moment by which the room must be free (the deadline of the encoder's operation); set by
  // the card service.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
};

// Refused: the request cannot be carried out as asked, whatever the encoder (a copy of a key that
// was never recorded); asking again does not help.
enum class TCardStatus { Done, Busy, Failed, Refused };

struct TCardResult {
  TCardStatus Status = TCardStatus::Failed;
  std::int64_t CardNo = 0;  // issue: as the device left it; read: the card's, on success only
  TDateTime StartTime = 0;  // issue: the start written to the card
  TDateTime EndTime = 0;    // issue: the end written to the card
  TCardContent Content;     // read, on success
  std::string Why;          // empty when done
  // A failed read: what the library said lies on the encoder.
  TCardOnEncoder Card = TCardOnEncoder::Unknown;
  // The operation's outcome line for the log ("房间(0101)发卡成功", "读卡失败"); empty for a
  // call that asked for none.
  std::string Outcome;
  bool Success() const { return Status == TCardStatus::Done; }
  // An operation that ended before the device, or without a card: `status` for `why`.
  static TCardResult Ended(TCardStatus status, std::string why) {
    TCardResult result;
    result.Status = status;
    result.Why = std::move(why);
    return result;
  }
};

// Asked holding the encoder's lock, just before the device: true once the front end is stopping.
using TStopRequested = std::function<bool()>;

}  // namespace doorlock
