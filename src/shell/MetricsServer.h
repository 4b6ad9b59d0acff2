#pragma once
// TMetricsServer: the service's figures over HTTP, for an operator's monitoring. GET /metrics
// answers the registry in the Prometheus text format (version 0.0.4); GET /health answers 200
// "ok" while the service is healthy, else 503 with the reason. Nothing else is served. The HTTP
// side is a well-kept library's (cpp-httplib) with two threads of its own; Start and Stop belong
// to the main thread, and the registry and the health function must outlive Stop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Metrics.h"

namespace shell {

class TMetricsServer {
 public:
  // `health` gives why the service is unhealthy, empty while it is healthy; any thread.
  TMetricsServer(const platform::TMetrics& metrics, std::function<std::string()> health);
  ~TMetricsServer();  // stops
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;

  // Binds `address` (IPv4) at `port` (0: any free port) and serves from then on. Raises
  // std::runtime_error with a readable reason when the port cannot be bound.
  void Start(const std::string& address, std::uint16_t port);
  // The port bound; 0 before Start or after Stop.
  std::uint16_t Port() const { return Port_; }
  // Closes the port and waits for the requests being answered.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
  std::uint16_t Port_ = 0;
};

}  // namespace shell
