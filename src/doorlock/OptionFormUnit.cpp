/*
 * Builds and runs a modal dialog that edits one field of a caller-owned TOption, the port name.
 * The constructor creates the widgets, connects the buttons and then fills the combo box from the
 * option. Confirming writes the field back and saves the whole option to its file. The dialog
 * holds references to the option and the reporter, so both must outlive it.
 */
#include "OptionFormUnit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "IniFile.h"

namespace doorlock {

TOptionForm::TOptionForm(TOption& option, platform::TUserReport& report, QWidget* parent)
    : QDialog(parent), Option_(option), Report_(report) {
  setWindowTitle(QString::fromUtf8("修改门锁参数"));
  Label1 = new QLabel(QString::fromUtf8("设置端口： "), this);
  PortNameCmb = new QComboBox(this);
  PortNameCmb->setObjectName("PortNameCmb");
  PortNameCmb->setEditable(true);
  PortNameCmb->setInsertPolicy(QComboBox::NoInsert);
  // The list is only a shortcut: the box is editable, so a port such as COM12 can be typed, and
  // NoInsert keeps typed text out of the list.
  for (int i = 1; i <= 8; ++i) PortNameCmb->addItem(QStringLiteral("COM%1").arg(i));
  PortNameCmb->setMinimumWidth(120);
  OKBtn = new QPushButton(QString::fromUtf8("修改"), this);
  CancelBtn = new QPushButton(QString::fromUtf8("取消"), this);
  OKBtn->setDefault(true);

  auto* portRow = new QHBoxLayout;
  portRow->addWidget(Label1);
  portRow->addWidget(PortNameCmb, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(portRow);
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(280, 100)));

  connect(OKBtn, &QPushButton::clicked, this, &TOptionForm::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TOptionForm::CancelBtnClick);
  // Comes last because it searches and selects among the items added above.
  FormCreate();
}

void TOptionForm::FormCreate() {
  // A stored "com3" selects the item COM3, and confirming then stores the item's spelling.
  const int index = PortNameCmb->findText(QString::fromStdString(Option_.PortName),
                                          Qt::MatchFixedString);  // case-insensitive
  if (index >= 0) {
    PortNameCmb->setCurrentIndex(index);
  } else {
    PortNameCmb->setCurrentIndex(-1);
    PortNameCmb->setEditText(QStringLiteral("COM1"));
  }
}

void TOptionForm::OKBtnClick() {
  Option_.PortName = PortNameCmb->currentText().toStdString();
  try {
    Option_.Save();
  } catch (const platform::EIniFileError& e) {
    Report_.ShowError(QCoreApplication::applicationName().toStdString(), e.what());
    return;
  }
  // A device copies the port name in OpenPort and reopens with that copy, so a new name does not
  // reach it until OpenPort runs again.
  Report_.ShowInformation("提示", "参数已经发生变化,请重新启动程序");
  accept();
}

void TOptionForm::CancelBtnClick() { reject(); }

void ShowOptionForm(TOption& option, platform::TUserReport& report) {
  // The form can live on the stack because exec() blocks until it is closed. Its result is not
  // needed, as OKBtnClick has already saved.
  TOptionForm form(option, report);
  form.exec();
}

}  // namespace doorlock
