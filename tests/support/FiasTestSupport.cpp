/*
 * Plays the PMS end of a FIAS link with plain blocking sockets. A peer comes from connecting to
 * the program or from accepting its connection, and owns the socket from then on. Received bytes
 * pass through the decoder into a queue, from which the waiting calls take records in order; what
 * they pass over is gone. Each wait turns its time limit into one deadline, shared by all its
 * polls.
 */
#include "FiasTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as no limit. Once the deadline has
// passed, poll still reports what is already there.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}
fias::TFiasRecord StampedNow(const char* type) {
  const auto [date, time] = FiasStamp();
  return fias::TFiasRecord(type).Add("DA", date).Add("TI", time);
}
}  // namespace

// The offset is added before the split into date and time, so both roll over together: 2009-03-15
// 23:59:50 plus 20 s gives 090316 and 000010.
std::pair<std::string, std::string> FiasStamp(std::chrono::seconds offset) {
  const std::time_t when = std::time(nullptr) + offset.count();
  std::tm local{};
  localtime_r(&when, &local);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%y%m%d", &local);
  std::strftime(time, sizeof time, "%H%M%S", &local);
  return {date, time};
}

TFiasPeer::TFiasPeer(int fd) : Fd_(fd) {}
TFiasPeer::~TFiasPeer() { Close(); }

std::unique_ptr<TFiasPeer> TFiasPeer::Connect(std::uint16_t port, const char* source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("bind to source address failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("connect to the FIAS port failed");
  }
  return std::make_unique<TFiasPeer>(fd);
}

void TFiasPeer::SendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a closed link
    // from killing the test with SIGPIPE; an error just ends the sending.
    const ssize_t n = send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void TFiasPeer::Send(const fias::TFiasRecord& record, fias::TFiasCharset charset) {
  // Also sets how records received from now on are parsed; those already queued stay as they are.
  Charset_ = charset;
  SendRaw(record.Frame(charset));
}

// Queued records come first, even after the link has ended. A failed recv counts as the end too.
std::optional<fias::TFiasRecord> TFiasPeer::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Pending_.empty() && !Ended_) {
    pollfd fd{Fd_, POLLIN, 0};
    if (poll(&fd, 1, Remaining(deadline)) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(Fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      Ended_ = true;
      break;
    }
    // One read can bring several records or part of one, so a record may need further rounds.
    // Other decoder events are dropped.
    for (auto& event : Decoder_.Feed({buffer, static_cast<size_t>(n)}))
      if (event.Kind == fias::TFiasDecoder::TEvent::TKind::Record)
        Pending_.push_back(fias::TFiasRecord::Parse(event.Bytes, Charset_));
  }
  if (Pending_.empty()) return std::nullopt;
  auto record = std::move(Pending_.front());
  Pending_.erase(Pending_.begin());
  return record;
}

std::optional<fias::TFiasRecord> TFiasPeer::NextOf(const std::string& type,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto record = Next(std::chrono::milliseconds(Remaining(deadline))))
    if (record->Type == type) return record;
  return std::nullopt;
}

bool TFiasPeer::Greeted() {
  const auto record = Next();
  return record && record->Type == "LS";
}

std::vector<fias::TFiasRecord> TFiasPeer::Handshake() {
  Send(StampedNow("LS"));
  std::vector<fias::TFiasRecord> records;
  // Skips whatever precedes LD, such as the program's own LS. Without LD the result is empty and
  // no LA is sent.
  if (!NextOf("LD")) return records;
  while (auto record = Next()) {
    if (record->Type == "LA") break;
    records.push_back(std::move(*record));
  }
  Send(StampedNow("LA"));
  return records;
}

bool TFiasPeer::ClosedByProgram(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Ended_) {
    Pending_.clear();
    // Next returns nullopt both on time-out and at the end of the link; only Ended_ tells them
    // apart.
    if (!Next(std::chrono::milliseconds(Remaining(deadline))) && !Ended_) return false;
  }
  return true;
}

void TFiasPeer::Close() {
  if (Fd_ >= 0) close(Fd_);
  Fd_ = -1;
}

TFiasPms::TFiasPms() {
  Fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(Fd_, 4) != 0)
    throw std::runtime_error("the test PMS cannot listen");
  // Binding to port 0 let the system choose, so the real port is read back here.
  socklen_t length = sizeof address;
  getsockname(Fd_, reinterpret_cast<sockaddr*>(&address), &length);
  Port_ = ntohs(address.sin_port);
}

TFiasPms::~TFiasPms() {
  if (Fd_ >= 0) close(Fd_);
}

std::unique_ptr<TFiasPeer> TFiasPms::Accept(std::chrono::milliseconds timeout) {
  pollfd fd{Fd_, POLLIN, 0};
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
  const int peer = accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return peer < 0 ? nullptr : std::make_unique<TFiasPeer>(peer);
}

std::size_t TFiasPms::AcceptAndClose(std::chrono::milliseconds window) {
  // The call lasts the whole window, however many connections come, and also counts those already
  // waiting when it starts.
  const auto end = Clock::now() + window;
  std::size_t accepted = 0;
  for (pollfd fd{Fd_, POLLIN, 0}; poll(&fd, 1, Remaining(end)) > 0;) {
    const int peer = accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    ++accepted;
    close(peer);
  }
  return accepted;
}

}  // namespace testsupport
