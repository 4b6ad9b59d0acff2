#include <gtest/gtest.h>

#include <string>

#include "DoorlockRequestFields.h"
#include "TestSupport.h"

using doorlock::RequestTextToBool;
using doorlock::RequestTextToDateTime;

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
  EXPECT_THROW(doorlock::RoomNoToInt(std::string("0101\0" "9999", 9)), doorlock::EConvertError);
}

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
    if (c.value == 0)
      EXPECT_THROW(RequestTextToDateTime(c.date, c.time), doorlock::EConvertError) << c.date << ' ' << c.time;
    else
      EXPECT_EQ(RequestTextToDateTime(c.date, c.time), c.value) << c.date << ' ' << c.time;
  }
}
