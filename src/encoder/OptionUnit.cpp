/*
 * Binds TOption's fields to their INI keys in one table, which setting defaults, loading and
 * saving all walk, so these three cannot disagree about the keys.
 */
#include "OptionUnit.h"

#include "IniFile.h"

namespace doorlock {

namespace {
constexpr const char* Section = "DoorlockOption";

constexpr config::TSetting<TOption> OptionKeys[] = {
    {Section, "PortName", &TOption::PortName, "COM1", config::TWriter::Program},
    {Section, "CardNum", &TOption::CardNum, 0, config::TWriter::Program},
};
}  // namespace

// The table is static, so the span stays valid throughout the run.
std::span<const config::TSetting<TOption>> TOption::Keys() { return OptionKeys; }

TOption::TOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {
  config::SetDefaults(Keys(), *this);
}

void TOption::Load() { config::LoadSettings(platform::TIniFile(FileName), Keys(), *this); }

void TOption::Save() const {
  platform::TIniFile ini(FileName);
  config::SaveSettings(ini, Keys(), *this);
}

}  // namespace doorlock
