/*
 * Keeps PortName and CardNum in one INI section, opening the file anew for each Load or Save.
 */
#include "OptionUnit.h"

#include "IniFile.h"

namespace doorlock {

namespace {
constexpr const char* Section = "DoorlockOption";
}

TOption::TOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
  const platform::TIniFile ini(FileName);
  // A fresh object supplies the fallback values, so they are COM1 and 0 whatever this object holds
  // now.
  const TOption defaults(FileName);
  PortName = ini.ReadString(Section, "PortName", defaults.PortName);
  CardNum = ini.ReadInteger(Section, "CardNum", defaults.CardNum);
}

void TOption::Save() const {
  platform::TIniFile ini(FileName);
  ini.WriteString(Section, "PortName", PortName);
  ini.WriteInteger(Section, "CardNum", CardNum);
}

}  // namespace doorlock
