/*
 * Builds the ordered list of encoders from the INI file, together with sentences telling a person
 * what was left out, and picks the encoder for a request from that list. LoadEncoderSettings reads
 * the default encoder first, because its options are the fallback values for the others, then
 * checks each listed name, its port and its address ranges before appending it. Every read goes
 * through a key table; helpers copy such a table and point its rows at one encoder's section.
 * Route relies on what loading establishes: index 0 is the default and no two filters overlap.
 */
#include "EncoderSettings.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "IniFile.h"
#include "OptionUnit.h"
#include "SettingsTable.h"

namespace doorlock {

namespace {

constexpr config::TWriter Administrator = config::TWriter::Administrator;
constexpr const char* OptionSection = "DoorlockOption";
constexpr const char* DefaultName = "1";
constexpr const char* NameRule = "应为 1 到 16 个英文字母、数字、- 或 _";
static_assert(MaxEncoderNameLength == 16, "NameRule states the length");

// [DoorlockOption]'s keys that name the encoders.
struct TEncoderNames {
  std::string EncoderName;
  std::string Encoders;
  bool EncodersCut = false;
};

void EncodersCut(TEncoderNames& names) { names.EncodersCut = true; }

constexpr const char* EncoderNameKey = "EncoderName";
constexpr const char* EncodersKey = "Encoders";
constexpr config::TSetting<TEncoderNames> NameKeys[] = {
    {OptionSection, EncoderNameKey, &TEncoderNames::EncoderName, DefaultName, Administrator},
    {OptionSection, EncodersKey, &TEncoderNames::Encoders, "", Administrator, nullptr,
     EncodersCut},
};

// The keys an encoder's section holds besides TOption's; the first two [DoorlockOption] holds
// for the default encoder too.
struct TEncoderKeys {
  std::string Library;
  std::string SerialDevice;
  std::string Peers;
  bool PeersCut = false;
};

// A list cut short by the read could hold far more than was written (its last range wider).
void PeersCut(TEncoderKeys& keys) { keys.PeersCut = true; }

constexpr const char* PeersKey = "Peers";
// The rows name no encoder's section: InSection gives them one.
constexpr const char* AnyEncoderSection = "Encoder:";
constexpr config::TSetting<TEncoderKeys> EncoderKeys[] = {
    {AnyEncoderSection, "Library", &TEncoderKeys::Library, "", Administrator},
    {AnyEncoderSection, "SerialDevice", &TEncoderKeys::SerialDevice, "", Administrator},
    {AnyEncoderSection, PeersKey, &TEncoderKeys::Peers, "", Administrator, nullptr, PeersCut},
};

// Counts the leading rows of EncoderKeys, so these two must stay first in that table. Peers lies
// beyond the count, so it is not read for the default encoder.
constexpr std::size_t LibraryKeyCount = 2;  // Library, SerialDevice

// An encoder's library as its setting names it: empty for the program folder's, a relative path
// taken relative to the program folder.
std::filesystem::path LibraryPath(const std::string& setting,
                                  const std::filesystem::path& programFolder) {
  // Returned as it is: joining an empty path to programFolder would name the folder itself, and
  // the mark for the default library would be lost.
  if (setting.empty()) return {};
  std::filesystem::path library(setting);
  return library.is_relative() ? programFolder / library : library;
}

std::string SectionOf(const std::string& name) { return AnyEncoderSection + name; }

// "[section] key", as a person finds it in the file.
std::string Setting(const std::string& section, const char* key) {
  return "[" + section + "] " + key;
}

// The rows of `table` read from `section`, which must outlive them.
template <class TOwner>
std::vector<config::TSetting<TOwner>> InSection(std::span<const config::TSetting<TOwner>> table,
                                                const std::string& section) {
  // The key tables are constant and shared by all encoders, so the section is changed in a copy.
  std::vector<config::TSetting<TOwner>> rows(table.begin(), table.end());
  for (auto& row : rows) row.Section = section.c_str();
  return rows;
}

// TOption's rows read from an encoder's section: a key missing there takes the default encoder's
// value (`base`, which must outlive the rows), except PortName, which no encoder shares.
std::vector<config::TSetting<TOption>> OptionRows(const std::string& section,
                                                  const TOption& base) {
  auto rows = InSection(TOption::Keys(), section);
  for (auto& row : rows)
    std::visit(
        [&](auto& k) {
          // A text row gets a pointer into base's string, a number row a copy of the value. With
          // CardNum 3 in base and none in the encoder's section, the encoder gets 3. PortName gets
          // an empty default so that the loader can tell that it is missing.
          if constexpr (std::is_same_v<decltype(k.Default), const char*>)
            k.Default = k.Field == &TOption::PortName ? "" : (base.*k.Field).c_str();
          else
            k.Default = base.*k.Field;
        },
        row.Value);
  return rows;
}

bool IsName(std::string_view name) {
  return !name.empty() && name.size() <= MaxEncoderNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           // Explicit ranges keep the test independent of the locale and well defined for bytes
           // above 127, which may be negative as char. A comma or a bracket fails here, so a name
           // cannot break the list or its section header.
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
         });
}

