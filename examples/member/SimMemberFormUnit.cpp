#include "SimMemberFormUnit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace membersim {

void ShowSimMemberForm(const std::filesystem::path& stateFolder) {
  QDialog form;
  form.setWindowTitle(QString::fromUtf8("会员卡设备模拟器"));
  auto* text = new QLabel(
      QString::fromUtf8("状态文件夹：\n%1\n\n其中的 card.ini（UTF-8，[Card] 节）就是设备上的卡，"
                        "删除该文件即表示设备上没有卡；打印的内容追加到 printed.txt；"
                        "放一个名为 fail 的文件，下一次卡操作就会失败。"
                        "每次设备调用记录在 calls.jsonl 中。")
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

}  // namespace membersim
