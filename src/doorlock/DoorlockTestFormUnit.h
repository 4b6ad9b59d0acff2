#pragma once
// TDoorlockTestForm: the window "测试" in which the front desk works the encoder by hand: open and
// close it, beep, write a guest card for a room and a stay, read the card lying on the encoder and
// erase it, while PMS requests go on being served. Each button is a call to the card service
// (CardService.h), as a PMS request is. With several encoders, a row above the others chooses the
// encoder ("编码器：", each listed as "名称（端口）", the default first and chosen), and the buttons
// work the chosen one; an encoder without a device is listed too, and while it is chosen the
// buttons are disabled. The window is then taller by that row and every other control lower by
// it; with one encoder it has no such row (EncoderLabel and EncoderBox are null). A card write is
// the request handler's own card issue, with the times as entered (no DelayMinutes) and no
// outcome line. Like a request, a button waits at most EncoderTimeoutSeconds for the encoder's
// lock (past that the log says the encoder is busy and nothing is called), and the device ends
// its calls by the same deadline. The window shows nothing of an outcome but the card number
// read: outcomes go to the log file. A time or a room number that cannot be converted is shown in
// an error box and nothing is written. Main thread only; the service's default device must be set.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "CardService.h"
#include "UserReport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace doorlock {

class TDoorlockTestForm : public QDialog {
 public:
  // `title` is the caption of the error boxes (the program's title).
  TDoorlockTestForm(TCardService& service, platform::TUserReport& report, std::string title,
                    QWidget* parent = nullptr);

  // The encoder chooser; null with one encoder.
  QLabel* EncoderLabel = nullptr;
  QComboBox* EncoderBox = nullptr;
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
  // The encoder chosen (the default, with one encoder).
  TEncoderId Chosen() const;
  // The buttons work only an encoder with a device.
  void EnableButtons();

  TCardService& Service_;
  platform::TUserReport& Report_;
  const std::string Title_;
};

// Shows the window modally, without owner, centred, and frees it when it closes. Does nothing
// while the service has no default device.
void ShowDoorlockTestForm(TCardService& service, platform::TUserReport& report,
                          const std::string& title);

}  // namespace doorlock
