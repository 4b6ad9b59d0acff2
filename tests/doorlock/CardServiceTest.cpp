// The card service on a device whose every answer the test chooses: each operation against each
// way it can end, the encoder chosen by name, the stay's times, and several cards in one turn.
#include "CardService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "BaseDoorlockUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "DoorlockTestSupport.h"
#include "EncoderSet.h"

namespace {

using doorlock::TCardCall;
using doorlock::TCardService;
using doorlock::TCardStatus;
using platform::TDateTime;
using namespace std::chrono_literals;

// How the device answers every call.
enum class TAnswer { Done, Fails, NoAnswer, Hangs };

// The device reports this text and the case table looks for it in the result, so both sides share
// one constant; the same holds for the text below.
constexpr const char* FailText = "卡片无法写入";
constexpr const char* NoAnswerText = "编码器未在时限内应答";

// A device that answers as told, counts its card calls and keeps the number of the card lying on
// it; with BlankAfterIssue, the card written is taken off and a blank put on at once.
class TScriptedDevice final : public doorlock::TBaseDoorlock {
 public:
  // Only a reference to the lock is kept, so the lock must outlive the device. TServiceDesk
  // ensures this by declaring its lock first.
  explicit TScriptedDevice(const doorlock::TDoorlockOperationLock& lock) : Lock_(lock) {}

  bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, TDateTime, TDateTime, TDateTime, TDateTime, bool,
                 std::int64_t& CardNo) override {
    // Counted before the answer is chosen, so a call that fails or hangs still counts as one. A
    // count of 0 therefore proves that the service ended the operation before reaching the device.
    ++Calls;
    if (!Answer()) return false;
    // Incremented before use: LastIssued starts at 4241, so the first card of a fresh device is
    // 4242, the number the issue cases expect. On failure CardNo is left as the caller passed it.
    CardNo = OnEncoder = ++LastIssued;
    Blank = BlankAfterIssue;
    return true;
  }
  bool ReadCardContent(std::int64_t& CardNo, doorlock::TCardContent& content) override {
    ++Calls;
    if (!Answer()) return false;
    // Checked only after Answer() has succeeded, so a device told to fail reports that failure and
    // keeps the blank for a later read.
    if (Blank) {
      Failure = {"空白卡", false, doorlock::TCardOnEncoder::Blank};
      Blank = false;  // the next read finds the next card written
      return false;
    }
    CardNo = OnEncoder;
    content.RoomNo = 101;
    return true;
  }
  // Goes through the full read, so it counts as one call and meets a blank card in the same way;
  // the content is dropped.
  bool ReadCard(std::int64_t& CardNo) override {
    doorlock::TCardContent content;
    return ReadCardContent(CardNo, content);
  }
  bool EraseCard() override {
    ++Calls;
    return Answer();
  }
  // A success does not clear the stored failure, so this describes the latest failed call and has
  // meaning only right after a call returned false.
  doorlock::TDeviceFailure LastFailure() const override { return Failure; }

  TAnswer How = TAnswer::Done;
  bool BlankAfterIssue = false;
  int Calls = 0;
  std::int64_t LastIssued = 4241;
  // Zero until a card is issued, which is why a read on a fresh desk is expected to log card
  // number 0.
  std::int64_t OnEncoder = 0;

 private:
  // Every card call passes through here once. Each failing answer stores its reason before
  // returning false, since the bool alone cannot carry it.
  bool Answer() {
    switch (How) {
      case TAnswer::Done:
        return true;
      case TAnswer::Fails:
        Failure = {FailText, false, doorlock::TCardOnEncoder::Unknown};
        return false;
      case TAnswer::Hangs:
        // As the encoder link does with a library that never returns: the call ends at the
        // lock's deadline, without an answer.
        std::this_thread::sleep_until(Lock_.Deadline());
        [[fallthrough]];
      case TAnswer::NoAnswer:
        // The true flag is what sets this apart from FailText: the case table expects Busy for a
        // device that gave no answer, but Failed for one that answered with a failure.
        Failure = {NoAnswerText, true, doorlock::TCardOnEncoder::Unknown};
        return false;
    }
    return false;
  }

  const doorlock::TDoorlockOperationLock& Lock_;
  bool Blank = false;
  doorlock::TDeviceFailure Failure;
};

