#pragma once
// TOption: the encoder options in section DoorlockOption of Option.ini (PortName, CardNum), one
// row of its key table (Keys, see SettingsTable.h) per key; the constructor sets their defaults.
// Load at start-up, Save from the options dialog; other keys of the file stay as they are.
// Save lets the INI layer's EIniFileError reach the caller. Main thread only.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "SettingsTable.h"

namespace doorlock {

class TOption {
 public:
  explicit TOption(std::filesystem::path fileName);

  void Load();
  void Save() const;

  static std::span<const config::TSetting<TOption>> Keys();

  std::filesystem::path FileName;
  std::string PortName;
  std::int32_t CardNum;
  // Not keys of [DoorlockOption]: the encoder these options belong to, when the program drives
  // more than one (empty when it drives one), its library (empty: the program folder's) and, for
  // a Windows DLL, the device its port name stands for (empty: none).
  std::string EncoderName;
  std::filesystem::path Library;
  std::string SerialDevice;
};

}  // namespace doorlock
