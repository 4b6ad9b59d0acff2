#pragma once
// TDoorlockRecordManager: the store of rooms (T_Room) and issued cards (T_IssueCardRecord) on a
// database chosen by the section [Database] of Option.ini: SQLite by default (Client.db in the
// program folder), PostgreSQL for a store shared by several front desks, or any ODBC source.
//
// One connection for the whole run, owned by a store thread of its own: it opens the connection,
// runs each operation handed to it and hands back the result; callers wait. One lock serialises
// the operations. Each error is written to the log file as a line of its own. A connection that
// is not open is tried again by the next operation; an SQLite file that was removed or replaced
// while open is noticed and the connection closed.
//
// The records of a card once written are never dropped: the room's new time and the issue record
// of one card are saved in one transaction, and when the store cannot save them, or records wait
// before them, they are appended to the pending journal (PendingRecords.jsonl in the program
// folder, PendingRecordsJournal.h). Pending records are saved in order at start-up, and afterwards
// by the store thread in bounded batches between the callers' operations, never while a caller
// waits: a card issue waits at most for its own record. Each batch records the ids of its lines in
// T_PendingRecordSaved in the same transaction, so a save cut short never saves a line twice.
// Any thread may call.
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "DateTime.h"
#include "Liveness.h"
#include "LogFileUnit.h"
#include "PendingRecordsJournal.h"
#include "SettingsTable.h"
#include "StoreSql.h"
#include "ThreadSafety.h"

namespace doorlock {

using platform::TDateTime;

// Where the store lives: the keys of [Database], one row of the key table (Keys, see
// SettingsTable.h) each, with the defaults the constructor sets. Only the administrator writes
// these keys; no password is ever kept here (a server database takes credentials from its own
// mechanisms: a service or password file named in ConnectOptions, or peer authentication).
struct TDatabaseSettings {
  TDatabaseSettings();

  std::string Driver;        // sqlite, postgresql or odbc
  std::string DatabaseName;  // file (sqlite), database (postgresql), connection string (odbc)
  std::string HostName;
  std::int32_t Port;
  std::string UserName;
  std::string ConnectOptions;
  // How many days the key ledger keeps a key after the card's end (0: for ever).
  std::int32_t KeyLedgerDays;
  // Where records wait while the store cannot take them.
  std::filesystem::path PendingFileName;
  // How long one store operation may wait for a locked SQLite file (busy timeout) or a PostgreSQL
  // statement (statement_timeout), unless ConnectOptions says otherwise. Not a key of the file:
  // the module sets it from EncoderTimeoutSeconds so that a card issue stays within that time.
  // PostgreSQL is also given this long (at least 2 s, libpq's least) to connect, and a call that
  // has waited this long and a second more for a server that does not answer at all (frozen, a
  // network that drops everything) is cut off: its connection is shut down and the store is away
  // as for a refused connection.
  std::int32_t WaitMilliseconds = 5000;

  // Reads [Database] of `iniFile`; a relative SQLite file is taken relative to `dataFolder` (the
  // folder of the settings), and an empty one is Client.db there. The pending file is
  // PendingRecords.jsonl there.
  static TDatabaseSettings Load(const std::filesystem::path& iniFile,
                                const std::filesystem::path& dataFolder);

  static std::span<const config::TSetting<TDatabaseSettings>> Keys();

  // The store's wait for a card issue with the time limit `encoderTimeoutSeconds`: a quarter of
  // it (a card issue makes at most two store steps before the card and one after it).
  static std::int32_t WaitFor(std::int32_t encoderTimeoutSeconds) { return encoderTimeoutSeconds * 1000 / 4; }
  // How long the store's calls may wait, in a sentence (for --check-settings).
  std::string LimitsText() const;
};

class TDoorlockRecordManager : private TCallWatch {
 public:
  // Starts the store thread and opens the connection; an error is logged and the store runs on.
  TDoorlockRecordManager(TDatabaseSettings settings, config::TLogFile& logFile);
  ~TDoorlockRecordManager();  // closes the connection and ends the store thread
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // The room's recorded time (a pending one first: it is newer), 0 when the room has none;
  // nullopt when the store cannot tell.
  std::optional<TDateTime> ReadLastCheckInTime(const std::string& RoomNo);
  // As ReadLastCheckInTime, a failure reading as zero.
  TDateTime GetLastCheckInTime(const std::string& RoomNo);

