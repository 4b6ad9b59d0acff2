#pragma once
// The stand-in hand-card device's settings dialog: it names the state folder and how to work the
// device through it. Main thread only.
#include <filesystem>

namespace handsim {

void ShowSimHandForm(const std::filesystem::path& stateFolder);

}  // namespace handsim
