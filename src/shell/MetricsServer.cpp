#include "MetricsServer.h"

#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace shell {

struct TMetricsServer::TImpl {
  httplib::Server Server;
  std::thread Thread;
  std::atomic<bool> Returned{false};
};

TMetricsServer::TMetricsServer(const platform::TMetrics& metrics, std::function<std::string()> health)
    : Impl_(std::make_unique<TImpl>()) {
  auto& server = Impl_->Server;
  // A scrape now and then needs no pool of eight.
  server.new_task_queue = [] { return new httplib::ThreadPool(2); };
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(4096);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.Get("/metrics", [&metrics](const httplib::Request&, httplib::Response& response) {
    response.set_content(metrics.Render(), platform::TMetrics::ContentType);
  });
  server.Get("/health", [health = std::move(health)](const httplib::Request&, httplib::Response& response) {
    const std::string why = health();
    response.status = why.empty() ? 200 : 503;
    response.set_content(why.empty() ? "ok\n" : why + "\n", "text/plain; charset=utf-8");
  });
}

TMetricsServer::~TMetricsServer() { Stop(); }

void TMetricsServer::Start(const std::string& address, std::uint16_t port) {
  auto& server = Impl_->Server;
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    bound = -1;
  }
  if (bound <= 0)
    throw std::runtime_error("指标服务无法在 " + address + ":" + std::to_string(port) +
                             " 上监听（地址无效，或端口已被占用）");
  Port_ = static_cast<std::uint16_t>(bound);
  Impl_->Thread = std::thread([impl = Impl_.get()] {
    impl->Server.listen_after_bind();
    impl->Returned = true;
  });
}

void TMetricsServer::Stop() {
  if (!Impl_->Thread.joinable()) return;
  // A stop asked before the server's loop has begun would be lost: wait for it to begin (it does
  // so at once) or to have returned.
  while (!Impl_->Server.is_running() && !Impl_->Returned) std::this_thread::yield();
  Impl_->Server.stop();
  Impl_->Thread.join();
  Port_ = 0;
}

}  // namespace shell
