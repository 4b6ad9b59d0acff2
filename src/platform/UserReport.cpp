#include "UserReport.h"

#include <cstdio>

namespace platform {

void TStdErrReport::ShowError(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

void TStdErrReport::ShowInformation(const std::string& caption, const std::string& text) {
  ShowError(caption, text);
}

void TStdErrReport::ShowWarning(const std::string& caption, const std::string& text) {
  ShowError(caption, text);
}

bool TStdErrReport::RunPrompt(TPrompt& /*prompt*/) { return false; }

}  // namespace platform
