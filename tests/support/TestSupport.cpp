/*
 * Gives tests their shared tools: scripted answers to prompts, temporary files, fixed times, TCP
 * probes and a client, shell commands, and the response texts to compare with. TTempDir and
 * TFileSizeCap undo their effect in the destructor, so the scope that holds them sets how long it
 * lasts. TClient carries bytes from one read to the next in Pending_: ReadFrame leaves there what
 * follows a frame, and ReadToEnd takes it up first. DoorResponse and HandResponse supply the last
 * element and leave the rest to Response.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Gbk.h"

namespace testsupport {

// Each round takes one entry from Answers, so a prompt that stays open after a button uses up the
// next entry as well. Shown gets one "prompt|" entry per call, however many rounds it takes.
bool TRecordingReport::RunPrompt(platform::TPrompt& prompt) {
  Shown.push_back("prompt|" + prompt.Caption());
  prompt.Open();
  while (prompt.IsOpen()) {
    // Running out of answers is recorded and the prompt cancelled, so a test ends with a trace
    // instead of hanging. The break leaves the loop even if the prompt stays open.
    if (Answers.empty()) {
      Shown.push_back("unanswered|" + prompt.Caption());
      prompt.PressCancel();
      break;
    }
    const TAnswer answer = std::move(Answers.front());
    Answers.pop_front();
    prompt.Type(answer.Texts);
    switch (answer.Button) {
      case TButton::OK: prompt.PressOK(); break;
      case TButton::Cancel: prompt.PressCancel(); break;
      case TButton::Frame: prompt.CloseByFrame(); break;
    }
  }
  return prompt.Accepted();
}

TTempDir::TTempDir() {
  // mkdtemp writes the chosen name over the X's, so it needs a writable string, which afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "doorlock-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Path_ = pattern;
}

TTempDir::~TTempDir() {
  // With an error code remove_all does not throw on a file it cannot remove, which matters in a
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(Path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as they
  // are.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TFileSizeCap::TFileSizeCap(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &Old_);
  // SIGXFSZ would by default end the process; while it is ignored, a write past the cap fails with
  // an error the code under test can handle. Both the limit and the signal setting hold for the
  // whole process, other threads included.
  OldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cap = Old_;
  // Only the soft limit is lowered, because an ordinary process could not raise the hard one
  // again.
  cap.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &cap);
}

TFileSizeCap::~TFileSizeCap() {
  ::setrlimit(RLIMIT_FSIZE, &Old_);
  // Restored after the limit, so the old handler is not in force while the cap still is.
  std::signal(SIGXFSZ, OldHandler_);
}

std::vector<std::string> LogLines(const std::filesystem::path& logFile) {
  std::vector<std::string> lines;
  const std::string text = platform::GbkToUtf8(ReadFile(logFile));
  // Only lines closed by CR LF are returned; an unfinished last line is left out.
  for (size_t pos = 0, nl; (nl = text.find("\r\n", pos)) != std::string::npos; pos = nl + 2) {
    std::string line = text.substr(pos, nl - pos);
    // In "2009-03-15 15:02:00 Started" the separators stand at 4, 7, 10, 13, 16 and 19, and the
    // text begins at 20. A line without such a stamp is kept whole.
    const bool stamped = line.size() >= 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                         line[13] == ':' && line[16] == ':' && line[19] == ' ';
    lines.push_back(stamped ? line.substr(20) : line);
  }
  return lines;
}

platform::TDateTime At(int year, int month, int day, int hour, int minute, int second) {
  return platform::TryEncodeDateTime({year, month, day, hour, minute, second, 0}).value();
}

std::chrono::system_clock::time_point ClockAt(int year, int month, int day, int hour, int minute,
                                              int second) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2009 is 109 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether summer time applies; the arguments are local time.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

namespace {
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}
}  // namespace

std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 makes the kernel choose a free port, and getsockname then tells which. The
  // socket is closed before the return, so the number is not reserved.
  sockaddr_in addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool PortTaken(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // With SO_REUSEADDR, old connections in TIME_WAIT do not count as taking the port, while a
  // listening socket still does.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The wildcard address collides with a listener on any one local IPv4 address.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Other failures, such as lacking the right to a low port, do not count as taken. errno is read
  // before close can change it.
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

// Asks the kernel over netlink for its listening IPv4 TCP sockets and picks out the port. The
// result is empty when none listens there or the query fails.
std::optional<int> ListenBacklog(std::uint16_t port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask of TCP states, so state 10 is asked for as bit 10.
  ask.request.idiag_states = 1u << 10;  // TCP_LISTEN
  std::optional<int> backlog;
  if (::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    // Aligned because the bytes are read in place as message headers.
    alignas(nlmsghdr) char buffer[16384];
    // A dump may take several datagrams, each with several messages, so reading goes on until the
    // closing or an error message.
    for (bool done = false; !done;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // For a listening socket the kernel reports the backlog limit in idiag_wqueue. Ports come
        // in network byte order.
        if (ntohs(socket->id.idiag_sport) == port) backlog = static_cast<int>(socket->idiag_wqueue);
      }
    }
  }
  ::close(fd);
  return backlog;
}

TClient::TClient(std::uint16_t port, std::chrono::milliseconds timeout, const char* source) {
  Fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets a test connect from a chosen local address, such as 127.0.0.2. The port stays 0, so the
  // kernel picks one.
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(Fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
      throw std::runtime_error(std::string("bind failed: ") + source);
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs. A timeout of 0 makes the receives wait without limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(Fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const sockaddr_in addr = Loopback(port);
  if (::connect(Fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect failed: " + std::to_string(errno));
}

TClient::~TClient() { Close(); }

void TClient::Close() {
  if (Fd_ >= 0) ::close(Fd_);
  // Makes a second Close harmless, as when the destructor follows an explicit call.
  Fd_ = -1;
}

void TClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a SIGPIPE that
    // would end the test. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> TClient::ReadToEnd() {
  std::string all = std::move(Pending_);
  // A moved-from string has unspecified content, so it is emptied explicitly.
  Pending_.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(Fd_, buf, sizeof buf, 0);
    if (n == 0) return all;
    if (n < 0) {
      // A server that closes with unread input resets the connection, so a reset counts as an end
      // too. A time-out gives nullopt, and the bytes read in this call are dropped.
      if (errno == ECONNRESET) return all;
      return std::nullopt;
    }
    all.append(buf, static_cast<size_t>(n));
  }
}

bool TClient::ClosedByServer() {
  // Reads and discards what is still to come. The timeout applies to each receive, not to the
  // whole wait.
  const auto rest = ReadToEnd();
  return rest.has_value();
}

std::optional<std::string> TClient::ReadFrame() {
  char buf[8192];
  for (;;) {
    const auto zero = Pending_.find('\0');
    if (zero != std::string::npos) {
      // The frame includes its closing zero byte: from "ab\0cd" the call returns three bytes and
      // leaves "cd". A part of a frame stays in Pending_ after a time-out, so a later call can
      // complete it.
      std::string frame = Pending_.substr(0, zero + 1);
      Pending_.erase(0, zero + 1);
      return frame;
    }
    const ssize_t n = ::recv(Fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    Pending_.append(buf, static_cast<size_t>(n));
  }
}

TCommandRun RunCommand(const std::string& command) {
  TCommandRun run;
  // Only standard output comes through the pipe; a command that should have its errors captured
  // must redirect them itself.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit code and gives -1.
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Response(const std::string& code, const std::string& message, const std::string& fields) {
  // The arguments are inserted as they are, so fields may hold whole elements.
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" +
         message + "</ResultMessage>" + fields + "</DoorResponse>";
}

std::string DoorResponse(const std::string& code, const std::string& message, long long cardNo) {
  return Response(code, message, "<CardNo>" + std::to_string(cardNo) + "</CardNo>");
}

std::string HandResponse(const std::string& code, const std::string& message, const std::string& handNo) {
  return Response(code, message, "<HandNo>" + handNo + "</HandNo>");
}

// Pairs each line that is not blank with the section header above it: "[A]\r\nx=1\r\n" gives the
// single row "[A]", "x=1". Lines before the first header get an empty section.
std::vector<TSettingsRow> SettingsRows(const std::string& text) {
  std::vector<TSettingsRow> rows;
  std::string section;
  std::size_t from = 0;
  while (from < text.size()) {
    auto end = text.find("\r\n", from);
    // The last line may lack its CR LF; from then passes the end of the text and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 2;
    if (!line.empty() && line.front() == '[')
      section = line;
    else if (!line.empty())
      rows.emplace_back(section, line);
  }
  return rows;
}

}  // namespace testsupport
