#include "SimPoliceFormUnit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace policesim {

void ShowSimPoliceForm(const std::filesystem::path& stateFolder) {
  QDialog form;
  form.setWindowTitle(QString::fromUtf8("公安设备模拟器"));
  auto* text = new QLabel(
      QString::fromUtf8("状态文件夹：\n%1\n\n在其中的 guest.ini（UTF-8，[Guest] 节）写入当前客人；"
                        "删除该文件即表示没有客人。每次设备调用记录在 calls.jsonl 中。")
          .arg(QString::fromStdString(stateFolder.string())),
      &form);
  text->setObjectName("StateFolderLabel");
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &form);
  buttons->button(QDialogButtonBox::Ok)->setText(QString::fromUtf8("确定"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &form, &QDialog::accept);
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(text);
  layout->addWidget(buttons);
  form.exec();
}

}  // namespace policesim
