#pragma once
// The settings dialog every stand-in device of the example programs shows: its caption, the
// state folder (selectable, to copy), a few lines on how to work the device through the folder,
// and an OK button. Main thread only.
#include <filesystem>

namespace examples {

void ShowSimStateForm(const char* caption, const std::filesystem::path& stateFolder,
                      const char* howTo);

}  // namespace examples
