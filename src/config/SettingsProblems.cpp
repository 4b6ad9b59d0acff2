#include "SettingsProblems.h"

#include <cstdio>

namespace config {

void TellSettingsProblems(TLogFile& logFile, platform::TUserReport& report, const std::string& caption,
                          const std::vector<std::string>& problems, const std::string& closing) {
  if (problems.empty()) return;
  std::string text;
  for (const std::string& problem : problems) {
    logFile.Write(problem);
    if (!report.ShowsOnStandardError()) std::fprintf(stderr, "%s\n", problem.c_str());
    text += (text.empty() ? "" : "\n") + problem;
  }
  std::fflush(stderr);
  if (!closing.empty()) text += "\n" + closing;
  report.ShowWarning(caption, text);
}

}  // namespace config