// A front desk without Client.db (records off) whose default encoder is the scripted device,
// its lock's budget short so that a wait for it ends soon.
struct TServiceDesk : testsupport::TDoorlockDesk {
  TServiceDesk() : TDoorlockDesk(TDevice::None) {}

  // Members are built in the order declared: the lock must exist before the device that refers to
  // it, and both before the services that receive them.
  doorlock::TDoorlockOperationLock lock{300ms};
  TScriptedDevice scripted{lock};
  TCardService cards{sysOption, log, store, &scripted, lock, keep,
                     [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); }};
  // Shares the lock, the store and the keep flag with the service above and differs only in having
  // a null device.
  TCardService noDevice{sysOption, log, store, nullptr, lock, keep,
                        [] { return testsupport::ClockAt(2026, 12, 16, 10, 0); }};

  // Counts whole lines equal to the text, reading the log file anew on each call; a line that
  // merely contains the text does not count.
  std::size_t Logged(const std::string& line) const {
    const auto lines = testsupport::LogLines(log.FileName);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

enum class TOperation { Issue, Read, Erase };
// Besides the device's answers: what may stop an operation before the device.
enum class TBefore { Nothing, LockTaken, Stopping, NoDevice, RoomTaken, CopyWithoutRecord };

TEST(CardService, EachOperationEndsAsTheDeviceOrWhatCameBeforeItSays) {
  struct Case {
    TOperation op;
    TBefore before;
    TAnswer answer;
    TCardStatus status;
    // Matched as a part of the reason, because the service may put more text around it.
    const char* why;  // contained in the result's reason; "" for none
    // Chooses which of the two outcome lines is expected; a failed operation must log its line
    // too.
    bool outcome;     // the success line
    int calls;        // of the device
  } cases[] = {
      {TOperation::Issue, TBefore::Nothing, TAnswer::Done, TCardStatus::Done, "", true, 1},
      {TOperation::Issue, TBefore::Nothing, TAnswer::Fails, TCardStatus::Failed, FailText, false, 1},
      {TOperation::Issue, TBefore::Nothing, TAnswer::NoAnswer, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Issue, TBefore::Nothing, TAnswer::Hangs, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Issue, TBefore::LockTaken, TAnswer::Done, TCardStatus::Busy, "编码器忙", false, 0},
      {TOperation::Issue, TBefore::Stopping, TAnswer::Done, TCardStatus::Busy, "程序正在停止", false, 0},
      {TOperation::Issue, TBefore::NoDevice, TAnswer::Done, TCardStatus::Failed, "没有可用的编码器设备", false, 0},
      {TOperation::Issue, TBefore::RoomTaken, TAnswer::Done, TCardStatus::Busy, "正在另一台编码器或另一个前台上发卡", false, 0},
      {TOperation::Issue, TBefore::CopyWithoutRecord, TAnswer::Done, TCardStatus::Refused, "请制作新卡", false, 0},
      {TOperation::Read, TBefore::Nothing, TAnswer::Done, TCardStatus::Done, "", true, 1},
      {TOperation::Read, TBefore::Nothing, TAnswer::Fails, TCardStatus::Failed, FailText, false, 1},
      {TOperation::Read, TBefore::Nothing, TAnswer::NoAnswer, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Read, TBefore::Nothing, TAnswer::Hangs, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Read, TBefore::LockTaken, TAnswer::Done, TCardStatus::Busy, "编码器忙", false, 0},
      {TOperation::Read, TBefore::Stopping, TAnswer::Done, TCardStatus::Busy, "程序正在停止", false, 0},
      {TOperation::Read, TBefore::NoDevice, TAnswer::Done, TCardStatus::Failed, "没有可用的编码器设备", false, 0},
      {TOperation::Erase, TBefore::Nothing, TAnswer::Done, TCardStatus::Done, "", true, 1},
      {TOperation::Erase, TBefore::Nothing, TAnswer::Fails, TCardStatus::Failed, FailText, false, 1},
      {TOperation::Erase, TBefore::Nothing, TAnswer::NoAnswer, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Erase, TBefore::Nothing, TAnswer::Hangs, TCardStatus::Busy, NoAnswerText, false, 1},
      {TOperation::Erase, TBefore::LockTaken, TAnswer::Done, TCardStatus::Busy, "编码器忙", false, 0},
      {TOperation::Erase, TBefore::Stopping, TAnswer::Done, TCardStatus::Busy, "程序正在停止", false, 0},
      {TOperation::Erase, TBefore::NoDevice, TAnswer::Done, TCardStatus::Failed, "没有可用的编码器设备", false, 0},
  };
  for (const auto& c : cases) {
    // The enumerators print as their positions: "operation 0, before 4, answer 0" is an issue
    // whose room is taken, on a device that would have succeeded.
    SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(c.op) << ", before "
                                    << static_cast<int>(c.before) << ", answer "
                                    << static_cast<int>(c.answer));
    // A new desk for each case starts the call count at 0 and the card numbers at 4241 again, so
    // no case depends on the one before.
    TServiceDesk desk;
    desk.scripted.How = c.answer;
    TCardService& service = c.before == TBefore::NoDevice ? desk.noDevice : desk.cards;
    TCardCall call;
    if (c.before == TBefore::Stopping) call.Stop = [] { return true; };
    auto request = testsupport::CardRequest(c.before == TBefore::CopyWithoutRecord);
    // The desk keeps no records, so a copy that needs one must be refused. For a new card both
    // flags are false and the rule does not apply.
    request.CopyNeedsRecord = request.IsCopy;

    // Declared outside the conditions so that a guard lives through the service call, and after
    // the desk so that it is gone before the lock or store it came from.
    std::optional<doorlock::TDoorlockOperationLock::TGuard> lockHeld;
    std::optional<doorlock::TDoorlockRecordManager::TRoomGuard> roomHeld;
    std::thread holder;
    // Taken on the thread that then calls the service, which must still be refused: holding the
    // lock already gives no right to enter again.
    if (c.before == TBefore::LockTaken) lockHeld.emplace(desk.lock.Acquire());
    if (c.before == TBefore::RoomTaken)
      roomHeld.emplace(desk.store.LockRoom("000101", std::chrono::steady_clock::time_point::max()));

    doorlock::TCardResult result;
    std::string success;
    std::string failure;
    switch (c.op) {
      case TOperation::Issue:
        result = service.Issue(call, request);
        success = "房间(01)发卡成功";
        failure = "房间(01)发卡失败";
        break;
      case TOperation::Read:
        result = service.Read(call);
        success = "读卡成功，卡号为：0";
        failure = "读卡失败";
        break;
      case TOperation::Erase:
        result = service.Erase(call);
        success = "注销卡成功";
        failure = "注销卡失败";
        break;
    }
    lockHeld.reset();
    roomHeld.reset();

    EXPECT_EQ(result.Status, c.status);
    // An empty text is compared exactly, since a search for "" would succeed in any reason and
    // check nothing.
    if (*c.why) {
      EXPECT_NE(result.Why.find(c.why), std::string::npos) << result.Why;
    } else {
      EXPECT_EQ(result.Why, "");
    }
    EXPECT_EQ(result.Outcome, c.outcome ? success : failure);
    EXPECT_EQ(desk.Logged(result.Outcome), 1u);
    EXPECT_EQ(desk.scripted.Calls, c.calls);
    if (c.op == TOperation::Issue) {
      // A card number may come only from a successful issue; every other ending must leave 0.
      EXPECT_EQ(result.CardNo, result.Success() ? 4242 : 0);
    }
  }
}

