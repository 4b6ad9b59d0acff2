#pragma once
// TBaseHand: the hand-card device (a guest's wristband or locker tag, known by its hand number)
// as the rest of the program sees it. Seven operations in a fixed slot order, each with a
// harmless default (nothing happens; card operations fail). The three card operations report
// success as true and give the hand number back through HandNo (UTF-8), which the caller passes
// empty; a device may fill it in also when it fails. A device logs its own failures. The device
// takes no lock: callers serialise slots 1 to 6 with HandOperationLock. ShowOptions runs on the
// main thread only.
#include <string>

namespace hand {

class TBaseHand {
 public:
  virtual void ShowOptions() {}
  virtual void OpenPort() {}
  virtual void Beep() {}
  virtual void ClosePort() {}
  virtual bool IssueHand(std::string& /*HandNo*/) { return false; }
  virtual bool ReadHand(std::string& /*HandNo*/) { return false; }
  virtual bool EraseHand(std::string& /*HandNo*/) { return false; }

  virtual ~TBaseHand() = default;
};

}  // namespace hand
