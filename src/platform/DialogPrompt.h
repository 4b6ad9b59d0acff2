#pragma once
// TDialogPrompt: a QDialog seen as a TPrompt. It knows the dialog's edits in order and its OK and
// Cancel buttons, and presses them as a person would, so the dialog's own handlers run.
// Main thread only; the dialog and its widgets must outlive the prompt.
#include <Qt>
#include <vector>

#include "Prompt.h"

class QAbstractButton;
class QDialog;
class QLineEdit;

namespace platform {

// A dialog with a fixed border: a title bar with the close box only.
constexpr Qt::WindowFlags FixedDialogFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                             Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

class TDialogPrompt final : public TPrompt {
 public:
  TDialogPrompt(QDialog& dialog, std::vector<QLineEdit*> edits, QAbstractButton& ok,
                QAbstractButton& cancel);

  std::string Caption() const override;
  bool RunModal() override;
  void Open() override;
  void Type(const std::vector<std::string>& texts) override;
  void PressOK() override;
  void PressCancel() override;
  void CloseByFrame() override;
  bool IsOpen() const override;
  bool Accepted() const override;

 private:
  QDialog& Dialog_;
  std::vector<QLineEdit*> Edits_;
  QAbstractButton& OK_;
  QAbstractButton& Cancel_;
};

}  // namespace platform
