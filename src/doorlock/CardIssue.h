#pragma once
// The card issue with its records: picks the card's start time (from the request, or from the
// room's record when UseNativeDoorlockDb is on), writes the card, updates the room and saves the
// issue record as the settings ask. The request handler and the test window both call it, while
// holding DoorlockOperationLock, so the rules live here only. The room number comes checked:
// whoever read the request refused one that the device cannot take, before taking the lock.
// The encoder is not called, the outcome is a failure and one log line says why, when a copy card
// needs the room's time and the store cannot give it, or when the start time comes from the local
// database and the check-out time lies before it (the stay is over), or when the card's end is
// before its start whatever the times came from (to the second: a check-out at the start is a
// day use, a card of one day). With records to keep, the card is written
// only when the store can be sure to keep them, and only once its intent is on disk
// (TDoorlockRecordManager::BeginCardIssue: a full disk refuses the card, with no record, before
// the encoder is called; a program ended before the records are saved finds the card in the
// pending journal at its next start). The room's new time and the issue record are saved
// together; the store keeps them pending when it cannot save them.
// Card issues of one room key never interleave these steps, whichever encoders write them: each
// holds the room (TDoorlockRecordManager::LockRoom) from its first store step to its last, so a
// copy card carries the time the last new card committed; on PostgreSQL the hold spans every
// program on the database. One that cannot get its room by the request's deadline (busy on
// another encoder or another desk) is refused, with a log line, before the encoder is called.
// When PostgreSQL cannot be reached to hold the room across desks, a log line says so and a new
// card goes on as without other desks; a copy is refused (try again), and so is a copy whose hold
// was lost with its connection before the card (StillHeld).
//
// The key ledger (TKeyRecord), kept while the card service says so (a front end that names
// reservations, or UseNativeDoorlockDb): every card's room, reservation, start, end and number
// go with its records. A copy that needs a recorded key (a FIAS duplicate) carries the start of
// its reservation's newest new key in the room, and its end unless the request asks for a later
// one; with UseNativeDoorlockDb a copy carries the start of the room's newest new key whose stay
// has begun (a key made in advance for a later guest is not tonight's), or, for a room the ledger
// does not know, the room's recorded time as before. A new card begun on another desk and not
// settled refuses the copy (try again) instead of letting it carry the older start. A key made in
// advance does not become the room's time.
#include <chrono>
#include <cstdint>
#include <string>

#include "BaseDoorlockUnit.h"
#include "CardTypes.h"
#include "Clock.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {

struct TCardIssueResult {
  bool Success = false;
  std::int64_t CardNo = 0;  // 0 when the encoder reported none
  TDateTime StartTime = 0;  // the start time written to the card
  TDateTime EndTime = 0;    // the end time written to the card
  // Why the card was refused before the encoder was called (the log line's reason); empty when
  // the encoder was called. RoomBusy: the room stayed held by another card issue too long.
  std::string Refusal;
  bool RoomBusy = false;
  // The request cannot be carried out as asked (a copy of a key never recorded): making a new
  // card is the way on, asking again is not.
  bool Unprocessable = false;
};

TCardIssueResult IssueCardWithRecords(TBaseDoorlock& device, TDoorlockRecordManager& store,
                                      config::TLogFile& logFile,
                                      const config::TSysOption& sysOption,
                                      const platform::TClock& clock,
                                      const TCardIssueRequest& request);

}  // namespace doorlock
