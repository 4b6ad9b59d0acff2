/*
 * Opens the listening socket and decides which peers may pass. ListenOn either hands over a
 * listening descriptor, which the caller then owns, or throws with nothing left open. Admit puts
 * the peer to the filter first, and the refusal record then decides whether a log line is due.
 */
#include "ListenSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace platform {

TListenSocket ListenOn(std::uint32_t address, std::uint16_t port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "listen");
  const int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  socklen_t length = sizeof local;
  // After bind, getsockname overwrites local with the address in use, so a request for port 0
  // returns the port the system picked.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "listen");
  }
  return {fd, ntohs(local.sin_port)};
}

TPeerGate::TPeerGate(TPeerFilter filter, TMetrics* metrics, std::string who, TWarn warn)
    : Filter_(std::move(filter)), Who_(std::move(who)), Warn_(std::move(warn)), Refused_(metrics) {}

bool TPeerGate::Admit(std::uint32_t peer) {
  if (Filter_.Allows(peer)) return true;
  if (Refused_.NotAllowed(peer)) Say(peer, "该地址不在 AllowedPeers 允许的范围内");
  return false;
}

void TPeerGate::Refuse(std::uint32_t peer, const std::string& why) {
  if (Refused_.ShouldSay(peer)) Say(peer, why);
}

void TPeerGate::Say(std::uint32_t peer, const std::string& why) {
  Warn_(Who_ + "拒绝来自 " + Ipv4ToText(peer) + " 的连接：" + why);
}

}  // namespace platform
