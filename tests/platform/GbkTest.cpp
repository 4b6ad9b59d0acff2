/*
 * Converts fixed texts between UTF-8 and code page 936 from eight threads at once and adds up the
 * mismatches in one atomic counter, which is read after the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Gbk.h"

TEST(CodePage936, ConvertsBothWaysFromManyThreadsAtOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"ASCII only, with\r\n and \x7F", "ASCII only, with\r\n and \x7F"},
      {"收到消息", "\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2"},
      {"房间(0101)发卡成功", "\xB7\xBF\xBC\xE4(0101)\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6"},
      {"😀", "?"},  // not in code page 936
  };
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        for (const auto& [utf8, gbk] : cases) {
          wrong += platform::Utf8ToGbk(utf8) != gbk;
          // The emoji became "?" on the way out, so there is no way back to check.
          if (utf8 != "😀") wrong += platform::GbkToUtf8(gbk) != utf8;
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}
