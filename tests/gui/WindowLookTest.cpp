// What the windows show before anything is done in them: the test windows' frame and font, and
// how a password edit hides what is typed.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <memory>

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "DoorlockTestFormUnit.h"
#include "DoorlockTestSupport.h"
#include "HandTestFormUnit.h"
#include "MemberTestFormUnit.h"
#include "TestSupport.h"

namespace {

// The objects a test window is given, none of which it touches until a button is pressed: a
// door-lock desk with the base device, and the base devices of the hand and member kinds.
struct TDevices : testsupport::TDoorlockDesk {
  TDevices() : TDoorlockDesk(TDevice::Base) {}
  hand::TBaseHand hand;
  member::TBaseMember member;
  std::mutex handLock, memberLock;
};

}  // namespace

// The hand-card window has the door-lock window's frame, the member-card window its own; all
// three are laid out for the same small dialog font.
TEST(TestWindows, CaptionClientAreaAndFontAsDesigned) {
  TDevices d;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
    QSize clientArea;
  } cases[] = {
      {"door lock",
       [&] { return std::make_unique<doorlock::TDoorlockTestForm>(d.service, d.report, "门锁"); },
       {599, 394}},
      {"hand card",
       [&] {
         return std::make_unique<hand::THandTestForm>(d.hand, d.handLock, d.report, d.service.Clock());
       },
       {599, 394}},
      {"member card",
       [&] { return std::make_unique<member::TMemberTestForm>(d.member, d.memberLock, d.report); },
       {441, 311}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto form = c.make();
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("测试"));
    EXPECT_EQ(form->size(), c.clientArea);
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(form->font().pointSize(), 8);
  }
}

// Whatever style the desktop has, a password shows as one "*" per character.
TEST(PasswordEdits, ShowAnAsteriskForEachCharacter) {
  TDevices d;
  config::TCheckPasswordForm check(d.sysOption, d.report);
  config::TChangePasswordForm change(d.sysOption, d.report, "门锁");
  member::TMemberTestForm memberWindow(d.member, d.memberLock, d.report);
  const struct {
    const char* name;
    QLineEdit* edit;
  } cases[] = {
      {"the password prompt", check.edtPswd},
      {"the new password", change.edtPswd},
      {"the new password again", change.edtConfirmPswd},
      {"the member card's password", memberWindow.PasswordEdit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit->setText(QString::fromUtf8("密码 ab1"));
    EXPECT_EQ(c.edit->displayText(), QStringLiteral("******"));
    EXPECT_EQ(c.edit->text(), QString::fromUtf8("密码 ab1"));
  }
}
