// The FIAS record state machine without a socket: the handshake, the link-alive timer on a clock
// the test moves, key records before and after the link is up and once stopping, LE, the quiet
// log of record types the program does not handle, and the PMS's clock.
#include "FiasSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FiasKeyRequests.h"

namespace fias {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;
using TKind = TFiasAction::TKind;

constexpr int Period = 60;  // LinkAliveSeconds

// The wall clock stands still at noon, apart from the steady clock the tests move. Record stamps
// are made from the same value, so the skew the session measures is exactly the one a test asks
// for.
platform::TDateTime WallNow() { return *platform::TryEncodeDateTime({2026, 5, 1, 12, 0, 0, 0}); }

// A record from the PMS, stamped `skew` minutes from this machine's clock.
TFiasRecord FromPms(const std::string& type, int skewMinutes = 0) {
  // A positive skew puts the PMS's clock ahead of this machine's, a negative one behind.
  const auto stamp = platform::IncMinute(WallNow(), skewMinutes);
  TFiasRecord record(type);
  // Types beginning with K get the room and encoder fields of a key record; the link's own records
  // carry only the stamp.
  if (type[0] == 'K') record.Add("RN", "101").Add("KC", "1").Add("WS", "D1");
  return record.Add("DA", FiasDate(stamp)).Add("TI", FiasTime(stamp));
}

// The actions but the log lines, one word each: a record sent by its type (and its AS status),
// "hand:KR" for a key record handed on, "=Up" for a new state, "close" or "close(stop)"; runs of
// one record type as "LR×8".
std::string Summary(const TFiasActions& actions) {
  // Equal neighbouring words are counted in `run` and written out when the word changes. Eight LR
  // records between LD and LA thus give "LD LR×8 LA", and the expected text need not change with
  // the fields of each LR.
  std::vector<std::string> words;
  std::string last;
  int run = 0;
  // On the first word `run` is still 0, so this adds nothing; a run of one is written without a
  // count.
  const auto flush = [&] {
    if (run > 0) words.push_back(run == 1 ? last : last + "×" + std::to_string(run));
    run = 0;
  };
  // For a log action, `continue` goes straight to the next action, so a log line between two equal
  // records does not split their run.
  for (const auto& action : actions) {
    std::string word;
    switch (action.Kind) {
      case TKind::Send:
        word = action.Record.Type;
        if (const auto status = action.Record.Field("AS")) word += "/" + std::string(*status);
        break;
      case TKind::HandOn: word = "hand:" + action.Record.Type; break;
      case TKind::State:
        word = action.State == TLinkState::Up ? "=Up" : action.State == TLinkState::Open ? "=Open" : "=None";
        break;
      case TKind::Close: word = action.Lost ? "close" : "close(stop)"; break;
      case TKind::Log: continue;
    }
    if (word != last) flush();
    last = word;
    ++run;
  }
  flush();
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> Logs(const TFiasActions& actions) {
  std::vector<std::string> lines;
  for (const auto& action : actions)
    if (action.Kind == TKind::Log) lines.push_back(action.Text);
  return lines;
}

// The members are initialised in the order they are declared, and `session` is built from
// `settings`, so it has to stay below it.
struct FiasSessionTest : ::testing::Test {
  static TFiasSettings Settings() {
    TFiasSettings settings;
    settings.Mode = TFiasMode::Server;
    settings.LinkAliveSeconds = Period;
    return settings;
  }

  TSteady::time_point At(int seconds) const { return start + std::chrono::seconds(seconds); }
  // Sends LS, takes the description and answers LA: the link is up at `seconds`.
  void Up(int seconds = 0) {
    session.Opened(At(seconds), "127.0.0.1");
    session.Received(FromPms("LS"), At(seconds));
    // A failed ASSERT here leaves only this helper, not the test that called it; the test then
    // runs on with a link that is not up.
    ASSERT_EQ(Summary(session.Received(FromPms("LA"), At(seconds))), "=Up");
  }

  const TFiasSettings settings = Settings();
  const TSteady::time_point start = TSteady::now();
  TFiasSession session{settings, "test", WallNow};
};

// The number of LR records is taken from the session's own table, so a new row there needs no
// change here. Summary writes a single record without "×1", so this text fits only while there are
// at least two.
std::string Description() { return "LD LR×" + std::to_string(TFiasSession::LinkRecords().size()) + " LA"; }

// One step: a record from the PMS (its type), "tick" (the time is `at`), or "stop" (the stop
// begins); `inHand` key records unanswered at a tick.
struct TStep {
  std::string In;
  int At = 0;
  std::string Expect;
  std::size_t InHand = 0;
};

struct THandshakeCase {
  const char* Name;
  std::vector<TStep> Steps;
};

TEST_F(FiasSessionTest, Handshake) {
  const std::string d = Description();
  // The times show where each limit falls. A stop at 1 with nothing in hand sends LE at the next
  // tick, and the wait for the PMS's LE ends 2 s later, at 3. If LE goes out only at 10, those 2 s
  // would run to 12, but the stop's own 10 s end at 11, so the link closes then. With an answer
  // still in hand at 11, LE and the close come in the same tick.
  const THandshakeCase cases[] = {
      {"the PMS's LS, then its LA", {{"LS", 0, d}, {"LA", 0, "=Up"}, {"KR", 1, "hand:KR"}}},
      {"no LS within 3 s: ours, then the PMS's LA before our LD",
       {{"tick", 2, ""}, {"tick", 3, "LS"}, {"LA", 4, d}, {"LA", 4, "=Up"}, {"tick", 5, ""},
        {"LA", 6, "LA"}}},
      {"a second LS is answered again, the link stays up",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"LS", 1, d}, {"LA", 1, ""}, {"LA", 2, "LA"}}},
      {"an LA of the PMS's own is answered LA, each time",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"LA", 5, "LA"}, {"KZ", 6, "hand:KZ"}, {"LA", 7, "LA"}}},
      {"the LA that answers our alive check is not answered",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"tick", Period, "LS"}, {"LA", Period + 1, ""},
        {"LA", Period + 2, "LA"}}},
      {"key records before the link is up are answered UR",
       {{"KR", 0, "KA/UR"}, {"LS", 0, d}, {"KD", 0, "KA/UR"}, {"KZ", 0, "KZ/UR"}, {"LA", 0, "=Up"}, {"KZ", 0, "hand:KZ"}}},
      {"LE is answered LE and ends the link", {{"LS", 0, d}, {"LA", 0, "=Up"}, {"LE", 1, "LE close"}, {"KR", 1, ""}, {"tick", 500, ""}}},
      {"once stopping, key records are answered BY; with nothing in hand LE, and the PMS's LE closes",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"stop", 1, ""}, {"KR", 1, "KA/BY"}, {"tick", 1, "LE"},
        {"tick", 2, ""}, {"LA", 2, ""}, {"LS", 2, ""}, {"KR", 2, "KA/BY"}, {"LE", 2, "close(stop)"}}},
      {"the stop's LE waits 2 s for the PMS's",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"stop", 1, ""}, {"tick", 1, "LE"}, {"tick", 2, ""},
        {"tick", 3, "close(stop)"}}},
      {"the wait for the PMS's LE ends within the stop's 10 s",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"KR", 0, "hand:KR"}, {"stop", 1, ""}, {"tick", 10, "LE", 0},
        {"tick", 11, "close(stop)"}}},
      {"the stop waits up to 10 s for the answers in hand",
       {{"LS", 0, d}, {"LA", 0, "=Up"}, {"KR", 0, "hand:KR"}, {"stop", 1, ""}, {"tick", 10, "", 1},
        {"tick", 11, "LE close(stop)", 1}}},
      {"the stop before the handshake: BY, not UR", {{"stop", 0, ""}, {"KR", 0, "KA/BY"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a session of its own, as the state, the timers and a stop would otherwise
    // carry over from the case before.
    TFiasSession s{settings, "test", WallNow};
    ASSERT_EQ(Summary(s.Opened(At(0), "127.0.0.1")), "=Open");
    for (const auto& step : c.Steps) {
      SCOPED_TRACE(step.In + " at " + std::to_string(step.At));
      // BeginStop returns no actions, so this stays empty for a "stop" step, and what the stop
      // causes is seen only at the steps after it.
      TFiasActions actions;
      if (step.In == "tick")
        actions = s.Tick(At(step.At), step.InHand);
      else if (step.In == "stop")
        s.BeginStop(At(step.At));
      else
        actions = s.Received(FromPms(step.In), At(step.At));
      EXPECT_EQ(Summary(actions), step.Expect);
    }
  }
}

TEST_F(FiasSessionTest, TheLinkUpIsLoggedOnceAndTheCloseSaysItWasUp) {
  session.Opened(At(0), "127.0.0.1");
  session.Received(FromPms("LS"), At(0));
  EXPECT_EQ(Logs(session.Received(FromPms("LA"), At(0))),
            (std::vector<std::string>{"FIAS 收到：" + ForLog(FromPms("LA").Text()), "FIAS 链路已建立：127.0.0.1"}));
  // The second LA is answered, but logs only the line for the record received: the line for the
  // link coming up belongs to the change of state.
  EXPECT_EQ(Logs(session.Received(FromPms("LA"), At(1))).size(), 1u);
  const auto closing = session.Received(FromPms("LE"), At(2));
  ASSERT_EQ(closing.back().Kind, TKind::Close);
  // State() is already None once the close is returned, so the action itself has to carry whether
  // the link had been up.
  EXPECT_TRUE(closing.back().WasUp);
  EXPECT_EQ(closing.back().Text, "PMS 发来 LE");
  EXPECT_EQ(session.State(), TLinkState::None);
}

TEST_F(FiasSessionTest, RecordsAfterLeInTheSameReadAreNotTheLinks) {
  Up();
  // Both frames are handed over as one string, as a single read would bring them. The KR is
  // decoded after the LE has ended the link, so it is neither handed on nor answered UR.
  const std::string bytes = FromPms("LE").Frame(TFiasCharset::Utf8) + FromPms("KR").Frame(TFiasCharset::Utf8);
  EXPECT_EQ(Summary(session.Received(bytes, At(1))), "LE close");
}

TEST_F(FiasSessionTest, SilenceGetsLsThenTheLinkIsClosed) {
  Up();
  EXPECT_EQ(Summary(session.Tick(At(Period - 1), 0)), "") << "LS before LinkAliveSeconds";
  // WakeAt names the moment the next timer is due. Here that is the LS, Period seconds after the
  // last record from the PMS.
  EXPECT_EQ(session.WakeAt(), At(Period));
  EXPECT_EQ(Summary(session.Tick(At(Period), 0)), "LS");
  EXPECT_EQ(Summary(session.Tick(At(2 * Period - 1), 0)), "");
  EXPECT_EQ(session.State(), TLinkState::Up);
  const auto closing = session.Tick(At(2 * Period), 0);
  EXPECT_EQ(Summary(closing), "close");
  // The silence is counted from the last record received, at 0, not from the LS sent at 60, so the
  // text says 120 seconds.
  EXPECT_EQ(closing.back().Text, "PMS " + std::to_string(2 * Period) + " 秒没有发来任何记录");
  EXPECT_EQ(session.State(), TLinkState::None);
}

TEST_F(FiasSessionTest, ARecordFromThePmsStartsTheCountAgain) {
  Up();
  ASSERT_EQ(Summary(session.Tick(At(Period), 0)), "LS");
  // This LA at 90 moves both limits: the tick at 120, which would have closed the link, does
  // nothing, and the next LS is due at 90 + 60 = 150.
  session.Received(FromPms("LA"), At(Period + 30));
  EXPECT_TRUE(session.Live(At(Period + 30)));
  EXPECT_EQ(Summary(session.Tick(At(2 * Period), 0)), "");
  EXPECT_EQ(session.State(), TLinkState::Up);
  EXPECT_EQ(Summary(session.Tick(At(2 * Period + 30), 0)), "LS");
  // After a full period of silence the link no longer counts as live, although the tick sent only
  // LS and did not close it.
  EXPECT_FALSE(session.Live(At(2 * Period + 30)));
}

TEST_F(FiasSessionTest, AnUnhandledTypeIsLoggedOnceThenOnceAMinuteWithTheCount) {
  Up();
  EXPECT_EQ(Logs(session.Received(FromPms("GI"), At(1))),
            (std::vector<std::string>{"FIAS 收到：" + ForLog(FromPms("GI").Text()), "FIAS 记录类型 GI 不处理，已忽略"}));
  EXPECT_TRUE(Logs(session.Received(FromPms("GI"), At(30))).empty());
  // Sixty seconds after the first line the next one may be written. Its count of 2 takes in the
  // record at 30, which left no line, and the one at 61 that brings the line about.
  EXPECT_EQ(Logs(session.Received(FromPms("GI"), At(61))),
            (std::vector<std::string>{"FIAS 记录类型 GI 不处理，已忽略（自上次记录以来又收到 2 条）"}));
  session.Received(FromPms("GI"), At(62));
  // The record at 62 falls inside the new minute and is only counted. Finish writes out that
  // remainder, which would otherwise be lost with the session.
  EXPECT_EQ(Logs(session.Finish()),
            (std::vector<std::string>{"FIAS 记录类型 GI 不处理，已忽略（自上次记录以来又收到 1 条）"}));
}

TEST_F(FiasSessionTest, APmsClockOffByMoreThanFiveMinutesIsWarnedOnceAnHour) {
  Up();
  // One line is the record received; a warning would be a second one. The skew is stored either
  // way, as seconds: 4 minutes ahead gives 240.
  EXPECT_TRUE(Logs(session.Received(FromPms("LA", 4), At(1))).size() == 1u) << "within 5 minutes: no warning";
  EXPECT_EQ(session.Skew()->load(), 240);
  const auto warned = Logs(session.Received(FromPms("LA", -10), At(2)));
  // This has to stop the test on failure, since the next line reads the second element.
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1].rfind("FIAS PMS 的时钟比本机慢 600 秒", 0), 0u) << warned[1];
  EXPECT_EQ(Logs(session.Received(FromPms("LA", -10), At(3))).size(), 1u);
  // The hour runs from the warning at 2, so 3603 is past it. No Tick is called in between, so the
  // long silence does not close the link here.
  EXPECT_EQ(Logs(session.Received(FromPms("LA", -10), At(3 + 3600))).size(), 2u);
}

}  // namespace
}  // namespace fias
