/*
 * Builds a small modal dialog from a caption, a folder path and usage text, and blocks the caller
 * until the user closes it.
 */
#include "SimStateFormUnit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace examples {

void ShowSimStateForm(const char* caption, const std::filesystem::path& stateFolder,
                      const char* howTo) {
  QDialog form;
  form.setWindowTitle(QString::fromUtf8(caption));
  // The two-argument arg fills %1 and %2 in one pass, so a percent sign and digit inside the
  // folder path are not taken for a place marker.
  auto* text = new QLabel(QString::fromUtf8("状态文件夹：\n%1\n\n%2")
                              .arg(QString::fromStdString(stateFolder.string()),
                                   QString::fromUtf8(howTo)),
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

}  // namespace examples
