#pragma once
// TOptionForm: the dialog "修改门锁参数" in which the administrator picks the encoder's port.
// "修改" stores the port name (typed or chosen) and saves the options, then asks for a restart;
// "取消" or the title bar's close changes nothing. A failed save is reported and the dialog stays
// open. Main thread only.
#include <QDialog>

#include "OptionUnit.h"
#include "UserReport.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace doorlock {

class TOptionForm : public QDialog {
 public:
  TOptionForm(TOption& option, platform::TUserReport& report, QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QComboBox* PortNameCmb = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  void OKBtnClick();
  void CancelBtnClick();

 private:
  void FormCreate();

  TOption& Option_;
  platform::TUserReport& Report_;
};

// Shows the dialog modally; the options dialog of the T307V9 device in a windowed program.
void ShowOptionForm(TOption& option, platform::TUserReport& report);

}  // namespace doorlock
