#pragma once
// A hand-card device for tests: each card operation answers what the test set for it, every call
// is recorded, and a call made without HandOperationLock held is recorded as such.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BaseHandUnit.h"

namespace testsupport {

class TScriptedHand final : public hand::TBaseHand {
 public:
  struct TAnswer {
    bool Result = false;
    std::string HandNo;
  };

  explicit TScriptedHand(std::mutex& handOperationLock) : Lock_(handOperationLock) {}

  TAnswer Issue, Read, Erase;
  bool Throw = false;                // every call raises std::runtime_error("设备故障")
  std::function<void()> DuringCall;  // runs inside every call, after it was recorded
  std::vector<std::string> Calls;    // "ReadHand", ..., with " (unlocked)" when the lock was free

  void ShowOptions() override { Calls.push_back("ShowOptions"); }
  void OpenPort() override { Call("OpenPort"); }
  void Beep() override { Call("Beep"); }
  void ClosePort() override { Call("ClosePort"); }
  bool IssueHand(std::string& HandNo) override { return Card("IssueHand", Issue, HandNo); }
  bool ReadHand(std::string& HandNo) override { return Card("ReadHand", Read, HandNo); }
  bool EraseHand(std::string& HandNo) override { return Card("EraseHand", Erase, HandNo); }

 private:
  void Call(const std::string& op) {
    const bool unlocked = Lock_.try_lock();
    if (unlocked) Lock_.unlock();
    Calls.push_back(unlocked ? op + " (unlocked)" : op);
    if (DuringCall) DuringCall();
    if (Throw) throw std::runtime_error("设备故障");
  }
  bool Card(const std::string& op, const TAnswer& answer, std::string& HandNo) {
    Call(op + (HandNo.empty() ? "" : " <" + HandNo + ">"));
    HandNo = answer.HandNo;
    return answer.Result;
  }

  std::mutex& Lock_;
};

}  // namespace testsupport
