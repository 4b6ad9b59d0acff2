#pragma once
// Where the program tells a person what went wrong and asks for what it needs. The window shows
// message boxes and runs prompts modally; a headless run writes to standard error and has no
// prompts; a test records the texts and answers prompts from a queue. Main thread only.
#include <string>

#include "Prompt.h"

namespace platform {

class TUserReport {
 public:
  virtual ~TUserReport() = default;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  virtual void ShowInformation(const std::string& caption, const std::string& text) = 0;
  virtual void ShowWarning(const std::string& caption, const std::string& text) = 0;
  // Shows the prompt and returns true when it was closed with OK.
  virtual bool RunPrompt(TPrompt& prompt) = 0;
  // Whether what is shown already reaches standard error (so that it is not written there twice).
  virtual bool ShowsOnStandardError() const { return false; }
};

// Writes "caption: text" to standard error and never waits for anyone; a prompt is cancelled.
// On the system journal (`journal`), each line begins with the priority of what it shows.
class TStdErrReport final : public TUserReport {
 public:
  explicit TStdErrReport(bool journal = false) : Journal_(journal) {}
  void ShowError(const std::string& caption, const std::string& text) override;
  void ShowInformation(const std::string& caption, const std::string& text) override;
  void ShowWarning(const std::string& caption, const std::string& text) override;
  bool RunPrompt(TPrompt& prompt) override;
  bool ShowsOnStandardError() const override { return true; }

 private:
  void Show(const std::string& caption, const std::string& text, int priority);
  const bool Journal_;
};

}  // namespace platform
