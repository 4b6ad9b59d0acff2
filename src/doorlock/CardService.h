#pragma once
// TCardService: what every front end of the door-lock module (the XML handler, the FIAS link, the
// test window) asks for a card, and the only way they reach an encoder. It picks the encoder (by
// the request's name, by the peer's address, or by a name a workstation stands for), takes the
// encoder's DoorlockOperationLock within the deadline, starts nothing once the front end is
// stopping, runs the operation (CardOperations.h: the device and, for a card issue, the store)
// and returns one result: done, busy (the lock not had in time, the encoder gave no answer by its
// deadline, the front end stopping, the room held elsewhere), failed with the encoder's text, or
// refused with the reason. The outcome line ("房间(0101)发卡成功", "读卡失败") is written at once,
// left to the caller to write with its answer, or not written, as the call asks. The encoders'
// figures are counted by the devices as they are observed (DoorlockFigures.h).
//
// A front end turns its own request into a TCardIssueRequest: the room checked (CheckRoom) and
// the stay's times moved by DelayMinutes (ShiftStay) before the lock.
//
// Made by the module (or a test) on the main thread, over the module's store and encoders, and
// used from any thread; the caller holds no lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardTypes.h"
#include "Clock.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace doorlock {

class TBaseDoorlock;
class TDoorlockOperationLock;
class TDoorlockRecordManager;
struct TEncoderSet;

// An encoder of the service: 0 is the default, the others in the order of the settings.
using TEncoderId = std::size_t;

// How one operation is asked for.
struct TCardCall {
  // Who writes the operation's outcome line: the service at once, the caller (TCardResult::
  // Outcome, for a line that goes with the caller's answer), or nobody.
  enum class TLine { Write, Keep, None };

  TEncoderId Encoder = 0;
  TStopRequested Stop;  // null: the caller never stops
  // The moment by which the operation ends (a request that waited in a queue); none: the lock's
  // budget from now.
  std::optional<std::chrono::steady_clock::time_point> Deadline;
  TLine Outcome = TLine::Write;
};

// A stay's times as a card takes them: the start DelayMinutes earlier (a lock's clock a little
// behind this machine's), unless the card must not start before it (StartNotBefore: a key made
// before the arrival day starts at the check-in time exactly); the end DelayMinutes2 later.
void ShiftStay(const config::TSysOption& sysOption, TCardIssueRequest& card);

class TCardService {
 public:
  using TSteady = std::chrono::steady_clock;

  // `device` and `operationLock` are the default encoder's (device null: none); with `encoders`,
  // every encoder by name, the default first.
  TCardService(const config::TSysOption& sysOption, config::TLogFile& logFile,
               TDoorlockRecordManager& store, TBaseDoorlock* device,
               TDoorlockOperationLock& operationLock, std::atomic<bool>& keepConnection,
               platform::TClock clock, TEncoderSet* encoders = nullptr);

  const config::TSysOption& SysOption() const { return SysOption_; }
  config::TLogFile& LogFile() const { return LogFile_; }
  const platform::TClock& Clock() const { return Clock_; }
  platform::TDateTime Now() const { return platform::Now(Clock_); }
  // The store and the default encoder, for the operations themselves and for tests.
  TDoorlockRecordManager& Store() const { return Store_; }
  TBaseDoorlock* DefaultDevice() const;

  // The encoders.
  std::size_t EncoderCount() const;
  bool Several() const { return EncoderCount() > 1; }
  // Whether the encoders have names to route by (a service without them has the default only).
  bool NamedEncoders() const { return Encoders_ != nullptr; }
  // The encoder's name; empty for the default of a program whose encoders have no names.
  std::string EncoderName(TEncoderId encoder) const;
  // "名称（端口）", as a person chooses it.
  std::string EncoderLabel(TEncoderId encoder) const;
  bool HasDevice(TEncoderId encoder) const;
  // The encoder a request goes to by the name it gives (compared without regard to case) or its
  // peer's address, else the default; nullopt when no encoder has the name. Without named
  // encoders, always the default.
  std::optional<TEncoderId> Route(const std::optional<std::string>& name, std::uint32_t peer) const;
  // The encoder `name` names: the name exactly, else without regard to case, else the same number
  // ("01" is "1"); nullopt when none. Without named encoders, always the default.
  std::optional<TEncoderId> Named(std::string_view name) const;
  // The deadline of an operation on `encoder` that starts its budget now.
  TSteady::time_point DeadlineFromNow(TEncoderId encoder) const;

