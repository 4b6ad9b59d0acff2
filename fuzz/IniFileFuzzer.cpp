// The INI reader and writer over any file. Input: the file's bytes, then a section, a key and a
// value, each after a zero byte. The value is written under the section and key. A name or value
// with CR, LF or NUL must be refused (EIniFileError) and leave the file as it was; so must any
// write into a file the reader cannot read (UTF-16, by its byte-order mark). When the names
// are ones the format can hold (no line break, no blanks at either end, no "]" in a section's
// code page 936 bytes, no "=" in a key or ";" or "[" before it, every character in code page 936)
// and the value holds no line break:
//   - every other setting of a few probed names reads as it did before the write;
//   - reading the value back gives it, unless it has blanks at either end, is wrapped in quotes,
//     is too long or holds a character outside code page 936;
//   - an integer written under the key reads back as the same integer.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "FuzzSupport.h"
#include "Gbk.h"
#include "IniFile.h"

namespace {

const fuzzsupport::TScratchDir& Dir() {
  static const fuzzsupport::TScratchDir dir;
  return dir;
}

bool InCodePage936(std::string_view s) {
  return fuzzsupport::IsWellFormedUtf8(s) && platform::GbkToUtf8(platform::Utf8ToGbk(s)) == s;
}

bool Bare(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos &&
         (s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t'));
}

bool NamesHoldable(std::string_view section, std::string_view key) {
  if (!Bare(section) || !Bare(key)) return false;
  if (!InCodePage936(section) || !InCodePage936(key)) return false;
  // Looked at as the file holds them: the second byte of a code page 936 character may be "]"
  // (as in 朷), which ends a section line there.
  const std::string sectionBytes = platform::Utf8ToGbk(section);
  if (sectionBytes.find(']') != std::string::npos || key.find('=') != std::string_view::npos)
    return false;
  return key.empty() || (key.front() != ';' && key.front() != '[');
}

bool ValueHoldable(std::string_view value) {
  if (!Bare(value) || !InCodePage936(value)) return false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return false;
  return platform::Utf8ToGbk(value).size() <= platform::TIniFile::MaxStringLength;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const auto fields = fuzzsupport::Fields(fuzzsupport::AsText(data, size), 4);
  const std::string_view file = fields[0], section = fields[1], key = fields[2], value = fields[3];
  const auto path = Dir() / "Option.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  platform::TIniFile ini(path);

  // Settings of other names, as they read before the write.
  const std::array<std::string_view, 3> sections{"SysOption", "DoorlockOption", section};
  const std::array<std::string_view, 4> keys{"WriteLog", "PortName", "A", key};
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> others;
  for (const auto s : sections)
    for (const auto k : keys) {
      if (SameName(s, section) && SameName(k, key)) continue;
      if (!InCodePage936(s) || !InCodePage936(k)) continue;
      others.push_back({{std::string(s), std::string(k)}, ini.ReadString(s, k, "\x01missing")});
    }

  using platform::TIniFile;
  if (!TIniFile::FitsOnOneLine(section) || !TIniFile::FitsOnOneLine(key) ||
      !TIniFile::FitsOnOneLine(value) || !ini.ReadProblem().empty()) {
    try {
      ini.WriteString(section, key, value);
      fuzzsupport::Broken("a line break or NUL, or into an unreadable file, was written");
    } catch (const platform::EIniFileError&) {
    }
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after != file) fuzzsupport::Broken("a refused write changed the file");
    return 0;
  }
  ini.WriteString(section, key, value);
  if (!NamesHoldable(section, key)) return 0;

  if (ValueHoldable(value)) {
    const auto back = ini.ReadString(section, key, "\x01missing");
    if (back != value)
      fuzzsupport::Broken("[" + std::string(section) + "] " + std::string(key) + "=" +
                          std::string(value) + " reads back as " + back);
  }
  for (const auto& [name, before] : others) {
    const auto after = ini.ReadString(name.first, name.second, "\x01missing");
    if (after != before)
      fuzzsupport::Broken("[" + name.first + "] " + name.second + " was " + before + ", is " + after);
  }

  {
    std::int32_t number = 0;
    if (!value.empty()) std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
    ini.WriteInteger(section, key, number);
    if (ini.ReadInteger(section, key, number ^ 1) != number)
      fuzzsupport::Broken("integer " + std::to_string(number) + " did not read back");
  }
  return 0;
}
