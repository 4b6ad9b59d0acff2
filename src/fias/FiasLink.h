#pragma once
// TFiasLink: the FIAS link to the PMS beside the XML listener, one link at a time. In server mode
// it listens (ListenAddress, Port) and serves peers that AllowedPeers lets in, a new connection
// replacing the one before it (a PMS back after a network fault must not be locked out by a
// half-open socket). In client mode it connects to Host:Port and, whenever the link is lost or
// cannot be made, tries again after 1, 2, 4 ... up to 30 seconds, logging a lost link once.
//
// When a link opens the program sends LS; to every LS it answers LD, its LR records and LA; an LA
// from the PMS marks the link up (logged once per link); LE closes it. After LinkAliveSeconds
// without a record from the PMS it sends LS, and after as long again without one it closes the
// link. KR, KD and KZ go to TFiasKeyRequests; any other record type is logged once and ignored.
// Every record received and sent is written to the log.
//
// One thread of its own runs the link: accepting or connecting, reading, the timers. Answers
// come from the encoders' workers and go out on the link open at that moment, one record per
// write, under the send lock. Start, BeginStop and Stop run on the main thread.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockFrontEnd.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FiasKeyRequests.h"
#include "FiasRecord.h"
#include "FiasSettings.h"
#include "InterfaceKindUnit.h"

namespace fias {

class TFiasLink final : public doorlock::TDoorlockFrontEnd {
 public:
  // With `metrics`, the link's state and its records by direction and type are counted there.
  TFiasLink(TFiasSettings settings, doorlock::TDoorlockContext& context, std::string version,
            platform::TMetrics* metrics = nullptr);
  ~TFiasLink() override;

  // Server mode binds here; a port that cannot be bound is logged and leaves the link off.
  void Start() override;
  // The mode and, in server mode, the port bound ("FIAS 监听端口: N"), or why the link is off.
  std::vector<std::string> Notes() const override;
  void BeginStop() override;
  void Stop() override;
  // "FIAS 链路已建立", "FIAS 已连接，等待 LA" or "FIAS 链路未连接".
  std::string StatusText() const override;

  // Server mode: the port bound, 0 before Start or when it failed.
  std::uint16_t Port() const { return Port_; }

  // The records the program sends in answer to LS after LD: what it handles.
  static std::vector<TFiasRecord> LinkRecords();

 private:
  void Run();
  // Sends on the open link; with `link`, only when that link is still the open one (an answer
  // whose link has gone is logged, not sent to a newcomer).
  void Send(const TFiasRecord& record, std::optional<std::uint64_t> link = std::nullopt);
  void Received(const TFiasRecord& record);
  void OpenLink(int fd, const std::string& peer);
  void CloseLink(const std::string& why);
  void Accept();
  void Connect();
  void Connected(bool ok, const std::string& why);
  bool ShouldLogRefusal(std::uint32_t peer);
  TFiasRecord Stamped(const std::string& type) const;
  void SetState(int state) { State_->store(state); }
  void Count(const char* direction, const std::string& type);

  const TFiasSettings Settings_;
  doorlock::TDoorlockContext& Context_;
  const std::string Version_;
  platform::TPeerFilter Peers_;
  TFiasKeyRequests Requests_;

  std::thread Thread_;
  std::atomic<bool> Stopping_{false};
  int WakeFd_ = -1;
  int ListenFd_ = -1;
  std::uint16_t Port_ = 0;
  std::string StartProblem_;

  // The link thread's own state.
  TFiasDecoder Decoder_;
  std::string Peer_;  // the link's peer, for the log
  bool LinkUp_ = false;
  std::chrono::steady_clock::time_point LastHeard_;
  std::optional<std::chrono::steady_clock::time_point> AliveSentAt_;
  std::set<std::string> IgnoredTypes_;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> Refused_;
  // Client mode.
  int ConnectingFd_ = -1;
  std::chrono::steady_clock::time_point NextAttempt_;
  std::chrono::steady_clock::time_point ConnectDeadline_;
  int Backoff_ = 1;                 // seconds before the next try
  bool FailureLogged_ = false;      // since the last link, a failed try has been logged

  // 0 no link, 1 a link without LA yet, 2 the link up; shared with the metrics' gauge, which may
  // outlive the link.
  std::shared_ptr<std::atomic<int>> State_ = std::make_shared<std::atomic<int>>(0);
  platform::TMetrics::TCounter* Records_ = nullptr;

  std::mutex SendMutex_;
  int LinkFd_ = -1;  // the open link; guarded by SendMutex_, changed only by the link thread
  std::uint64_t LinkId_ = 0;  // the open link's number, one more for each link; as LinkFd_
};

// What the door-lock module is given to make its front ends: the FIAS link when [Fias] turns it
// on. Problems in [Fias] are told once, in the log, on standard error and in one message, and
// the link stays off.
std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> MakeFiasFrontEnds(
    doorlock::TDoorlockContext& context, const kind::TModuleInputs& inputs, const std::string& version);

}  // namespace fias
