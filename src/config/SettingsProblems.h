#pragma once
// How the program tells of settings it cannot use, at start-up, main thread: each problem is a
// line in the log; standard error has each too (unless the report writes there already: a run
// without a window); and one message, under `caption`, lists them all, with `closing` as its last
// line when given (what the program does about them).
#include <string>
#include <vector>

#include "LogFileUnit.h"
#include "UserReport.h"

namespace config {

void TellSettingsProblems(TLogFile& logFile, platform::TUserReport& report, const std::string& caption,
                          const std::vector<std::string>& problems, const std::string& closing = {});

}  // namespace config
