#pragma once
// TMetricsServer: the service's figures over HTTP, for an operator's monitoring. GET /metrics
// answers the registry in the Prometheus text format (version 0.0.4); GET /health answers 200
// "ok" while the service is healthy, else 503 with the reason. Nothing else is served, and
// nothing it does can hurt the card service: only peers AllowedPeers lets in are served (others
// are closed unread), at most MaxConnections at once (more are closed at once), each exchange
// whole within RequestSeconds of its connection (a client that trickles its request in is cut
// off), one answer per connection, the port bound without SO_REUSEPORT (a second program on it
// fails to start its metrics), and Stop ends at once, whatever a client is doing.
//
// A small server of its own rather than the HTTP library's: two fixed GET paths need no more,
// and the library offers no cap on connections and no deadline for a whole request, and its
// stop waits for its workers, each of which a slow client can hold for as long as it likes.
// One thread of its own serves every connection (poll); Start and Stop belong to the main
// thread, and the registry and the health function must outlive Stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Metrics.h"
#include "PeerFilter.h"

namespace shell {

class TMetricsServer {
 public:
  static constexpr std::size_t MaxConnections = 8;
  static constexpr std::chrono::seconds RequestSeconds{5};

  // `health` gives why the service is unhealthy, empty while it is healthy; any thread.
  TMetricsServer(const platform::TMetrics& metrics, std::function<std::string()> health);
  ~TMetricsServer();  // stops
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;

  // Binds `address` (IPv4) at `port` (0: any free port) and serves from then on the peers that
  // `peers` lets in; `refused` (when set) is told of a refused peer's address, at most once a
  // minute per address, on the server's thread. Raises std::runtime_error with a readable
  // reason when the port cannot be bound.
  void Start(const std::string& address, std::uint16_t port,
             platform::TPeerFilter peers = platform::TPeerFilter(""),
             std::function<void(const std::string&)> refused = {});
  // The port bound; 0 before Start or after Stop.
  std::uint16_t Port() const { return Port_; }
  // Closes the port and every connection; returns at once.
  void Stop();

 private:
  struct TConnection;
  void Run();
  // The answer to a request's head (its first line decides).
  std::string Answer(const std::string& head) const;

  const platform::TMetrics& Metrics_;
  std::function<std::string()> Health_;
  platform::TPeerFilter Peers_{""};
  std::function<void(const std::string&)> Refused_;
  int ListenFd_ = -1;
  int WakeFd_ = -1;
  std::thread Thread_;
  std::uint16_t Port_ = 0;
};

}  // namespace shell
