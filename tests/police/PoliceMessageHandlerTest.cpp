#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "FakeConnection.h"
#include "PoliceMessageHandlerUnit.h"
#include "PoliceTestSupport.h"
#include "TestSupport.h"

using police::TGuest;
using testsupport::Full;
using testsupport::FullXml;
using testsupport::PoliceModuleFixture;

namespace {

// Whether another thread could take the lock now (asking on the owning thread would be undefined).
bool FreeForOthers(std::mutex& lock) {
  return std::async(std::launch::async, [&lock] {
           const bool free = lock.try_lock();
           if (free) lock.unlock();
           return free;
         }).get();
}

// Checks PoliceOperationLock at the device and at the write: held at GetGuest, free at the write.
struct TLockWatch {
  std::mutex Lock;
  bool HeldAtGetGuest = false;
  bool FreeAtWrite = false;
};

class TWatchingPolice final : public police::TBasePolice {
 public:
  explicit TWatchingPolice(TLockWatch& watch) : Watch_(watch) {}
  const TGuest* GetGuest() override {
    Watch_.HeldAtGetGuest = !FreeForOthers(Watch_.Lock);
    return &Guest_;
  }

 private:
  TLockWatch& Watch_;
  TGuest Guest_ = Full("2");
};

}  // namespace

// On the module tests' fixture, for its log.
TEST_F(PoliceModuleFixture, AFailedWriteIsDroppedSilentlyAndTheLockCoversOnlyTheGuest) {
  TLockWatch watch;
  TWatchingPolice device(watch);
  police::TPoliceContext context{log, &device, watch.Lock};
  police::TPoliceMessageHandler handler(context);
  testsupport::TFakeConnection connection;  // a peer that has gone: every write fails
  connection.Fail = true;
  connection.OnWrite = [&watch] { watch.FreeAtWrite = FreeForOthers(watch.Lock); };

  EXPECT_NO_THROW(handler.HandleMessage(connection, "<q/>"));
  EXPECT_TRUE(watch.HeldAtGetGuest);
  EXPECT_TRUE(watch.FreeAtWrite);
  EXPECT_EQ(testsupport::LogLines(log.FileName),
            (std::vector<std::string>{"收到消息: ", "<q/>", "返回结果: ",
                                      "<PoliceResponse>" + FullXml("2", "3") + "</PoliceResponse>"}));
}
