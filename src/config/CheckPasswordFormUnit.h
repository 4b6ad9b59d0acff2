#pragma once
// TCheckPasswordForm: the prompt "请输入管理员密码". "确定" compares the typed password, trimmed,
// with the stored one and closes with OK on a match; otherwise it reports "密码错误 ！" and stays
// open with the text kept and the focus back in the edit. "取消", Escape or the frame's close
// box close it with Cancel. Main thread only.
//
// CheckPassword runs the prompt through the user report and returns true exactly when it closed
// with OK. While no password is set at all it runs no prompt: it warns that `command` cannot be
// carried out and returns false.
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

class TCheckPasswordForm : public QDialog {
 public:
  TCheckPasswordForm(const TSysOption& sysOption, platform::TUserReport& report,
                     QWidget* owner = nullptr);

  QLabel* imgIcon = nullptr;
  QLabel* lblPswd = nullptr;
  QLineEdit* edtPswd = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  void btnOKClick();
  platform::TPrompt& Prompt() { return *Prompt_; }

 private:
  const TSysOption& SysOption_;
  platform::TUserReport& Report_;
  std::unique_ptr<platform::TDialogPrompt> Prompt_;
};

bool CheckPassword(QWidget* owner, const TSysOption& sysOption, platform::TUserReport& report,
                   const std::string& command);

}  // namespace config
