#pragma once
// TPendingRecordsJournal: the records of cards written while the store could not save them, one
// JSON line a card in PendingRecords.jsonl, oldest first. A line is appended and flushed to disk
// before the card's request is answered; the store saves the lines in order and the file is
// removed once every line is in the database.
//
// Every line carries an id. The store records the ids it saved in the same transaction as the
// records, so a save cut short (a failure part-way, the process killed) never saves a line twice.
// The file is read once, at Load; afterwards the journal keeps its lines in memory and only ever
// appends to the file, so a line saved is dropped from memory and the file keeps it until the
// last one is saved.
//
// A card with records to keep leaves an intent line before the encoder is called (flushed to
// disk: the one flush a card issue costs here) and a settle line once its records are saved or
// kept pending (not flushed). The records take the intent's id, in the database's saved ids as in
// a pending line, so an intent whose settle line was lost with the page cache still finds its
// records at Load; the settle line only spares that question. An intent with neither, read at
// Load, was cut off by the end of the program between its line and its records: the card may be
// on the encoder, so it becomes a pending line (card number 0, the room's time as a written card
// leaves it) with a warning in the log. While intents are settled and nothing waits, the file is
// removed only once it has grown past RotateBytes, so the next card's intent need not make the
// file anew (which would cost a flush of the folder too).
//
// A card is written only when its record is sure to be kept: Reserve keeps disk space set aside
// ahead (a preallocated tail beyond the file's end, or, while there is no pending file, a
// reserve file of that size that becomes the pending file by a rename), so an append never
// needs space that a full disk could refuse.
//
// A line that cannot be read is moved, whole, to PendingRecords.rejected.jsonl beside the file,
// with a log line. A pending file that is a symbolic link or no regular file is never read,
// written or replaced: the journal refuses to work and says so. Store thread only.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DateTime.h"
#include "LogFileUnit.h"

namespace doorlock {

using platform::TDateTime;

// The room's new start time after a new card was written.
struct TRoomTime {
  std::string RoomNo;
  TDateTime LastCheckInTime = 0;
};

// One row of T_IssueCardRecord.
struct TIssueCardRecord {
  std::string RegisterId;
  std::string CardNo;
  std::string RoomNo;
  std::int32_t CardType = 1;
  TDateTime LastCheckInTime = 0;
  TDateTime CheckInTime = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  TDateTime OpratingTime = 0;
};

// One row of the key ledger (T_KeyLedger): a card made for a room and a reservation, so that a
// copy carries its own reservation's start and a check-out erases only its own reservation's
// card. A new card's row goes to the database before the encoder is called, unwritten
// (Written unknown), so that another desk sees a new card under way; its card issue's records
// settle it, found by the card issue's id.
struct TKeyRecord {
  std::string RoomNo;      // the store's room key
  std::string RegisterId;  // the reservation (FIAS G#, the XML request's registration id)
  std::string CardNo;      // as the encoder reported it; 0 when it reported none
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  bool IsCopy = false;
  bool Written = true;
  TDateTime IssuedAt = 0;  // when the card issue began: the newest key is the one begun last
};

// What one card issue leaves in the store, saved as one unit.
struct TCardRecords {
  std::optional<TRoomTime> Room;
  std::optional<TIssueCardRecord> Record;
  std::optional<TKeyRecord> Key;
  bool Empty() const { return !Room && !Record && !Key; }
};

// One line of the journal: its id (empty for a card saved straight away) and its records.
struct TPendingRecord {
  std::string Id;
  TCardRecords Records;
};

// What a card issue with records to keep writes before the encoder is called: enough to make the
// card's records should the program end before they are saved.
struct TCardIntent {
  std::string Id;       // given by the journal; the card's records keep it
  std::string RoomKey;  // the store's key of the room
  std::string RoomNo;   // as the request spelled it, for the log
  std::string RegisterId;
  std::string GuestName;
  TDateTime StartTime = 0;  // the start written to the card
  TDateTime CheckInTime = 0;
  TDateTime CheckOutTime = 0;
  bool IsCopy = false;
  bool KeepsRoom = false;    // a new card's start becomes the room's time once the card is written
  bool KeepsRecord = false;  // the issue record is saved (SaveDoorlockRecord)
  bool KeepsKey = false;     // the card goes into the key ledger
  TDateTime At = 0;          // when the card issue began

