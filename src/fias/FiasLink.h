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
// What the link does with the records (the handshake, the timers, the key records, the stop's
// LE) is TFiasSession's: this class opens and closes the sockets, reads, writes, and carries out
// what the session says. At a stop the link takes no new key records, stays open until those in
// hand are answered, then sends LE and closes once the PMS answers LE or after 2 s (at most
// 10 s in all).
//
// One thread of its own runs the link: accepting or connecting, reading, the timers. Answers
// come from the encoders' workers and go out on the link their request came on, one record per
// write, under the send lock. Start, BeginStop and Stop run on the main thread. The link thread
// answers the service's liveness check at each turn of its loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockFrontEnd.h"
#include "CardService.h"
#include "FiasKeyRequests.h"
#include "FiasRecord.h"
#include "FiasSession.h"
#include "FiasSettings.h"
#include "InterfaceKindUnit.h"
#include "ListenSocket.h"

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

 private:
  using TSteady = std::chrono::steady_clock;

  // A host name being resolved on a thread of its own, which may outlive the link: it shares
  // this with the link thread, and writes Fd once Done.
  struct TResolution;

  void Run();
  // Sends on the open link; with `link`, only when that link is still the open one (an answer
  // whose link has gone is logged, not sent to a newcomer).
  void Send(const TFiasRecord& record, std::optional<std::uint64_t> link = std::nullopt);
  // Carries out what the session said, in order.
  void Do(const TFiasActions& actions);
  void OpenLink(int fd, const std::string& peer, std::uint32_t address);
  // Closes the open link; `lost` says it ended by a fault or the PMS rather than the program's
  // stop, `wasUp` that it had come up.
  void CloseLink(const std::string& why, bool lost, bool wasUp);
  // The same for a close the session did not ask for (the PMS closed it, a fault).
  void LinkLost(const std::string& why);
  void Accept();
  void Connect();
  void ConnectTo(std::uint32_t address);
  void Resolved();
  void Connected(bool ok, const std::string& why);
  void SetState(TLinkState state) { State_->store(state); }
  bool LinkOpen();

  const TFiasSettings Settings_;
  doorlock::TCardService& Service_;
  const TSteadyNow SteadyNow_;
  platform::TMetrics::TCounter* Records_ = nullptr;  // by direction and type; none without metrics
  platform::TPeerGate Gate_;  // server mode: AllowedPeers at the listening socket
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
  TFiasSession Session_;
  std::uint32_t PeerAddress_ = 0;  // server mode: the link's peer address
  std::string Peer_;               // the link's peer, for the log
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
