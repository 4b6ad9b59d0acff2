#pragma once
// TDoorlockTestForm: the window "测试" in which the front desk works the encoder by hand: open and
// close it, beep, write a guest card for a room and a stay, read the card lying on the encoder and
// erase it, while PMS requests go on being served. It works on the one door-lock device of the
// context and holds DoorlockOperationLock around each device call; a card write is the request
// handler's own card issue (IssueCardWithRecords), held under the lock from its first step to its
// last. Like a request, a button waits at most EncoderTimeoutSeconds for the lock (past that the
// log says the encoder is busy and nothing is called), and the device ends its calls by the same
// deadline. The window shows nothing of an outcome but the card number read: outcomes go to the log
// file. A time or a room number that cannot be converted is shown in an error box and nothing is
// written. Main thread only; the context's device must be set.
#include <QDialog>
#include <functional>
#include <string>

#include "DoorlockMessageHandlerUnit.h"
#include "UserReport.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace doorlock {

class TDoorlockTestForm : public QDialog {
 public:
  // `title` is the caption of the error boxes (the program's title).
  TDoorlockTestForm(TDoorlockContext& context, platform::TUserReport& report, std::string title,
                    QWidget* parent = nullptr);

  QPushButton* OpenPortBtn = nullptr;
  QPushButton* beepBtn = nullptr;
  QPushButton* ClosePortBtn = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* RoomBuildingCodeTxt = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* RoomFloorCodeTxt = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* RoomNoTxt = nullptr;
  QLabel* Label7 = nullptr;
  QLineEdit* CheckInDateTimeTxt = nullptr;
  QLabel* Label8 = nullptr;
  QLineEdit* CheckOutDateTimeTxt = nullptr;
  QCheckBox* IsCopyCheckBox = nullptr;
  QPushButton* WriteCardBtn = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* CardNoTxt = nullptr;
  QPushButton* ReadCardBtn = nullptr;
  QPushButton* EraseCardBtn = nullptr;

  void OpenPortBtnClick();
  void beepBtnClick();
  void ClosePortBtnClick();
  void WriteCardBtnClick();
  void ReadCardBtnClick();
  void EraseCardBtnClick();

 private:
  void FormCreate();
  // Runs a button's handler; an error that leaves it is shown in the error box.
  void Guarded(void (TDoorlockTestForm::*handler)());
  // Runs `work` holding DoorlockOperationLock, or, when the lock is not got in time, logs so and
  // runs nothing.
  void UnderLock(const std::function<void()>& work);

  TDoorlockContext& Context_;
  TBaseDoorlock& Device_;
  platform::TUserReport& Report_;
  const std::string Title_;
};

// Shows the window modally, without owner, centred, and frees it when it closes. Does nothing
// while the context has no device.
void ShowDoorlockTestForm(TDoorlockContext& context, platform::TUserReport& report,
                          const std::string& title);

}  // namespace doorlock
