#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "DoorlockOperationLock.h"

TEST(DoorlockOperationLock, CallersGetTheEncoderInTheOrderTheyAskedAndOneOutOfTimeLeavesTheQueue) {
  doorlock::TDoorlockOperationLock lock{std::chrono::seconds(15)};
  std::vector<int> order;  // only the holder touches it
  std::vector<std::thread> callers;
  std::optional<doorlock::TDoorlockOperationLock::TGuard> held(lock.Acquire());
  ASSERT_TRUE(*held);
  for (int i = 0; i < 5; ++i) {
    callers.emplace_back([&, i] {
      const auto guard = lock.Acquire();
      order.push_back(guard ? i : -1);
    });
    while (lock.Waiters() < static_cast<size_t>(i + 1)) std::this_thread::yield();
  }
  held.reset();
  // A caller that comes just as the lock is let go, running while the waiters still sleep, takes
  // its place behind them.
  if (const auto late = lock.Acquire()) order.push_back(5);
  for (auto& c : callers) c.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lock.Waiters(), 0u);

  doorlock::TDoorlockOperationLock shortLock{std::chrono::milliseconds(20)};
  {
    const auto held = shortLock.Acquire();
    std::thread([&] { EXPECT_FALSE(shortLock.Acquire()); }).join();
    EXPECT_EQ(shortLock.Waiters(), 0u);
  }
  EXPECT_TRUE(shortLock.Acquire());
}
