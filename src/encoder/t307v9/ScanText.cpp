#include "ScanText.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace doorlock {

namespace {

enum class TConversion { None, Integer, Real, Word };

bool InSet(TConversion conversion, char c) {
  switch (conversion) {
    case TConversion::Integer: return c == '+' || c == '-' || (c >= '0' && c <= '9');
    case TConversion::Real:
      return c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' || (c >= '0' && c <= '9');
    case TConversion::Word: return c != ' ';
    case TConversion::None: return false;
  }
  return false;
}

TExtended ToReal(std::string_view token) {
  // "." is the decimal point whatever the process locale: from_chars never consults it. It takes
  // no leading "+", so one is dropped here, but only ahead of a digit or a point ("+-1" stays
  // invalid).
  std::string_view digits = token;
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '+' && digits[1] != '-')
    digits.remove_prefix(1);
  // Read from a copy, which ends in a NUL: libstdc++'s from_chars for long double reads a byte
  // past the end of a text that ends in a lone sign (the fuzzer found it, at the end of a page).
  const std::string copy(digits);
  TExtended value = 0;
  const auto [end, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
  if (copy.empty() || ec != std::errc() || end != copy.data() + copy.size())
    throw EConvertError("'" + std::string(token) + "' is not a valid floating point value");
  return value;
}

}  // namespace

int ScanText(std::string_view text, std::string_view format, std::span<const TScanTarget> targets) {
  // Zero-based positions; "the last character" is size() - 1.
  size_t t = 0;
  size_t f = 0;
  int count = 0;
  for (const auto& target : targets) {
    // 1. The next conversion in the format.
    TConversion conversion = TConversion::None;
    for (;;) {
      while (f + 1 < format.size() && format[f] == ' ') ++f;
      if (f + 1 >= format.size()) return count;
      if (format[f] == '%') {
        switch (format[f + 1]) {
          case 'd': conversion = TConversion::Integer; break;
          case 'f': conversion = TConversion::Real; break;
          case 's': conversion = TConversion::Word; break;
          default: conversion = TConversion::None; break;
        }
        f += 2;
        break;
      }
      const char literal = format[f];
      while (t + 1 < text.size() && text[t] != literal) ++t;
      ++t;
      if (t >= text.size()) return count;  // not found, or found as the text's last character
      ++f;
    }
    // 2.
    if (conversion == TConversion::None) return count;
    // 3. The token.
    while (t + 1 < text.size() && text[t] == ' ') ++t;
    const size_t start = t;
    while (t < text.size() && InSet(conversion, text[t])) ++t;
    const std::string_view token = text.substr(start, t - start);
    // 4.
    if (token.empty()) return count;
    // 5.
    if (conversion == TConversion::Integer) {
      auto* const* slot = std::get_if<std::int32_t*>(&target);
      if (!slot) throw std::invalid_argument("%d needs an integer target");
      **slot = StrToInt(token);
    } else if (conversion == TConversion::Real) {
      auto* const* slot = std::get_if<TExtended*>(&target);
      if (!slot) throw std::invalid_argument("%f needs an extended target");
      **slot = ToReal(token);
    } else {
      const auto* buffer = std::get_if<std::span<char>>(&target);
      if (!buffer) throw std::invalid_argument("%s needs a buffer target");
      if (token.size() + 1 > buffer->size())
        throw EConvertError("'" + std::string(token) + "' does not fit its buffer");
      std::memcpy(buffer->data(), token.data(), token.size());
      (*buffer)[token.size()] = '\0';
    }
    ++count;
  }
  return count;
}

}  // namespace doorlock
