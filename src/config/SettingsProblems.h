#pragma once
// How the program tells of settings it cannot use, at start-up, main thread: each problem is a
// line in the log; standard error has each too (unless the report writes there already: a run
// without a window); and one message, under `caption`, lists them all, with `closing` as its last
// line when given (what the program does about them).
// And the sentences every settings file shares: a key written more than once (which line counts,
// by the key's TRepeatRule), a file that anyone may change.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IniFile.h"
#include "LogFileUnit.h"
#include "UserReport.h"

namespace config {

void TellSettingsProblems(TLogFile& logFile, platform::TUserReport& report, const std::string& caption,
                          const std::vector<std::string>& problems, const std::string& closing = {});

// One sentence for a key written more than once: the file (by its name), the section, the key,
// its lines, and which of them counts or, for a key that decides who may reach the program, what
// its lines give together; then what to do.
std::string RepeatedKey(const std::string& fileName, const platform::TIniFile::TRepeat& repeat);
// RepeatedKey for every repeated key of `ini`, in the order of their first lines.
std::vector<std::string> RepeatedKeys(const platform::TIniFile& ini);

// A settings file that users other than its owner and group may write: one sentence naming its
// permissions, what a stranger could do with it (`risk`, e.g. "让程序加载另一个编码器库") and the
// command that closes it; nullopt for a file that is closed, or missing.
std::optional<std::string> OpenToEveryone(const std::filesystem::path& file, const std::string& risk);

}  // namespace config
