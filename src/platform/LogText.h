#pragma once
// Text from outside (a request, a record) as the log shows it: whole up to `limit` bytes, else
// its beginning, never cut inside a UTF-8 character, and its length. A peer that sends megabytes
// cannot make the log grow by as much. Any thread.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// `text` with its control characters shown as \xNN, but those in `kept` (a multi-line request's
// tab, CR and LF), so that text from outside never writes a line of its own into the log.
inline std::string EscapeControls(std::string_view text, std::string_view kept = {}) {
  std::string shown;
  shown.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c == 0x7F) && kept.find(ch) == std::string_view::npos) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += ch;
    }
  }
  return shown;
}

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
