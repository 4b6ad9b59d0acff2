/*
 * Runs the administrator-password dialogs on scripted answers and checks what the user sees, what
 * reaches Option.ini and which password passes afterwards. The recording report stands in for the
 * user: answers are queued before a call, and the prompts and messages that come up are collected
 * in Shown. Some tests build a form directly instead, to look at its widgets while it is open.
 * Settings are loaded again from the same file where a test needs to see what a restarted program
 * would know.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>

#include "AdminPassword.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::WriteFile;
using TButton = testsupport::TRecordingReport::TButton;

namespace {

// Entries as the report records them, parts joined by "|": a prompt has only its window title, a
// message its kind, caption and text.
const std::string Prompt = "prompt|请输入管理员密码";
const std::string Wrong = "error|提示|密码错误 ！";
const std::string Mismatch = "error|提示|您两次输入的密码不一致，请重新输入！";
const std::string Changed = "info|提示|管理员密码更改成功！";
const std::string Title = "TarnelQuovex门锁接口";

struct PasswordFixture : ::testing::Test {
  testsupport::TTempDir dir;
  std::filesystem::path ini = dir / "Option.ini";
  testsupport::TRecordingReport report;

  // Builds a fresh option from the file, so nothing an earlier option held in memory carries over;
  // without a file the password is unset, not empty.
  config::TSysOption Loaded() {
    config::TSysOption option(ini);
    option.Load();
    return option;
  }
  bool Check(const config::TSysOption& option) {
    return config::CheckPassword(nullptr, option, report, "退出程序");
  }
};

}  // namespace

TEST_F(PasswordFixture, PromptAnswers) {
  const std::string hashed = config::HashPassword("Front7");
  // An answer is the typed text and the button pressed, and one without a button confirms. A wrong
  // entry leaves the prompt open and uses up the next answer, so those cases list two: "front7"
  // against "Front7" gives Wrong, then Cancel ends the prompt without a pass.
  struct Case {
    const char* name;
    std::string stored;
    std::vector<testsupport::TRecordingReport::TAnswer> answers;
    bool passes;
    std::vector<std::string> shown;
  } cases[] = {
      {"hashed", hashed, {{{"Front7"}}}, true, {Prompt}},
      {"plain", "Front7", {{{"Front7"}}}, true, {Prompt}},
      {"blanks around", hashed, {{{"  Front7\t "}}}, true, {Prompt}},
      {"other case, then cancel", hashed, {{{"front7"}}, {{}, TButton::Cancel}}, false,
       {Prompt, Wrong}},
      {"plain, other case, then right", "Front7", {{{"FRONT7"}}, {{"Front7"}}}, true,
       {Prompt, Wrong}},
      {"cancel with the right text", hashed, {{{"Front7"}, TButton::Cancel}}, false, {Prompt}},
      {"frame with the right text", hashed, {{{"Front7"}, TButton::Frame}}, false, {Prompt}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::TSysOption option(ini);
    option.Password = c.stored;
    report.Shown.clear();
    report.Answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Check(option), c.passes);
    EXPECT_EQ(report.Shown, c.shown);
    // A leftover answer would mean the prompt closed earlier than the case says, for instance by
    // accepting a wrong entry.
    EXPECT_TRUE(report.Answers.empty());
  }
}

TEST_F(PasswordFixture, WithoutAnyPasswordEveryGuardedCommandIsRefused) {
  config::TSysOption option = Loaded();
  ASSERT_FALSE(option.Password.has_value());
  // An empty entry is ready in case a prompt does open, so that an unset password matched by empty
  // text would show up as a pass.
  report.Answer({""});
  EXPECT_FALSE(config::CheckPassword(nullptr, option, report, "更改管理员密码"));
  ASSERT_EQ(report.Shown.size(), 1u) << "no prompt is shown";
  // It names the program that is running (here this test program), whichever kind it serves,
  // and the data folder its settings are in (here a temporary one).
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::string running = exe.filename().string();
  EXPECT_EQ(report.Shown[0], "warning|提示|没有设置管理员密码，不能更改管理员密码。\n请用“" +
                                 running + " --data-dir " + ini.parent_path().string() +
                                 " --set-password”设置密码。");
  EXPECT_FALSE(std::filesystem::exists(ini));

  // Settings in the program's own folder need no --data-dir.
  const config::TSysOption own(exe.parent_path() / "Option.ini");
  report.Shown.clear();
  EXPECT_FALSE(config::CheckPassword(nullptr, own, report, "退出程序"));
  EXPECT_EQ(report.Shown, std::vector<std::string>{"warning|提示|没有设置管理员密码，不能退出程序。\n请用“" +
                                                   running + " --set-password”设置密码。"});
}

TEST_F(PasswordFixture, WrongPasswordKeepsTheTextAndGivesTheFocusBackToTheEdit) {
  config::TSysOption option(ini);
  option.Password = "Front7";
  config::TCheckPasswordForm form(option, report);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("请输入管理员密码"));
  EXPECT_EQ(form.size(), QSize(306, 140));
  EXPECT_EQ(form.edtPswd->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.btnOK->isDefault());
  EXPECT_EQ(form.btnOK->text(), QString::fromUtf8("确定"));
  EXPECT_EQ(form.btnCancel->text(), QString::fromUtf8("取消"));
  form.show();
  form.edtPswd->setText("front7");
  // The focus is moved off the edit first; otherwise the check at the end could hold even if the
  // form did nothing.
  form.btnOK->setFocus();
  form.btnOK->click();
  EXPECT_EQ(report.Shown, std::vector<std::string>{Wrong});
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.edtPswd->text(), QStringLiteral("front7"));
  // focusWidget() gives the window's own focus child, so the check does not depend on the desktop
  // making the window active, as hasFocus() would.
  EXPECT_EQ(form.focusWidget(), form.edtPswd);
}

TEST_F(PasswordFixture, ChangeFromAPlainPasswordStoresOnlyTheHashAndKeepsTheRestOfTheFile) {
  // The rows expected below hold some of these values in another spelling: 0x22B7 is 8887 (8192 +
  // 512 + 183), and yes becomes 1.
  const std::string before =
      "; front desk 3\r\n"
      "[SysOption]\r\n"
      "Password=OldPlain1\r\n"
      "DoorlockPortNo=0x22B7\r\n"
      "WriteLog=yes\r\n"
      "[DoorlockOption]\r\n"
      "PortName=COM3\r\n"
      "CardNum=12\r\n"
      "UseNativeDoorlockDb=5\r\n"
      "[Database]\r\n"
      "Driver=sqlite\r\n";
  WriteFile(ini, before);
  const auto note = dir / "initial-password";  // the installer's, of the initial password
  WriteFile(note, "Initial42\n");
  config::TSysOption option = Loaded();
  report.Answer({"OldPlain1"});
  ASSERT_TRUE(Check(option));
  report.Answer({"New pass 8", "New pass 8   "});  // trailing blanks only: the same password
  config::ChangePassword(nullptr, option, report, Title);
  EXPECT_EQ(report.Shown, (std::vector<std::string>{Prompt, "prompt|更改管理员密码", Changed}));

  const std::string after = ReadFile(ini);
  EXPECT_EQ(after.find("OldPlain1"), std::string::npos) << after;
  // Row by row: the new password's hash in its place, everything else kept.
  const auto rows = testsupport::SettingsRows(after);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), (testsupport::TSettingsRow{"", "; front desk 3"}));
  // Comparing with the option in memory shows that the file and the running program hold the same
  // hash; position 1 shows that it took the old row's place instead of being added further down.
  EXPECT_EQ(rows.at(1), (testsupport::TSettingsRow{"[SysOption]", "Password=" + *option.Password}));
  for (const testsupport::TSettingsRow& kept :
       {testsupport::TSettingsRow{"[SysOption]", "DoorlockPortNo=8887"},
        testsupport::TSettingsRow{"[SysOption]", "WriteLog=1"},
        testsupport::TSettingsRow{"[DoorlockOption]", "PortName=COM3"},
        testsupport::TSettingsRow{"[DoorlockOption]", "CardNum=12"},
        testsupport::TSettingsRow{"[Database]", "Driver=sqlite"}})
    EXPECT_EQ(std::count(rows.begin(), rows.end(), kept), 1) << kept.second;
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const auto& row) { return row.second.rfind("Password=", 0) == 0; }),
            1);
  EXPECT_TRUE(option.Password->starts_with("$argon2id$"));
  EXPECT_FALSE(std::filesystem::exists(note)) << "the initial password's note outlived it";

  // The next start reads the new password; the old one no longer passes.
  const config::TSysOption restarted = Loaded();
  // One prompt serves both answers: the old password brings up Wrong, the dialog stays, and the
  // new one then passes, so Prompt is recorded once.
  report.Shown.clear();
  report.Answer({"OldPlain1"});
  report.Answer({"New pass 8"});
  EXPECT_TRUE(Check(restarted));
  EXPECT_EQ(report.Shown, (std::vector<std::string>{Prompt, Wrong}));
}

TEST_F(PasswordFixture, MismatchIsReportedAndTheDialogStaysOpen) {
  config::TSysOption option = Loaded();
  option.Password = "x";
  config::TChangePasswordForm form(option, report, Title);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("更改管理员密码"));
  EXPECT_EQ(form.size(), QSize(346, 163));
  EXPECT_EQ(form.edtConfirmPswd->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.btnOK->isDefault());
  form.show();
  form.edtPswd->setText("abc");
  form.edtConfirmPswd->setText("abd");
  form.btnOK->click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(report.Shown, std::vector<std::string>{Mismatch});
  // A mismatch ends the attempt before anything is taken over: the option keeps its password and
  // no file is made.
  EXPECT_EQ(option.Password, "x");
  EXPECT_FALSE(std::filesystem::exists(ini));

  // The blank in front is dropped before comparing, so " abc" equals "abc" and the same open
  // dialog is now accepted.
  form.edtConfirmPswd->setText(" abc");
  form.btnOK->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(PasswordFixture, BothEmptySucceedsAndThenAnEmptyEntryPasses) {
  config::TSysOption option = Loaded();
  option.Password = "x";
  // An empty password counts as one that is set, unlike the unset one that refuses the command:
  // once stored, "" passes, and so does "   ", which trims to the same.
  report.Answer({"", ""});
  config::ChangePassword(nullptr, option, report, Title);
  EXPECT_EQ(report.Shown.back(), Changed);
  const config::TSysOption restarted = Loaded();
  for (const char* typed : {"", "   "}) {
    report.Answer({typed});
    EXPECT_TRUE(Check(restarted)) << "'" << typed << "'";
  }
  report.Answer({"x"});
  report.Answer({}, TButton::Cancel);
  EXPECT_FALSE(Check(restarted));
}

TEST_F(PasswordFixture, ReadOnlyFileShowsTheErrorKeepsTheFileAndTheNewPasswordHoldsInMemory) {
  const std::string before = "[SysOption]\r\nPassword=old\r\n";
  WriteFile(ini, before);
  ::chmod(ini.c_str(), 0444);
  // This note must survive here, because the file still has the password it tells; a change that
  // does reach the file removes it.
  WriteFile(dir / "initial-password", "old\n");
  config::TSysOption option = Loaded();
  report.Answer({"new", "new"});
  report.Answer({}, TButton::Cancel);  // the dialog stays open after the error
  config::ChangePassword(nullptr, option, report, Title);
  EXPECT_EQ(report.Shown, (std::vector<std::string>{"prompt|更改管理员密码",
                                                    "error|" + Title + "|Unable to write to " +
                                                        ini.string()}));
  EXPECT_EQ(ReadFile(ini), before);
  EXPECT_TRUE(std::filesystem::exists(dir / "initial-password")) << "gone with the password unchanged";
  // The option keeps the new password although the write failed, so with this option "new" passes
  // and "old", which the file still has, does not.
  report.Answer({"new"});
  EXPECT_TRUE(Check(option));
  report.Answer({"old"});
  report.Answer({}, TButton::Frame);
  EXPECT_FALSE(Check(option));
}
