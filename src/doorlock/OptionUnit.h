#pragma once
// TOption: the encoder options in section DoorlockOption of Option.ini (PortName, CardNum).
// Load at start-up, Save from the options dialog; other keys of the file stay as they are.
// Save lets the INI layer's EIniFileError reach the caller. Main thread only.
#include <cstdint>
#include <filesystem>
#include <string>

namespace doorlock {

class TOption {
 public:
  explicit TOption(std::filesystem::path fileName);

  void Load();
  void Save() const;

  std::filesystem::path FileName;
  std::string PortName = "COM1";
  std::int32_t CardNum = 0;
};

}  // namespace doorlock
