/*
 * Reports an error on standard error, flushed at once, or in a modal Qt box that returns only once
 * it is closed.
 */
#include "UserReport.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

namespace shell {

void TStdErrReport::ShowError(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void TMessageBoxReport::ShowError(const std::string& caption, const std::string& text) {
  QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

}  // namespace shell
