/*
 * Drives a dialog through its own widgets: a caller either blocks in RunModal, or shows it with
 * Open, fills and presses it, then asks IsOpen and Accepted.
 */
#include "DialogPrompt.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>

namespace platform {

TDialogPrompt::TDialogPrompt(QDialog& dialog, std::vector<QLineEdit*> edits, QAbstractButton& ok,
                             QAbstractButton& cancel)
    : Dialog_(dialog), Edits_(std::move(edits)), OK_(ok), Cancel_(cancel) {}

std::string TDialogPrompt::Caption() const { return Dialog_.windowTitle().toStdString(); }

bool TDialogPrompt::RunModal() { return Dialog_.exec() == QDialog::Accepted; }

void TDialogPrompt::Open() {
  // Clears the result of an earlier showing, which Accepted would otherwise still report.
  Dialog_.setResult(QDialog::Rejected);
  Dialog_.show();
}

void TDialogPrompt::Type(const std::vector<std::string>& texts) {
  // The shorter list decides: three texts for two edits fill two and drop the third.
  for (size_t i = 0; i < texts.size() && i < Edits_.size(); ++i) {
    Edits_[i]->setFocus();
    Edits_[i]->setText(QString::fromStdString(texts[i]));
  }
}

void TDialogPrompt::PressOK() { OK_.click(); }

void TDialogPrompt::PressCancel() { Cancel_.click(); }

void TDialogPrompt::CloseByFrame() { Dialog_.close(); }

bool TDialogPrompt::IsOpen() const { return Dialog_.isVisible(); }

bool TDialogPrompt::Accepted() const { return Dialog_.result() == QDialog::Accepted; }

}  // namespace platform
