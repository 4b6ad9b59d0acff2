#pragma once
// TBaseDoorlock: the door-lock device as the rest of the program sees it. Seven operations in a
// fixed slot order, each with a harmless default (false, nothing logged). Success is reported as
// true and results come back through out arguments; a device logs its own failures. The device
// takes no lock: callers serialise card operations with DoorlockOperationLock.
#include <cstdint>
#include <string>

#include "CardTypes.h"
#include "DateTime.h"

namespace doorlock {

class TEncoderObserver;

// Why the device's last operation failed, for an answer that names it: the reason as its log
// line gave it (without the operation's name), whether the encoder did not answer in time, and
// what the library said lies on the encoder.
struct TDeviceFailure {
  std::string Text;
  bool NoAnswer = false;
  TCardOnEncoder Card = TCardOnEncoder::Unknown;
};

class TBaseDoorlock {
 public:
  virtual void ShowOptions() {}
  virtual bool OpenPort() { return false; }
  virtual void Beep() {}
  virtual bool ClosePort() { return false; }
  // Strings are UTF-8. CardNo is written only on success.
  virtual bool IssueCard(const std::string& /*RegisterId*/, const std::string& /*RoomBuildingCode*/,
                         const std::string& /*RoomFloorCode*/, const std::string& /*RoomNo*/,
                         const std::string& /*GuestName*/, TDateTime /*StartTime1*/,
                         TDateTime /*StartTime2*/, TDateTime /*EndTime1*/, TDateTime /*EndTime2*/,
                         bool /*IsCopy*/, std::int64_t& /*CardNo*/) {
    return false;
  }
  virtual bool ReadCard(std::int64_t& /*CardNo*/) { return false; }
  virtual bool EraseCard() { return false; }

  virtual ~TBaseDoorlock() = default;

  // Whether the encoder answered its last opening; a device that is not ready tries again at
  // its next card operation. Not one of the seven operations: asked for the start line only.
  virtual bool Ready() const { return true; }
  // ReadCard with what the card holds besides its number. The default knows the number only.
  virtual bool ReadCardContent(std::int64_t& CardNo, TCardContent& content) {
    content = {};
    return ReadCard(CardNo);
  }
  // Asked right after an operation failed, under the same DoorlockOperationLock.
  virtual TDeviceFailure LastFailure() const { return {}; }
  // Main thread, before the first operation: who is told of each encoder operation (the
  // service's figures), with the encoder's name. A device without an encoder ignores it.
  virtual void Observe(TEncoderObserver* /*observer*/, const std::string& /*encoder*/) {}
};

}  // namespace doorlock
