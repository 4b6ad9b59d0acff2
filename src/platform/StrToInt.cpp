/*
 * Both readers share one std::from_chars parse; the 32-bit one only adds a range check.
 */
#include "StrToInt.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace platform {

std::int64_t StrToInt64(std::string_view text) {
  std::string_view digits = text;
  // from_chars accepts a minus but no plus, so a leading plus is dropped first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping short of the end means trailing characters: "12a" yields 12 but still raises.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

std::int32_t StrToInt(std::string_view text) {
  const std::int64_t value = StrToInt64(text);
  if (value < INT32_MIN || value > INT32_MAX)
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<std::int32_t>(value);
}

}  // namespace platform
