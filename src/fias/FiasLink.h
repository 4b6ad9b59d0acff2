#pragma once
// TFiasLink: the FIAS link to the PMS beside the XML listener, one link at a time.
//
// Server mode listens (ListenAddress, Port) and serves peers that AllowedPeers lets in; with no
// AllowedPeers at all it listens on 127.0.0.1 only, whatever ListenAddress says. A link that is
// live (a record from the PMS within LinkAliveSeconds) is replaced only by a new connection from
// its own peer address (a PMS back after a network fault must not be locked out by a half-open
// socket); a connection from any other address is then refused. A link that is not live may be
// replaced by any allowed peer. Client mode connects to Host:Port (the name resolved on a thread
// of its own within 5 s) and, whenever the link is lost or cannot be made, tries again after
// 1, 2, 4 ... up to 30 seconds; the wait starts again from 1 s only once a link has come up, and
// only the loss of a link that had come up is logged (failed tries once, not one by one).
//
// When a link opens the program waits up to 3 s for the PMS's LS and then sends its own. Every
// LS is answered with LD, the LR records and LA; an LA that comes before the program has sent LD
// (the PMS answered our LS) is answered with them once. The PMS's LA after our LD/LR/LA brings
// the link up (logged once per link). LE is answered with LE and closes the link. After
// LinkAliveSeconds without a record from the PMS it sends LS; when no record follows an LS of
// ours (this one or the greeting) within LinkAliveSeconds, it closes the link. KR, KD and KZ go to TFiasKeyRequests only on a link that is up; before
// that they are answered UR, and once stopping BY, without reaching an encoder. Other record
// types are ignored. Records are logged cut to their first 256 bytes; a record type the program
// does not handle is logged once, then at most once a minute with the count since. Every DA/TI
// stamp from the PMS is compared with this machine's clock (a figure, and a warning at most once
// an hour per link when they differ by more than 5 minutes).
//
// At a stop the link takes no new key records, stays open until those in hand are answered (at
// most 10 s), then sends LE and closes.
//
// One thread of its own runs the link: accepting or connecting, reading, the timers. Answers
// come from the encoders' workers and go out on the link their request came on, one record per
// write, under the send lock. Start, BeginStop and Stop run on the main thread. The link thread
// answers the service's liveness check at each turn of its loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockFrontEnd.h"
#include "CardService.h"
#include "FiasKeyRequests.h"
#include "FiasRecord.h"
#include "FiasSettings.h"
#include "InterfaceKindUnit.h"

namespace fias {

class TFiasLink final : public doorlock::TDoorlockFrontEnd {
 public:
  // The clock of the link's timers (greeting, link alive, client retries); steady_clock's unless
  // given.
  using TSteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  // With `metrics`, the link's state, its records by direction and type, and the PMS's clock
  // skew are published there.
  TFiasLink(TFiasSettings settings, doorlock::TCardService& service, std::string version,
            platform::TMetrics* metrics = nullptr, TSteadyNow steadyNow = {});
  ~TFiasLink() override;

  // Server mode binds here; a port that cannot be bound is logged and leaves the link off.
  void Start() override;
  // The mode and, in server mode, the port bound ("FIAS 监听端口: N") and where it listens and who
  // may connect, or why the link is off.
  std::vector<std::string> Notes() const override;
  void BeginStop() override;
  void Stop() override;
  // "FIAS 链路已建立", "FIAS 已连接，等待 LA" or "FIAS 链路未连接".
  std::string StatusText() const override;
  // The link thread; while it does not run (the link off, or not started yet), answered at once.
  std::vector<std::shared_ptr<platform::TLivenessCheck>> LivenessChecks() override { return {Liveness_}; }

  // Server mode: the port bound, 0 before Start or when it failed.
  std::uint16_t Port() const { return Port_; }

  // The records the program sends in answer to LS after LD: what it handles.
  static std::vector<TFiasRecord> LinkRecords();

 private:
  using TSteady = std::chrono::steady_clock;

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

  // A host name being resolved on a thread of its own, which may outlive the link: it shares
  // this with the link thread, and writes Fd once Done.
  struct TResolution;

