#pragma once
// ScanText reads values out of a text under a format, scanf-style: "%d" a 32-bit integer, "%f"
// an extended-precision real, "%s" a word up to the next blank. A blank in the format matches
// nothing (blanks in the text are skipped only ahead of a token); any other format character is
// a literal, and everything in the text up to its next occurrence is skipped. Returns how many
// values were stored; a text that ends early, a missing literal or an unknown conversion ends
// the scan quietly. A token that is no valid value raises EConvertError (values stored before it
// stay stored). Keeps no state; any thread may call it.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "StrToInt.h"

namespace doorlock {

using platform::EConvertError;
using platform::StrToInt;
using platform::StrToInt64;

// The target of "%f". On x86 long double is the 80-bit extended format; where the platform has
// no such type (MSVC, most ARM targets) long double is a 64-bit double and that is what is stored.
using TExtended = long double;

// Where one value goes. A word needs its buffer's size: a word that does not fit, with its NUL
// byte, is a conversion error rather than a write past the end.
using TScanTarget = std::variant<std::int32_t*, TExtended*, std::span<char>>;

int ScanText(std::string_view text, std::string_view format, std::span<const TScanTarget> targets);

}  // namespace doorlock
