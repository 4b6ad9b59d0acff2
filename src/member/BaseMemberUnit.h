#pragma once
// TBaseMember: the member-card device as the rest of the program sees it. Eight operations in a
// fixed slot order, each with a harmless default (nothing done, false). Success is reported as
// true and a read's results come back through out arguments. The device takes no lock: callers
// hold MemberOperationLock around every call of slots 1 to 7; ShowOptions runs on the main thread.
#include <cstdint>
#include <string>

namespace member {

class TBaseMember {
 public:
  virtual ~TBaseMember() = default;

  virtual void ShowOptions() {}  // slot 0
  virtual void OpenPort() {}     // slot 1
  virtual void ClosePort() {}    // slot 2
  virtual void Reserved() {}     // slot 3: the device's own; never called here
  virtual void Beep() {}         // slot 4
  // Strings are UTF-8. Channel: -1 the hotel's own member card, 11 the alliance card; any other
  // value is passed on as the request gave it.
  virtual bool WriteMemberCard(const std::string& /*CardNo*/, const std::string& /*Data1*/,
                               const std::string& /*Data2*/, const std::string& /*Data3*/,
                               std::int32_t /*Channel*/) {
    return false;
  }
  // The out arguments arrive empty; the device fills what it read.
  virtual bool ReadMemberCard(bool /*ReadFlag*/, std::string& /*CardNo*/, std::string& /*Password*/,
                              std::string& /*ExpireDate*/, std::string& /*GuestName*/,
                              std::string& /*Score*/, std::int32_t /*Channel*/) {
    return false;
  }
  virtual bool PrintMemberCard(const std::string& /*CardNo*/, const std::string& /*PrintText*/) {
    return false;
  }
};

}  // namespace member
