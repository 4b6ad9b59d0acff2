#pragma once
// TFiasSession: what the FIAS link does with the records of one link after another, without a
// socket or a thread. It is told that a link opened, what bytes came, that the time is now T (on
// the steady clock the link is given), that the stop begins; it answers with what to do, in
// order: records to send, records to hand to the key requests, log lines, the link's new state,
// closing the link. TFiasLink carries the actions out on its socket and its thread.
//
// When a link opens it waits up to 3 s for the PMS's LS and then sends its own. Every LS is
// answered with LD, the LR records and LA; an LA that comes before the program has sent LD (the
// PMS answered our LS) is answered with them once. The PMS's LA after our LD/LR/LA brings the
// link up (logged once per link). On a link that is up, an LA of the PMS's own is answered with
// LA; one that answers our LS or our LA is not. LE is answered with LE and closes the link. After
// LinkAliveSeconds without a record from the PMS it sends LS; when no record follows an LS of
// ours (this one or the greeting) within LinkAliveSeconds, it closes the link. KR, KD and KZ are
// handed on only on a link that is up; before that they are answered UR, and once stopping BY.
// Other record types are ignored. Records are logged cut to their first 256 bytes; a record type
// the program does not handle is logged once, then at most once a minute with the count since.
// Every DA/TI stamp from the PMS is compared with this machine's clock (a figure, and a warning
// at most once an hour per link when they differ by more than 5 minutes).
//
// Once stopping, the link stays open until the key records in hand are answered (at most 10 s),
// then sends LE and closes when the PMS answers LE, or after 2 s, never after those 10 s. The
// texts it sends (CT) are FiasTexts.h's in the link's Language. One thread at a time; the skew
// figure may be read by any.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "FiasRecord.h"
#include "FiasSettings.h"
#include "FiasTexts.h"
#include "Metrics.h"

namespace fias {

// Where a link stands; its number is the value of doorlock_fias_link_state.
enum class TLinkState : int { None = 0, Open = 1, Up = 2 };

// One thing the link is to do, in the order given.
struct TFiasAction {
  enum class TKind {
    Send,    // Record, on the open link
    HandOn,  // Record, a key record for TFiasKeyRequests
    Log,     // Text at Level
    State,   // the link is now State
    Close,   // close the open link: Text says why, Lost that it ended by a fault or the PMS
             // rather than the program's stop, WasUp that it had come up
  };
  enum class TLevel { Info, Notice, Warning };

  explicit TFiasAction(TKind kind) : Kind(kind) {}

  TKind Kind;
  TFiasRecord Record{""};
  TLevel Level = TLevel::Info;
  std::string Text;
  TLinkState State = TLinkState::None;
  bool Lost = true;
  bool WasUp = false;
};
using TFiasActions = std::vector<TFiasAction>;

// Counts a record on doorlock_fias_records_total by direction ("in", "out") and type: one of
// those the link knows, or "other", so that no value a PMS sends becomes a label.
void CountRecord(platform::TMetrics::TCounter* records, const char* direction, std::string_view type);

class TFiasSession {
 public:
  using TSteady = std::chrono::steady_clock;
  using TWallNow = std::function<platform::TDateTime()>;

  // `wallNow` stamps the records sent and is what the PMS's clock is compared with.
  TFiasSession(const TFiasSettings& settings, std::string version, TWallNow wallNow);
  // Counts the records received there from now on (CountRecord).
  void CountRecordsOn(platform::TMetrics::TCounter* records) { Records_ = records; }

  // A link opened to `peer` (for the log).
  TFiasActions Opened(TSteady::time_point now, const std::string& peer);
  // Bytes read from the open link. Once the link is closed (LE), the rest is not the link's.
  TFiasActions Received(std::string_view bytes, TSteady::time_point now);
  // One record from the open link.
  TFiasActions Received(const TFiasRecord& record, TSteady::time_point now);
  // The time is `now`: the greeting, the link-alive check and, once stopping, whether the
  // `inHand` key records still unanswered may end the link.
  TFiasActions Tick(TSteady::time_point now, std::size_t inHand);
  // The program begins to stop: no key record is handed on from here. Only the first call counts.
  void BeginStop(TSteady::time_point now);
  // The socket side closed the open link (the PMS closed it, a fault, a replacement); true when
  // it had come up.
  bool Closed();
  // What the quiet logs held back, told once at the end.
  TFiasActions Finish() const;

