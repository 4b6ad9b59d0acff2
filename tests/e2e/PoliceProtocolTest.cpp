// The police protocol end to end: the example program PoliceInterface, headless, from a copy of
// its program folder, with its stand-in device, over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "ProgramFixture.h"
#include "Gbk.h"

using testsupport::TClient;

namespace {

using testsupport::Framed;

using Lines = std::vector<std::string>;

const std::string StartLine = "公安接口监听服务器已经启动...";
const std::string NoGuest = "<PoliceResponse></PoliceResponse>";

// 张三 of 北京市 "东城区" & Co, written to the stand-in as a person would.
const std::string GuestIni =
    "[Guest]\r\nRoomNo=0101\r\nEnterTime=2009-03-15 14:35\r\nIdCardType=99\r\n"
    "IdCardNo=110101199001011234\r\nName=张三\r\nNationality=中国\r\nGenderID=1\r\n"
    "Salutation=7\r\nCountryCode=CHN\r\nProvinceCode=11\r\nAddress=北京市\"东城区\" & Co\r\n"
    "Birthday=1990-01-01\r\n";
// Not a plain copy of GuestIni: IdCardType 99 comes back as 11 and Salutation 7 as 2, and the
// quotes and ampersand in the address are escaped.
const std::string GuestResponse =
    "<PoliceResponse><Guest><RoomNo>0101</RoomNo><EnterTime>2009-03-15 14:35</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>张三</Name>"
    "<Nationality>中国</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
    "<Address>北京市&quot;东城区&quot; &amp; Co</Address><Birthday>1990-01-01</Birthday></Guest>"
    "</PoliceResponse>";

struct PoliceFixture : testsupport::TProgramFixture {
  PoliceFixture()
      : TProgramFixture(POLICE_PROGRAM_DIR, "PoliceInterface", "PolicePortNo", StartLine) {}
  // Runs before the test body calls Start, so the program cannot inherit a POLICE_SIM_DIR set in
  // the caller's environment.
  void SetUp() override { ::unsetenv("POLICE_SIM_DIR"); }

  std::filesystem::path sim = dir / "PoliceSim";

  void PutGuest(const std::string& ini) { testsupport::WriteFile(sim / "guest.ini", ini); }
};

}  // namespace

TEST_F(PoliceFixture, NoGuestGivesTheEmptyResponseAndTheBuildLeavesNoGuest) {
  EXPECT_TRUE(std::filesystem::is_directory(sim));
  EXPECT_FALSE(std::filesystem::exists(sim / "guest.ini"));
  Start();
  const std::string answer = Ask("<PoliceRequest/>");
  EXPECT_EQ(answer, Framed(NoGuest));
  // The 33 characters of NoGuest plus the one byte that Framed adds.
  EXPECT_EQ(answer.size(), 34u);
  EXPECT_EQ(LogLines(), (Lines{"收到消息: ", "<PoliceRequest/>", "返回结果: ", NoGuest}));
  // The whole file is compared, so one request must cause exactly one device call.
  EXPECT_EQ(testsupport::ReadFile(sim / "calls.jsonl"), "{\"op\":\"GetGuest\"}\n");
}

TEST_F(PoliceFixture, AnyRequestGetsTheGuestInUtf8AndTheLogHoldsItInCodePage936) {
  PutGuest(GuestIni);
  Start();
  for (const std::string request : {"", "not xml at all <<", "<PoliceRequest type=\"x\"/>"})
    EXPECT_EQ(Ask(request), Framed(GuestResponse)) << request;
  EXPECT_NE(GuestResponse.find("\xE5\xBC\xA0\xE4\xB8\x89"), std::string::npos);  // 张三 in UTF-8

  const Lines lines = LogLines();
  // Three requests, each logging two labels, the request and the result: 3 × 4 = 12.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"收到消息: ", "", "返回结果: ", GuestResponse}));
  ASSERT_EQ(LogFiles().size(), 1u);
  const std::string raw = testsupport::ReadFile(LogFiles()[0]);
  EXPECT_NE(raw.find(platform::Utf8ToGbk("<Name>张三</Name>")), std::string::npos);
  // Finding the GBK bytes is not enough; the UTF-8 bytes of the first character must also be
  // absent.
  EXPECT_EQ(raw.find("\xE5\xBC\xA0"), std::string::npos);
}

TEST_F(PoliceFixture, APmsThatLeavesEarlyLeavesTheResultInTheLogAndNoFailure) {
  PutGuest(GuestIni);
  Start();
  {
    // The inner block destroys this client before the next request, without ever reading its
    // answer.
    TClient leaving(port);
    leaving.Send(Framed("<early/>"));
  }
  EXPECT_EQ(Ask("<next/>"), Framed(GuestResponse));
  // The early request is handled on its own thread; wait for both of its entries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  Lines lines = LogLines();
  while (lines.size() < 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    lines = LogLines();
  }
  // The two requests' entries may interleave; each entry is whole.
  std::sort(lines.begin(), lines.end());
  Lines expected{"收到消息: ", "<early/>", "返回结果: ", GuestResponse,
                 "收到消息: ", "<next/>",  "返回结果: ", GuestResponse};
  // Sorting drops the order but keeps duplicates, so both labels and the result must still appear
  // twice.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(PoliceFixture, WithWriteLogOffTheAnswerIsTheSameAndNothingIsLogged) {
  PutGuest(GuestIni);
  Start("WriteLog=0\r\n");
  EXPECT_EQ(Ask("<PoliceRequest/>"), Framed(GuestResponse));
  EXPECT_TRUE(LogFiles().empty());
}

TEST_F(PoliceFixture, ABadGenderClosesTheConnectionWithoutAnAnswer) {
  std::string bad = GuestIni;
  // The 10 is the length of "GenderID=1"; only the digit changes.
  bad.replace(bad.find("GenderID=1"), 10, "GenderID=x");
  PutGuest(bad);
  Start();
  EXPECT_EQ(Ask("<PoliceRequest/>"), "");
  // The request is logged before the failure, and no result entry follows.
  EXPECT_EQ(LogLines(), (Lines{"收到消息: ", "<PoliceRequest/>"}));

  // Rewritten while the program runs, so the next answer shows that the guest is read anew.
  PutGuest(GuestIni);  // the program goes on serving
  EXPECT_EQ(Ask("<PoliceRequest/>"), Framed(GuestResponse));
}
