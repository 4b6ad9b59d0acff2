// The request frame decoder fed any bytes. Whatever arrives, the handler is given well-formed
// UTF-8; a frame that already is well-formed UTF-8 of one- to three-byte characters arrives
// unchanged.
#include <cstdint>

#include "FuzzSupport.h"
#include "RequestIntake.h"

namespace {

bool HasFourByteCharacters(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0xF0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view frame = fuzzsupport::AsText(data, size);
  const std::string text = shell::DecodeRequestFrame(frame);
  if (!fuzzsupport::IsWellFormedUtf8(text)) fuzzsupport::Broken("decoded text is not UTF-8");
  if (fuzzsupport::IsWellFormedUtf8(frame) && !HasFourByteCharacters(frame) && text != frame)
    fuzzsupport::Broken("well-formed UTF-8 changed on the way in");
  return 0;
}
