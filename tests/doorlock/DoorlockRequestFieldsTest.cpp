/*
 * Checks the converters that turn the text of door-lock request fields into numbers, plain text,
 * flags and times. Each test walks a table of inputs and either compares the result or expects
 * EConvertError. RequestTextToBool is the exception: its table has no refused input, since unknown
 * words come out as false.
 */
#include <gtest/gtest.h>

#include <string>

#include "DoorlockRequestFields.h"
#include "TestSupport.h"

using doorlock::RequestTextToBool;
using doorlock::RequestTextToDateTime;

// The limit is on the value, not the length: leading zeros pass, while 2147483648 is refused.
// 4294967297 is 2^32 + 1, which would wrap to room 1 in 32 bits if the range were not checked.
TEST(RoomNoToInt, DecimalDigitsUpTo2147483647AndNothingElse) {
  struct Case {
    const char* text;
    std::int32_t value;  // -1: refused
  } cases[] = {
      {"0101", 101}, {"0", 0}, {"2147483647", 2147483647}, {"000000000002147483647", 2147483647},
      {"2147483648", -1}, {"4294967297", -1}, {"-101", -1}, {"+101", -1}, {" 101", -1},
      {"101 ", -1}, {"12A", -1}, {"", -1}, {"1.0", -1}, {"99999999999999999999999", -1},
  };
  for (const auto& c : cases) {
    if (c.value < 0)
      EXPECT_THROW(doorlock::RoomNoToInt(c.text), doorlock::EConvertError) << c.text;
    else
      EXPECT_EQ(doorlock::RoomNoToInt(c.text), c.value) << c.text;
  }
  // The explicit length 9 keeps the NUL and the four digits after it. Built from the bare literal,
  // the string would end at 0101 and convert to 101.
  EXPECT_THROW(doorlock::RoomNoToInt(std::string("0101\0" "9999", 9)), doorlock::EConvertError);
}

// Names and codes are kept as they came, so a control character in one would reach the database
// and the log as it came; a tab is a blank, as the other fields read it.
TEST(RequestPlainText, AnyControlCharacterButTabIsRefused) {
  // The text is a std::string because one case holds a NUL: 3 bytes, the NUL, then 3 more make its
  // length of 7.
  struct Case {
    std::string text;
    bool kept;
  } cases[] = {
      {"张三", true},
      {"Zhang San", true},
      {"张\t三", true},
      {"", true},
      {"Ünal", true},                    // U+00DC: C3 9C, beside the C1 range
      {"\xC2\xA0", true},                // U+00A0, just past it
      {std::string("张\0三", 7), false},  // NUL
      {"张\x01", false},
      {"\x1B[31m", false},                // an escape sequence
      {"张\r\n三", false},
      {"张\n", false},
      {"\x7F", false},                    // DEL
      {"\xC2\x80", false},                // U+0080
      {"\xC2\x9F", false},                // U+009F
  };
  for (const auto& c : cases) {
    // The trace uses the log form, so a failing case shows its control characters as readable
    // escapes.
    SCOPED_TRACE(doorlock::RequestTextForLog(c.text));
    if (c.kept)
      EXPECT_EQ(doorlock::RequestPlainText(c.text), c.text);
    else
      EXPECT_THROW(doorlock::RequestPlainText(c.text), doorlock::EConvertError);
  }
  // NUL, ESC and DEL become visible \xNN text, while tab, CR and LF stay as they are.
  EXPECT_EQ(doorlock::RequestTextForLog(std::string("a\0b\x1B\tc\r\n\x7F", 9)), "a\\x00b\\x1B\tc\r\n\\x7F");
}

// A text that reads as a number is true unless it is zero, so 0.5 is true and 000 is false.
// Otherwise only the word true counts, in any letter case.
TEST(RequestTextToBool, NumbersWordsAndEverythingElse) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"1", true},     {"0", false},     {"2", true},     {"-1", true},
               {"000", false},  {"0.0", false},   {"0.5", true},   {"True", true},
               {"TRUE", true},  {"tRuE", true},   {"False", false}, {"false", false},
               {"", false},     {"yes", false},   {" 1 ", true},    {"1x", false},
               {".", false}};
  for (const auto& c : cases) EXPECT_EQ(RequestTextToBool(c.text), c.value) << '"' << c.text << '"';
}

// Either element may carry the whole date and time, but a time given in both is refused. Month,
// day and hour may have one digit.
TEST(RequestTextToDateTime, TheFixedFormatWithOptionalSeconds) {
  const auto at = testsupport::At;
  struct Case {
    const char* date;
    const char* time;
    double value;  // 0: an error
  } cases[] = {
      {"2009-03-15", "14:35:20", at(2009, 3, 15, 14, 35, 20)},
      {"2009-03-15", "14:35", at(2009, 3, 15, 14, 35, 0)},
      {"2009-3-5", "9:05:00", at(2009, 3, 5, 9, 5, 0)},
      {" 2009-03-15 ", " 14:35 ", at(2009, 3, 15, 14, 35, 0)},
      {"2009-03-15", "", at(2009, 3, 15, 0, 0, 0)},
      {"2008-02-29", "23:59:59", at(2008, 2, 29, 23, 59, 59)},
      {"2009-03-15 14:35", "", at(2009, 3, 15, 14, 35, 0)},  // all in the date element
      {"", "2009-03-15 14:35:20", at(2009, 3, 15, 14, 35, 20)},  // all in the time element
      {"09-03-15", "14:35", 0},  // the year has exactly four digits
      {"02009-03-15", "14:35", 0},
      {"2009-03-15 14:35", "10:00", 0},
      {"2009-03-1514:35", "", 0},
      {"2009/03/15", "14:35", 0},
      {"15-03-2009", "14:35", 0},
      {"2009-02-29", "14:35", 0},
      {"2009-03-15", "24:00", 0},
      {"2009-03-15", "14:35:60", 0},
      {"2009-03-15", "2:35 PM", 0},
      {"2009-03-15", "14.35", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    // Zero can mark an error because no accepted row has that value. The other rows compare
    // doubles exactly, so the converter must reach the same value as At.
    if (c.value == 0)
      EXPECT_THROW(RequestTextToDateTime(c.date, c.time), doorlock::EConvertError) << c.date << ' ' << c.time;
    else
      EXPECT_EQ(RequestTextToDateTime(c.date, c.time), c.value) << c.date << ' ' << c.time;
  }
}
