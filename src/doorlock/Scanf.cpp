/*
 * Reads values out of a text under a small scanf-like format with %d, %f and %s. ScanText moves
 * one position through the format and one through the text, cuts out a token for each target, and
 * converts it by the target's type. Running out of format or text ends the scan quietly with the
 * count so far, while a malformed number, a buffer too small or a target of the wrong type raises.
 * Targets filled before that keep their values.
 */
#include "Scanf.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

namespace doorlock {

namespace {

enum class TConversion { None, Integer, Real, Word };

// Tests single characters, not grammar: "1-2" is taken whole as one Integer token and left to
// StrToInt to judge. A Word runs to the next space, so it also swallows a literal that follows it
// in the format.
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
  // The token holds only signs, digits, '.', 'E' and 'e'; strtold reads '.' as the decimal point
  // in the "C" locale, which a Qt program keeps for LC_NUMERIC.
  const std::string text(token);
  char* end = nullptr;
  // strtold sets errno only on an error, so an old ERANGE would make a good value look out of
  // range.
  errno = 0;
  const TExtended value = std::strtold(text.c_str(), &end);
  // The end check refuses tokens read only in part: for "1.5-2" strtold stops after "1.5".
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE)
    throw EConvertError("'" + text + "' is not a valid floating point value");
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
      // A conversion takes two characters, so a single one left at the end of the format, such as
      // the last "/" in "%d/", is not looked at.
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
      // A literal is searched for, not required at once: with "/%d" and "ab/7" the scan skips
      // "ab/" and reads 7.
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
    // t is at most text.size() here, so substr accepts it and gives an empty token at the end of
    // the text.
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
      // One byte more than the token is needed for the closing zero: "abc" takes a buffer of 4.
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