  TLinkState State() const { return State_; }
  bool Stopping() const { return StopBy_.has_value(); }
  // The stop's LE has gone out on the open link, which now waits for the PMS's.
  bool LeSent() const { return LeWaitUntil_.has_value(); }
  // The link has had a record from the PMS within LinkAliveSeconds: only its own peer may take
  // its place.
  bool Live(TSteady::time_point now) const;
  // When Tick next has something to do on the open link.
  TSteady::time_point WakeAt() const;
  // The PMS's clock minus this machine's, in seconds (0 before any stamp); shared for a figure
  // that may outlive the session.
  const std::shared_ptr<std::atomic<double>>& Skew() const { return Skew_; }

  // The records the program sends in answer to LS after LD: what it handles.
  static std::vector<TFiasRecord> LinkRecords();

 private:
  // Something that may come in floods, logged the first time at once and then at most once a
  // minute with how many came since the line before.
  class TQuietLog {
   public:
    // nullopt: no line now; 0: the first; otherwise how many came since the last line, this one
    // included.
    std::optional<std::size_t> Note(TSteady::time_point now);
    // How many came since the last line, for a last line at the stop.
    std::size_t Unlogged() const { return Since_; }

   private:
    std::optional<TSteady::time_point> Logged_;
    std::size_t Since_ = 0;
  };

  void Send(TFiasActions& out, TFiasRecord record) const;
  void SendDescription(TFiasActions& out);
  void Log(TFiasActions& out, std::string text, TFiasAction::TLevel level = TFiasAction::TLevel::Info) const;
  void SetState(TFiasActions& out, TLinkState state);
  void Close(TFiasActions& out, std::string why, bool lost);
  // A key record not handed on: answered with `status` and `why`, no guest data.
  void Decline(TFiasActions& out, const TFiasRecord& request, const char* status, TTextId why) const;
  void CheckClock(TFiasActions& out, const TFiasRecord& record, TSteady::time_point now);
  void LogUnhandled(TFiasActions& out, const TFiasRecord& record, TSteady::time_point now);
  TFiasRecord Stamped(const std::string& type) const;

  const TFiasSettings& Settings_;
  const std::string Version_;
  const TWallNow WallNow_;
  platform::TMetrics::TCounter* Records_ = nullptr;
  const std::shared_ptr<std::atomic<double>> Skew_ = std::make_shared<std::atomic<double>>(0);

  TLinkState State_ = TLinkState::None;
  TFiasDecoder Decoder_;
  std::string Peer_;              // the link's peer, for the log
  bool DescriptionSent_ = false;  // LD, LR and LA sent on this link
  bool LaDue_ = false;  // an LS or LA of ours awaits the PMS's LA, which is then not answered
  std::optional<TSteady::time_point> GreetAt_;  // when to send our LS unless the PMS's comes first
  TSteady::time_point LastHeard_;  // the link's opening or its last record, for the alive check
  std::optional<TSteady::time_point> LastRecord_;  // the last record from the PMS on this link
  std::optional<TSteady::time_point> AliveSentAt_;
  std::optional<TSteady::time_point> SkewWarnedAt_;  // on this link
  std::optional<TSteady::time_point> StopBy_;        // the stop's last moment for answers in hand
  std::optional<TSteady::time_point> LeWaitUntil_;   // our LE sent: the wait for the PMS's ends then
  std::map<std::string, TQuietLog> Unhandled_;       // by record type
  TQuietLog Overlong_;
  TQuietLog NotUp_;
};

}  // namespace fias