  // The key ledger (TKeyRecord). The key a copy carries: the room's newest new key of
  // `registerId` when that is not empty, else the room's newest new key whose start is not after
  // `startedBy` (a key made in advance for tomorrow's guest is not tonight's). Newest is the one
  // begun last, among the database's rows and the keys still pending here. Unsettled: that key
  // was begun on another desk and is not settled yet (its card may be at an encoder now); it is
  // settled for the purpose once it is older than `unsettledFor`. Known is false when the store
  // cannot tell.
  using TNewestKey = TStoreSql::TNewestKey;
  TNewestKey NewestKey(const std::string& roomNo, const std::string& registerId, TDateTime startedBy);
  // The reservations whose written keys of the room carry `cardNo` (pending ones included); empty
  // when the ledger knows no such card; nullopt when the store cannot tell.
  std::optional<std::vector<std::string>> ReservationsOfCard(const std::string& roomNo,
                                                             const std::string& cardNo);
  // Before a card is written: whether the card's records (`sample`, as they will be saved) are
  // sure to be kept, in the database or in the pending journal's reserved space. False, with a
  // log line saying why (a full disk, a pending file that cannot be used), when they are not.
  bool CanKeepRecords(const TCardRecords& sample);
  // Before a card with records to keep is written: as CanKeepRecords for the records the intent
  // makes, then the intent's line in the pending journal, on disk when this returns (see
  // PendingRecordsJournal.h). The intent's id, or nullopt, with a log line, when the records
  // cannot be kept or the line could not be written. Every id returned must be handed back to
  // SaveCardRecords once the encoder is done.
  std::optional<std::string> BeginCardIssue(const TCardIntent& intent);
  // Saves the card's records in one transaction when no records wait before them; otherwise,
  // and when that fails, they are appended to the pending journal. With `intentId` (from
  // BeginCardIssue) the records keep the intent's id and the intent is settled, also when there
  // are no records. True when they are in the database now.
  bool SaveCardRecords(const TCardRecords& records, const std::string& intentId = {});
  // Saves every pending record now, in batches; true when none is left. The store thread does
  // this by itself between operations; start-up and tests wait for it.
  bool SavePending();
  // Records in the pending journal.
  std::size_t PendingCount();
  // The same as the store thread last left it, without waiting for the store: for figures and
  // status lines, which must not hang with the store.
  std::size_t PendingNow() const { return PendingNow_.load(); }
  // The store thread's liveness check (Liveness.h): answered between operations and batches.
  // Asked only while the store lives.
  const std::shared_ptr<platform::TLivenessCheck>& Liveness() const { return Liveness_; }
  // The room's time alone, and the issue record alone, each as SaveCardRecords saves it.
  void UpdateRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
  void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
  void SaveIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                           const std::string& RoomNo, std::int32_t CardType,
                           TDateTime LastCheckInTime, TDateTime CheckInTime,
                           TDateTime CheckOutTime, bool IsCopy, const std::string& GuestName,
                           TDateTime OpratingTime);

  // Pending records saved in one transaction.
  static constexpr std::size_t BatchSize = 200;

  // Card issues of one room key, on whichever encoder, take their store steps one card at a time:
  // a card issue holds its room from reading the room's time to saving its records. On
  // PostgreSQL, where several programs (front desks) share the rooms, the hold spans them: after
  // the hold inside this program comes PostgreSQL's session-level advisory lock of the room
  // (RoomHoldKey) on the store's connection, released on that connection once the records are
  // saved (committed, or in the pending journal). A program that ends, however it ends, releases
  // its holds with its connection. Releases the room while it lives, if it got it (test with
  // `if (room)`).
  enum class TRoomScope {
    Program,    // a store that belongs to one program (SQLite, ODBC): held within this program
    AllDesks,   // held on PostgreSQL too: no other program writes a card for the room meanwhile
    Unshared,   // PostgreSQL could not be reached: held within this program only
  };
  class [[nodiscard]] TRoomGuard {
   public:
    TRoomGuard(TRoomGuard&& other) noexcept
        : Owner_(std::exchange(other.Owner_, nullptr)),
          Key_(std::move(other.Key_)),
          Scope_(other.Scope_),
          Connection_(other.Connection_) {}
    TRoomGuard& operator=(TRoomGuard&&) = delete;
    ~TRoomGuard();
    explicit operator bool() const { return Owner_ != nullptr; }
    TRoomScope Scope() const { return Scope_; }

   private:
    friend class TDoorlockRecordManager;
    TRoomGuard(TDoorlockRecordManager* owner, std::string key, TRoomScope scope,
               std::uint64_t connection)
        : Owner_(owner), Key_(std::move(key)), Scope_(scope), Connection_(connection) {}
    TDoorlockRecordManager* Owner_;
    std::string Key_;
    TRoomScope Scope_;
    std::uint64_t Connection_;  // which opening of the store's connection holds the advisory lock
  };
  // Waits until no other card issue holds `roomKey`, in this program and, with `acrossDesks` on
  // PostgreSQL, in any other on the same database, at most until `deadline`; an empty guard when
  // the deadline passed first. The store is free for other callers while it waits for another
  // program.
  TRoomGuard LockRoom(const std::string& roomKey, std::chrono::steady_clock::time_point deadline,
                      bool acrossDesks = true);
  // Whether `room` is held as it was taken: within this program, or across desks on the
  // connection that took the hold (false once that connection was lost, or when the hold never
  // spanned the desks).
  bool StillHeld(const TRoomGuard& room);
  // The key of a room's advisory lock on PostgreSQL: a stable 64-bit hash of the room key in a
  // name space of its own, the same in every program and every version.
  static std::int64_t RoomHoldKey(const std::string& roomKey);

