#pragma once
// TListenerHost: the listener of the running interface kind and its two on-screen lines. It
// belongs to the main window (or to a headless run, which has no window); main thread only.
// StartListener adds the kind's start line, then binds the kind's port on ListenAddress (all IPv4
// addresses by default; port 0: one the system picks) and says on the screen and in the log where
// it listens and who may connect (AdmissionLine); it raises std::runtime_error with a
// readable message when the port cannot be bound (the start line stands all the same), and
// before the start line when the port number is out of range or the address is no IPv4 address
// or none of this machine's. A peer outside AllowedPeers is closed at once, unread, and named in
// the log at most once a minute; an AllowedPeers the settings refused (AllowedPeersRefused) lets
// nobody in, and the log and standard error say why. A connection that sends no request for
// IdleSeconds is closed, and at the connection limit (from the process's limit of open files) the
// one that has waited longest for a request makes room for a new one; the log counts both, at
// most one line a minute, and the rest when the listener stops. StopListener closes the listener
// and every connection, waits for the connection threads (five seconds unless a test sets it
// shorter), logs how many outlasted the wait, and adds the stop line. Destroying the host stops it.
// With the service's figures on (Context.Metrics), it counts each request by kind, type and
// result code with its duration, and the refused peers, and reads out the open connections; the
// figures must not be rendered once the host is gone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AppContext.h"
#include "Liveness.h"
#include "Metrics.h"
#include "ListenSocket.h"
#include "PeerFilter.h"
#include "RequestIntake.h"
#include "ThreadSafety.h"
#include "TcpListener.h"

namespace shell {

inline constexpr const char* StopLine = "接口监听服务器已经停止。";

// The line a headless run prints once its listener is bound, naming the port it got.
std::string PortLine(std::uint16_t port);

// Whom AllowedPeers lets in, and the line that says where the listener listens and who may
// connect (PeerFilter.h: the FIAS link says it in the same words).
using platform::AdmissionLine;
using platform::TAdmission;

class TListenerHost {
 public:
  using TScreenLine = std::function<void(const std::string&)>;

  TListenerHost(TAppContext& context, TScreenLine screenLine);
  ~TListenerHost();
  TListenerHost(const TListenerHost&) = delete;
  TListenerHost& operator=(const TListenerHost&) = delete;

  void StartListener();
  void StopListener();

  // The port bound, or 0 when the listener is not active.
  std::uint16_t Port() const;
  // Connections being served now; 0 when the listener is not active. Any thread.
  int ActiveConnections() const;
  // The accepting thread's liveness check (Liveness.h), answered while the listener runs.
  const std::shared_ptr<platform::TLivenessCheck>& AcceptLiveness() const { return Accepting_; }

  void SetStopWait(std::chrono::milliseconds wait) { StopWait_ = wait; }
  // Before StartListener: the connection limit to use instead of the one the process's limit of
  // open files gives.
  void SetConnectionLimit(int limit) { ConnectionLimit_ = limit; }

 private:
  TAppContext& Context_;
  TScreenLine ScreenLine_;
  // Lets only the peers of AllowedPeers in; logs entries that are no address or range. Returns
  // whom it lets in, for the admission line.
  TAdmission AdmitPeers();

  // Lets the listener close idle connections, and counts those it closes for the log.
  void LimitConnections();

  TIntake Intake_;
  std::shared_ptr<platform::TLivenessCheck> Accepting_;
  // AllowedPeers, as the settings say when the host is made, at the listener's door; shared with
  // the listener's admission, which runs on its accepting thread.
  std::shared_ptr<platform::TPeerGate> Gate_;
  std::unique_ptr<platform::TTcpListener> TCPServer_;
  bool Stopped_ = false;
  std::chrono::milliseconds StopWait_{5000};
  int ConnectionLimit_ = 0;
  struct TClosedLog;
  // Shared with the listener's notices, which may run on a connection thread that outlasts the
  // host.
  std::shared_ptr<TClosedLog> ClosedLog_;
};

}  // namespace shell
