/*
 * Converts digit-only text to a non-negative 32-bit room number.
 */
#include "RoomNumber.h"

#include <cstdint>
#include <string>

namespace doorlock {

std::int32_t RoomNoToInt(std::string_view text) {
  const auto fail = [&] { throw platform::EConvertError("'" + std::string(text) + "' is not a valid room number"); };
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) fail();
  const auto first = text.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "0" : text.substr(first);
  // Leading zeros are already gone, and ten digits always fit 64 bits: 2147483648 passes here and
  // fails the INT32_MAX check.
  if (digits.size() > 10) fail();
  const std::int64_t value = platform::StrToInt64(digits);
  if (value > INT32_MAX) fail();
  return static_cast<std::int32_t>(value);
}

}  // namespace doorlock
