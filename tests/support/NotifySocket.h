#pragma once
// The service manager's side of sd_notify, for tests: a datagram socket in a temporary folder
// that NOTIFY_SOCKET names while it lives (the test's process and the programs it starts send
// there), with the messages read one datagram at a time.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

class TNotifySocket {
 public:
  explicit TNotifySocket(const std::filesystem::path& folder) : Path_(folder / "notify.sock") {
    Fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Path_.c_str(), sizeof address.sun_path - 1);
    if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind " + Path_.string());
    ::setenv("NOTIFY_SOCKET", Path_.c_str(), 1);
  }
  ~TNotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(Fd_);
  }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  // The next message; nullopt when none arrives within `timeout` (0: only one already there).
  std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{Fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(Fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }
  // Whether a message waits now.
  std::optional<std::string> Waiting() { return Next(std::chrono::milliseconds(0)); }

 private:
  std::filesystem::path Path_;
  int Fd_ = -1;
};

}  // namespace testsupport
