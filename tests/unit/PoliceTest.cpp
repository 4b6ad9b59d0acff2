/*
 * Checks how a guest from the police device becomes XML, and how the module and the message
 * handler deliver it. The first part compares GuestToXml with full expected texts. The module
 * tests then run the Test and options commands with and without a device and read what reached the
 * report. The last test shares one TLockWatch between a device and a connection, so that each
 * notes the state of the lock at its own step of a single request.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

#include "PoliceModuleUnit.h"
#include "StrToInt.h"
#include "TestSupport.h"

using police::TGuest;

namespace {

std::string Guest(const std::string& children) { return "<Guest>" + children + "</Guest>"; }

// The third and eighth values, 99 and 7, are the card type and salutation. They differ on purpose
// from what FullXml expects, so a test fails if either is copied into the XML.
TGuest Full(const std::string& genderId) {
  return TGuest{"0101", "2009-03-15 14:35", "99", "110101199001011234", "张三", "中国", genderId,
                "7", "CHN", "11", "北京市东城区", "1990-01-01"};
}

// The salutation is passed in and not worked out here, so the expected text does not depend on the
// rule under test: it is the gender plus one, as in 1 to 2 or -1 to 0.
std::string FullXml(const std::string& genderId, const std::string& salutationId) {
  return Guest("<RoomNo>0101</RoomNo><EnterTime>2009-03-15 14:35</EnterTime>"
               "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
               "<Name>张三</Name><Nationality>中国</Nationality><GenderID>" + genderId +
               "</GenderID><SalutationID>" + salutationId + "</SalutationID>"
               "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
               "<Address>北京市东城区</Address><Birthday>1990-01-01</Birthday>");
}

}  // namespace

TEST(GuestToXml, TheTwelveElementsInTheirOrder) {
  TGuest reserved = Full("1");
  reserved.Name = "A&B <C> \"D\" 'E'";
  reserved.Address = "路&号";
  // Everything but the three fields set below stays empty; the result must still have all twelve
  // elements, with card type 11 and salutation 3.
  TGuest onlyGender;
  onlyGender.GenderID = "2";
  onlyGender.IdCardType = "3";
  onlyGender.Salutation = "9";
  struct Case {
    const char* what;
    TGuest guest;
    std::string xml;
  } cases[] = {
      {"gender 1", Full("1"), FullXml("1", "2")},
      {"gender 2", Full("2"), FullXml("2", "3")},
      {"gender 0", Full("0"), FullXml("0", "1")},
      {"gender -1", Full("-1"), FullXml("-1", "0")},
      {"reserved characters",
       reserved,
       Guest("<RoomNo>0101</RoomNo><EnterTime>2009-03-15 14:35</EnterTime>"
             "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
             "<Name>A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos;</Name><Nationality>中国</Nationality>"
             "<GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>CHN</CountryCode>"
             "<ProvinceCode>11</ProvinceCode><Address>路&amp;号</Address><Birthday>1990-01-01</Birthday>")},
      {"all empty but the gender; the unread fields change nothing",
       onlyGender,
       Guest("<RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
             "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>2</GenderID>"
             "<SalutationID>3</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
             "<Address></Address><Birthday></Birthday>")},
  };
  for (const Case& c : cases) EXPECT_EQ(police::GuestToXml(c.guest), c.xml) << c.what;

  // The gender must be a plain decimal number, since the salutation is computed from it. A leading
  // blank, a fraction, a hex form and a number too large for 32 bits are all refused, and so is an
  // empty text.
  for (const char* bad : {"", "x", " 1", "1.0", "0x10", "99999999999"})
    EXPECT_THROW(police::GuestToXml(Full(bad)), platform::EConvertError) << "'" << bad << "'";
}

namespace {

// A police device that hands out whatever guest the test puts on it.
class TFixedPolice final : public police::TBasePolice {
 public:
  std::optional<TGuest> Current;
  int Options = 0;
  void ShowOptions() override { ++Options; }
  // An empty optional becomes a null pointer, which is how a device says that it has no guest.
  const TGuest* GetGuest() override { return Current ? &*Current : nullptr; }
};

struct PoliceModuleFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  testsupport::TRecordingReport report;
  kind::TModuleInputs inputs{dir.Path(), dir.Path(), option, log, report};
};

}  // namespace

TEST_F(PoliceModuleFixture, TheTestCommandShowsTheGuestOrSaysThereIsNone) {
  auto device = std::make_unique<TFixedPolice>();
  // Kept so that the test can change the guest after the module has taken over the device.
  TFixedPolice& fixed = *device;
  police::TPoliceModule module(inputs, std::move(device));

  module.ShowTest();
  fixed.Current = Full("1");
  module.ShowTest();
  // A gender that is no number makes GuestToXml throw; the command has to turn that into an error
  // message and not let it escape.
  fixed.Current->GenderID = "x";
  module.ShowTest();
  module.ShowOptions();

  ASSERT_EQ(report.Shown.size(), 3u);
  EXPECT_EQ(report.Shown[0], "info|TarnelQuovex公安接口|公安设备中当前没有客人信息。");
  EXPECT_EQ(report.Shown[1], "info|TarnelQuovex公安接口|" + FullXml("1", "2"));
  // rfind with start position 0 matches only at the beginning, so the kind and title are fixed
  // while the wording of the error is left open.
  EXPECT_EQ(report.Shown[2].rfind("error|TarnelQuovex公安接口|", 0), 0u) << report.Shown[2];
  EXPECT_EQ(fixed.Options, 1);
  EXPECT_FALSE(std::filesystem::exists(log.FileName));  // the Test command logs nothing
}

TEST_F(PoliceModuleFixture, WithoutADeviceTheCommandsDoNothingAndRequestsGetNoGuest) {
  police::TPoliceModule module(inputs, nullptr);
  module.ShowTest();
  module.ShowOptions();
  EXPECT_TRUE(report.Shown.empty());
  EXPECT_FALSE(module.Info().MayStayOpen);
  // Having no guest is not an error for a request: the answer is the outer element with nothing in
  // it.
  EXPECT_EQ(police::PoliceResponseText(nullptr), "<PoliceResponse></PoliceResponse>");
}

namespace {

// Whether another thread could take the lock now (asking on the owning thread would be undefined).
bool FreeForOthers(std::mutex& lock) {
  return std::async(std::launch::async, [&lock] {
           const bool free = lock.try_lock();
           if (free) lock.unlock();
           return free;
         }).get();
}

// Checks PoliceOperationLock at the device and at the write: held at GetGuest, free at the write.
struct TLockWatch {
  std::mutex Lock;
  bool HeldAtGetGuest = false;
  bool FreeAtWrite = false;
};

class TWatchingPolice final : public police::TBasePolice {
 public:
  explicit TWatchingPolice(TLockWatch& watch) : Watch_(watch) {}
  const TGuest* GetGuest() override {
    // The handler's thread holds the lock at this point, so the question has to be asked from
    // another thread; the flag is true when that thread cannot get it.
    Watch_.HeldAtGetGuest = !FreeForOthers(Watch_.Lock);
    return &Guest_;
  }

 private:
  TLockWatch& Watch_;
  // A member, because GetGuest returns a pointer that is still read after the call has ended.
  TGuest Guest_ = Full("2");
};

// A peer that has gone: every write fails.
class TGoneConnection final : public platform::TTcpConnection {
 public:
  explicit TGoneConnection(TLockWatch& watch) : Watch_(watch) {}
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view) override {
    // Must come before the throw, or the flag would stay false whatever the handler does.
    Watch_.FreeAtWrite = FreeForOthers(Watch_.Lock);
    throw platform::EConnectionClosed("Broken pipe");
  }
  void Disconnect() override {}
  bool Connected() const override { return false; }

 private:
  TLockWatch& Watch_;
};

}  // namespace

TEST_F(PoliceModuleFixture, AFailedWriteIsDroppedSilentlyAndTheLockCoversOnlyTheGuest) {
  TLockWatch watch;
  TWatchingPolice device(watch);
  // The context gets the same mutex that the device and the connection examine; with another one
  // both flags would say nothing about the handler.
  police::TPoliceContext context{log, &device, watch.Lock};
  police::TPoliceMessageHandler handler(context);
  TGoneConnection connection(watch);

  EXPECT_NO_THROW(handler.HandleMessage(connection, "<q/>"));
  EXPECT_TRUE(watch.HeldAtGetGuest);
  EXPECT_TRUE(watch.FreeAtWrite);
  // The answer is logged although the peer never received it, and no entry mentions the failed
  // write.
  EXPECT_EQ(testsupport::LogLines(log.FileName),
            (std::vector<std::string>{"收到消息: ", "<q/>", "返回结果: ",
                                      "<PoliceResponse>" + FullXml("2", "3") + "</PoliceResponse>"}));
}