// Keep puts the line in the result without logging it, and None leaves it empty as well. The log
// must hold no such line either way, unlike in the cases above, where the call's default setting
// logs it once.
TEST(CardService, TheOutcomeLineIsWrittenOnlyWhenTheCallAsksForIt) {
  for (const auto line : {TCardCall::TLine::Keep, TCardCall::TLine::None}) {
    TServiceDesk desk;
    TCardCall call;
    call.Outcome = line;
    const auto result = desk.cards.Read(call);
    EXPECT_EQ(result.Outcome, line == TCardCall::TLine::Keep ? "读卡成功，卡号为：0" : "");
    EXPECT_EQ(desk.Logged("读卡成功，卡号为：0"), 0u);
  }
}

TEST(CardService, AStayStartsDelayMinutesEarlierUnlessItMustNotStartBeforeItsArrival) {
  TServiceDesk desk;
  config::TSysOption& options = desk.sysOption;
  options.DelayMinutes = 10;
  options.DelayMinutes2 = 30;
  const auto start = testsupport::At(2026, 12, 16, 14, 0);
  const auto end = testsupport::At(2026, 12, 18, 12, 0);
  for (const bool advance : {false, true}) {
    // Built anew in each round because ShiftStay changes the request in place; reusing it would
    // shift the times twice.
    doorlock::TCardIssueRequest card;
    card.CheckInTime = start;
    card.CheckOutTime = end;
    if (advance) card.StartNotBefore = start;
    doorlock::ShiftStay(options, card);
    // 14:00 less 10 minutes is 13:50. With StartNotBefore at 14:00 that would be too early, so the
    // start stays at 14:00, while the end still moves from 12:00 to 12:30.
    EXPECT_EQ(card.CheckInTime, advance ? start : testsupport::At(2026, 12, 16, 13, 50));
    EXPECT_EQ(card.CheckOutTime, testsupport::At(2026, 12, 18, 12, 30));
  }
}

