#pragma once
// TAboutForm: the About box, a fixed dialog of 413 by 262 with the program's picture, its title,
// version, copyright and maker. The caption and the title line come from the running interface
// kind. ShowAboutBox shows it modally through the user report and frees it. Main thread only.
#include <QDialog>
#include <memory>
#include <string>

#include "DialogPrompt.h"
#include "UserReport.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace shell {

class TAboutForm : public QDialog {
 public:
  TAboutForm(const std::string& caption, const std::string& appTitle, QWidget* parent = nullptr);

  QLabel* Image1 = nullptr;
  QLabel* lblAppTitle = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblCopyright = nullptr;
  QLabel* lblCompany = nullptr;
  QPlainTextEdit* mmo = nullptr;
  QPushButton* btnOK = nullptr;

  platform::TPrompt& Prompt() { return *Prompt_; }

 private:
  void FormCreate(const std::string& caption, const std::string& appTitle);

  std::unique_ptr<platform::TDialogPrompt> Prompt_;
};

void ShowAboutBox(platform::TUserReport& report, const std::string& caption,
                  const std::string& appTitle);

}  // namespace shell
