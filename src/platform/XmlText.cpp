/*
 * Both functions work byte by byte and build on no shared state.
 */
#include "XmlText.h"

namespace platform {

// The casts to unsigned char matter: where char is signed, a UTF-8 byte such as 0xE5 would be
// negative and be trimmed like a control.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// One pass over the input, so the ampersand of an entity just written is not escaped again; a
// second call on the result would do so.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  return out;
}

}  // namespace platform
