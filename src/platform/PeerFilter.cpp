/*
 * Turns the AllowedPeers text into network and mask pairs, tests peers against them, and merges
 * several such lists or listen addresses into one. Addresses are held in host byte order, so the
 * first number of the dotted form is the top byte and prefix masks work by plain bit operations. A
 * filter that admits everyone is marked by a flag, not by a range, so an empty range list without
 * the flag admits nobody. Refused peers go through a separate, locked record that limits how often
 * an address is logged.
 */
#include "PeerFilter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <charconv>

namespace platform {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  // The copy supplies the terminating zero that inet_pton needs and a string_view lacks.
  const std::string s(Trim(text));
  in_addr address{};
  if (s.empty() || ::inet_pton(AF_INET, s.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::string Ipv4ToText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string AdmissionLine(const std::string& listenAddress, std::uint16_t port,
                          const TAdmission& admission) {
  using TWho = TAdmission::TWho;
  const auto address = ParseIpv4(listenAddress);
  const bool loopback = address && (*address >> 24) == 127;
  std::string line = "监听地址 " + listenAddress + ":" + std::to_string(port);
  if (address && *address == 0) line += "（本机所有地址）";
  switch (admission.Who) {
    case TWho::Nobody:
      return line + "，不接受任何连接（" + admission.Why + "）";
    case TWho::Listed:
      return line + (loopback ? "，只接受本机连接，且只接受 AllowedPeers 所列的地址："
                              : "，只接受 AllowedPeers 所列地址的连接：") +
             admission.Why;
    case TWho::ThisMachine:
      return line + "，只接受本机连接（" + admission.Why + "）";
    case TWho::Everyone:
      break;
  }
  if (loopback) return line + "，只接受本机连接";
  return line + "，接受任何地址的连接（AllowedPeers 为空）；如只应由 PMS 连接，请在 Option.ini 的 "
                "[SysOption] 中设置 AllowedPeers";
}

TPeerFilter TPeerFilter::Nobody() {
  // A blank list sets Everyone_ and leaves no ranges; with the flag cleared nothing can match.
  TPeerFilter filter("");
  filter.Everyone_ = false;
  return filter;
}

// Decided on the whole text before it is split, so "," is not blank and ends up admitting nobody.
TPeerFilter::TPeerFilter(std::string_view list) : Everyone_(Trim(list).empty()) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;  // "a,,b" or a trailing comma: nothing more than a slip
    const auto slash = entry.find('/');
    const auto address = ParseIpv4(entry.substr(0, slash));
    int bits = 32;
    bool valid = address.has_value();
    if (valid && slash != std::string_view::npos) {
      const std::string_view length = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bits);
      // Digits only: from_chars would also take a minus sign ("/-0" must not mean everyone).
      valid = !length.empty() && length.front() >= '0' && length.front() <= '9' &&
              ec == std::errc() && end == length.data() + length.size() &&
              bits >= 0 && bits <= 32;
    }
    if (!valid) {
      Invalid_.emplace_back(entry);
      continue;
    }
    // Shifting a 32-bit value by 32 is undefined, so /0 is handled apart; /8 gives 0xFF000000.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    Ranges_.push_back({*address & mask, mask});
  }
}

bool TPeerFilter::Allows(std::uint32_t address) const {
  if (Everyone_) return true;
  for (const auto& range : Ranges_)
    if ((address & range.Mask) == range.Network) return true;
  return false;
}

std::optional<std::uint32_t> TPeerFilter::SharedAddress(const TPeerFilter& other) const {
  if (Everyone_ && other.Everyone_) return 0;
  // Swaps the roles so that the branch below handles one open filter whichever side it is on; the
  // swap happens once at most.
  if (other.Everyone_) return other.SharedAddress(*this);
  if (Everyone_) {
    if (other.Ranges_.empty()) return std::nullopt;
    return other.Ranges_.front().Network;
  }
  for (const auto& a : Ranges_)
    for (const auto& b : other.Ranges_) {
      // Prefixes either nest or are apart: compare them over the wider one's bits.
      const std::uint32_t mask = a.Mask & b.Mask;
      if ((a.Network & mask) == (b.Network & mask)) return a.Network | b.Network;
    }
  return std::nullopt;
}

