#pragma once
// TMemberTestForm: the window "测试" in which the operator works the member-card device by hand:
// open and close its port, beep, read a card, write a card number, print a sample text. Each
// button holds MemberOperationLock around its one device call, so it waits while a request is
// using the device. Device results are not shown; an error raised by the device is shown in an
// error box and the window stays open. Nothing is logged. Main thread only.
#include <QDialog>
#include <cstdint>
#include <mutex>

#include "BaseMemberUnit.h"
#include "UserReport.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace member {

class TMemberTestForm : public QDialog {
 public:
  TMemberTestForm(TBaseMember& device, std::mutex& MemberOperationLock,
                  platform::TUserReport& report, QWidget* parent = nullptr);

  QPushButton* OpenPortBtn = nullptr;
  QPushButton* ClosePortBtn = nullptr;
  QLineEdit* CardNoEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* ReadCardBtn = nullptr;
  QPushButton* WriteCardBtn = nullptr;
  QPushButton* beepBtn = nullptr;
  QComboBox* ChannelCmb = nullptr;
  QPushButton* PrintCardBtn = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;

  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  void ReadCardBtnClick();
  void WriteCardBtnClick();
  void PrintCardBtnClick();

  // The channel the box names now: -1 for exactly "酒店会员卡", 11 for any other text.
  std::int32_t Channel() const;

 private:
  // Runs one device call under MemberOperationLock; an error it raises goes to the error box and
  // gives false.
  template <typename Call>
  bool DeviceCall(Call call);

  TBaseMember& Device_;
  std::mutex& MemberOperationLock_;
  platform::TUserReport& Report_;
};

// Shows the window modally, centred on the screen, and frees it when it closes.
void ShowMemberTestForm(TBaseMember& device, std::mutex& MemberOperationLock,
                        platform::TUserReport& report);

}  // namespace member