  // A request's room number as the device takes it; EConvertError when it cannot be.
  static std::int32_t CheckRoom(const std::string& roomNo);

  // Whether the PMS keeps its connection after the answer (IssueCard's last field).
  void KeepConnection(bool keep) { KeepConnection_ = keep; }
  // Whether every card goes into the key ledger (TKeyRecord): on while a front end that names
  // reservations runs, and whenever the room's times are kept. Set before any front end starts.
  void KeepLedger(bool keep) { KeepLedger_ = keep; }
  bool KeepsLedger() const { return KeepLedger_ || SysOption_.UseNativeDoorlockDb; }

  // A card issue with its records (CardIssue.h).
  TCardResult Issue(const TCardCall& call, TCardIssueRequest request);
  // `cards` cards for one room in one turn at the encoder: the first as asked, the others copies
  // of it, each on the next card put on the encoder (the card there is read every `poll` until it
  // changes; the same card is never written twice). `wait` waits `poll` and says whether the
  // caller began to stop meanwhile. Ends at the first card not written.
  struct TSeveral {
    TCardResult Last;   // of the last card tried, or of the turn not had
    int Written = 0;
    std::string Why;    // why it ended before the last card
  };
  TSeveral IssueSeveral(const TCardCall& call, const TCardIssueRequest& request, int cards,
                        std::chrono::milliseconds poll,
                        const std::function<bool(std::chrono::milliseconds)>& wait);
  TCardResult Read(const TCardCall& call);
  TCardResult Erase(const TCardCall& call);
  // Erases the card on the encoder only when it is `room`'s key (read first, in the same turn)
  // and, with `reservation`, a key of that reservation by the key ledger: a key of another
  // reservation of the room is left (OtherReservation, Owners naming whose), and so is a card
  // whose number the ledger gives to several reservations, this one among them (Unclear). A card
  // the ledger does not know, or a call without a reservation, is erased by its room alone, with
  // a log line saying so (ByRoomOnly). A ledger that cannot be read leaves the card (NotDone).
  struct TKeyErase {
    enum class TWhat { Erased, NoCard, BlankCard, OtherRoom, OtherReservation, Unclear, NotDone };
    TWhat What = TWhat::NotDone;
    TCardResult Result;  // OtherRoom: Content.RoomNo is the card's room; NotDone: why
    std::vector<std::string> Owners;  // OtherReservation, Unclear: the reservations of the card
    bool ByRoomOnly = false;          // Erased by the room alone
  };
  TKeyErase EraseKeyOf(const TCardCall& call, std::int64_t room, const std::string& reservation = {});

  // The test window's calls beside the cards, under the encoder's lock; nothing without a device.
  enum class TChore { OpenPort, Beep, ClosePort };
  void Tend(TEncoderId encoder, TChore chore);

 private:
  friend class TEncoderTurn;
  struct TEncoderRef {
    TBaseDoorlock* Device;
    TDoorlockOperationLock* OperationLock;
  };
  TEncoderRef Encoder(TEncoderId encoder) const;
  void Conclude(const TCardCall& call, TCardResult& result, std::string line) const;

  const config::TSysOption& SysOption_;
  config::TLogFile& LogFile_;
  TDoorlockRecordManager& Store_;
  TBaseDoorlock* Device_;
  TDoorlockOperationLock& OperationLock_;
  std::atomic<bool>& KeepConnection_;
  platform::TClock Clock_;
  TEncoderSet* Encoders_;
  bool KeepLedger_ = false;
};

}  // namespace doorlock
