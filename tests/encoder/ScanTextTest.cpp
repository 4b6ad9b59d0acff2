/*
 * Runs ScanText over pairs of text and format and checks what lands in its targets, which are
 * pointers to integers or reals, or spans of characters. The result is the number of values
 * stored. Text that does not fit the format ends the scan early with a smaller count, while a
 * token that cannot be converted raises EConvertError.
 */
#include <gtest/gtest.h>

#include <locale.h>

#include <array>
#include <cstring>

#include "ScanText.h"

using doorlock::EConvertError;
using doorlock::ScanText;
using doorlock::TScanTarget;

TEST(ScanText, IntegersByTheLiteralAndBlankRules) {
  struct Case {
    const char* text;
    const char* format;
    int targets;
    // The values stored, in order; the size is also the count expected. "12 34" against "%d/%d"
    // stores 12 and stops at the blank where the slash should be, so it gives one.
    std::vector<std::int32_t> stored;
  } cases[] = {
      {"2009/03/15 14", "%d/%d/%d %d", 4, {2009, 3, 15, 14}},
      {"12abc/34", "%d/%d", 2, {12, 34}},
      {"12 34", "%d/%d", 2, {12}},
      {"12/", "%d/%d", 2, {12}},
      {"  7   8", "%d %d", 2, {7, 8}},
      {"-5", "%d", 1, {-5}},
      {"+5", "%d", 1, {5}},
      {"5", "%x", 1, {}},
      {"5", "%d%", 2, {5}},
      {"1/2/3", "%d/%d/%d", 2, {1, 2}},
      {"", "%d", 1, {}},
      {"5", "", 1, {}},
      {"abc", "%d", 1, {}},
      {"7", "%d/%d", 2, {7}},
  };
  for (const auto& c : cases) {
    // Four places are the most a row may ask for in its targets field.
    std::array<std::int32_t, 4> values{-1, -1, -1, -1};
    std::vector<TScanTarget> targets;
    for (int i = 0; i < c.targets; ++i) targets.emplace_back(&values[i]);
    const int count = ScanText(c.text, c.format, targets);
    EXPECT_EQ(count, static_cast<int>(c.stored.size())) << c.text << " / " << c.format;
    for (size_t i = 0; i < c.stored.size(); ++i)
      EXPECT_EQ(values[i], c.stored[i]) << c.text << " / " << c.format << " value " << i;
  }
}

TEST(ScanText, RealsAndWords) {
  doorlock::TExtended real = 0;
  const TScanTarget realTarget[] = {&real};
  EXPECT_EQ(ScanText("3.5e2", "%f", realTarget), 1);
  EXPECT_EQ(real, 350.0L);

  char first[8], second[3];
  // The fill makes the three-byte comparisons below prove that the scan wrote the NUL byte itself.
  // The second buffer has room for exactly "cd" and its NUL.
  std::memset(first, 'x', sizeof first);
  std::memset(second, 'x', sizeof second);
  const TScanTarget words[] = {std::span<char>(first), std::span<char>(second)};
  EXPECT_EQ(ScanText("ab cd", "%s %s", words), 2);
  EXPECT_EQ(std::memcmp(first, "ab\0", 3), 0);
  EXPECT_EQ(std::memcmp(second, "cd\0", 3), 0);
}

// "1-2" raises, where "12abc" in the first test merely stopped after 12: the sign is taken into
// the token, which then is no number. 2147483648 is one above the largest 32-bit integer.
TEST(ScanText, InvalidTokensRaiseAndKeepWhatWasStored) {
  struct Case {
    const char* text;
    const char* format;
  } cases[] = {
      {"+", "%d"},         {"-", "%d"},       {"1-2", "%d"},  {"2147483648", "%d"},
      {"1.2.3", "%f"},     {".", "%f"},       {"e5", "%f"},   {"7/1-2", "%d/%d"},
  };
  for (const auto& c : cases) {
    std::int32_t first = -1, second = -1;
    doorlock::TExtended real = 0;
    const bool isReal = std::string(c.format) == "%f";
    std::vector<TScanTarget> targets;
    if (isReal)
      targets = {&real};
    else
      targets = {&first, &second};
    EXPECT_THROW(ScanText(c.text, c.format, targets), EConvertError) << c.text;
    // The 7 was stored before the second token raised, so a caller that catches the error finds
    // the earlier targets changed.
    if (std::string(c.text) == "7/1-2") {
      EXPECT_EQ(first, 7);
    }
  }
  char small[3];
  const TScanTarget word[] = {std::span<char>(small)};
  EXPECT_THROW(ScanText("abc", "%s", word), EConvertError);  // no room for the NUL byte
}

TEST(ScanText, RealsUseThePointWhateverTheLocale) {
  // A locale whose decimal point is a comma (scripts/setup.sh makes sure the system has it).
  const locale_t comma = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
  if (!comma) GTEST_SKIP() << "no de_DE.UTF-8 locale on this system";
  // uselocale changes the calling thread alone. The previous locale has to be back in place before
  // the new one is freed, and the checks in between are EXPECTs, so a failed one still reaches
  // that point.
  const locale_t previous = ::uselocale(comma);
  struct Case {
    const char* text;
    doorlock::TExtended value;
  } cases[] = {{"3.25", 3.25L}, {"+0.5", 0.5L}, {"-1.5e2", -150.0L}, {"5.", 5.0L}, {".5", 0.5L}};
  for (const auto& c : cases) {
    doorlock::TExtended real = 0;
    const TScanTarget target[] = {&real};
    EXPECT_EQ(ScanText(c.text, "%f", target), 1) << c.text;
    EXPECT_EQ(real, c.value) << c.text;
  }
  doorlock::TExtended real = 0;
  const TScanTarget target[] = {&real};
  // A second sign and a value beyond the range of the type are refused, not cut short or turned
  // into infinity.
  for (const char* invalid : {"+-1", "++1", "1e99999"})
    EXPECT_THROW(ScanText(invalid, "%f", target), EConvertError) << invalid;
  ::uselocale(previous);
  ::freelocale(comma);
}
