/*
 * Asks for a new administrator password twice and stores it hashed. ChangePassword builds the
 * dialog and hands its prompt to the user report, which runs it. The OK button leads to
 * btnOKClick, which compares the entries, hashes, saves and only then accepts; its early returns
 * leave the dialog open for another try.
 */
#include "ChangePasswordFormUnit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "AdminPassword.h"
#include "PasswordEcho.h"
#include "Pictures.h"

namespace config {

namespace {
constexpr int ClientWidth = 346;
constexpr int ClientHeight = 163;
}  // namespace

TChangePasswordForm::TChangePasswordForm(TSysOption& sysOption, platform::TUserReport& report,
                                         std::string title, QWidget* owner)
    : QDialog(owner), SysOption_(sysOption), Report_(report), Title_(std::move(title)) {
  setWindowTitle(QString::fromUtf8("更改管理员密码"));
  // Each widget gets the dialog as its parent, so Qt deletes them with it and the raw pointers
  // need no delete.
  imgIcon = new QLabel(this);
  imgIcon->setPixmap(platform::RenderPicture(":/config/change-password.svg", {32, 32}));
  lblPswd = new QLabel(QString::fromUtf8("新密码："), this);
  edtPswd = new QLineEdit(this);
  edtPswd->setObjectName("edtPswd");
  platform::ShowAsAsterisks(*edtPswd);
  lblPswd->setBuddy(edtPswd);
  lblConfirmPswd = new QLabel(QString::fromUtf8("新密码确认："), this);
  edtConfirmPswd = new QLineEdit(this);
  edtConfirmPswd->setObjectName("edtConfirmPswd");
  platform::ShowAsAsterisks(*edtConfirmPswd);
  lblConfirmPswd->setBuddy(edtConfirmPswd);
  btnOK = new QPushButton(QString::fromUtf8("确定"), this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QString::fromUtf8("取消"), this);

  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(12);
  fields->setVerticalSpacing(10);
  fields->addWidget(imgIcon, 0, 0, 2, 1, Qt::AlignTop);
  fields->addWidget(lblPswd, 0, 1);
  fields->addWidget(edtPswd, 0, 2);
  fields->addWidget(lblConfirmPswd, 1, 1);
  fields->addWidget(edtConfirmPswd, 1, 2);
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

  connect(btnOK, &QPushButton::clicked, this, &TChangePasswordForm::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Made last because it takes the edits and both buttons, which must exist by then. As a member
  // it is destroyed before the base class deletes those widgets.
  Prompt_ = std::make_unique<platform::TDialogPrompt>(
      *this, std::vector<QLineEdit*>{edtPswd, edtConfirmPswd}, *btnOK, *btnCancel);
}

void TChangePasswordForm::btnOKClick() {
  // Both entries are trimmed before they are compared, so " abc" and "abc " agree and "abc" is
  // hashed. PasswordMatches trims what is typed later in the same way.
  const std::string password = TrimPassword(edtPswd->text().toStdString());
  if (password != TrimPassword(edtConfirmPswd->text().toStdString())) {
    Report_.ShowError("提示", "您两次输入的密码不一致，请重新输入！");
    return;
  }
  try {
    // Hashing comes first: if it throws, SavePassword is never called and the stored password
    // stays as it was.
    SysOption_.SavePassword(HashPassword(password));
  } catch (const std::exception& e) {
    // As the toolkit's standard error box shows an event handler's error.
    Report_.ShowError(Title_, e.what());
    // Skips the success message and accept(), so both entries remain in place for a retry.
    return;
  }
  Report_.ShowInformation("提示", "管理员密码更改成功！");
  accept();
}

void ChangePassword(QWidget* owner, TSysOption& sysOption, platform::TUserReport& report,
                    const std::string& title) {
  // The form must outlive RunPrompt, since Prompt() refers to an object the form owns. The result
  // is not needed: btnOKClick has saved before it accepts.
  TChangePasswordForm form(sysOption, report, title, owner);
  report.RunPrompt(form.Prompt());
}

}  // namespace config
