#pragma once
// TMessageBoxReport: the user report of the window, a modal message box with an OK button for
// every text, and every prompt run modally. Main thread only; requires a QApplication.
#include "UserReport.h"

namespace platform {

class TMessageBoxReport final : public TUserReport {
 public:
  void ShowError(const std::string& caption, const std::string& text) override;
  void ShowInformation(const std::string& caption, const std::string& text) override;
  void ShowWarning(const std::string& caption, const std::string& text) override;
  bool RunPrompt(TPrompt& prompt) override;
};

}  // namespace platform
