#pragma once
// What the door-lock kind's tests share: a front desk in a temporary folder, a device that only
// records the card it is asked to write, and a request for a card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "CardIssue.h"
#include "CardService.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"
#include "libInterfaceT307V9.h"

namespace testsupport {

// One front desk of the door-lock kind in a temporary folder: settings, log, store, encoder
// options, the operation lock and the card service that the request handler and the test window share,
// with the clock fixed at 2009-03-15 14:35:20. The device is the test's choice: none; the base
// device, which does nothing; or the stand-in encoder of a copy of the program folder (its COM1
// with a blank card, an empty Client.db), its port open while the desk stands. Without the
// encoder the folder is empty: the store finds no Client.db and says so in the log at once.
struct TDoorlockDesk {
  enum class TDevice { None, Base, Encoder };
  using TRows = std::vector<std::vector<std::string>>;

  // `budget` is EncoderTimeoutSeconds.
  explicit TDoorlockDesk(TDevice which = TDevice::Encoder,
                         std::chrono::seconds budget = std::chrono::seconds(15));
  ~TDoorlockDesk();
  TDoorlockDesk(const TDoorlockDesk&) = delete;
  TDoorlockDesk& operator=(const TDoorlockDesk&) = delete;

  // The card on the stand-in's COM1, whether it is blank, and whether two of the stand-in's calls
  // ever overlapped.
  TGuestCardInfo Card() const;
  bool Blank() const;
  bool Overlapped() const;

  // The rows of a query on Client.db, every value as text.
  TRows Rows(const std::string& sql) const;
  TRows RoomRows() const;
  TRows RecordRows() const;

  // One PMS request through the handler on the same service; the response without its 0x00.
  std::string Ask(const std::string& request);

  const TDevice kind;
  TTempDir dir;
  const bool copied;  // the program folder, before anything below opens a file in it
  std::filesystem::path com1 = dir / "T307V9Sim" / "COM1";
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  doorlock::TDoorlockRecordManager store{
      doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path()), log};
  doorlock::TOption option{dir / "Option.ini"};
  TRecordingReport report;
  doorlock::TDoorlockOperationLock operationLock;
  const std::unique_ptr<doorlock::TBaseDoorlock> device;  // null without one
  std::atomic<bool> keep{false};
  doorlock::TCardService service{sysOption,     log,  store,
                                 device.get(),  operationLock, keep,
                                 [] { return ClockAt(2009, 3, 15, 14, 35, 20); }};
};

// A door-lock device that records the card it is asked to write; succeeds with card number 4242
// unless told to fail.
class TFakeDevice final : public doorlock::TBaseDoorlock {
 public:
  bool IssueCard(const std::string&, const std::string&, const std::string&,
                 const std::string& RoomNo, const std::string&, platform::TDateTime StartTime1,
                 platform::TDateTime StartTime2, platform::TDateTime EndTime1,
                 platform::TDateTime EndTime2, bool, std::int64_t& CardNo) override {
    ++Calls;
    Room = RoomNo;
    Start = StartTime1;
    EXPECT_EQ(StartTime1, StartTime2);
    End = EndTime1;
    EXPECT_EQ(EndTime1, EndTime2);
    if (OnIssue) OnIssue();
    if (!Succeed) return false;
    CardNo = 4242;
    return true;
  }
  bool Succeed = true;
  int Calls = 0;
  std::string Room;
  platform::TDateTime Start = -1, End = -1;
  std::function<void()> OnIssue;
};

// A card for room 01 on floor 01 of `building` ("00": the room key 000101), guest 张三, staying
// from 2026-12-16 09:30 to 2026-12-18 12:00; a copy of the room's card when `copy`.
doorlock::TCardIssueRequest CardRequest(bool copy, const std::string& building = "00");

}  // namespace testsupport
