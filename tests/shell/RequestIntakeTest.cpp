#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "RequestIntake.h"
#include "TcpListener.h"
#include "KindTestSupport.h"
#include "TestSupport.h"

using testsupport::TClient;

TEST(DecodeRequestFrame, FollowsTheTwoThreeAndFourByteRules) {
  struct Case {
    std::string frame;
    std::string text;
  } cases[] = {
      {"", ""},
      {"<a/>\r\n", "<a/>\r\n"},
      {"\xE9\x97\xA8\xE9\x94\x81", "门锁"},
      {"caf\xC3\xA9", "café"},
      {"<a>\xE4", ""},               // three-byte sequence cut short by the end
      {"\xE4\xB8", ""},
      {"\xC3\x41 rest", ""},         // following byte not of the form 10xxxxxx
      {"G\xF0\x9F\x98\x80", "G\xF0\x9F\x98\x80"},  // a four-byte sequence (an emoji)
      {"\xF0\x9F\x98", ""},          // cut short
      {"\xF7\xBF\xBF\xBF", "\xEF\xBF\xBD"},  // beyond U+10FFFF
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},  // a surrogate pair joins
      // characters written with more bytes than they need
      {"\xC0\x80", ""},
      {"<a>\xC1\xBF</a>", ""},
      {"\xE0\x80\xBC", ""},
      {"\xE0\x9F\xBF", ""},
      {"\xF0\x8F\xBF\xBF", ""},
      // and the smallest of each length, which are not
      {"\xC2\x80", "\xC2\x80"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::DecodeRequestFrame(c.frame), c.text) << "frame of " << c.frame.size() << " bytes";
}

namespace {

// Records every request text and answers "R:" + text + 0x00. "fail" raises; "block" waits until
// the test releases it.
class TRecorder {
 public:
  std::vector<std::string> Texts() {
    std::scoped_lock lock(Mutex);
    return Texts_;
  }
  void Add(const std::string& text) {
    std::scoped_lock lock(Mutex);
    Texts_.push_back(text);
    Threads_.insert(::gettid());  // the kernel's number: a library's may be reused
  }
  // The threads that have handled a request.
  size_t ThreadCount() {
    std::scoped_lock lock(Mutex);
    return Threads_.size();
  }
  void Release() {
    std::scoped_lock lock(Mutex);
    Released = true;
    Changed.notify_all();
  }
  void WaitForRelease() {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [&] { return Released; });
  }

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Released = false;
  std::vector<std::string> Texts_;
  std::set<pid_t> Threads_;
};

class TTestHandler final : public platform::TMessageHandler {
 public:
  explicit TTestHandler(TRecorder& recorder) : Recorder_(recorder) {}
  void HandleMessage(platform::TTcpConnection& connection, const std::string& text) override {
    Recorder_.Add(text);
    if (text == "fail") throw std::runtime_error("handler failed");
    if (text == "block") Recorder_.WaitForRelease();
    connection.Write("R:" + text + std::string(1, '\0'));
  }

 private:
  TRecorder& Recorder_;
};

struct IntakeFixture : ::testing::Test {
  TRecorder recorder;
  std::atomic<bool> keepConnection{false};
  testsupport::TFactoryModule doorlockKind{
      kind::DoorlockKind, [this] { return std::make_unique<TTestHandler>(recorder); },
      &keepConnection};
  shell::TIntake intake = shell::MakeIntake(doorlockKind);
  platform::TTcpListener listener{
      [this](platform::TTcpConnection& connection) { shell::TCPServerExecute(connection, intake); }};

  void SetUp() override { listener.Start(0); }
  void TearDown() override {
    recorder.Release();
    listener.Stop();
  }
  std::uint16_t Port() const { return listener.Port(); }
  static std::string Frame(const std::string& text) { return text + std::string(1, '\0'); }
};

}  // namespace

TEST_F(IntakeFixture, FrameLengthLimitIs16384BytesBeforeTheZero) {
  const std::string exact(16384, 'a');
  TClient ok(Port());
  ok.Send(Frame(exact));
  EXPECT_EQ(ok.ReadToEnd(), "R:" + Frame(exact));

  TClient tooLong(Port());
  tooLong.Send(Frame(std::string(16385, 'b')));
  EXPECT_EQ(tooLong.ReadToEnd(), "");
  EXPECT_EQ(recorder.Texts().size(), 1u);
}

TEST_F(IntakeFixture, LineEndsBeforeTheZeroAndABrokenSequenceReachTheHandler) {
  for (const auto& [sent, text] : {std::pair<std::string, std::string>{"<a/>\r\n", "<a/>\r\n"},
                                   {"<a>\xE4", ""}}) {
    TClient client(Port());
    client.Send(Frame(sent));
    EXPECT_EQ(client.ReadToEnd(), "R:" + Frame(text));
  }
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"<a/>\r\n", ""}));
}

