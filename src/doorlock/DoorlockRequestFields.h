#pragma once
// The fields of a door-lock request as the PMS writes them, read into the values the card issue
// works with: a room number, a date-time from a date and a time element, a flag. Whatever reads a
// request (the request handler, the test window) reads its fields here, so the same text means
// the same card everywhere. A text that is no such value raises EConvertError. Keeps no state;
// any thread may call.
#include <cstdint>
#include <string_view>

#include "DateTime.h"
#include "StrToInt.h"

namespace doorlock {

using platform::EConvertError;
using platform::TDateTime;

// A room number as the encoder takes it: decimal digits only (leading zeros allowed), from 0 to
// 2147483647. Anything else (a sign, blanks, letters, a control character) raises EConvertError.
std::int32_t RoomNoToInt(std::string_view text);
// A decimal number is true unless zero; otherwise "true"/"false" in any case; anything else false.
bool RequestTextToBool(std::string_view text);
// The date text, one space and the time text joined, then read as "yyyy-MM-dd hh:mm:ss": a year
// of exactly four digits, one- or two-digit other fields, seconds and the whole time optional,
// blanks around the parts ignored. Anything else raises EConvertError.
TDateTime RequestTextToDateTime(std::string_view date, std::string_view time);

}  // namespace doorlock
