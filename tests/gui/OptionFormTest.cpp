/*
 * Checks the dialog that edits the door-lock options against a real Option.ini in a temporary
 * folder. Each test loads the options, opens the dialog on them, clicks a button, and then
 * compares the object in memory, the file and the recorded messages. The first two can differ, as
 * the failed save shows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QPushButton>

#include "OptionFormUnit.h"
#include "TestSupport.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct OptionFormFixture : ::testing::Test {
  testsupport::TTempDir dir;
  std::filesystem::path ini = dir / "Option.ini";
  testsupport::TRecordingReport report;

  // Reads the file afresh into a new object, so a value taken from it after a click proves what
  // was saved, not what the dialog's own object holds.
  doorlock::TOption Loaded() {
    doorlock::TOption option(ini);
    option.Load();
    return option;
  }
};

const std::string Restart = "info|提示|参数已经发生变化,请重新启动程序";

}  // namespace

TEST_F(OptionFormFixture, WithoutAFileTheDefaultsAreSavedByModify) {
  doorlock::TOption option = Loaded();
  EXPECT_EQ(option.PortName, "COM1");
  EXPECT_EQ(option.CardNum, 0);
  doorlock::TOptionForm form(option, report);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("修改门锁参数"));
  EXPECT_EQ(form.OKBtn->text(), QString::fromUtf8("修改"));
  EXPECT_EQ(form.CancelBtn->text(), QString::fromUtf8("取消"));
  EXPECT_EQ(form.PortNameCmb->count(), 8);
  form.OKBtn->click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(ReadFile(ini), "[DoorlockOption]\r\nPortName=COM1\r\nCardNum=0\r\n");
  EXPECT_EQ(report.Shown, std::vector<std::string>{Restart});
}

TEST_F(OptionFormFixture, SelectionRuleAndWhatModifyStores) {
  // A stored name is matched to the list without regard to case, so com3 shows COM3. One that is
  // not listed falls back to COM1, and pressing the button then saves COM1 over COM12. Typed text
  // is stored as typed, listed or not. CardNum stays 7 throughout.
  struct Case {
    const char* stored;
    const char* typed;  // null: the box is left as it opened
    const char* shown;
    const char* saved;
  } cases[] = {
      {"com3", nullptr, "COM3", "COM3"},
      {"COM12", nullptr, "COM1", "COM1"},
      {"", nullptr, "COM1", "COM1"},
      {"COM2", "COM12", "COM2", "COM12"},
  };
  for (const auto& c : cases) {
    WriteFile(ini, std::string("[DoorlockOption]\r\nPortName=") + c.stored + "\r\nCardNum=7\r\n");
    doorlock::TOption option = Loaded();
    doorlock::TOptionForm form(option, report);
    EXPECT_EQ(form.PortNameCmb->currentText().toStdString(), c.shown) << c.stored;
    if (c.typed) form.PortNameCmb->setEditText(QString::fromUtf8(c.typed));
    form.OKBtn->click();
    EXPECT_EQ(option.PortName, c.saved);
    EXPECT_EQ(Loaded().PortName, c.saved) << c.stored;
    EXPECT_EQ(Loaded().CardNum, 7);
  }
}

TEST_F(OptionFormFixture, CancelChangesNothing) {
  // The comment line and the absent CardNum would not both survive a rewrite in the saved form, so
  // equal text means the file was left alone.
  const std::string before = "; mine\r\n[DoorlockOption]\r\nPortName=COM4\r\n";
  WriteFile(ini, before);
  doorlock::TOption option = Loaded();
  {
    doorlock::TOptionForm form(option, report);
    form.PortNameCmb->setCurrentIndex(6);
    form.CancelBtn->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
  }
  EXPECT_EQ(option.PortName, "COM4");
  EXPECT_EQ(ReadFile(ini), before);
  doorlock::TOptionForm again(option, report);
  EXPECT_EQ(again.PortNameCmb->currentText(), QStringLiteral("COM4"));
  EXPECT_TRUE(report.Shown.empty());
}

TEST_F(OptionFormFixture, AFailedSaveIsReportedAndTheDialogStaysOpen) {
  // The file is made read-only so that saving fails. Root is not bound by the mode bits, so this
  // needs an ordinary user.
  WriteFile(ini, "[DoorlockOption]\r\nPortName=COM1\r\n");
  ::chmod(ini.c_str(), 0444);
  doorlock::TOption option = Loaded();
  doorlock::TOptionForm form(option, report);
  // The dialog must be shown first, or the visibility check after the click would prove nothing.
  form.show();
  form.PortNameCmb->setCurrentIndex(1);
  form.OKBtn->click();
  EXPECT_TRUE(form.isVisible());
  // The new port is already in the object although the file could not be written.
  EXPECT_EQ(option.PortName, "COM2");
  ASSERT_EQ(report.Shown.size(), 1u);
  EXPECT_NE(report.Shown[0].find("Unable to write to " + ini.string()), std::string::npos);
}
