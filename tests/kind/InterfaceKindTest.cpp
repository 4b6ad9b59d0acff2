/*
 * Checks the table of interface kinds and the module made from a kind's number. One test walks
 * through the rows and looks for mix-ups between them; the other fixes the default ports and the
 * texts of the about windows.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "InterfaceKindUnit.h"
#include "TestSupport.h"

// Each kind's row is its own: a title of the product's name and the kind's, a start line that
// names the kind as the title does, a port setting of its own, and only the door-lock kind's
// connections may stay open.
TEST(KindTable, EachKindHasItsOwnTitleStartLineAndPort) {
  testsupport::TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  // The four numbers differ so that two kinds reading the same setting would leave only three in
  // the set of ports compared at the end.
  option.DoorlockPortNo = 1001;
  option.PolicePortNo = 1002;
  option.MemberPortNo = 1003;
  option.HandPortNo = 1004;
  const std::string product = "TarnelQuovex";
  const std::string started = "监听服务器已经启动...";
  std::set<int> kinds;
  std::set<std::string> titles;
  std::set<std::int32_t> ports;
  for (const auto& info : kind::KindTable()) {
    SCOPED_TRACE(info.InterfaceKind);
    const kind::TInterfaceModule module(info.InterfaceKind);
    EXPECT_EQ(module.Info().InterfaceKind, info.InterfaceKind);
    const std::string title = info.Title;
    // This has to stop the test, because substr() below throws on a title shorter than the
    // product's name.
    ASSERT_EQ(title.rfind(product, 0), 0u) << title;
    EXPECT_EQ(std::string(info.StartLine), title.substr(product.size()) + started);
    EXPECT_EQ(info.MayStayOpen, info.InterfaceKind == kind::DoorlockKind);
    kinds.insert(info.InterfaceKind);
    titles.insert(title);
    ports.insert(module.PortNo(option));
  }
  EXPECT_EQ(kinds, (std::set<int>{kind::DoorlockKind, kind::PoliceKind, kind::MemberKind, kind::HandKind}));
  // A set drops duplicates, so a title shared by two kinds would make this count smaller than the
  // number of kinds.
  EXPECT_EQ(titles.size(), kinds.size());
  EXPECT_EQ(ports, (std::set<std::int32_t>{1001, 1002, 1003, 1004}));
}

TEST(KindTable, DefaultPortsAndAboutTexts) {
  testsupport::TTempDir dir;
  const config::TSysOption option(dir / "Option.ini");
  EXPECT_EQ(kind::TInterfaceModule(kind::DoorlockKind).PortNo(option), 8886);
  EXPECT_EQ(kind::TInterfaceModule(kind::PoliceKind).PortNo(option), 8885);
  EXPECT_EQ(kind::TInterfaceModule(kind::MemberKind).PortNo(option), 8883);
  // The same default as the door-lock kind's: the ports differ in the test above because of its
  // settings, not by default.
  EXPECT_EQ(kind::TInterfaceModule(kind::HandKind).PortNo(option), 8886);
  EXPECT_STREQ(kind::KindInfo(kind::DoorlockKind).AboutCaption, "关于 TarnelQuovex门锁接口");
  EXPECT_STREQ(kind::KindInfo(kind::PoliceKind).AboutCaption, "关于 TarnelQuovex公安接口");
  EXPECT_STREQ(kind::KindInfo(kind::PoliceKind).AboutTitle, "TarnelQuovex公安接口");
  EXPECT_STREQ(kind::KindInfo(kind::MemberKind).AboutCaption, "关于 TarnelQuovex会员卡接口");
  EXPECT_STREQ(kind::KindInfo(kind::HandKind).AboutCaption, "关于 TarnelQuovex手牌接口");
  EXPECT_STREQ(kind::KindInfo(kind::HandKind).AboutTitle, "TarnelQuovex手牌接口");
  // A number without a row throws instead of giving some other kind's row.
  EXPECT_THROW(kind::KindInfo(5), std::out_of_range);
  EXPECT_THROW(kind::KindInfo(0), std::out_of_range);
}
