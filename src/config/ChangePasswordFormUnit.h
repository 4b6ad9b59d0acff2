#pragma once
// TChangePasswordForm: the dialog "更改管理员密码". "确定" compares the two entries, each trimmed:
// when they differ it says so and stays open; otherwise it stores the hashed form of the new
// password in SysOption, saves the settings file and closes with OK after "管理员密码更改成功！".
// A failed save is shown in the standard error box captioned with the window's title; the dialog
// then stays open and the new password holds in memory for the rest of the run. "取消", Escape
// and the frame's close box change nothing. Main thread only.
#include <QDialog>
#include <memory>
#include <string>

#include "DialogPrompt.h"
#include "SysOptionUnit.h"
#include "UserReport.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace config {

class TChangePasswordForm : public QDialog {
 public:
  // `title` is the caption of the standard error box (the main window's title).
  TChangePasswordForm(TSysOption& sysOption, platform::TUserReport& report, std::string title,
                      QWidget* owner = nullptr);

  QLabel* imgIcon = nullptr;
  QLabel* lblPswd = nullptr;
  QLineEdit* edtPswd = nullptr;
  QLabel* lblConfirmPswd = nullptr;
  QLineEdit* edtConfirmPswd = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  void btnOKClick();
  platform::TPrompt& Prompt() { return *Prompt_; }

 private:
  TSysOption& SysOption_;
  platform::TUserReport& Report_;
  std::string Title_;
  std::unique_ptr<platform::TDialogPrompt> Prompt_;
};

// Runs the change dialog through the user report.
void ChangePassword(QWidget* owner, TSysOption& sysOption, platform::TUserReport& report,
                    const std::string& title);

}  // namespace config
