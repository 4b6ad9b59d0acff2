// What the windows show before anything is done in them: how a password edit hides what is typed.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "MemberTestFormUnit.h"
#include "TestSupport.h"

namespace {

// The objects the windows are given, none of which they touch until a button is pressed.
struct TDevices {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  member::TBaseMember member;
  std::mutex memberLock;
  testsupport::TRecordingReport report;
};

}  // namespace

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
