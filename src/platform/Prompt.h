#pragma once
// TPrompt: a modal dialog that asks a person for something (texts in its edits, then OK or
// Cancel), as the user report sees it. The report decides how it is answered: the window runs it
// modally; a test answers it from a queue through the same buttons a person would press.
// Main thread only.
#include <string>
#include <vector>

namespace platform {

class TPrompt {
 public:
  virtual ~TPrompt() = default;

  virtual std::string Caption() const = 0;
  // Shows the dialog modally until it closes; true when it closed with OK.
  virtual bool RunModal() = 0;

  // For answering without a modal loop: show the dialog, type into its edits in order (fewer
  // texts leave the remaining edits as they are), press a button or close it by its frame.
  virtual void Open() = 0;
  virtual void Type(const std::vector<std::string>& texts) = 0;
  virtual void PressOK() = 0;
  virtual void PressCancel() = 0;
  virtual void CloseByFrame() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool Accepted() const = 0;
};

}  // namespace platform
