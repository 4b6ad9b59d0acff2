// How long GET /metrics takes, as a monitoring's scrape sees it: `count` requests one after
// another on one kept connection, each timed. Prints the requests the answer counts
// (doorlock_requests_total, all series), the answer's size, and the median, p99 and largest time.
//
//   metrics_latency PORT [count, default 1000]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: metrics_latency PORT [count]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  std::vector<double> ms;
  std::string body;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto response = client.Get("/metrics");
    const auto took = std::chrono::steady_clock::now() - start;
    if (!response || response->status != 200) {
      std::fprintf(stderr, "GET /metrics failed\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    if (i == 0) body = response->body;
  }
  double counted = 0;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("doorlock_requests_total{", 0) == 0) counted += std::atof(line.c_str() + line.rfind(' ') + 1);
  std::sort(ms.begin(), ms.end());
  std::printf("requests_counted=%.0f bytes=%zu scrapes=%d median_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", counted,
              body.size(), count, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  return 0;
}
