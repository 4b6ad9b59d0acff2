#pragma once
// Where the program tells a person what went wrong. The window shows a message box
// (TMessageBoxReport, GUI target); a headless run writes to standard error; a test records the
// text. Called on the main thread only.
#include <string>

namespace platform {

class TUserReport {
 public:
  virtual ~TUserReport() = default;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
};

// Writes "caption: text" to standard error and never waits for anyone.
class TStdErrReport final : public TUserReport {
 public:
  void ShowError(const std::string& caption, const std::string& text) override;
  void ShowInformation(const std::string& caption, const std::string& text) override;
};

}  // namespace platform
