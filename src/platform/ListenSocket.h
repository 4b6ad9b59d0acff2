#pragma once
// What every listener of the program shares, the XML listener and the FIAS link alike: the
// listening socket (ListenOn) and the door at it (TPeerGate): the peers AllowedPeers lets in, and
// what becomes of the others.
#include <cstdint>
#include <functional>
#include <string>

#include "Metrics.h"
#include "PeerFilter.h"

namespace platform {

// A bound and listening IPv4 socket (close-on-exec, the address reusable at once after a
// restart) and the port it got (asked for 0: any free one).
struct TListenSocket {
  int Fd = -1;
  std::uint16_t Port = 0;
};

// Binds `address` (host byte order) at `port` and listens with `backlog`. Raises
// std::system_error in the standard system category (compare with std::errc) when it cannot.
TListenSocket ListenOn(std::uint32_t address, std::uint16_t port, int backlog);

// The door of a listener: a peer `filter` lets in passes; any other is counted on
// doorlock_refused_peers_total (when the program serves its figures) and named in the log,
// "<who>拒绝来自 A 的连接：该地址不在 AllowedPeers 允许的范围内", at most once a minute per
// address (TRefusedPeers). Any thread.
class TPeerGate {
 public:
  // Writes a warning to the log.
  using TWarn = std::function<void(const std::string& line)>;

  // `who` opens the refusal's line: "" for the XML listener, "FIAS 链路" for the FIAS link.
  TPeerGate(TPeerFilter filter, TMetrics* metrics, std::string who, TWarn warn);
  TPeerGate(const TPeerGate&) = delete;
  TPeerGate& operator=(const TPeerGate&) = delete;

  const TPeerFilter& Filter() const { return Filter_; }
  // Whether `peer` may come in; one that may not is counted and named.
  bool Admit(std::uint32_t peer);
  // A peer turned away for a reason other than AllowedPeers: named as Admit's are, with `why`
  // after the colon, and not counted.
  void Refuse(std::uint32_t peer, const std::string& why);

 private:
  void Say(std::uint32_t peer, const std::string& why);

  const TPeerFilter Filter_;
  const std::string Who_;
  const TWarn Warn_;
  TRefusedPeers Refused_;
};

}  // namespace platform