  bool KeepsRecords() const { return KeepsRoom || KeepsRecord || KeepsKey; }
  // The card's row of the key ledger, as its records will hold it.
  TKeyRecord Key(std::int64_t cardNo, bool written) const;
  // The records the card issue saves: the room's time only for a card written.
  TCardRecords Records(std::int64_t cardNo, bool written, TDateTime operatingTime) const;
};

// A date-time as local ISO 8601 text ("2026-12-16T10:00:00.000"), and back; nullopt for any
// text that is not exactly such a date-time.
std::string IsoDateTimeText(TDateTime value);
std::optional<TDateTime> ParseIsoDateTime(const std::string& text);

// A line of the journal, and back: nullopt when any field is missing or of the wrong kind.
std::string ToPendingLine(const TPendingRecord& record);
std::optional<TPendingRecord> FromPendingLine(const std::string& line);
// An intent line, and back (Id included).
std::string ToIntentLine(const TCardIntent& intent);
std::optional<TCardIntent> FromIntentLine(const std::string& line);

// The line of a Reserve that failed with `error` on `target`: a full disk or quota asks for
// disk space, a folder the program may not write (EACCES, EPERM, EROFS) names the folder and its
// owner, anything else only the system's reason.
std::string ReserveFailureText(int error, const std::filesystem::path& target);

class TPendingRecordsJournal {
 public:
  // How much space the journal keeps set aside beyond what it has written.
  static constexpr std::uint64_t ReserveBytes = 256 * 1024;
  // How large a file of settled intents only grows before it is removed.
  static constexpr std::uint64_t RotateBytes = 256 * 1024;

  TPendingRecordsJournal(std::filesystem::path fileName, config::TLogFile& logFile);

  const std::filesystem::path& FileName() const { return FileName_; }
  std::filesystem::path RejectedFileName() const;
  std::filesystem::path ReserveFileName() const;

  // Reads the file: removes the temporary files of an earlier run, moves lines that cannot be
  // read aside, gives every line an id (the file is then rewritten once, atomically).
  void Load();
  // Whether the journal can keep records at all (false for a pending file that is a link).
  bool Usable() const { return Usable_; }
  std::size_t Count() const { return Lines_.size(); }
  // The latest pending time of the room, if a line holds one: newer than the database's.
  std::optional<TDateTime> RoomTime(const std::string& roomNo) const;
  // The keys of the room that wait in the journal, oldest first.
  std::vector<TKeyRecord> PendingKeys(const std::string& roomNo) const;

  // Makes sure a line of `bytes` can be appended without new disk space. False, with a log
  // line and the same text on standard error, when the disk cannot give it.
  bool Reserve(std::uint64_t bytes);
  // Appends the records with `id` (a new one when empty) and flushes them to disk; false when
  // they could not be written (the caller logs what is lost).
  bool Append(const TCardRecords& records, std::string id = {});
  // Before the encoder is called: gives the intent a new id and appends its line, flushed to
  // disk; false when it could not be written.
  bool BeginIntent(TCardIntent& intent);
  // The intent's records are saved (`savedWithId`: in the database, with its id among the saved
  // ids) or appended as a pending line with its id, or there are none: appends the settle line,
  // unflushed. `kept` false: the records could be kept nowhere, so the intent stays unsettled in
  // the file for the next start to record. Returns the ids the store may forget (see DropFront).
  std::vector<std::string> Settle(const std::string& id, bool savedWithId, bool kept = true);
  // Intents begun and not settled.
  std::size_t OpenIntents() const { return Open_.size(); }
  // The oldest `count` lines (fewer when there are fewer).
  std::vector<TPendingRecord> Front(std::size_t count) const;
  // The oldest `count` lines are in the database: forgets them; once none is left and no intent
  // is open, removes the file. Returns the ids of every line and intent saved since the file was
  // last removed, once it is removed (the store may then forget them too); empty otherwise.
  std::vector<std::string> DropFront(std::size_t count);

 private:
  bool Refuse(const std::string& why);
  void Track(const TPendingRecord& record, int change);
  // Appends `bytes` to the file, flushed to disk when `durably`; false when not all were written.
  bool AppendBytes(const std::string& bytes, bool durably);
  // With no line waiting and no intent open: removes the file when lines waited in it or it has
  // grown past RotateBytes, and hands back the saved ids (see DropFront).
  std::vector<std::string> RemoveWhenDone();

  std::filesystem::path FileName_;
  config::TLogFile& LogFile_;
  bool Usable_ = true;
  std::deque<TPendingRecord> Lines_;
  std::vector<std::string> SavedIds_;
  // Pending room times by room key: the newest time, and how many lines hold the room.
  std::map<std::string, std::pair<TDateTime, int>> Rooms_;
  std::uint64_t NextId_ = 0;
  std::string IdPrefix_;
  std::set<std::string> Open_;     // intents begun and not settled
  std::uint64_t FileBytes_ = 0;   // the file's length as written (0: no file)
  bool HeldPending_ = false;      // pending lines were written to the file since it was made
  bool Stranded_ = false;         // an intent left unsettled on purpose: the file must stay
};

}  // namespace doorlock
