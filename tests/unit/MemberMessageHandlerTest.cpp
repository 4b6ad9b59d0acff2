/*
 * Checks the path of a member card request from its XML, through the handler and the device, to
 * the answer on the connection and the entries in the log. A scripted device and a recording
 * connection stand at the two ends, and both can test from another thread whether the operation
 * lock is free at that moment. The fixture joins them through one TMemberContext, so a test
 * changes the device or the context first and then calls Handle. Separate tests cover the XML
 * reading and writing and the module's menu commands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include "MemberMessageHandlerUnit.h"
#include "MemberModuleUnit.h"
#include "RequestXml.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace {

// Whether another thread could take `lock` now (a thread may not try its own std::mutex).
bool FreeElsewhere(std::mutex& lock) {
  // The launch policy forces a new thread; a deferred call would run on the caller's thread, which
  // may own the mutex. A lock that was taken is given back at once, so the check leaves the mutex
  // as it found it.
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return false;
           lock.unlock();
           return true;
         }).get();
}

// A member device that answers as the test says and notes whether MemberOperationLock was held.
class TScriptedMember final : public member::TBaseMember {
 public:
  explicit TScriptedMember(std::mutex& lock) : Lock_(lock) {}
  bool Result = true;
  member::TResponse Card;  // what a read fills in, success or not
  std::function<void()> During;
  // Gets one entry for each device call, in call order; false means that the lock was held during
  // that call.
  std::vector<bool> LockFree;
  std::vector<std::pair<std::string, std::string>> Printed;  // card number, text

  bool WriteMemberCard(const std::string&, const std::string&, const std::string&,
                       const std::string&, std::int32_t) override {
    return Call();
  }
  bool ReadMemberCard(bool, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                      std::string& GuestName, std::string& Score, std::int32_t) override {
    // The outputs are filled before Call decides the result, so a read that fails or throws has
    // still left card data behind.
    CardNo = Card.CardNo;
    Password = Card.Password;
    ExpireDate = Card.ExpireDate;
    GuestName = Card.GuestName;
    Score = Card.Score;
    return Call();
  }
  bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText) override {
    Printed.emplace_back(CardNo, PrintText);
    return Call();
  }

 private:
  bool Call() {
    // Noted before During runs, so the entry is there even when During throws.
    LockFree.push_back(FreeElsewhere(Lock_));
    if (During) During();
    return Result;
  }
  std::mutex& Lock_;
};

class TRecordingConnection final : public platform::TTcpConnection {
 public:
  std::function<void()> OnWrite;
  bool Fail = false;
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override {
    // Runs before the failure is thrown, so a test can look at the lock at the moment of a write
    // that fails. In that case Written stays empty.
    if (OnWrite) OnWrite();
    if (Fail) throw platform::EConnectionClosed("Broken pipe");
    Written += bytes;
  }
  void Disconnect() override {}
  bool Connected() const override { return !Fail; }
  std::string Written;
};

// The default card part is that of an answer without card data: the five elements are present but
// empty. The closing NUL is added as a one-character string because it belongs to the bytes sent.
std::string Answer(const std::string& code, const std::string& message,
                   const std::string& card = "<CardNo></CardNo><ExpireDate></ExpireDate>"
                                             "<GuestName></GuestName><Score></Score>"
                                             "<Password></Password>") {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" +
         message + "</ResultMessage>" + card + "</DoorResponse>" + std::string(1, '\0');
}

// The order of the members matters: the log needs the options, and the context refers to the log,
// the device and the lock, so each is built after what it uses and destroyed before it.
struct MemberHandlerFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  std::mutex lock;
  TScriptedMember device{lock};
  member::TMemberContext context{log, &device, lock};

  // Makes a new handler for each request while the context, and with it the device and the log,
  // carries over. The connection defaults to a working one; a test that needs a failing one moves
  // its own in.
  std::string Handle(const std::string& request, TRecordingConnection&& connection = {}) {
    member::TMemberMessageHandler handler(context);
    handler.HandleMessage(connection, request);
    return connection.Written;
  }
  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
};

const char* Read = "<r type=\"ReadMemberCard\"><a/><f>1</f></r>";

}  // namespace

TEST(MemberResponseToXml, PasswordLastAndReservedCharactersEscaped) {
  member::TResponse r;
  r.RequestID = "i";
  r.ResultCode = "200";
  r.ResultMessage = "读卡成功";
  r.CardNo = "1001";
  r.Password = "p<w>";
  r.ExpireDate = "2030-12-31";
  r.GuestName = "张&李";
  r.Score = "\"5\" '6'";
  EXPECT_EQ(member::ResponseToXml(r),
            "<DoorResponse><RequestID>i</RequestID><ResultCode>200</ResultCode>"
            "<ResultMessage>读卡成功</ResultMessage><CardNo>1001</CardNo>"
            "<ExpireDate>2030-12-31</ExpireDate><GuestName>张&amp;李</GuestName>"
            "<Score>&quot;5&quot; &apos;6&apos;</Score><Password>p&lt;w&gt;</Password>"
            "</DoorResponse>");
}

TEST(RequestChildren, PositionsCountCommentsAndTextButNotBlanks) {
  const kind::TRequestDocument document(
      "<r type=\" ReadMemberCard\t\"> <a> x &amp; y </a>\n <!--c--> t <![CDATA[d]]><e/></r>");
  EXPECT_EQ(document.Type(), "ReadMemberCard");
  const kind::TRequestChildren children(document.Root());
  // The five are the element a, the comment, the text t, the CDATA section and the element e. The
  // line break and blank between a and the comment are not counted, or each later position would
  // shift by one.
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children.Text(0), " x & y ");
  EXPECT_EQ(children.Text(1), "c");
  EXPECT_EQ(children.Text(2), " t ");
  EXPECT_EQ(children.Text(3), "d");
  EXPECT_EQ(children.Text(4), "");
  // Position 4 is an empty element and gives an empty text, while position 5 is past the end and
  // throws.
  EXPECT_THROW(children.Text(5), std::runtime_error);
  EXPECT_THROW(kind::TRequestDocument(""), std::runtime_error);
  EXPECT_THROW(kind::TRequestDocument("just text"), std::runtime_error);
}

// A value is its text as the PMS sent it: its line ends, and blanks alone, are part of it.
TEST(RequestChildren, AValueIsItsTextAsSent) {
  // Standard XML parsing turns \r\n and a lone \r into \n, so the first two cases fail if line
  // ends are normalised on the way. The later ones check that text, CDATA and entities are joined
  // into one value and that a comment inside it adds nothing.
  struct Case {
    const char* content;  // of the only child
    const char* text;
  } cases[] = {
      {"\r\n当前消费:100\r\n卡内余额:300", "\r\n当前消费:100\r\n卡内余额:300"},
      {"a\rb\nc", "a\rb\nc"},
      {"   ", "   "},
      {"\r\n", "\r\n"},
      {"\r\n  <![CDATA[d\r\n]]>\r\n", "\r\n  d\r\n\r\n"},
      {" x &amp; <!--c-->y ", " x & y "},
  };
  for (const auto& c : cases) {
    const std::string request = std::string("<r>\r\n  <a>") + c.content + "</a>\r\n</r>";
    SCOPED_TRACE(testing::PrintToString(request));
    const kind::TRequestDocument document(request);
    const kind::TRequestChildren children(document.Root());
    ASSERT_EQ(children.size(), 1u);  // the line ends between elements are no child
    EXPECT_EQ(children.Text(0), c.text);
  }
}

TEST_F(MemberHandlerFixture, APrintTextReachesTheDeviceAsSent) {
  const std::string text = "\r\n当前消费:100\r\n卡内余额:300";
  EXPECT_EQ(Handle("<r type=\"PrintMemberCard\">\r\n  <a/>\r\n  <b> 88888888</b>\r\n  <c>" + text +
                   "</c>\r\n</r>"),
            Answer("200", "打印卡成功"));
  // The card number keeps its leading blank, so it is not trimmed either.
  EXPECT_EQ(device.Printed, (std::vector<std::pair<std::string, std::string>>{{" 88888888", text}}));
}

TEST_F(MemberHandlerFixture, AFailedReadAnswersNoCardDataWhateverTheDeviceFilledIn) {
  device.Card.CardNo = "1001";
  device.Card.Password = "secret";
  device.Card.GuestName = "张三";
  // The device reports failure although its outputs are filled. The card number still reaches the
  // log, but the answer must carry five empty card elements.
  device.Result = false;
  EXPECT_EQ(Handle(Read), Answer("500", "读卡失败"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read, "CardNo1:1001", "读卡失败"}));
}

TEST_F(MemberHandlerFixture, TheCardsPasswordIsInNoLogEntry) {
  // The fields are set by position: the first three are the request ID, result code and message,
  // then come card number and password. The password is fifth here but last in the answer.
  device.Card = {"", "", "", "1001", "secret", "2030-12-31", "张三", "99"};
  EXPECT_EQ(Handle(Read),
            Answer("200", "读卡成功",
                   "<CardNo>1001</CardNo><ExpireDate>2030-12-31</ExpireDate><GuestName>张三"
                   "</GuestName><Score>99</Score><Password>secret</Password>"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read, "CardNo1:1001",
                                                  "读卡成功，卡号为：1001"}));
}

TEST_F(MemberHandlerFixture, WithoutADeviceEveryOperationFailsAndAWriteEchoesItsCardNumber) {
  // The handler works on the same context, so clearing the pointer here is enough to take the
  // device away from the requests below.
  context.MemberDevice = nullptr;
  struct Case {
    const char* request;
    std::string answer;
  } cases[] = {
      {"<r type=\"WriteMemberCard\"><a/><b>1001</b><c/><d/><e/></r>",
       Answer("500", "写卡失败",
              "<CardNo>1001</CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
              "<Password></Password>")},
      {Read, Answer("500", "读卡失败")},
      {"<r type=\"PrintMemberCard\"><a/><b>1001</b><c>t</c></r>", Answer("500", "打印卡失败")},
  };
  for (const Case& c : cases) EXPECT_EQ(Handle(c.request), c.answer) << c.request;
}

TEST_F(MemberHandlerFixture, TheLockIsHeldForTheDeviceCallOnlyAndAFailedWriteIsDroppedSilently) {
  for (const char* request :
       {"<r type=\"WriteMemberCard\"><a/><b>1</b><c/><d/><e/></r>", Read,
        "<r type=\"PrintMemberCard\"><a/><b>1</b><c>t</c></r>"}) {
    TRecordingConnection connection;
    connection.Fail = true;
    bool freeAtWrite = false;
    connection.OnWrite = [&] { freeAtWrite = FreeElsewhere(lock); };
    // The write throws before anything is recorded, hence the empty result; that Handle returns at
    // all shows that the handler swallowed the error.
    EXPECT_EQ(Handle(request, std::move(connection)), "");
    EXPECT_TRUE(freeAtWrite) << request;
  }
  // One entry for each of the three requests, all held, whereas freeAtWrite above shows the lock
  // released again before the answer is written.
  EXPECT_EQ(device.LockFree, (std::vector<bool>{false, false, false}));
  for (const std::string& line : LogLines())
    for (const char* never : {"Broken pipe", "执行操作->", "返回数据:", "完成一次操作"})
      EXPECT_EQ(line.find(never), std::string::npos) << line;
}

TEST_F(MemberHandlerFixture, AnErrorFromTheDeviceReleasesTheLock) {
  // Thrown from inside the device call, while the handler holds the lock. Unlike a failed write,
  // this error is passed on to the caller.
  device.During = [] { throw std::runtime_error("device gone"); };
  EXPECT_THROW(Handle(Read), std::runtime_error);
  EXPECT_TRUE(FreeElsewhere(lock));
  // The log ends with the request, because the card number is logged only after the device has
  // returned.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read}));
}

TEST_F(MemberHandlerFixture, TheModulesCommandsReachTheDeviceOnlyWhenThereIsOne) {
  struct TOptionsMember final : member::TBaseMember {
    int Options = 0;
    void ShowOptions() override { ++Options; }
  };
  testsupport::TRecordingReport report;
  const kind::TModuleInputs inputs{dir.Path(), dir.Path(), sysOption, log, report};
  int windows = 0;
  const auto testWindow = [&](member::TBaseMember&, std::mutex&) { ++windows; };

  member::TMemberModule none(inputs, nullptr, testWindow);
  none.ShowOptions();
  none.ShowTest();
  EXPECT_EQ(windows, 0);

  auto owned = std::make_unique<TOptionsMember>();
  // Taken before the move, which hands over ownership but leaves the object where it is; the
  // reference is good as long as the module keeps the device.
  TOptionsMember& device = *owned;
  // The lambda refers to module inside its own initializer. That works because it is called only
  // from ShowTest, when the module is fully built.
  member::TMemberModule module(inputs, std::move(owned), [&](member::TBaseMember& d, std::mutex& l) {
    EXPECT_EQ(&d, &device);
    EXPECT_EQ(&l, &module.MemberOperationLock());
    ++windows;
  });
  module.ShowOptions();
  module.ShowTest();
  EXPECT_EQ(device.Options, 1);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(module.Info().InterfaceKind, kind::MemberKind);
  EXPECT_NE(module.CreateHandler(), nullptr);
}