  void Run();
  // Sends on the open link; with `link`, only when that link is still the open one (an answer
  // whose link has gone is logged, not sent to a newcomer).
  void Send(const TFiasRecord& record, std::optional<std::uint64_t> link = std::nullopt);
  void SendDescription();
  void Received(const TFiasRecord& record);
  // A key record the link does not hand on: answered with `status` and `why`, no guest data.
  void Decline(const TFiasRecord& request, const char* status, const std::string& why);
  void CheckClock(const TFiasRecord& record);
  void LogUnhandled(const TFiasRecord& record);
  void OpenLink(int fd, const std::string& peer, std::uint32_t address);
  // Closes the open link; `lost` says it ended by a fault or the PMS rather than the program's
  // stop.
  void CloseLink(const std::string& why, bool lost = true);
  void Accept();
  void Connect();
  void ConnectTo(std::uint32_t address);
  void Resolved();
  void Connected(bool ok, const std::string& why);
  TFiasRecord Stamped(const std::string& type) const;
  // Where the link stands; its number is the metric's value.
  enum class TLinkState : int { None = 0, Open = 1, Up = 2 };
  void SetState(TLinkState state) { State_->store(state); }
  void Count(const char* direction, const std::string& type);

  const TFiasSettings Settings_;
  doorlock::TCardService& Service_;
  const TSteadyNow SteadyNow_;
  const std::string Version_;
  platform::TPeerFilter Peers_;
  TFiasKeyRequests Requests_;

  std::thread Thread_;
  std::atomic<bool> Running_{false};  // the link thread is in its loop
  std::mutex WakeMutex_;              // the liveness check's wake-up against closing WakeFd_
  std::shared_ptr<platform::TLivenessCheck> Liveness_;
  std::atomic<bool> Stopping_{false};
  int WakeFd_ = -1;
  int ListenFd_ = -1;
  std::uint16_t Port_ = 0;
  std::string StartProblem_;
  std::string Admission_;  // server mode: where it listens and who may connect

  // The link thread's own state.
  TFiasDecoder Decoder_;
  std::string Peer_;            // the link's peer, for the log
  std::uint32_t PeerAddress_ = 0;  // server mode: the link's peer address
  bool LinkUp_ = false;
  bool DescriptionSent_ = false;  // LD, LR and LA sent on this link
  std::optional<TSteady::time_point> GreetAt_;  // when to send our LS unless the PMS's comes first
  TSteady::time_point LastHeard_;  // the link's opening or its last record, for the alive check
  std::optional<TSteady::time_point> LastRecord_;  // the last record from the PMS on this link
  std::optional<TSteady::time_point> AliveSentAt_;
  std::optional<TSteady::time_point> SkewWarnedAt_;  // on this link
  std::optional<TSteady::time_point> StopBy_;        // the stop's last moment for answers in hand
  std::map<std::string, TQuietLog> Unhandled_;       // by record type
  TQuietLog Overlong_;
  TQuietLog NotUp_;
  platform::TRefusedPeers Refused_;
  // Client mode.
  int ConnectingFd_ = -1;
  std::shared_ptr<TResolution> Resolving_;  // the name being resolved for this try
  std::shared_ptr<TResolution> Stuck_;      // a resolution past its time that has not ended yet
  TSteady::time_point NextAttempt_;
  TSteady::time_point ConnectDeadline_;     // of the connect or the resolution under way
  int Backoff_ = 1;                 // seconds before the next try
  bool FailureLogged_ = false;      // since the last link up, a failure has been logged

  // No link, a link without LA yet, or the link up; shared with the metrics' gauge, which may
  // outlive the link.
  std::shared_ptr<std::atomic<TLinkState>> State_ =
      std::make_shared<std::atomic<TLinkState>>(TLinkState::None);
  // The PMS's clock minus this machine's, in seconds; as State_.
  std::shared_ptr<std::atomic<double>> Skew_ = std::make_shared<std::atomic<double>>(0);
  platform::TMetrics::TCounter* Records_ = nullptr;

  std::mutex SendMutex_;
  int LinkFd_ = -1;  // the open link; guarded by SendMutex_, changed only by the link thread
  std::uint64_t LinkId_ = 0;  // the open link's number, one more for each link; as LinkFd_
};

// What the door-lock module is given to make its front ends: the FIAS link when [Fias] turns it
// on. Problems in [Fias] are told once, in the log, on standard error and in one message, and
// the link stays off.
std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> MakeFiasFrontEnds(
    doorlock::TCardService& service, const kind::TModuleInputs& inputs, const std::string& version);

}  // namespace fias