TEST_F(IntakeFixture, TwoFramesInOneWriteWithoutKeepConnection) {
  TClient client(Port());
  client.Send(Frame("one") + Frame("two"));
  EXPECT_EQ(client.ReadToEnd(), "R:" + Frame("one"));
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"one"});
}

TEST_F(IntakeFixture, KeepConnectionServesFramesUntilThePeerCloses) {
  keepConnection = true;
  TClient client(Port());
  client.Send(Frame("one") + Frame("two"));
  EXPECT_EQ(client.ReadFrame(), "R:" + Frame("one"));
  EXPECT_EQ(client.ReadFrame(), "R:" + Frame("two"));
  client.Send(Frame("three"));
  EXPECT_EQ(client.ReadFrame(), "R:" + Frame("three"));
  client.Close();
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(IntakeFixture, OnlyTheDoorlockKindKeepsConnections) {
  keepConnection = true;
  testsupport::TFactoryModule policeKind{
      kind::PoliceKind, [this] { return std::make_unique<TTestHandler>(recorder); },
      &keepConnection};
  intake = shell::MakeIntake(policeKind);
  TClient client(Port());
  client.Send(Frame("one") + Frame("two"));
  EXPECT_EQ(client.ReadToEnd(), "R:" + Frame("one"));
}

TEST_F(IntakeFixture, AFailingHandlerClosesEvenAKeptConnectionAndNobodyElseNotices) {
  keepConnection = true;
  TClient other(Port());
  other.Send(Frame("before"));
  EXPECT_EQ(other.ReadFrame(), "R:" + Frame("before"));

  TClient failing(Port());
  failing.Send(Frame("fail") + Frame("never read"));
  EXPECT_EQ(failing.ReadToEnd(), "");

  other.Send(Frame("after"));
  EXPECT_EQ(other.ReadFrame(), "R:" + Frame("after"));
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"before", "fail", "after"}));
}

TEST_F(IntakeFixture, APeerThatClosesEarlyIsNeverHandled) {
  {
    TClient silent(Port());
  }
  {
    TClient partial(Port());
    partial.Send("<no zero");
  }
  TClient client(Port());
  client.Send(Frame("x"));
  EXPECT_EQ(client.ReadToEnd(), "R:" + Frame("x"));
  EXPECT_EQ(recorder.Texts(), std::vector<std::string>{"x"});
}

TEST_F(IntakeFixture, AWaitingConnectionDelaysNoOneAndStopEndsItCleanly) {
  TClient waiting(Port());
  waiting.Send("<partial request");
  for (int i = 0; i < 5; ++i) {
    TClient client(Port());
    client.Send(Frame("q" + std::to_string(i)));
    EXPECT_EQ(client.ReadToEnd(), "R:" + Frame("q" + std::to_string(i)));
  }
  EXPECT_EQ(listener.Stop(), 0);
  EXPECT_TRUE(waiting.ClosedByServer());
  EXPECT_EQ(listener.ActiveConnections(), 0);
}

TEST_F(IntakeFixture, ThreadsThatHaveFinishedTakeTheNextConnectionsAndNoneIsLost) {
  constexpr int Sequential = 40;
  for (int i = 0; i < Sequential; ++i) {
    TClient client(Port());
    client.Send(Frame("s" + std::to_string(i)));
    ASSERT_EQ(client.ReadToEnd(), "R:" + Frame("s" + std::to_string(i)));
  }
  // One after another, a thread that has answered takes the next connection; a new one starts
  // only when a connection comes before the last thread is ready for it.
  EXPECT_LT(recorder.ThreadCount(), static_cast<size_t>(Sequential / 2));

  // Many at once, handed to waiting threads and new ones alike: every one is answered.
  constexpr int Clients = 8, Each = 25;
  std::vector<std::future<int>> answered;
  for (int c = 0; c < Clients; ++c)
    answered.push_back(std::async(std::launch::async, [&, c] {
      int ok = 0;
      for (int i = 0; i < Each; ++i) {
        const std::string text = "c" + std::to_string(c) + "-" + std::to_string(i);
        TClient client(Port());
        client.Send(Frame(text));
        ok += client.ReadToEnd() == "R:" + Frame(text);
      }
      return ok;
    }));
  for (auto& a : answered) EXPECT_EQ(a.get(), Each);
  EXPECT_EQ(recorder.Texts().size(), static_cast<size_t>(Sequential + Clients * Each));

  EXPECT_EQ(listener.Stop(), 0);
  EXPECT_EQ(listener.ActiveConnections(), 0);
}

TEST_F(IntakeFixture, StopGivesUpOnAHungHandlerAndSaysHowManyAreLeft) {
  TClient hung(Port());
  hung.Send(Frame("block"));
  while (recorder.Texts().empty()) std::this_thread::yield();
  EXPECT_EQ(listener.Stop(std::chrono::milliseconds(300), std::chrono::milliseconds(50)), 1);
  EXPECT_EQ(listener.Stop(), 1);  // only the first stop waits
  recorder.Release();
  EXPECT_EQ(hung.ReadToEnd(), "R:" + Frame("block"));
}

