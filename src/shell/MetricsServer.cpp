/*
 * Answers two fixed HTTP paths from a single thread that multiplexes its sockets with poll. Start
 * binds the port and launches Run, which accepts peers, collects each request head, lets Answer
 * build the complete reply and sends it piece by piece. The connection list and the refusal times
 * are locals of Run, so they need no lock. Stop wakes Run through an eventfd polled beside the
 * sockets, joins the thread and only then closes the shared descriptors.
 */
#include "MetricsServer.h"

#include "ListenSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace shell {

namespace {

using TSteady = std::chrono::steady_clock;
// The longest request head read: a scrape's is a few hundred bytes.
constexpr std::size_t MaxHead = 4096;

std::string Response(int status, const char* reason, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Progress of one exchange: In grows until the head is complete, then Out is filled once and Sent
// marks how much of it has left. Destruction does not close Fd, so elements can move about in the
// vector; Run must close it before letting one go.
struct TMetricsServer::TConnection {
  int Fd = -1;
  TSteady::time_point Deadline;
  std::string In;
  std::string Out;
  std::size_t Sent = 0;
  bool Answered = false;
};

TMetricsServer::TMetricsServer(const platform::TMetrics& metrics, std::function<std::string()> health)
    : Metrics_(metrics), Health_(std::move(health)) {}

TMetricsServer::~TMetricsServer() { Stop(); }

void TMetricsServer::Start(const std::string& address, std::uint16_t port, platform::TPeerFilter peers,
                           std::function<void(const std::string&)> refused) {
  Peers_ = std::move(peers);
  Refused_ = std::move(refused);
  const auto fail = [&](const std::string& why) {
    if (ListenFd_ >= 0) close(ListenFd_);
    ListenFd_ = -1;
    throw std::runtime_error("指标服务无法在 " + address + ":" + std::to_string(port) + " 上监听（" + why + "）");
  };
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) fail("地址无效");
  try {
    const platform::TListenSocket bound = platform::ListenOn(ntohl(parsed.s_addr), port, 16);
    ListenFd_ = bound.Fd;
    Port_ = bound.Port;
  } catch (const std::system_error& e) {
    fail(e.code() == std::errc::address_in_use ? "端口已被占用" : std::strerror(e.code().value()));
  }
  // The server's thread waits in poll and must never block in accept.
  if (fcntl(ListenFd_, F_SETFL, fcntl(ListenFd_, F_GETFL) | O_NONBLOCK) != 0) fail(std::strerror(errno));
  WakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last: Run reads the descriptors, Peers_ and Refused_ without a lock, so they must be
  // in place before the thread exists.
  Thread_ = std::thread([this] { Run(); });
}

// Works without a Start or a second time: the thread is then not joinable and the descriptors are
// -1. The join comes before the closes, as Run would otherwise go on using descriptor numbers the
// system may have given to something else.
void TMetricsServer::Stop() {
  if (Thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(WakeFd_, &one, sizeof one);
    Thread_.join();
  }
  for (int* fd : {&ListenFd_, &WakeFd_})
    if (*fd >= 0) close(std::exchange(*fd, -1));
  Port_ = 0;
}

std::string TMetricsServer::Answer(const std::string& head) const {
  const std::string line = head.substr(0, head.find("\r\n"));
  const auto space = line.find(' ');
  const std::string method = line.substr(0, space);
  // "GET /metrics?x=1 HTTP/1.1" gives the method GET and, once cut at the next space and at the
  // question mark, the target /metrics. A line without a space leaves the target empty.
  std::string target = space == std::string::npos ? "" : line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  target = target.substr(0, target.find('?'));
  if (method != "GET" && method != "HEAD")
    return Response(405, "Method Not Allowed", "text/plain; charset=utf-8", "GET only\n");
  std::string answer;
  if (target == "/metrics") {
    answer = Response(200, "OK", platform::TMetrics::ContentType, Metrics_.Render());
  } else if (target == "/health") {
    const std::string why = Health_();
    answer = why.empty() ? Response(200, "OK", "text/plain; charset=utf-8", "ok\n")
                         : Response(503, "Service Unavailable", "text/plain; charset=utf-8", why + "\n");
  } else {
    answer = Response(404, "Not Found", "text/plain; charset=utf-8", "not found\n");
  }
  // HEAD keeps the headers up to and including the blank line, with the Content-Length of the body
  // GET would have sent.
  if (method == "HEAD") answer.resize(answer.find("\r\n\r\n") + 4);
  return answer;
}

void TMetricsServer::Run() {
  std::vector<TConnection> connections;
  std::map<std::uint32_t, TSteady::time_point> refusedAt;
  const auto drop = [&](std::size_t i) {
    close(connections[i].Fd);
    connections.erase(connections.begin() + static_cast<long>(i));
  };
  for (;;) {
    const auto now = TSteady::now();
    // A connection past its deadline is cut off, answered or not.
    for (std::size_t i = connections.size(); i-- > 0;)
      if (now >= connections[i].Deadline) drop(i);
    std::vector<pollfd> fds{{WakeFd_, POLLIN, 0}, {ListenFd_, POLLIN, 0}};
    TSteady::time_point wake = now + std::chrono::seconds(60);
    for (const auto& c : connections) {
      fds.push_back({c.Fd, static_cast<short>(c.Answered ? POLLOUT : POLLIN), 0});
      wake = std::min(wake, c.Deadline);
    }
    // The cast rounds down, so the extra millisecond keeps a deadline 0.4 ms away from becoming a
    // timeout of 0 and poll from spinning until it passes.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    if (poll(fds.data(), fds.size(), static_cast<int>(timeout)) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    // Connections first: the indices of fds follow `connections` as it was before any drop.
    for (std::size_t k = fds.size(); k-- > 2;) {
      if (!fds[k].revents) continue;
      const std::size_t i = k - 2;
      TConnection& c = connections[i];
      if (!c.Answered) {
        char buffer[1024];
        const ssize_t n = recv(c.Fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          drop(i);
          continue;
        }
        c.In.append(buffer, static_cast<std::size_t>(n));
        const auto end = c.In.find("\r\n\r\n");
        if (end == std::string::npos && c.In.find("\n\n") == std::string::npos) {
          // Checked only while the head is incomplete, after a read of up to 1024 bytes, so In can
          // reach 5120 bytes before the drop.
          if (c.In.size() > MaxHead) drop(i);
          continue;
        }
        c.Out = Answer(c.In);
        c.Answered = true;
      }
      // Tried right after answering, without waiting for POLLOUT; after a short write a later pass
      // goes on from Sent.
      const ssize_t n = send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        drop(i);
        continue;
      }
      c.Sent += static_cast<std::size_t>(n);
      if (c.Sent == c.Out.size()) drop(i);
    }
    if (!fds[1].revents) continue;
    for (;;) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = accept4(ListenFd_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
      if (!Peers_.Allows(address)) {
        close(fd);
        const auto at = TSteady::now();
        // An entry lasts a minute from the report, not from the latest attempt: refusals at 0, 30
        // and 60 seconds are reported at 0 and 60. Erasing old entries also keeps the map from
        // growing with every address ever refused.
        std::erase_if(refusedAt, [&](const auto& e) { return at - e.second >= std::chrono::minutes(1); });
        if (refusedAt.try_emplace(address, at).second && Refused_) Refused_(platform::Ipv4ToText(address));
        continue;
      }
      if (connections.size() >= MaxConnections) {
        close(fd);  // the card service's descriptors are not the scrapers' to use up
        continue;
      }
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      connections.push_back({fd, TSteady::now() + RequestSeconds, {}, {}, 0, false});
    }
  }
  for (const auto& c : connections) close(c.Fd);
}

}  // namespace shell
