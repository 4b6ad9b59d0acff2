#pragma once
// THandTestForm: the window "测试" in which the operator works the hand-card device by hand: open
// and close its port, beep, issue, read and erase a hand card. Only the port, beep and card
// buttons and the hand number box take part; the room, time and copy controls are shown and
// never read. Each button holds HandOperationLock around its one device call, so it waits while
// a request uses the device. Device results are not shown, except the hand number a read gives
// back (also after a failed read); an exception from the device ends the button's handler and
// goes to the user report as an error, after the lock is released. Writes nothing to the log.
// Main thread only.
#include <QDialog>
#include <functional>
#include <mutex>

#include "BaseHandUnit.h"
#include "Clock.h"
#include "UserReport.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hand {

class THandTestForm : public QDialog {
 public:
  // `clock` gives the time FormCreate shows; the device and the lock outlive the window.
  THandTestForm(TBaseHand& HandDevice, std::mutex& HandOperationLock,
                platform::TUserReport& report, platform::TClock clock = platform::SystemClock(),
                QWidget* parent = nullptr);

  // In tab order, then the labels.
  QPushButton* OpenPortBtn = nullptr;
  QPushButton* ClosePortBtn = nullptr;
  QLineEdit* HandNoTxt = nullptr;
  QLineEdit* RoomNoTxt = nullptr;
  QLineEdit* RoomFloorCodeTxt = nullptr;
  QLineEdit* RoomBuildingCodeTxt = nullptr;
  QPushButton* ReadCardBtn = nullptr;
  QPushButton* WriteCardBtn = nullptr;
  QPushButton* EraseCardBtn = nullptr;
  QLineEdit* CheckInDateTimeTxt = nullptr;
  QLineEdit* CheckOutDateTimeTxt = nullptr;
  QPushButton* beepBtn = nullptr;
  QCheckBox* IsCopyCheckBox = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;

  void OpenPortBtnClick();
  void ClosePortBtnClick();
  void beepBtnClick();
  void ReadCardBtnClick();
  void WriteCardBtnClick();
  void EraseCardBtnClick();

 private:
  void FormCreate();
  // Runs `call` under HandOperationLock; false when it raised (already reported).
  bool CallDevice(const std::function<void()>& call);

  TBaseHand& HandDevice_;
  std::mutex& HandOperationLock_;
  platform::TUserReport& Report_;
  platform::TClock Clock_;
};

// Makes the window centred on the screen, shows it modally and frees it when it closes.
void ShowHandTestForm(TBaseHand& HandDevice, std::mutex& HandOperationLock,
                      platform::TUserReport& report);

}  // namespace hand
