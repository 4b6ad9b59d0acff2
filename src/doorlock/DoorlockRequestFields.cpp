/*
 * Takes request text apart from the front with small readers that shorten a string_view only when
 * they match, so RequestTextToDateTime can chain them and stop at the first mismatch. Text that is
 * no date-time, or plain text with a control character in it, throws EConvertError; the flag
 * reader falls back to false instead.
 */
#include "DoorlockRequestFields.h"

#include "LogText.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <string>

#include "LogText.h"
#include "RequestXml.h"

namespace doorlock {

namespace {

using kind::TrimControls;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads an unsigned decimal field of `minDigits` to `maxDigits` digits from the front of `s`.
bool TakeNumber(std::string_view& s, size_t minDigits, size_t maxDigits, int& value) {
  size_t n = 0;
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') ++n;
  // A digit left over past maxDigits fails the field instead of being split off: with a maximum of
  // 2, "123" is refused, not read as 12.
  if (n < minDigits || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return false;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return true;
}

bool TakeBlanks(std::string_view& s) {
  const size_t before = s.size();
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  return s.size() < before;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

const std::string& RequestPlainText(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be signed, and the bytes from 0x80 up in a Chinese name
    // would then compare below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls in UTF-8: C2 80 to C2 9F.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if ((c < 0x20 && c != '\t') || c == 0x7F || c1)
      throw EConvertError("'" + RequestTextForLog(text) + "' holds a control character");
  }
  return text;
}

std::string RequestTextForLog(std::string_view text) { return platform::EscapeControls(text, "\t\r\n"); }

bool RequestTextToBool(std::string_view text) {
  text = TrimControls(text);
  std::string_view number = text;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) number.remove_prefix(1);
  const auto dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  const auto digitsOnly = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // "-0.0" is a number and false, "0.50" is true; "1.2.3" has a dot left in its fraction, so it is
  // no number and ends as false.
  if (!number.empty() && number != "." && digitsOnly(whole) && digitsOnly(fraction))
    return number.find_first_not_of("0.") != std::string_view::npos;
  if (EqualsIgnoringCase(text, "true")) return true;
  return false;
}

TDateTime RequestTextToDateTime(std::string_view date, std::string_view time) {
  const std::string joined = std::string(date) + " " + std::string(time);
  const auto fail = [&]() -> TDateTime {
    throw EConvertError("'" + joined + "' is not a valid date and time");
  };
  platform::TDateTimeParts p;
  std::string_view t = TrimControls(joined);
  if (!TakeNumber(t, 4, 4, p.Year) || !TakeChar(t, '-') || !TakeNumber(t, 1, 2, p.Month) ||
      !TakeChar(t, '-') || !TakeNumber(t, 1, 2, p.Day))
    return fail();
  if (!t.empty()) {
    if (!TakeBlanks(t) || !TakeNumber(t, 1, 2, p.Hour) || !TakeChar(t, ':') ||
        !TakeNumber(t, 1, 2, p.Minute))
      return fail();
    // A colon commits to seconds: "12:30" passes, "12:30:" fails.
    if (TakeChar(t, ':') && !TakeNumber(t, 1, 2, p.Second)) return fail();
    if (!t.empty()) return fail();
  }
  // TakeNumber checks digit counts, not ranges, so a month of 13 gets this far; an empty result
  // here raises the same error as a malformed text.
  const auto value = platform::TryEncodeDateTime(p);
  if (!value) return fail();
  return *value;
}

}  // namespace doorlock
