/*
 * Shows each report through Qt's static message box calls, which return once the user closes the
 * box; texts are taken as UTF-8, and the null parent leaves the box without an owner window.
 */
#include "MessageBoxReport.h"

#include <QMessageBox>
#include <QString>

namespace platform {

void TMessageBoxReport::ShowError(const std::string& caption, const std::string& text) {
  QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

void TMessageBoxReport::ShowInformation(const std::string& caption, const std::string& text) {
  QMessageBox::information(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

void TMessageBoxReport::ShowWarning(const std::string& caption, const std::string& text) {
  QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

bool TMessageBoxReport::RunPrompt(TPrompt& prompt) { return prompt.RunModal(); }

}  // namespace platform
