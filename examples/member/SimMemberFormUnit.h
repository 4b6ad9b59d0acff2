#pragma once
// The stand-in member-card device's settings dialog: it names the state folder and how to lay a
// card on the device. Main thread only.
#include <filesystem>

namespace membersim {

void ShowSimMemberForm(const std::filesystem::path& stateFolder);

}  // namespace membersim
