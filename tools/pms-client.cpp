// pms-client: sends one request to the door-lock interface as a PMS does and prints the answer.
//
//   pms-client [--host H] [--port P] [--timeout SECONDS] --file FILE     the request in FILE
//   pms-client [...] --stdin                                             the request on stdin
//   pms-client [...] read | erase                                        ReadCard, EraseCard
//   pms-client [...] issue --room-no N --checkin "yyyy-MM-dd hh:mm[:ss]" --checkout "..."
//              [--register-id ID] [--building B] [--floor F] [--guest NAME] [--copy]
//              [--keep 0|1]
//
// With --encoder NAME, the request that read, erase or issue makes names the encoder it goes to
// (the attribute encoder="NAME" of its root element); a request from --file or --stdin is sent
// as it is, so --encoder is refused there.
//
// The request is sent followed by a zero byte; the response is printed without its zero byte.
// Exit status: 0 for ResultCode 200, 1 for "500" or no response, 2 for wrong usage or no
// connection. Defaults: host 127.0.0.1, port 8886, timeout 30 seconds.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramVersion.h"

namespace {

constexpr const char* UsageText =
    "usage: pms-client [--host H] [--port P] [--timeout S] (--file F | --stdin | "
    "[--encoder NAME] (read | erase | issue --room-no N --checkin DATETIME --checkout DATETIME "
    "[--register-id ID] [--building B] [--floor F] [--guest NAME] [--copy] [--keep 0|1]))\n";

int Usage(const char* why) {
  std::fprintf(stderr, "pms-client: %s\n%s", why, UsageText);
  return 2;
}

// --help: what a person asked for, so it goes to standard output and is no error.
int Help() {
  std::fputs(UsageText, stdout);
  std::fputs(
      "Sends one request to the interface followed by a zero byte and prints the answer.\n"
      "--encoder NAME sends read, erase and issue to the encoder of that name.\n"
      "Defaults: host 127.0.0.1, port 8886, time-out 30 seconds. Exit status: 0 for ResultCode\n"
      "200, 1 for 500 or no answer, 2 when it cannot connect or is used wrongly.\n",
      stdout);
  return 0;
}

// The root element of a request of `type`, naming the encoder when --encoder was given (pugixml
// escapes the name).
pugi::xml_node RequestRoot(pugi::xml_document& doc, const char* type,
                           const std::map<std::string, std::string>& o) {
  auto root = doc.append_child("DoorRequest");
  root.append_attribute("type") = type;
  if (const auto encoder = o.find("--encoder"); encoder != o.end())
    root.append_attribute("encoder") = encoder->second.c_str();
  return root;
}

std::string Text(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

std::string BuildSimple(const char* type, const std::map<std::string, std::string>& o) {
  pugi::xml_document doc;
  RequestRoot(doc, type, o);
  return Text(doc);
}

std::string BuildIssue(const std::map<std::string, std::string>& o) {
  const auto get = [&](const std::string& k) {
    const auto it = o.find(k);
    return it == o.end() ? std::string() : it->second;
  };
  const auto split = [](const std::string& dt, std::string& date, std::string& time) {
    const auto space = dt.find(' ');
    date = dt.substr(0, space);
    time = space == std::string::npos ? "" : dt.substr(space + 1);
  };
  std::string inDate, inTime, outDate, outTime;
  split(get("--checkin"), inDate, inTime);
  split(get("--checkout"), outDate, outTime);
  pugi::xml_document doc;
  auto root = RequestRoot(doc, "IssueCard", o);
  const std::vector<std::pair<const char*, std::string>> children = {
      {"RequestID", ""},       {"RegisterId", get("--register-id")},
      {"RoomBuildingCode", get("--building")}, {"RoomFloorCode", get("--floor")},
      {"RoomNo", get("--room-no")},           {"GuestName", get("--guest")},
      {"CheckInDate", inDate},  {"CheckInTime", inTime},
      {"CheckOutDate", outDate}, {"CheckOutTime", outTime},
      {"IsCopy", o.count("--copy") ? "1" : "0"}};
  for (const auto& [name, value] : children) root.append_child(name).text() = value.c_str();
  if (o.count("--keep")) root.append_child("KeepConnection").text() = get("--keep").c_str();
  return Text(doc);
}

int Connect(const std::string& host, const std::string& port, int timeoutSeconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    std::fprintf(stderr, "pms-client: %s:%s: %s\n", host.c_str(), port.c_str(), gai_strerror(rc));
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0)
    std::fprintf(stderr, "pms-client: cannot connect to %s:%s: %s\n", host.c_str(), port.c_str(),
                 std::strerror(errno));
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::map<std::string, std::string> options;
  std::string command;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return Help();
    if (a == "--version") return std::printf("pms-client %s\n", shell::ProgramVersion) < 0;
    if (a == "--stdin" || a == "--copy") {
      options[a] = "1";
    } else if (a.rfind("--", 0) == 0) {
      if (i + 1 >= args.size()) return Usage(("missing value after " + a).c_str());
      options[a] = args[++i];
    } else if (command.empty()) {
      command = a;
    } else {
      return Usage(("unexpected " + a).c_str());
    }
  }

  std::string request;
  if (options.count("--encoder") && (options.count("--file") || options.count("--stdin")))
    return Usage("--encoder goes with read, erase or issue, not with a request of your own");
  if (options.count("--file")) {
    std::ifstream in(options["--file"], std::ios::binary);
    if (!in) return Usage(("cannot read " + options["--file"]).c_str());
    request.assign(std::istreambuf_iterator<char>(in), {});
  } else if (options.count("--stdin")) {
    request.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else if (command == "read") {
    request = BuildSimple("ReadCard", options);
  } else if (command == "erase") {
    request = BuildSimple("EraseCard", options);
  } else if (command == "issue") {
    for (const char* required : {"--room-no", "--checkin", "--checkout"})
      if (!options.count(required)) return Usage((std::string(required) + " is required").c_str());
    request = BuildIssue(options);
  } else {
    return Usage("say what to send");
  }
  if (request.empty() || request.back() != '\0') request.push_back('\0');

  const std::string host = options.count("--host") ? options["--host"] : "127.0.0.1";
  const std::string port = options.count("--port") ? options["--port"] : "8886";
  const int timeout = options.count("--timeout") ? std::atoi(options["--timeout"].c_str()) : 30;
  const int fd = Connect(host, port, timeout > 0 ? timeout : 30);
  if (fd < 0) return 2;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      std::fprintf(stderr, "pms-client: send failed: %s\n", std::strerror(errno));
      ::close(fd);
      return 1;
    }
    sent += static_cast<size_t>(n);
  }
  std::string response;
  char buf[4096];
  bool timedOut = false;
  while (response.find('\0') == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
      break;
    }
    response.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const auto zero = response.find('\0');
  if (zero == std::string::npos) {
    std::fprintf(stderr, "pms-client: %s\n",
                 timedOut ? "no response within the time-out"
                          : "the server closed the connection without a response");
    return 1;
  }
  response.resize(zero);
  std::printf("%s\n", response.c_str());
  return response.find("<ResultCode>200</ResultCode>") != std::string::npos ? 0 : 1;
}
