#pragma once
// The administrator password from the command line, for whoever can write the program folder
// (the way back from a forgotten password, and what installers use). Neither command starts a
// listener or touches the log file, a device or the database, and neither ever prints the
// password. A password is one line; blanks and control characters at its ends are dropped, as the
// prompt drops them from what is typed. Main thread only.
#include <cstdio>
#include <filesystem>
#include <string>

namespace config {

class TSysOption;

// The command a person runs to set the password of the running program's settings file: the
// program's file name, `--data-dir <folder>` when the settings live outside the program's folder,
// and `--set-password`.
std::string SetPasswordCommandLine(const TSysOption& sysOption);

// --set-password: reads the new password from `in` (asked twice, without echo, when `in` is a
// terminal; refused when the two differ), stores its hashed form under Password of the settings
// file `optionIni` through TSysOption::Save, and prints one line saying so. Returns the exit
// status: 0 when changed, 1 otherwise, with the reason on `err` ("Unable to write to <path>" when
// the file cannot be written).
int SetPasswordCommand(const std::filesystem::path& optionIni, std::FILE* in, std::FILE* out,
                       std::FILE* err);

// --hash-password: reads one password line from `in` and prints its hashed form, the value an
// installer writes under Password in section [SysOption] of Install.ini. Returns the exit status.
int HashPasswordCommand(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace config
