#pragma once
// What `--check-settings` says of the settings a program would start with, before a restart
// applies them: the [SysOption] and [DoorlockOption] keys of the data folder's Option.ini, as
// TSysOption::Load reads them, and what the listener and the metrics would refuse at start-up;
// and what Load tells of Option.ini and Install.ini (TSysOption::Notices: keys written more than
// once, an empty password, a file anyone may change), which count as problems here.
// Each problem is one sentence for a person that says what to do. The kind adds its own checks
// (its devices, its front ends) through a TSettingsCheck. Nothing is opened, loaded or written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SysOptionUnit.h"

namespace shell {

// The kind's own checks: the program folder (its libraries), the data folder (its Option.ini) and
// the settings already read.
using TSettingsCheck = std::function<std::vector<std::string>(
    const std::filesystem::path& programFolder, const std::filesystem::path& dataFolder,
    const config::TSysOption& sysOption)>;

// `port`: the kind's listening port as `sysOption` gives it.
std::vector<std::string> SysOptionProblems(const config::TSysOption& sysOption, std::int32_t port);

}  // namespace shell
