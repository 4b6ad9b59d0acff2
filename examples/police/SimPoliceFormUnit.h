#pragma once
// The stand-in police device's settings dialog: it names the state folder and how to put a guest
// on the device. Main thread only.
#include <filesystem>

namespace policesim {

void ShowSimPoliceForm(const std::filesystem::path& stateFolder);

}  // namespace policesim