// Folds ASCII letters only, which covers every name IsName accepts; other bytes in a requested
// name are compared exactly.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The names of a comma-separated list, without blanks around them; empty entries do not count.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    // Without a further comma the rest becomes empty and the loop ends. The list "2, ,3," gives 2,
    // a blank entry that is dropped, then 3; nothing remains after the last comma.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty()) names.emplace_back(entry);
  }
  return names;
}

std::string LengthLimit() {
  return "的值达到了设置值可读取的长度上限（" + std::to_string(platform::TIniFile::MaxStringLength) +
         " 字节），可能没有读全";
}

}  // namespace

std::optional<std::size_t> TEncoderSettings::Route(const std::optional<std::string>& name,
                                                   std::uint32_t peer) const {
  // A name that matches nothing ends the search here. Falling through to the address or the
  // default would send the request to an encoder other than the one asked for.
  if (name) {
    for (std::size_t i = 0; i < Encoders.size(); ++i)
      if (SameName(Encoders[i].Name, *name)) return i;
    return std::nullopt;
  }
  // The default's filter lets nobody in, and no two encoders share an address.
  for (std::size_t i = 0; i < Encoders.size(); ++i)
    if (Encoders[i].PeerFilter.Allows(peer)) return i;
  return 0;
}

TEncoderSettings LoadEncoderSettings(const std::filesystem::path& iniFile,
                                     const std::filesystem::path& programFolder) {
  TEncoderSettings settings;
  const platform::TIniFile ini(iniFile);

  TOption option(iniFile);
  config::LoadSettings(ini, TOption::Keys(), option);
  TEncoderNames names;
  config::LoadSettings<TEncoderNames>(ini, NameKeys, names);

  // The reference points into the vector, and the push_back in the loop below may move the
  // elements, so it must not be used after that loop starts.
  TEncoderSetting& first = settings.Encoders.emplace_back();
  first.Name = names.EncoderName;
  if (!IsName(first.Name)) {
    settings.Problems.push_back(Setting(OptionSection, EncoderNameKey) + " 的值“" + first.Name +
                                "”不是有效的编码器名称（" + NameRule +
                                "），默认编码器改用名称 " + DefaultName);
    first.Name = DefaultName;
  }
  first.PortName = option.PortName;
  first.CardNum = option.CardNum;
  TEncoderKeys firstKeys;
  const std::string optionSection = OptionSection;  // the rows point into it
  config::LoadSettings<TEncoderKeys>(
      ini, InSection<TEncoderKeys>(std::span(EncoderKeys).first(LibraryKeyCount), optionSection),
      firstKeys);
  first.Library = LibraryPath(firstKeys.Library, programFolder);
  first.SerialDevice = firstKeys.SerialDevice;

  // The last name may be a fragment that happens to name another encoder, such as front1 cut to
  // front, so the whole list is dropped and only the default remains.
  if (names.EncodersCut) {
    settings.Problems.push_back(Setting(OptionSection, EncodersKey) + " " + LengthLimit() +
                                "，除默认编码器外的编码器均不启用");
    return settings;
  }

  const std::string listing = Setting(OptionSection, EncodersKey);
  std::vector<std::string> named{first.Name};  // every name met so far, the left-out included
  for (const std::string& name : SplitNames(names.Encoders)) {
    if (!IsName(name)) {
      settings.Problems.push_back(listing + " 中的“" + name + "”不是有效的编码器名称（" +
                                  NameRule + "），该编码器不启用");
      continue;
    }
    if (const auto earlier = std::find_if(named.begin(), named.end(),
                                          [&](const std::string& n) { return SameName(n, name); });
        earlier != named.end()) {
      // The default's name is the first in `named`, so a match there is explained by EncoderName
      // and a later one by an earlier entry of the list.
      const std::string whose = earlier == named.begin()
                                    ? " " + Setting(OptionSection, EncoderNameKey) + " 的默认编码器 "
                                    : "前面的编码器 ";
      settings.Problems.push_back(listing + " 中的“" + name + "”与" + whose + *earlier +
                                  " 重名（名称不区分大小写），该编码器不启用");
      continue;
    }
    // Recorded before the section is checked, so a second mention of an encoder that is left out
    // is reported as a repeat and its section is not read and reported again.
    named.push_back(name);

    const std::string section = SectionOf(name);
    TOption own(iniFile);
    // `option` must already be loaded here, since its values become the defaults of these rows.
    config::LoadSettings<TOption>(ini, OptionRows(section, option), own);
    TEncoderKeys keys;
    config::LoadSettings<TEncoderKeys>(ini, InSection<TEncoderKeys>(EncoderKeys, section), keys);
    const std::string leftOut = "，编码器 " + name + " 不启用";

    TEncoderSetting encoder;
    encoder.Name = name;
    encoder.PortName = own.PortName;
    encoder.CardNum = own.CardNum;
    encoder.Library = LibraryPath(keys.Library, programFolder);
    encoder.SerialDevice = keys.SerialDevice;
    encoder.Peers = keys.Peers;

    // Port and Peers are both checked before giving up, so one start-up reports the problems of
    // both.
    bool usable = true;
    if (encoder.PortName.empty()) {
      settings.Problems.push_back(Setting(section, "PortName") + " 未设置" + leftOut);
      usable = false;
    }
    if (keys.PeersCut) {
      settings.Problems.push_back(Setting(section, PeersKey) + " " + LengthLimit() + leftOut +
                                  "；请缩短该列表，例如用网段代替逐个地址");
      usable = false;
    } else if (platform::TPeerFilter filter(encoder.Peers); !filter.Invalid().empty()) {
      std::string entries;
      for (const std::string& entry : filter.Invalid())
        entries += (entries.empty() ? "“" : "、“") + entry + "”";
      settings.Problems.push_back(Setting(section, PeersKey) + " 中的" + entries +
                                  "不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24）" +
                                  leftOut);
      usable = false;
    } else if (!filter.AllowsEveryone()) {  // a blank Peers holds nobody
      // The filter made from a blank list admits everyone. It is not taken over, so PeerFilter
      // keeps its Nobody default; otherwise this encoder would draw requests from every address.
      encoder.PeerFilter = std::move(filter);
    }
    if (!usable) continue;

    for (const TEncoderSetting& other : settings.Encoders)
      if (const auto shared = encoder.PeerFilter.SharedAddress(other.PeerFilter)) {
        settings.Problems.push_back(Setting(section, PeersKey) + " 与 " +
                                    Setting(SectionOf(other.Name), PeersKey) + " 都包含地址 " +
                                    platform::Ipv4ToText(*shared) + leftOut);
        usable = false;
        break;
      }
    if (usable) settings.Encoders.push_back(std::move(encoder));
  }
  return settings;
}

}  // namespace doorlock
