/*
 * The three public calls differ only in the priority they hand to Show, which builds the text and
 * writes it out.
 */
#include "UserReport.h"

#include <cstdio>

#include "Journal.h"

namespace platform {

void TStdErrReport::Show(const std::string& caption, const std::string& text, int priority) {
  std::string line = caption + ": " + text + "\n";
  // Done after caption and text are joined, so that a text of several lines has the priority on
  // each of them.
  if (Journal_) line = PriorityLines(line, static_cast<TPriority>(priority));
  // Written by length, not as a format, so a percent sign in the text goes out as it is.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void TStdErrReport::ShowError(const std::string& caption, const std::string& text) {
  Show(caption, text, static_cast<int>(TPriority::Error));
}

void TStdErrReport::ShowInformation(const std::string& caption, const std::string& text) {
  Show(caption, text, static_cast<int>(TPriority::Information));
}

void TStdErrReport::ShowWarning(const std::string& caption, const std::string& text) {
  Show(caption, text, static_cast<int>(TPriority::Warning));
}

bool TStdErrReport::RunPrompt(TPrompt& /*prompt*/) { return false; }

}  // namespace platform
