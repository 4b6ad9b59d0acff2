/*
 * Asks for the administrator password before a command is carried out. CheckPassword turns the
 * caller away while no password is set; otherwise it runs the form's prompt and returns its
 * result. Within the form, btnOKClick puts the typed text to the options and accepts on a match,
 * while a mismatch leaves the dialog open. The options are held by const reference and only read.
 */
#include "CheckPasswordFormUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AdminPassword.h"
#include "PasswordCommands.h"
#include "PasswordEcho.h"
#include "Pictures.h"

namespace config {

namespace {
constexpr int ClientWidth = 306;
constexpr int ClientHeight = 140;
}  // namespace

TCheckPasswordForm::TCheckPasswordForm(const TSysOption& sysOption, platform::TUserReport& report,
                                       QWidget* owner)
    : QDialog(owner), SysOption_(sysOption), Report_(report) {
  setWindowTitle(QString::fromUtf8("请输入管理员密码"));
  imgIcon = new QLabel(this);
  imgIcon->setPixmap(platform::RenderPicture(":/config/check-password.svg", {32, 32}));
  lblPswd = new QLabel(QString::fromUtf8("密码："), this);
  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName("edtPswd");
  platform::ShowAsAsterisks(*edtPswd);
  lblPswd->setBuddy(edtPswd);
  btnOK = new QPushButton(QString::fromUtf8("确定"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("取消"), this);

  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(12);
  fields->addWidget(imgIcon, 0, 0, Qt::AlignTop);
  fields->addWidget(lblPswd, 0, 1);
  fields->addWidget(edtPswd, 0, 2);
  fields->setColumnStretch(2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 20, 16, 14);
  layout->addLayout(fields);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setFixedSize(ClientWidth, ClientHeight);
  setWindowFlags(platform::FixedDialogFlags);

  connect(btnOK, &QPushButton::clicked, this, &TCheckPasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Needs the edit and both buttons, so it comes after they are made; it is destroyed before them.
  Prompt_ = std::make_unique<platform::TDialogPrompt>(
      *this, std::vector<QLineEdit*>{edtPswd}, *btnOK, *btnCancel);
}

void TCheckPasswordForm::btnOKClick() {
  // The text goes over in UTF-8 and untrimmed, which leaves both trimming and the choice of stored
  // form to PasswordAccepts.
  if (SysOption_.PasswordAccepts(edtPswd->text().toStdString())) {
    accept();
    return;
  }
  Report_.ShowError("提示", "密码错误 ！");
  // Set after the error has been shown, because a message box takes the focus while it is open.
  edtPswd->setFocus();
}

bool CheckPassword(QWidget* owner, const TSysOption& sysOption, platform::TUserReport& report,
                   const std::string& command) {
  // Tested before the form is made, so nobody is asked for a password that does not exist.
  if (!sysOption.Password) {
    // Each program sets its own password in its own folder: name the one that is running.
    report.ShowWarning("提示", "没有设置管理员密码，不能" + command + "。\n请用“" +
                                   SetPasswordCommandLine(sysOption) + "”设置密码。");
    // The same answer as for a cancelled prompt: a caller cannot tell the two apart, and the user
    // has already been told why.
    return false;
  }
  TCheckPasswordForm form(sysOption, report, owner);
  return report.RunPrompt(form.Prompt());
}

}  // namespace config
