#pragma once
// A room number as the encoder takes it. The request's readers and the devices read it here, so
// the same text is the same room everywhere. Keeps no state; any thread may call.
#include <cstdint>
#include <string_view>

#include "StrToInt.h"

namespace doorlock {

// Decimal digits only (leading zeros allowed), from 0 to 2147483647. Anything else (a sign,
// blanks, letters, a control character) raises platform::EConvertError.
std::int32_t RoomNoToInt(std::string_view text);

}  // namespace doorlock
