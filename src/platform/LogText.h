#pragma once
// Text from outside (a request, a record) as the log shows it: whole up to `limit` bytes, else
// its beginning, never cut inside a UTF-8 character, and its length. A peer that sends megabytes
// cannot make the log grow by as much. Any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline std::string CutForLog(std::string_view utf8, std::size_t limit) {
  if (utf8.size() <= limit) return std::string(utf8);
  std::size_t cut = limit;
  // Back to the first byte of the character the limit falls in (at most three steps: text a peer
  // sent need not be valid UTF-8).
  const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80; };
  for (int step = 0; step < 3 && cut > 0 && continuation(cut); ++step) --cut;
  return std::string(utf8.substr(0, cut)) + "…（共 " + std::to_string(utf8.size()) + " 字节）";
}

}  // namespace platform
