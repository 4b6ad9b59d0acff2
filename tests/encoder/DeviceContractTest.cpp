// What every door-lock device owes the card service, whoever makes its encoder: each call
// answered, a failure's reason and what lies on the encoder told through LastFailure, the card's
// room and days through ReadCardContent, and each encoder call told to its observer. A device for
// another encoder is added to Devices() with a way to take the card off its encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DoorlockOperationLock.h"
#include "EncoderLink.h"
#include "EncoderSession.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

namespace {

using testsupport::At;

// One device under test, in a temporary folder of its own.
struct TDeviceUnderTest {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  doorlock::TOption option{dir / "Option.ini"};
  testsupport::TRecordingReport report;
  doorlock::TDoorlockOperationLock lock{std::chrono::seconds(15)};
  std::unique_ptr<doorlock::TBaseDoorlock> device;
  std::function<void()> takeCardOff;  // leaves the encoder without a card
  std::function<void()> end;          // undoes what the making did outside the folder
  ~TDeviceUnderTest() {
    if (end) end();
  }
};

struct TMaker {
  const char* name;
  std::function<void(TDeviceUnderTest&)> make;
};

std::vector<TMaker> Devices() {
  return {
      {"the stand-in encoder through its helper process", [](TDeviceUnderTest& t) {
         const auto com1 = t.dir / "sim" / "COM1";
         std::filesystem::create_directories(com1);
         testsupport::WriteFile(com1 / "card", std::string(28, '\0'));
         ::setenv("T307V9_SIM_DIR", (t.dir / "sim").c_str(), 1);
         t.end = [] { ::unsetenv("T307V9_SIM_DIR"); };
         t.device = std::make_unique<doorlock::TT307V9Doorlock>(
             t.option, t.log, t.report, t.lock,
             doorlock::MakeHelperEncoderLink(
                 std::filesystem::path(DOORLOCK_PROGRAM_DIR) / doorlock::T307V9HelperName,
                 std::filesystem::path(DOORLOCK_PROGRAM_DIR) / T307V9LibraryName));
         t.takeCardOff = [com1] { std::filesystem::remove(com1 / "card"); };
       }},
  };
}

class TCallsSeen final : public doorlock::TEncoderObserver {
 public:
  void OperationDone(std::string_view encoder, std::string_view call, std::string_view,
                     std::chrono::nanoseconds) override {
    std::scoped_lock lock(Mutex_);
    Seen.push_back(std::string(encoder) + ":" + std::string(call));
  }
  void HelperRestarted(std::string_view) override {}
  std::vector<std::string> Seen;

 private:
  std::mutex Mutex_;
};

TEST(DeviceContract, EveryCallIsAnsweredAndEveryFailureSaysWhy) {
  for (const auto& maker : Devices()) {
    SCOPED_TRACE(maker.name);
    TDeviceUnderTest t;
    maker.make(t);
    auto& device = *t.device;
    TCallsSeen calls;
    device.Observe(&calls, "A");

    ASSERT_TRUE(device.OpenPort());
    EXPECT_TRUE(device.Ready());
    device.Beep();

    std::int64_t issued = 0;
    ASSERT_TRUE(device.IssueCard("R1", "00", "01", "0101", "张三", At(2009, 3, 15, 14, 35),
                                 At(2009, 3, 15, 14, 35), At(2009, 3, 17, 12, 0),
                                 At(2009, 3, 17, 12, 0), false, issued));
    EXPECT_NE(issued, 0);
    std::int64_t read = 0;
    doorlock::TCardContent content;
    ASSERT_TRUE(device.ReadCardContent(read, content));
    EXPECT_EQ(read, issued);
    EXPECT_EQ(content.RoomNo, 101);
    EXPECT_NE(content.StartDate, 0);
    EXPECT_GE(content.EndDate, content.StartDate);
    read = 0;
    ASSERT_TRUE(device.ReadCard(read));
    EXPECT_EQ(read, issued);

    // Erased, the card reads as blank: a failure with its reason.
    ASSERT_TRUE(device.EraseCard());
    std::int64_t untouched = 7;
    EXPECT_FALSE(device.ReadCardContent(untouched, content));
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(device.LastFailure().Card, doorlock::TCardOnEncoder::Blank);
    EXPECT_FALSE(device.LastFailure().Text.empty());
    EXPECT_FALSE(device.LastFailure().NoAnswer);

    // No card at all: every card call fails, and says so.
    t.takeCardOff();
    EXPECT_FALSE(device.ReadCard(untouched));
    EXPECT_EQ(device.LastFailure().Card, doorlock::TCardOnEncoder::None);
    EXPECT_FALSE(device.LastFailure().Text.empty());
    EXPECT_FALSE(device.EraseCard());
    EXPECT_FALSE(device.LastFailure().Text.empty());

    EXPECT_TRUE(device.ClosePort());
    // The figures hear of the card calls, under the encoder's name.
    for (const char* call : {"A:open", "A:issue", "A:read", "A:erase"})
      EXPECT_NE(std::find(calls.Seen.begin(), calls.Seen.end(), call), calls.Seen.end()) << call;
  }
}

}  // namespace
