/*
 * Sends member-card requests through the handler and compares the answer, the log and what the
 * device recorded. A request's children are taken by position: for a write or a print the second
 * is the card number, and a print's text is the third. The tests set the device's fields before a
 * call to choose its outcome, and the lock and the log show how far the request got.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MemberMessageHandlerUnit.h"
#include "MemberTestSupport.h"
#include "TestSupport.h"

using testsupport::FreeElsewhere;
using testsupport::MemberHandlerFixture;

namespace {

// Builds the answer expected on the connection. By default the five card elements are there but
// empty, as a print or a failed read answers them.
std::string Answer(const std::string& code, const std::string& message,
                   const std::string& card = "<CardNo></CardNo><ExpireDate></ExpireDate>"
                                             "<GuestName></GuestName><Score></Score>"
                                             "<Password></Password>") {
  return testsupport::Framed(testsupport::Response(code, message, card));
}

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

TEST_F(MemberHandlerFixture, APrintTextReachesTheDeviceAsSent) {
  const std::string text = "\r\n当前消费:100\r\n卡内余额:300";
  EXPECT_EQ(Handle("<r type=\"PrintMemberCard\">\r\n  <a/>\r\n  <b> 88888888</b>\r\n  <c>" + text +
                   "</c>\r\n</r>"),
            Answer("200", "打印卡成功"));
  // The blank before the number and the line ends in the text are kept, while the line ends
  // between the elements do not shift the positions.
  EXPECT_EQ(device.Printed, (std::vector<std::pair<std::string, std::string>>{{" 88888888", text}}));
}

TEST_F(MemberHandlerFixture, AFailedReadAnswersNoCardDataWhateverTheDeviceFilledIn) {
  device.Card.CardNo = "1001";
  device.Card.Password = "secret";
  device.Card.GuestName = "张三";
  // The device reports failure after filling in the card. The number still goes to the log ahead
  // of the result, but no card field goes into the answer.
  device.Result = false;
  EXPECT_EQ(Handle(Read), Answer("500", "读卡失败"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read, "CardNo1:1001", "读卡失败"}));
}

TEST_F(MemberHandlerFixture, TheCardsPasswordIsInNoLogEntry) {
  // The fourth value is the card number and the fifth the password. The password belongs in the
  // answer; the log is compared whole, so an extra entry holding it would fail the test.
  device.Card = {"", "", "", "1001", "secret", "2030-12-31", "张三", "99"};
  EXPECT_EQ(Handle(Read),
            Answer("200", "读卡成功",
                   "<CardNo>1001</CardNo><ExpireDate>2030-12-31</ExpireDate><GuestName>张三"
                   "</GuestName><Score>99</Score><Password>secret</Password>"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read, "CardNo1:1001",
                                                  "读卡成功，卡号为：1001"}));
}

TEST_F(MemberHandlerFixture, WithoutADeviceEveryOperationFailsAndAWriteEchoesItsCardNumber) {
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
    testsupport::TFakeConnection connection;
    connection.Fail = true;
    bool freeAtWrite = false;
    // Set before the connection is moved into Handle(). The flag starts as false, so a write that
    // never takes place fails the check just as one made under the lock does.
    connection.OnWrite = [&] { freeAtWrite = FreeElsewhere(lock); };
    EXPECT_EQ(Handle(request, std::move(connection)), "");
    EXPECT_TRUE(freeAtWrite) << request;
  }
  // One value for each device call, where false means that the lock was held at that moment.
  EXPECT_EQ(device.LockFree, (std::vector<bool>{false, false, false}));
  for (const std::string& line : LogLines())
    for (const char* never : {"Broken pipe", "执行操作->", "返回数据:", "完成一次操作"})
      EXPECT_EQ(line.find(never), std::string::npos) << line;
}

TEST_F(MemberHandlerFixture, AnErrorFromTheDeviceReleasesTheLock) {
  // Runs inside the device call, while the lock is held. The card number is logged only after a
  // read returns, so the log ends with the request.
  device.During = [] { throw std::runtime_error("device gone"); };
  EXPECT_THROW(Handle(Read), std::runtime_error);
  EXPECT_TRUE(FreeElsewhere(lock));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"收到消息: ", Read}));
}
