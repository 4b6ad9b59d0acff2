#pragma once
// What the member kind's tests share: a device that answers as the test says and notes whether
// MemberOperationLock was held at each call, and a fixture with that device behind the request
// handler.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BaseMemberUnit.h"
#include "FakeConnection.h"
#include "MemberMessageHandlerUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace testsupport {

// Whether another thread could take `lock` now (a thread may not try its own std::mutex).
inline bool FreeElsewhere(std::mutex& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return false;
           lock.unlock();
           return true;
         }).get();
}

// A member device that answers as the test says and notes whether MemberOperationLock was held.
class TScriptedMember final : public member::TBaseMember {
 public:
  explicit TScriptedMember(std::mutex& lock) : Lock_(lock) {}
  bool Result = true;
  member::TResponse Card;  // what a read fills in, success or not
  std::function<void()> During;
  std::vector<bool> LockFree;
  std::vector<std::pair<std::string, std::string>> Printed;  // card number, text

  bool WriteMemberCard(const std::string&, const std::string&, const std::string&,
                       const std::string&, std::int32_t) override {
    return Call();
  }
  bool ReadMemberCard(bool, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                      std::string& GuestName, std::string& Score, std::int32_t) override {
    CardNo = Card.CardNo;
    Password = Card.Password;
    ExpireDate = Card.ExpireDate;
    GuestName = Card.GuestName;
    Score = Card.Score;
    return Call();
  }
  bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText) override {
    Printed.emplace_back(CardNo, PrintText);
    return Call();
  }

 private:
  bool Call() {
    LockFree.push_back(FreeElsewhere(Lock_));
    if (During) During();
    return Result;
  }
  std::mutex& Lock_;
};

struct MemberHandlerFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  std::mutex lock;
  TScriptedMember device{lock};
  member::TMemberContext context{log, &device, lock};

  std::string Handle(const std::string& request, TFakeConnection&& connection = {}) {
    member::TMemberMessageHandler handler(context);
    handler.HandleMessage(connection, request);
    return connection.Written;
  }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
};

}  // namespace testsupport