 private:
  using TClock = std::chrono::steady_clock;
  // Runs `task` on the store thread and waits for it; one caller's operation at a time.
  void Run(const std::function<void()>& task) REQUIRES(Lock_) EXCLUDES(QueueMutex_);
  void ThreadMain();
  // On the store thread: opens the connection if it is not open; logs why not. A freshly opened
  // connection gets the table of saved pending ids if it lacks it.
  bool EnsureOpen();
  // On the store thread: removes keys past KeyLedgerDays, once a day.
  void PruneLedger();
  // On the store thread: the cards' records in one transaction, in order. A card with an id is
  // skipped when its id is recorded as saved already, and its id is recorded with it.
  bool SaveOnStoreThread(const std::vector<TPendingRecord>& cards);
  // On the store thread: one batch of pending records; true when it was saved (or none waits).
  bool SavePendingBatch();
  // On the store thread: the ids of a removed journal are no longer needed.
  void ForgetIds(const std::vector<std::string>& ids);
  // Appends the records to the journal with `id` (a new one when empty); false, with the
  // records in the log, when the journal could not take them.
  bool AppendPending(const TCardRecords& records, const std::string& id = {});
  // On the store thread: the room's advisory lock, not waiting for it.
  enum class TAdvisory { Held, Busy, Unreachable };
  TAdvisory TryHoldAcrossDesks(const std::string& roomKey);
  // On the store thread: releases the room's advisory lock, if the connection that took it
  // (opening `connection`) is still the open one; else it went with that connection.
  void ReleaseAcrossDesks(const std::string& roomKey, std::uint64_t connection);
  // In front of the store thread: the in-process hold of `roomKey` alone.
  void FreeRoom(const std::string& roomKey) EXCLUDES(RoomsMutex_);
  // On the store thread: takes the lock on the side file of an SQLite database, which says
  // whether another program has the same file open; warns when one has.
  void ClaimSqliteFile();

  TDatabaseSettings Settings_;
  config::TLogFile& LogFile_;
  const std::string ConnectionName_;

  platform::TMutex Lock_;  // the store's lock: one caller's operation at a time
  // Store thread only (no lock: nothing else touches them): the journal; whether the last attempt to save failed (the next one waits
  // until RetryAt_); pending records saved since the journal was last empty; whether the
  // connection has the table of saved ids; whether the store is closing.
  TPendingRecordsJournal Journal_;
  bool Failing_ = false;
  TClock::time_point RetryAt_{};
  TClock::duration RetryPause_{};
  std::size_t SavedFromJournal_ = 0;
  bool HasIdTable_ = false;
  bool Closing_ = false;
  // Store thread only: counts the openings of the connection, so that an advisory lock taken on
  // one opening is not released on the next (it went with the first); the side file's
  // descriptor, held open (and locked) while the store lives.
  std::uint64_t Openings_ = 0;
  int SideLockFd_ = -1;
  // The watch over calls that wait for the database (TCallWatch, on the store thread) and its
  // thread, which cuts off a call that waits past CutAfter() by shutting its connection's socket.
  void Begin() override;
  void End() override;
  void Closing() override;
  void WatchCalls();
  std::chrono::milliseconds CutAfter() const;
  platform::TMutex WatchMutex_;
  std::condition_variable WatchChanged_;
  int CallDepth_ GUARDED_BY(WatchMutex_) = 0;
  std::optional<TClock::time_point> CallSince_ GUARDED_BY(WatchMutex_);
  int Socket_ GUARDED_BY(WatchMutex_) = -1;  // the open PostgreSQL connection's, else -1
  bool WatchQuit_ GUARDED_BY(WatchMutex_) = false;
  std::atomic<bool> Cut_{false};  // a call was cut off: the connection is to be opened afresh
  std::thread Watch_;
  // Store thread only: when opening the connection last failed (a server database is not asked
  // again within a few seconds, so that one card issue waits for at most one connect).
  std::optional<TClock::time_point> OpenFailed_;
  // Store thread only: whether the connection has the key ledger's table; when the ledger was
  // last pruned.
  bool HasLedger_ = false;
  std::optional<TClock::time_point> Pruned_;
  TStoreSql Sql_;
  std::uint64_t OpenedFileId_[2] = {0, 0};  // device and inode of the open SQLite file
  platform::TMutex RoomsMutex_;
  std::condition_variable RoomFreed_;
  std::set<std::string> HeldRooms_ GUARDED_BY(RoomsMutex_);
  platform::TMutex QueueMutex_;
  std::condition_variable QueueChanged_;
  std::deque<std::function<void()>> Queue_ GUARDED_BY(QueueMutex_);
  bool Quit_ GUARDED_BY(QueueMutex_) = false;
  std::atomic<std::size_t> PendingNow_{0};
  std::shared_ptr<platform::TLivenessCheck> Liveness_;
  std::thread Thread_;
};

}  // namespace doorlock