TEST(CardService, AnEncoderIsNamedExactlyThenWithoutCaseThenByItsNumber) {
  TServiceDesk desk;
  doorlock::TEncoderSet set;
  for (const char* name : {"1", "Front", "front", "07"}) {
    doorlock::TEncoderSet::TEncoder encoder;
    encoder.Name = name;
    encoder.OperationLock = std::make_unique<doorlock::TDoorlockOperationLock>(300ms);
    // Moved because the encoder owns its lock through a unique_ptr and cannot be copied. The
    // position in this list is the id that Named returns.
    set.Encoders.push_back(std::move(encoder));
  }
  TCardService service{desk.sysOption, desk.log, desk.store, nullptr, desk.lock, desk.keep,
                       platform::SystemClock(), &set};
  const struct {
    const char* name;
    // "front" matches exactly at 2, though "Front" comes earlier; "FRONT" has no exact match and
    // takes the first one without case, 1. "7" equals "07" as a number, giving 3, and "001" equals
    // "1", giving 0. "2" finds nothing, so a number is compared with the names, not with
    // positions.
    std::optional<doorlock::TEncoderId> encoder;
  } cases[] = {{"front", 2}, {"Front", 1}, {"FRONT", 1}, {"7", 3}, {"001", 0}, {"2", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(service.Named(c.name), c.encoder) << c.name;
  // Without named encoders there is only the default to name.
  EXPECT_EQ(desk.cards.Named("anything"), doorlock::TEncoderId{0});
}

// With a blank after each issue, the read that follows finds it and the next card is written, up
// to 3. Without one, each read returns the card just written, so the wait runs out after 1.
TEST(CardService, SeveralCardsGoOnEachNewCardPutOnTheEncoderAndEndWhenNoneComes) {
  struct Case {
    const char* name;
    bool blankAfterIssue;  // the card written taken off and a blank put on
    bool stop;             // the caller stops while waiting for the next card
    int written;
    const char* why;
  } cases[] = {
      {"a blank for each card", true, false, 3, ""},
      {"the same card left on", false, false, 1, "未等到换卡"},
      {"stopped while waiting", false, true, 1, "程序正在停止"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TServiceDesk desk;
    desk.scripted.BlankAfterIssue = c.blankAfterIssue;
    bool stopping = false;
    TCardCall call;
    call.Stop = [&] { return stopping; };
    auto request = testsupport::CardRequest(false);
    request.RoomShown = "0101";
    // The flag turns true only inside this callback, so the first card is already written when the
    // stop is seen: the case expects 1 card, not 0.
    const auto several = desk.cards.IssueSeveral(call, request, 3, 20ms, [&](auto) {
      stopping = c.stop;
      return stopping;
    });
    EXPECT_EQ(several.Written, c.written);
    EXPECT_EQ(several.Why, c.why);
    // The success line is logged once per card written, with RoomShown as the room's name.
    EXPECT_EQ(desk.Logged("房间(0101)发卡成功"), static_cast<std::size_t>(c.written));
    // The prompt for card 2 is expected in every case, also where that card never comes, and must
    // not be repeated during the wait.
    EXPECT_EQ(desk.Logged("房间(0101)请放入第 2 张卡"), 1u);
  }
}

}  // namespace