std::optional<std::string> TPeerFilter::Common(const std::vector<std::string>& lists) {
  std::optional<std::vector<TRange>> shared;  // none yet: every peer
  std::vector<std::string> invalid;
  for (const std::string& list : lists) {
    const TPeerFilter filter(list);
    for (const auto& entry : filter.Invalid_)
      if (std::find(invalid.begin(), invalid.end(), entry) == invalid.end()) invalid.push_back(entry);
    if (filter.Everyone_) continue;
    if (!shared) {
      shared = filter.Ranges_;
      continue;
    }
    std::vector<TRange> narrowed;
    for (const auto& a : *shared)
      for (const auto& b : filter.Ranges_) {
        // Prefixes either nest or are apart: where they nest, the longer one is what both hold.
        const std::uint32_t mask = a.Mask & b.Mask;
        if ((a.Network & mask) != (b.Network & mask)) continue;
        // The common mask equals the wider range's mask; if that is a's, b is the narrower or the
        // same.
        const TRange& narrower = a.Mask == mask ? b : a;
        // Overlapping entries within one list can yield the same range from several pairs.
        if (std::none_of(narrowed.begin(), narrowed.end(), [&](const TRange& r) {
              return r.Network == narrower.Network && r.Mask == narrower.Mask;
            }))
          narrowed.push_back(narrower);
      }
    shared = std::move(narrowed);
  }
  if (!shared) return std::string();
  // Must stay distinct from the blank string above: blank would be read back as everyone.
  if (shared->empty()) return std::nullopt;
  std::string text;
  for (const auto& range : *shared) {
    if (!text.empty()) text += ", ";
    text += Ipv4ToText(range.Network);
    // A single address is written without a suffix; mask 0xFFFFFF00 has 8 trailing zeros and
    // becomes "/24".
    if (range.Mask != ~std::uint32_t{0})
      text += "/" + std::to_string(range.Mask == 0 ? 0 : 32 - std::countr_zero(range.Mask));
  }
  // At least one range has been written by now, so the leading comma is in place.
  for (const auto& entry : invalid) text += ", " + entry;
  return text;
}

std::string NarrowestListenAddress(const std::vector<std::string>& addresses) {
  // This pass must come first: the loop below dereferences ParseIpv4's result unchecked.
  for (const std::string& address : addresses)
    if (!ParseIpv4(address)) return address;
  std::optional<std::uint32_t> only;  // the one address other than 0.0.0.0, once one is seen
  std::string written = addresses.empty() ? std::string() : std::string(Trim(addresses.front()));
  for (const std::string& address : addresses) {
    const std::uint32_t parsed = *ParseIpv4(address);
    if (parsed == 0) continue;
    if (only && *only != parsed) return "127.0.0.1";
    only = parsed;
    written = std::string(Trim(address));
  }
  return written;
}

TRefusedPeers::TRefusedPeers(TMetrics* metrics) {
  // The counter is a reference into the registry, so `metrics` has to outlive this object.
  if (metrics)
    Counter_ = &metrics->Counter("doorlock_refused_peers_total",
                                 "Connections closed unread because AllowedPeers does not list the peer.", {});
}

bool TRefusedPeers::NotAllowed(std::uint32_t peer) {
  if (Counter_) Counter_->Add({});
  return ShouldSay(peer);
}

bool TRefusedPeers::ShouldSay(std::uint32_t peer) {
  const auto now = std::chrono::steady_clock::now();
  constexpr auto Quiet = std::chrono::minutes(1);
  TMutexLock lock(Mutex_);
  // Pruning runs once a minute at most, so an entry can outlast its minute until the next round;
  // hence its age is checked again below.
  if (now - Pruned_ >= Quiet) {
    std::erase_if(Said_, [&](const auto& entry) { return now - entry.second >= Quiet; });
    Pruned_ = now;
  }
  const auto [it, fresh] = Said_.try_emplace(peer, now);
  if (fresh) return true;
  // The stored time is left alone here; refreshing it would silence a peer that keeps trying for
  // good.
  if (now - it->second < Quiet) return false;
  it->second = now;
  return true;
}

}  // namespace platform
