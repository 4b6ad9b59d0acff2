// loadgen: drives a door-lock server with concurrent clients and prints requests per second and
// latency percentiles.
//
//   loadgen --port P [--clients N] [--seconds S | --requests N] [--warmup S] [--keep]
//           [--request TEXT]... [--idle N --server-pid PID]
//
// Each client sends the request followed by a zero byte and reads the answer up to its zero
// byte; without --keep every request opens a new connection (as a PMS does) and the client
// closes it after the answer. --idle first opens N connections that never send anything and holds
// them for the whole run, printing how long opening them one after another took and the server's
// resident memory before and after. The first --warmup seconds (default 1) run the same load without being counted. The
// default request is a ReadCard. --requests N sends N requests in all (spread over the clients)
// and ends when they are answered, instead of running for a time.
//
// --request may be given several times: client c sends request c modulo their number (clients
// spread evenly over them, e.g. one request per encoder). Every answer counts towards rps; the
// summary also counts those with ResultCode 200 (ok=, ok_per_s=). With more than one request, a
// line per request follows the summary: its clients, its answers, its answers with ResultCode
// 200 per second (ok_per_s) and its p99.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

enum class TAnswer { None, Ok, Other };

// Sends the request and reads the answer up to its zero byte; Ok when its ResultCode is 200.
TAnswer Exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return TAnswer::None;
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return TAnswer::None;
    answer.append(buf, static_cast<size_t>(n));
    if (std::memchr(buf, 0, static_cast<size_t>(n)))
      return answer.find("<ResultCode>200</ResultCode>") != std::string::npos ? TAnswer::Ok
                                                                               : TAnswer::Other;
  }
}

long RssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, clients = 4, idle = 0, serverPid = 0;
  long limit = 0;
  double seconds = 5, warmup = 1;
  bool keep = false;
  std::vector<std::string> requests;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") port = std::atoi(next());
    else if (a == "--clients") clients = std::atoi(next());
    else if (a == "--seconds") seconds = std::atof(next());
    else if (a == "--warmup") warmup = std::atof(next());
    else if (a == "--requests") limit = std::atol(next());
    else if (a == "--keep") keep = true;
    else if (a == "--request") requests.push_back(next());
    else if (a == "--idle") idle = std::atoi(next());
    else if (a == "--server-pid") serverPid = std::atoi(next());
    else {
      std::fprintf(stderr, "loadgen: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (port <= 0) {
    std::fprintf(stderr, "loadgen: --port is required\n");
    return 2;
  }
  if (requests.empty()) requests.push_back("<DoorRequest type=\"ReadCard\"/>");
  for (auto& request : requests) request.push_back('\0');

  std::vector<int> idleFds;
  if (idle > 0) {
    const long before = serverPid ? RssKiB(serverPid) : -1;
    const auto connectStart = Clock::now();
    for (int i = 0; i < idle; ++i) {
      const int fd = Connect(port);
      if (fd < 0) {
        std::fprintf(stderr, "loadgen: idle connection %d refused\n", i);
        return 1;
      }
      idleFds.push_back(fd);
    }
    const double connectMs =
        std::chrono::duration<double, std::milli>(Clock::now() - connectStart).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the server start their threads
    const long after = serverPid ? RssKiB(serverPid) : -1;
    std::printf("idle=%d connect_ms=%.0f rss_before_kib=%ld rss_after_kib=%ld "
                "per_idle_connection_kib=%.1f\n",
                idle, connectMs, before, after, idle ? double(after - before) / idle : 0.0);
  }

  std::atomic<bool> stop{false}, counting{warmup <= 0};
  std::atomic<long> errors{0}, started{0};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<long> oks(static_cast<size_t>(clients), 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<size_t>(c)];
      const std::string& request = requests[static_cast<size_t>(c) % requests.size()];
      int fd = -1;
      while (!stop && (limit <= 0 || !counting || started.fetch_add(1) < limit)) {
        const auto t0 = Clock::now();
        if (fd < 0) fd = Connect(port);
        const TAnswer answer = fd >= 0 ? Exchange(fd, request) : TAnswer::None;
        const bool ok = answer != TAnswer::None;
        if (!ok || !keep) {
          if (fd >= 0) ::close(fd);
          fd = -1;
        }
        if (!counting) continue;
        if (!ok) {
          ++errors;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (answer == TAnswer::Ok) ++oks[static_cast<size_t>(c)];
      }
      if (fd >= 0) ::close(fd);
    });
  if (warmup > 0) std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  const auto start = Clock::now();
  counting = true;
  if (limit > 0) {
    for (auto& t : threads) t.join();
    threads.clear();
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  // Only answers that came within the run count, and the run ends here: a request still waiting
  // (on a hung encoder, say) neither adds an answer nor stretches the time.
  counting = false;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  for (int fd : idleFds) ::close(fd);

  // The latencies and answers with ResultCode 200 of the clients that sent request r (all: -1).
  const auto gather = [&](int r, std::vector<double>& all, long& ok) {
    for (int c = 0; c < clients; ++c) {
      if (r >= 0 && c % static_cast<int>(requests.size()) != r) continue;
      const auto& l = latencies[static_cast<size_t>(c)];
      all.insert(all.end(), l.begin(), l.end());
      ok += oks[static_cast<size_t>(c)];
    }
    std::sort(all.begin(), all.end());
  };
  const auto pct = [](const std::vector<double>& all, double p) {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
  };
  std::vector<double> all;
  long ok = 0;
  gather(-1, all, ok);
  std::printf("clients=%d requests=%zu rps=%.0f p50_us=%.0f p99_us=%.0f errors=%ld ok=%ld "
              "ok_per_s=%.2f\n",
              clients, all.size(), all.size() / elapsed, pct(all, 0.50), pct(all, 0.99),
              errors.load(), ok, ok / elapsed);
  if (requests.size() > 1)
    for (int r = 0; r < static_cast<int>(requests.size()); ++r) {
      std::vector<double> mine;
      long mineOk = 0;
      gather(r, mine, mineOk);
      const int senders = clients / static_cast<int>(requests.size()) +
                          (r < clients % static_cast<int>(requests.size()) ? 1 : 0);
      std::printf("request=%d clients=%d answers=%zu ok_per_s=%.2f p99_us=%.0f\n", r, senders,
                  mine.size(), mineOk / elapsed, pct(mine, 0.99));
    }
  return 0;
}
