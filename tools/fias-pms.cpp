// fias-pms: a small PMS on the FIAS link, for integrators and tests. It connects to the program
// (the program in server mode) or waits for it to connect (--listen, the program in client
// mode), does the handshake, sends one KR, KD or KZ built from its arguments, prints every
// record it receives and ends after the answer.
//
//   fias-pms [--host H] [--port P | --listen P] [--timeout S] [--charset C] [--kc NAME] [--ws WS]
//            (read | erase --room-no N [--register-id ID] | issue --room-no N --checkout yymmdd
//             [--departure hh:mm] [--arrival yymmdd] [--register-id ID] [--guest NAME] [--duplicate]
//             [--cards N])
//
// An erase names a reservation only with --register-id (without it the program erases the room's
// card whoever it belongs to); an issue's reservation is 1 unless --register-id says otherwise.
//
// Exit status: 0 when the answer's AS is OK, 1 for any other status or no answer, 2 for wrong
// usage or no connection. Defaults: host 127.0.0.1, port 5010, time-out 30 seconds, UTF-8.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "ProgramVersion.h"
#include "FiasRecord.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* UsageText =
    "usage: fias-pms [--host H] [--port P | --listen P] [--timeout S] [--charset C] [--kc NAME]\n"
    "                [--ws WS] (read | erase --room-no N [--register-id ID] | issue --room-no N\n"
    "                --checkout yymmdd"
    " [--departure hh:mm] [--arrival yymmdd] [--register-id ID] [--guest NAME]\n"
    "                [--duplicate] [--cards N])\n";

int Usage(const char* why) {
  std::fprintf(stderr, "fias-pms: %s\n%s", why, UsageText);
  return 2;
}

std::string Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

fias::TFiasRecord Stamped(const char* type) {
  fias::TFiasRecord record(type);
  record.Add("DA", Now("%y%m%d")).Add("TI", Now("%H%M%S"));
  return record;
}

class TLink {
 public:
  TLink(int fd, fias::TFiasCharset charset) : Fd_(fd), Charset_(charset) {}
  ~TLink() { close(Fd_); }
  void Send(const fias::TFiasRecord& record) {
    std::printf("> %s\n", record.Text().c_str());
    const std::string frame = record.Frame(Charset_);
    [[maybe_unused]] const auto sent = send(Fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  // The next record, printed; nullopt once the deadline has passed or the program closed.
  std::optional<fias::TFiasRecord> Next(Clock::time_point deadline) {
    while (Pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd fd{Fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = recv(Fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      for (auto& event : Decoder_.Feed({buffer, static_cast<size_t>(n)}))
        if (event.Kind == fias::TFiasDecoder::TEvent::TKind::Record)
          Pending_.push_back(fias::TFiasRecord::Parse(event.Bytes, Charset_));
    }
    auto record = Pending_.front();
    Pending_.erase(Pending_.begin());
    std::printf("< %s\n", record.Text().c_str());
    return record;
  }

 private:
  int Fd_;
  fias::TFiasCharset Charset_;
  fias::TFiasDecoder Decoder_;
  std::vector<fias::TFiasRecord> Pending_;
};

int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const bool ok = connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  freeaddrinfo(found);
  if (!ok) close(fd);
  return ok ? fd : -1;
}

int Listen(const std::string& port, int timeoutSeconds) {
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0) {
    close(server);
    return -1;
  }
  std::fprintf(stderr, "fias-pms: waiting on port %s for the program to connect\n", port.c_str());
  pollfd fd{server, POLLIN, 0};
  const int peer = poll(&fd, 1, timeoutSeconds * 1000) > 0 ? accept(server, nullptr, nullptr) : -1;
  close(server);
  return peer;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> o{{"--host", "127.0.0.1"}, {"--port", "5010"},
                                       {"--timeout", "30"}, {"--charset", "UTF-8"}};
  std::string command;
  bool duplicate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(UsageText, stdout);
      return 0;
    }
    if (arg == "--version") return std::printf("fias-pms %s\n", shell::ProgramVersion) < 0;
    if (arg == "--duplicate") {
      duplicate = true;
    } else if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return Usage(("missing value for " + arg).c_str());
      o[arg] = argv[++i];
    } else if (command.empty()) {
      command = arg;
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  const auto charset = fias::ParseCharset(o["--charset"]);
  if (!charset) return Usage("--charset takes UTF-8, GBK or Latin-1");
  fias::TFiasRecord request;
  if (command == "read") {
    request = fias::TFiasRecord("KZ");
  } else if (command == "erase") {
    // KD erases the key of one room only: the card on the encoder must be that room's.
    if (!o.count("--room-no")) return Usage("erase needs --room-no");
    request = fias::TFiasRecord("KD");
    request.Add("RN", o["--room-no"]);
  } else if (command == "issue") {
    if (!o.count("--room-no") || !o.count("--checkout")) return Usage("issue needs --room-no and --checkout");
    request = fias::TFiasRecord("KR");
    request.Add("RN", o["--room-no"]).Add("GD", o["--checkout"]);
    if (o.count("--departure")) request.Add("DT", o["--departure"]);
    // The arrival date: a key made before it starts on it, at the program's CheckInTime.
    if (o.count("--arrival")) request.Add("GA", o["--arrival"]);
    if (o.count("--guest")) request.Add("GN", o["--guest"]);
    request.Add("KT", duplicate ? "D" : "N");
    if (o.count("--cards")) request.Add("K#", o["--cards"]);
  } else {
    return Usage("say read, erase or issue");
  }
  if (o.count("--kc")) request.Add("KC", o["--kc"]);
  if (o.count("--ws")) request.Add("WS", o["--ws"]);
  if (command == "issue")
    request.Add("G#", o.count("--register-id") ? o["--register-id"] : "1");
  else if (command == "erase" && o.count("--register-id"))
    request.Add("G#", o["--register-id"]);

  int timeout = 30;
  try {
    timeout = std::stoi(o["--timeout"]);
  } catch (const std::exception&) {
    return Usage("--timeout takes seconds");
  }
  const int fd = o.count("--listen") ? Listen(o["--listen"], timeout) : Connect(o["--host"], o["--port"]);
  if (fd < 0) {
    std::fprintf(stderr, "fias-pms: no connection: %s\n", std::strerror(errno));
    return 2;
  }
  TLink link(fd, *charset);
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  link.Send(Stamped("LS"));
  // The program answers LS with LD, its LR records and LA; it may have sent its own LS first.
  for (auto record = link.Next(deadline); record; record = link.Next(deadline))
    if (record->Type == "LA") break;
  link.Send(Stamped("LA"));
  link.Send(request);
  const std::string answerType = request.Type == "KZ" ? "KZ" : "KA";
  for (auto record = link.Next(deadline); record; record = link.Next(deadline)) {
    if (record->Type != answerType) continue;
    link.Send(Stamped("LE"));
    return record->FieldOr("AS") == "OK" ? 0 : 1;
  }
  std::fprintf(stderr, "fias-pms: no answer\n");
  return 1;
}
