#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>

#include "MemberTestFormUnit.h"
#include "TestSupport.h"

namespace {

// Whether another thread could take `lock` now (a thread may not try its own std::mutex).
bool FreeElsewhere(std::mutex& lock) {
  return std::async(std::launch::async, [&] {
           if (!lock.try_lock()) return false;
           lock.unlock();
           return true;
         }).get();
}

// A member device that notes each call as one line and whether MemberOperationLock was held.
class TNotingMember final : public member::TBaseMember {
 public:
  explicit TNotingMember(std::mutex& lock) : Lock_(lock) {}
  std::vector<std::string> Calls;
  std::string CardNo, Password;  // what a read gives back
  bool Throw = false;

  void OpenPort() override { Note("OpenPort"); }
  void ClosePort() override { Note("ClosePort"); }
  void Beep() override { Note("Beep"); }
  bool WriteMemberCard(const std::string& cardNo, const std::string& data1,
                       const std::string& data2, const std::string& data3,
                       std::int32_t channel) override {
    Note("Write|" + cardNo + "|" + data1 + data2 + data3 + "|" + std::to_string(channel));
    return true;
  }
  bool ReadMemberCard(bool readFlag, std::string& cardNo, std::string& password, std::string&,
                      std::string&, std::string&, std::int32_t channel) override {
    Note(std::string("Read|") + (readFlag ? "true" : "false") + "|" + std::to_string(channel));
    cardNo = CardNo;
    password = Password;
    return false;
  }
  bool PrintMemberCard(const std::string& cardNo, const std::string& text) override {
    Note("Print|" + cardNo + "|" + text);
    return true;
  }

  bool LockAlwaysHeld = true;

 private:
  void Note(const std::string& call) {
    Calls.push_back(call);
    LockAlwaysHeld = LockAlwaysHeld && !FreeElsewhere(Lock_);
    if (Throw) throw std::runtime_error("设备无响应");
  }
  std::mutex& Lock_;
};

struct MemberTestFormFixture : ::testing::Test {
  std::mutex lock;
  TNotingMember device{lock};
  testsupport::TRecordingReport report;
  member::TMemberTestForm form{device, lock, report};
};

}  // namespace

TEST_F(MemberTestFormFixture, LayoutAsDesigned) {
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("测试"));
  EXPECT_EQ(form.size(), QSize(441, 311));
  EXPECT_EQ(form.ChannelCmb->geometry(), QRect(150, 77, 169, 21));
  EXPECT_EQ(form.PrintCardBtn->geometry(), QRect(280, 221, 75, 25));
  EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.ChannelCmb->isEditable());
  EXPECT_EQ(form.ChannelCmb->currentText(), QString::fromUtf8("酒店会员卡"));
  EXPECT_EQ(form.ChannelCmb->itemText(1), QString::fromUtf8("Tarnel联盟卡"));
  // The tab order of the design: the focus chain, read from the first control round to it again,
  // passes the nine controls in this order (the combo box's own line edit and the labels stand
  // between them in the chain).
  const std::vector<const QWidget*> order = {
      form.OpenPortBtn, form.ClosePortBtn, form.CardNoEdit, form.PasswordEdit, form.ReadCardBtn,
      form.WriteCardBtn, form.beepBtn, form.ChannelCmb, form.PrintCardBtn};
  std::vector<const QWidget*> chain;
  const QWidget* w = form.OpenPortBtn;
  do {
    if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.OpenPortBtn);
  EXPECT_EQ(chain, order);
}

TEST_F(MemberTestFormFixture, TheChannelFollowsTheBoxsTextAtTheClick) {
  struct Case {
    int index;          // -1: type `typed` instead
    const char* typed;
    int channel;
  } cases[] = {{0, nullptr, -1}, {1, nullptr, 11}, {-1, "储值卡", 11},
               {-1, "酒店会员卡 ", 11}, {-1, "酒店会员卡", -1}, {-1, "", 11}};
  for (const Case& c : cases) {
    if (c.index >= 0)
      form.ChannelCmb->setCurrentIndex(c.index);
    else
      form.ChannelCmb->setEditText(QString::fromUtf8(c.typed));
    device.Calls.clear();
    form.ReadCardBtn->click();
    form.WriteCardBtn->click();
    const std::string channel = std::to_string(c.channel);
    EXPECT_EQ(device.Calls, (std::vector<std::string>{"Read|false|" + channel, "Write|||" + channel}))
        << c.index << ' ' << (c.typed ? c.typed : "");
  }
}

TEST_F(MemberTestFormFixture, ReadFillsBothBoxesWhateverTheResult) {
  form.CardNoEdit->setText("1001");
  form.PasswordEdit->setText("old");
  form.ReadCardBtn->click();  // the device gives back nothing
  EXPECT_EQ(form.CardNoEdit->text(), "");
  EXPECT_EQ(form.PasswordEdit->text(), "");
  device.CardNo = "2002";
  device.Password = "pw";
  form.ReadCardBtn->click();  // and reports failure, with a card number
  EXPECT_EQ(form.CardNoEdit->text(), "2002");
  EXPECT_EQ(form.PasswordEdit->text(), "pw");
}

// Every button holds MemberOperationLock around its device call (checked from another thread
// during the call), so a button waits while a request is using the device.
TEST_F(MemberTestFormFixture, WriteSendsTheBoxPrintAlwaysTheSampleAndEveryCallHoldsTheLock) {
  form.WriteCardBtn->click();
  form.CardNoEdit->setText("1001");
  form.PasswordEdit->setText("pw");
  form.PrintCardBtn->click();
  form.ReadCardBtn->click();
  form.OpenPortBtn->click();
  form.beepBtn->click();
  form.ClosePortBtn->click();
  EXPECT_EQ(device.Calls, (std::vector<std::string>{
                              "Write|||-1", "Print|88888888|\r\n当前消费:100\r\n卡内余额:300",
                              "Read|false|-1", "OpenPort", "Beep", "ClosePort"}));
  EXPECT_TRUE(device.LockAlwaysHeld);
  EXPECT_TRUE(report.Shown.empty());
}

TEST_F(MemberTestFormFixture, ADeviceErrorIsShownAndLeavesTheLockFreeAndTheBoxesAlone) {
  device.Throw = true;
  form.CardNoEdit->setText("1001");
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoEdit->text(), "1001");
  EXPECT_TRUE(FreeElsewhere(lock));
  ASSERT_EQ(report.Shown.size(), 1u);
  EXPECT_NE(report.Shown[0].find("|设备无响应"), std::string::npos);
}
