#pragma once
// Decimal integers read from text, as the device, the scanner and the guest record read them.
// Keeps no state; any thread may call.
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace platform {

// A text that is no valid value of the type asked for.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal text with an optional sign as a 64-bit or 32-bit integer; anything else, blanks
// included, or a value out of range raises EConvertError.
std::int64_t StrToInt64(std::string_view text);
std::int32_t StrToInt(std::string_view text);

}  // namespace platform