TEST_F(IntakeFixture, StopClosesWaitingConnectionsAtOnceAndLetsARequestInProgressAnswer) {
  TClient waiting(Port());
  waiting.Send("<partial request");
  TClient kept(Port());  // kept open after its answer, then waiting for the next request
  keepConnection = true;
  kept.Send(Frame("first"));
  EXPECT_EQ(kept.ReadFrame(), "R:" + Frame("first"));
  TClient busy(Port());
  busy.Send(Frame("block"));
  while (recorder.Texts().size() < 2) std::this_thread::yield();

  auto stopped = std::async(std::launch::async, [&] { return listener.Stop(); });
  EXPECT_TRUE(waiting.ClosedByServer());
  EXPECT_TRUE(kept.ClosedByServer());
  recorder.Release();  // only now does the busy request finish
  EXPECT_EQ(busy.ReadToEnd(), "R:" + Frame("block"));
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"first", "block"}));
}

namespace {

// A listener started by the test itself, with an idle time and a connection limit; it records
// the connections it closes of its own accord.
struct LimitFixture : IntakeFixture {
  using TClose = platform::TTcpListener::TClose;
  std::mutex ClosedMutex;
  std::vector<TClose> Closed;

  void SetUp() override {}
  void Start(std::chrono::milliseconds idle, int limit) {
    listener.SetIdleTimeout(idle);
    listener.SetMaxConnections(limit);
    listener.SetCloseNotice([this](TClose why) {
      std::scoped_lock lock(ClosedMutex);
      Closed.push_back(why);
    });
    listener.Start(0);
  }
  // What was closed, once every connection has ended.
  std::vector<TClose> ClosedAfterStop() {
    EXPECT_EQ(listener.Stop(), 0);
    std::scoped_lock lock(ClosedMutex);
    return Closed;
  }
  void WaitUntilHandled(size_t requests) {
    while (recorder.Texts().size() < requests) std::this_thread::yield();
  }
  // An answer reaches the client before its connection's thread is back waiting for the next
  // request: which one waits longest is only settled once it is.
  void WaitUntilWaiting(int connections) {
    while (listener.WaitingConnections() < connections) std::this_thread::yield();
  }
};

}  // namespace

TEST_F(LimitFixture, ASilentConnectionIsClosedAfterTheIdleTimeAndABusyOneWaitsAnewFromItsAnswer) {
  Start(std::chrono::seconds(1), 0);
  keepConnection = true;
  constexpr auto Long = std::chrono::milliseconds(20000);  // only tells a close from none
  TClient busy(Port(), Long);
  busy.Send(Frame("block"));
  WaitUntilHandled(1);
  TClient silent(Port(), Long);
  EXPECT_TRUE(silent.ClosedByServer());
  // The busy request has now run longer than the idle time; it is answered, and kept open.
  recorder.Release();
  EXPECT_EQ(busy.ReadFrame(), "R:" + Frame("block"));
  busy.Send(Frame("again"));
  EXPECT_EQ(busy.ReadFrame(), "R:" + Frame("again"));
  EXPECT_TRUE(busy.ClosedByServer());  // when it in turn sends nothing
  EXPECT_EQ(ClosedAfterStop(), (std::vector<TClose>{TClose::IdleTimeout, TClose::IdleTimeout}));
}

TEST_F(LimitFixture, AtTheLimitTheConnectionWaitingLongestMakesRoomAndABusyOneNever) {
  Start(std::chrono::milliseconds(0), 3);
  keepConnection = true;  // an answered connection stays, waiting for its next request
  TClient first(Port());
  first.Send(Frame("1"));
  EXPECT_EQ(first.ReadFrame(), "R:" + Frame("1"));
  WaitUntilWaiting(1);
  TClient second(Port());
  second.Send(Frame("2"));
  EXPECT_EQ(second.ReadFrame(), "R:" + Frame("2"));
  WaitUntilWaiting(2);  // the second waits since after the first
  TClient busy(Port());
  busy.Send(Frame("block"));
  WaitUntilHandled(3);

  TClient fourth(Port());
  fourth.Send(Frame("4"));
  EXPECT_EQ(fourth.ReadFrame(), "R:" + Frame("4"));
  EXPECT_TRUE(first.ClosedByServer());
  TClient fifth(Port());
  fifth.Send(Frame("5"));
  EXPECT_EQ(fifth.ReadFrame(), "R:" + Frame("5"));
  EXPECT_TRUE(second.ClosedByServer());

  recorder.Release();
  EXPECT_EQ(busy.ReadFrame(), "R:" + Frame("block"));
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"1", "2", "block", "4", "5"}));
  EXPECT_EQ(ClosedAfterStop(), (std::vector<TClose>{TClose::MadeRoom, TClose::MadeRoom}));
}
