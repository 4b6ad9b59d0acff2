// ScanText fed any text and format, with any four targets. Raising EConvertError (a token that
// is no value) or std::invalid_argument (a conversion whose target is of another kind) is its
// contract; anything else, a count out of range, or a word without its NUL byte inside its
// buffer is a fault. The process runs under a locale whose decimal point is a comma (where the
// system has one), and "%f" over a plain decimal such as 3.25 must still read it with "." as the
// decimal point, to the value the "C" locale gives.
//
// Input: one byte choosing the targets' kinds (two bits each: integer, extended, word of 8
// bytes, word of 1 byte), then the format, a zero byte, and the text.
#include <locale.h>
#include <stdlib.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <variant>

#include "FuzzSupport.h"
#include "ScanText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A locale whose decimal point is a comma, where the system has one: "%f" must not care.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) break;
  return 0;
}

namespace {

// Digits, one ".", digits.
bool IsPlainDecimal(std::string_view s) {
  const auto dot = s.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == s.size() || s.size() > 40) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

doorlock::TExtended InCLocale(std::string_view s) {
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string text(s);
  return ::strtold_l(text.c_str(), nullptr, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned kinds = data[0];
  const auto fields = fuzzsupport::Fields(fuzzsupport::AsText(data + 1, size - 1), 2);

  std::array<std::int32_t, 4> integers{};
  std::array<doorlock::TExtended, 4> reals{};
  std::array<std::array<char, 8>, 4> words{};
  std::array<doorlock::TScanTarget, 4> targets;
  for (size_t i = 0; i < targets.size(); ++i) {
    words[i].fill('\x7f');
    switch ((kinds >> (2 * i)) & 3) {
      case 0: targets[i] = &integers[i]; break;
      case 1: targets[i] = &reals[i]; break;
      case 2: targets[i] = std::span<char>(words[i]); break;
      default: targets[i] = std::span<char>(words[i].data(), 1); break;
    }
  }
  const bool plainReal = fields[0] == "%f" && (kinds & 3) == 1 && IsPlainDecimal(fields[1]);
  int count = 0;
  try {
    count = doorlock::ScanText(fields[1], fields[0], targets);
  } catch (const doorlock::EConvertError& e) {
    if (plainReal) fuzzsupport::Broken(std::string(fields[1]) + " refused: " + e.what());
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (plainReal && (count != 1 || reals[0] != InCLocale(fields[1])))
    fuzzsupport::Broken(std::string(fields[1]) + " read as " + std::to_string(double(reals[0])));
  if (count < 0 || count > static_cast<int>(targets.size()))
    fuzzsupport::Broken("count " + std::to_string(count));
  for (int i = 0; i < count; ++i) {
    const auto* word = std::get_if<std::span<char>>(&targets[static_cast<size_t>(i)]);
    if (word && !std::memchr(word->data(), '\0', word->size()))
      fuzzsupport::Broken("word " + std::to_string(i) + " without its NUL byte");
  }
  return 0;
}
