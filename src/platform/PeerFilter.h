#pragma once
// TPeerFilter: which IPv4 peers may connect, from a comma-separated list of addresses and CIDR
// ranges ("192.168.1.20, 10.0.0.0/8"). An empty list (or one of blanks only) lets every peer in.
// Entries that are neither are kept in Invalid() and let nobody in; a list with nothing valid
// lets nobody in, one of empty entries only ("," or " , ") included: someone wrote a list there.
// Read-only after construction; any thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Metrics.h"
#include "ThreadSafety.h"

namespace platform {

// A dotted IPv4 address in host byte order; nullopt for anything else.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4ToText(std::uint32_t address);

// Whom AllowedPeers lets in: everyone (missing or blank), nobody (`Why` says why), or the peers
// it lists (`Why` is the list as written).
// Whom AllowedPeers lets in: everyone (missing or blank), nobody (`Why` says why), the peers it
// lists (`Why` is the list as written), or this machine alone whatever the file says (`Why` says
// why: the settings file could not be read).
struct TAdmission {
  enum class TWho { Everyone, Nobody, Listed, ThisMachine };
  TWho Who = TWho::Everyone;
  std::string Why;
};

// The narrowest of several listen addresses written for one setting: an address that is no
// IPv4 address as written (the listener refuses it, as it would refuse it alone); else the one
// address every value names, 0.0.0.0 (all addresses) giving way to any other; else, the values
// naming different addresses, 127.0.0.1 (this machine only).
std::string NarrowestListenAddress(const std::vector<std::string>& addresses);

// The line that says, once a listener is bound, on which address and port it listens and who
// may connect: only this machine (a loopback address), nobody, the peers listed, or everyone
// (with a word on how to narrow it). The XML listener and the FIAS link say it alike.
std::string AdmissionLine(const std::string& listenAddress, std::uint16_t port,
                          const TAdmission& admission);

class TPeerFilter {
 public:
  explicit TPeerFilter(std::string_view list);
  // Lets nobody in, whatever the address.
  static TPeerFilter Nobody();

  bool AllowsEveryone() const { return Everyone_; }
  bool Allows(std::uint32_t address) const;
  const std::vector<std::string>& Invalid() const { return Invalid_; }
  bool Empty() const { return Ranges_.empty(); }
  // An address this filter and `other` both let in (the lowest of the narrower of two
  // overlapping ranges); nullopt when they share none.
  std::optional<std::uint32_t> SharedAddress(const TPeerFilter& other) const;

  // The peers every one of `lists` lets in, as one list: a blank list (everyone) narrows
  // nothing; of two ranges that overlap the narrower is kept, so the list names exactly the
  // addresses all of them share ("10.0.8.0/24" and "10.0.0.0/16, 192.168.1.20" give
  // "10.0.8.0/24"); an entry that is no address or range is kept as written, since it lets
  // nobody in either. nullopt when the lists share no address. Blank when every list is.
  static std::optional<std::string> Common(const std::vector<std::string>& lists);

 private:
  struct TRange {
    std::uint32_t Network;
    std::uint32_t Mask;
  };
  bool Everyone_ = true;
  std::vector<TRange> Ranges_;
  std::vector<std::string> Invalid_;
};

// What a listener's door (TPeerGate, ListenSocket.h) does with the peers it refuses: one refused
// for not being in AllowedPeers counts on doorlock_refused_peers_total (when the program serves
// its figures), and a refusal is named in the log once a minute at most per address (the
// addresses are kept no longer than that, so a scan of many does not grow them for good).
// Any thread.
class TRefusedPeers {
 public:
  explicit TRefusedPeers(TMetrics* metrics);
  // A peer AllowedPeers does not list: counted; true when it is to be named in the log now.
  bool NotAllowed(std::uint32_t peer);
  // A peer refused for another reason: true when it is to be named in the log now.
  bool ShouldSay(std::uint32_t peer);

 private:
  TMetrics::TCounter* Counter_ = nullptr;
  TMutex Mutex_;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> Said_ GUARDED_BY(Mutex_);
  std::chrono::steady_clock::time_point Pruned_ GUARDED_BY(Mutex_);
};

}  // namespace platform
