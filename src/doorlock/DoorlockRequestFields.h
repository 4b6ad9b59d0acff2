#pragma once
// The fields of a door-lock request as the PMS writes them, read into the values the card issue
// works with: a room number, a date-time from a date and a time element, a flag. Whatever reads a
// request (the request handler, the test window) reads its fields here, so the same text means
// the same card everywhere. A text that is no such value raises EConvertError. Keeps no state;
// any thread may call.
#include <cstdint>
#include <string>
#include <string_view>

#include "DateTime.h"
#include "RoomNumber.h"
#include "StrToInt.h"

namespace doorlock {

using platform::EConvertError;
using platform::TDateTime;

// A text of the request kept as it stands (registration id, building and floor codes, guest name):
// the text itself, unless it holds a control character, which raises EConvertError. No name or
// code has one, and as it came it would reach the database and the log (a NUL, an escape
// sequence, a line break that starts a log line of its own). A tab passes: the request's other
// fields read it as a blank, as they read a space. Control characters are U+0000 to U+001F,
// U+007F and U+0080 to U+009F.
const std::string& RequestPlainText(const std::string& text);
// The request as the log shows it: every control character but tab, CR and LF (the line ends of
// a request laid out over lines) written as "\xNN", the rest as it came.
std::string RequestTextForLog(std::string_view text);
// A decimal number is true unless zero; otherwise "true"/"false" in any case; anything else false.
bool RequestTextToBool(std::string_view text);
// The date text, one space and the time text joined, then read as "yyyy-MM-dd hh:mm:ss": a year
// of exactly four digits, one- or two-digit other fields, seconds and the whole time optional,
// blanks around the parts ignored. Anything else raises EConvertError.
TDateTime RequestTextToDateTime(std::string_view date, std::string_view time);

}  // namespace doorlock
