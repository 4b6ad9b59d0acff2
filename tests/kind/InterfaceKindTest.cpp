#include <gtest/gtest.h>

#include <stdexcept>

#include "InterfaceKindUnit.h"
#include "TestSupport.h"

TEST(KindTable, TitleStartLinePortAndConnectionsOfTheFourKinds) {
  testsupport::TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  option.DoorlockPortNo = 1001;
  option.PolicePortNo = 1002;
  option.MemberPortNo = 1003;
  option.HandPortNo = 1004;
  struct Case {
    int kind;
    const char* title;
    const char* startLine;
    std::int32_t port;
    bool mayStayOpen;
  } cases[] = {
      {kind::DoorlockKind, "TarnelQuovex门锁接口", "门锁接口监听服务器已经启动...", 1001, true},
      {kind::PoliceKind, "TarnelQuovex公安接口", "公安接口监听服务器已经启动...", 1002, false},
      {kind::MemberKind, "TarnelQuovex会员卡接口", "会员卡接口监听服务器已经启动...", 1003, false},
      {kind::HandKind, "TarnelQuovex手牌接口", "手牌接口监听服务器已经启动...", 1004, false},
  };
  ASSERT_EQ(kind::KindTable().size(), std::size(cases));
  for (const Case& c : cases) {
    const kind::TInterfaceModule module(c.kind);
    EXPECT_EQ(module.Info().InterfaceKind, c.kind);
    EXPECT_STREQ(module.Info().Title, c.title) << c.kind;
    EXPECT_STREQ(module.Info().StartLine, c.startLine) << c.kind;
    EXPECT_EQ(module.PortNo(option), c.port) << c.kind;
    EXPECT_EQ(module.Info().MayStayOpen, c.mayStayOpen) << c.kind;
  }
}

TEST(KindTable, DefaultPortsAndAboutTexts) {
  testsupport::TTempDir dir;
  const config::TSysOption option(dir / "Option.ini");
  EXPECT_EQ(kind::TInterfaceModule(kind::DoorlockKind).PortNo(option), 8886);
  EXPECT_EQ(kind::TInterfaceModule(kind::PoliceKind).PortNo(option), 8885);
  EXPECT_EQ(kind::TInterfaceModule(kind::MemberKind).PortNo(option), 8883);
  EXPECT_EQ(kind::TInterfaceModule(kind::HandKind).PortNo(option), 8886);
  EXPECT_STREQ(kind::KindInfo(kind::DoorlockKind).AboutCaption, "关于 TarnelQuovex门锁接口");
  EXPECT_STREQ(kind::KindInfo(kind::PoliceKind).AboutCaption, "关于 TarnelQuovex公安接口");
  EXPECT_STREQ(kind::KindInfo(kind::PoliceKind).AboutTitle, "TarnelQuovex公安接口");
  EXPECT_STREQ(kind::KindInfo(kind::MemberKind).AboutCaption, "关于 TarnelQuovex会员卡接口");
  EXPECT_STREQ(kind::KindInfo(kind::HandKind).AboutCaption, "关于 TarnelQuovex手牌接口");
  EXPECT_STREQ(kind::KindInfo(kind::HandKind).AboutTitle, "TarnelQuovex手牌接口");
  EXPECT_THROW(kind::KindInfo(5), std::out_of_range);
  EXPECT_THROW(kind::KindInfo(0), std::out_of_range);
}
