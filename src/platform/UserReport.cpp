#include "UserReport.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace platform {

void TStdErrReport::ShowError(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void TStdErrReport::ShowInformation(const std::string& caption, const std::string& text) {
  ShowError(caption, text);
}

void TMessageBoxReport::ShowError(const std::string& caption, const std::string& text) {
  QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace platform

namespace platform {

void TMessageBoxReport::ShowInformation(const std::string& caption, const std::string& text) {
  QMessageBox::information(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace platform
