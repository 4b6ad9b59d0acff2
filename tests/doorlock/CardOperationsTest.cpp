// One turn at an encoder: what it makes of the device's answer (the reason, what lies on the
// encoder, what a failed read leaves out), what comes before the device in a card issue, and the
// lock held for the whole turn. The card service's own cases (each operation against the lock,
// the stop, the room) are in CardServiceTest.
#include "CardOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "BaseDoorlockUnit.h"
#include "DoorlockTestSupport.h"

namespace {

using doorlock::TCardOnEncoder;
using doorlock::TCardStatus;
using doorlock::TDeviceFailure;
using doorlock::TEncoderTurn;
using namespace std::chrono_literals;

// A device that answers every card call with `Ok` and, failing, `Failure`; a read fills the card's
// number and room whether it succeeds or not, as a library may.
class TAnsweringDevice final : public doorlock::TBaseDoorlock {
 public:
  bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, platform::TDateTime, platform::TDateTime, platform::TDateTime,
                 platform::TDateTime, bool, std::int64_t& CardNo) override {
    ++Calls;
    if (Ok) CardNo = 77;
    return Ok;
  }
  bool ReadCardContent(std::int64_t& CardNo, doorlock::TCardContent& content) override {
    ++Calls;
    CardNo = 77;
    content.RoomNo = 101;
    return Ok;
  }
  bool EraseCard() override {
    ++Calls;
    return Ok;
  }
  TDeviceFailure LastFailure() const override { return Failure; }

  bool Ok = true;
  TDeviceFailure Failure;
  int Calls = 0;
};

struct TTurnDesk : testsupport::TDoorlockDesk {
  TTurnDesk() : TDoorlockDesk(TDevice::None) {}

  doorlock::TDoorlockOperationLock lock{300ms};
  TAnsweringDevice answering;
  doorlock::TCardService cards{sysOption, log, store, &answering, lock, keep,
                               [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); }};
  doorlock::TCardService noDevice{sysOption, log, store, nullptr, lock, keep,
                                  [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); }};
};

enum class TOperation { Issue, Read, Erase };

TEST(EncoderTurn, AnOperationEndsAsTheDeviceSaysWithItsReasonAndWhatLiesOnTheEncoder) {
  const TDeviceFailure noCard{"请放卡", false, TCardOnEncoder::None};
  const TDeviceFailure blank{"空白卡", false, TCardOnEncoder::Blank};
  const TDeviceFailure silent{"", false, TCardOnEncoder::Unknown};
  struct Case {
    const char* name;
    TOperation op;
    bool device;  // false: the encoder has none
    bool ok;
    TDeviceFailure failure;
    bool endsBeforeStart;  // a card issue whose stay ends before it starts
    TCardStatus status;
    const char* why;
    TCardOnEncoder card;
    std::int64_t cardNo;
    std::int32_t room;  // of the card read
    int calls;
  } cases[] = {
      {"read", TOperation::Read, true, true, {}, false, TCardStatus::Done, "", TCardOnEncoder::Unknown, 77, 101, 1},
      // What a failed read left in the card's number and room is not the card's.
      {"read, no card", TOperation::Read, true, false, noCard, false, TCardStatus::Failed, "请放卡", TCardOnEncoder::None, 0, 0, 1},
      {"read, blank card", TOperation::Read, true, false, blank, false, TCardStatus::Failed, "空白卡", TCardOnEncoder::Blank, 0, 0, 1},
      {"read, failure without text", TOperation::Read, true, false, silent, false, TCardStatus::Failed, "编码器操作失败", TCardOnEncoder::Unknown, 0, 0, 1},
      {"erase, blank card", TOperation::Erase, true, false, blank, false, TCardStatus::Failed, "空白卡", TCardOnEncoder::Blank, 0, 0, 1},
      {"issue, failure without text", TOperation::Issue, true, false, silent, false, TCardStatus::Failed, "编码器操作失败", TCardOnEncoder::Unknown, 0, 0, 1},
      // Refused before the device: a failure (no card can match), not busy and not the PMS's
      // fault, with the room named; and so even on an encoder without a device.
      {"issue, stay ends before it starts", TOperation::Issue, true, true, {}, true, TCardStatus::Failed, "房间(01)的卡片开始时间", TCardOnEncoder::Unknown, 0, 0, 0},
      {"issue, no device, stay ends before it starts", TOperation::Issue, false, true, {}, true, TCardStatus::Failed, "房间(01)的卡片开始时间", TCardOnEncoder::Unknown, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTurnDesk desk;
    desk.answering.Ok = c.ok;
    desk.answering.Failure = c.failure;
    TEncoderTurn turn(c.device ? desk.cards : desk.noDevice, 0, {});
    ASSERT_FALSE(turn.Refused());
    doorlock::TCardResult result;
    switch (c.op) {
      case TOperation::Issue: {
        auto request = testsupport::CardRequest(false);
        if (c.endsBeforeStart) request.CheckOutTime = testsupport::At(2026, 12, 15, 12, 0);
        result = turn.Issue(request);
        break;
      }
      case TOperation::Read: result = turn.Read(); break;
      case TOperation::Erase: result = turn.Erase(); break;
    }
    EXPECT_EQ(result.Status, c.status);
    if (*c.why)
      EXPECT_EQ(result.Why.rfind(c.why, 0), 0u) << result.Why;
    else
      EXPECT_EQ(result.Why, "");
    EXPECT_EQ(result.Card, c.card);
    EXPECT_EQ(result.CardNo, c.cardNo);
    EXPECT_EQ(result.Content.RoomNo, c.room);
    EXPECT_EQ(desk.answering.Calls, c.calls);
  }
}

// An operation of several device calls (several keys, a read before an erase) has the encoder to
// itself from the turn's start to its end: another turn meanwhile waits its budget out and is
// refused, with the lock's reason in the log.
TEST(EncoderTurn, HoldsTheEncodersLockForItsWholeLife) {
  TTurnDesk desk;
  {
    TEncoderTurn first(desk.cards, 0, {});
    ASSERT_FALSE(first.Refused());
    EXPECT_TRUE(first.Read().Success());
    const TEncoderTurn second(desk.cards, 0, {});
    ASSERT_TRUE(second.Refused());
    EXPECT_EQ(second.Refused()->Status, TCardStatus::Busy);
    EXPECT_EQ(second.Refused()->Why, desk.lock.BusyText());
    EXPECT_TRUE(first.Erase().Success());
  }
  const auto lines = testsupport::LogLines(desk.log.FileName);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), desk.lock.BusyText()), 1);
  const TEncoderTurn after(desk.cards, 0, {});
  EXPECT_FALSE(after.Refused());
}

// A turn given the deadline of a request that waited in a queue ends its calls by then, not a
// whole budget from now; once that has passed it is not had at all.
TEST(EncoderTurn, ARequestsDeadlineBoundsTheTurn) {
  TTurnDesk desk;
  const auto soon = std::chrono::steady_clock::now() + 100ms;
  {
    const TEncoderTurn turn(desk.cards, 0, {}, soon);
    ASSERT_FALSE(turn.Refused());
    EXPECT_EQ(turn.Deadline(), soon);
  }
  const TEncoderTurn late(desk.cards, 0, {}, std::chrono::steady_clock::now() - 1ms);
  ASSERT_TRUE(late.Refused());
  EXPECT_EQ(late.Refused()->Status, TCardStatus::Busy);
  EXPECT_EQ(desk.answering.Calls, 0);
}

}  // namespace
