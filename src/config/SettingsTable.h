#pragma once
// Settings as tables of keys. Each owner of a section of Option.ini declares one row per key:
// its section and name, the field that holds it, its default, and who writes it. The same rows
// set the defaults, read the file and write it back, so what a save writes is what a load reads
// (into the same field), and a new key costs its field and its row.
//
// A read takes the same rules as TIniFile's: a missing or malformed value gives the default, and
// a key written more than once takes its last line, except the keys that decide who may reach the
// program (RepeatRuleOf), whose lines are read together so that the value is never wider than
// any of them says. A row may refuse values it cannot use (a timeout below 1, an empty address):
// they read as the default too. A save writes the program's rows in table order, each key by itself, so a file
// made by a save lists its keys in that order; EIniFileError reaches the caller and keys written
// before a failure stay written.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <optional>

#include "IniFile.h"
#include "PeerFilter.h"

namespace config {

// How a key written more than once in its section is read. Last: its last line (every key not
// listed below). Peers (a list of peers, as AllowedPeers): only the addresses that every
// non-blank line lets in (TPeerFilter::Common), a blank line narrowing nothing; lines that share
// no address let nobody in. Address (a listen address): the narrowest
// (platform::NarrowestListenAddress): the one address the non-blank lines agree on, 0.0.0.0
// giving way, else 127.0.0.1. Password: a typed password must match every non-blank line.
enum class TRepeatRule { Last, Peers, Address, Password };

struct TRepeatRuleRow {
  const char* Section;
  const char* Key;
  TRepeatRule Rule;
};
inline constexpr TRepeatRuleRow RepeatRules[] = {
    {"SysOption", "AllowedPeers", TRepeatRule::Peers},
    {"SysOption", "MetricsAllowedPeers", TRepeatRule::Peers},
    {"Fias", "AllowedPeers", TRepeatRule::Peers},
    {"SysOption", "ListenAddress", TRepeatRule::Address},
    {"SysOption", "MetricsAddress", TRepeatRule::Address},
    {"Fias", "ListenAddress", TRepeatRule::Address},
    {"SysOption", "Password", TRepeatRule::Password},
};

// The rule of a key, its names matched without regard to case.
inline TRepeatRule RepeatRuleOf(std::string_view section, std::string_view key) {
  const auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  };
  for (const auto& row : RepeatRules)
    if (same(row.Section, section) && same(row.Key, key)) return row.Rule;
  return TRepeatRule::Last;
}

// The value of a key of rule Peers or Address read from all its lines, `every` as
// TIniFile::ReadEvery gives them: the blank lines left out, then the rule's narrowest value;
// blank when every line is. nullopt for Peers lines that share no address.
inline std::optional<std::string> NarrowestValue(TRepeatRule rule,
                                                 const std::vector<platform::TIniFile::TLineValue>& every) {
  std::vector<std::string> written;
  for (const auto& line : every)
    if (line.Value.find_first_not_of(" \t") != std::string::npos) written.push_back(line.Value);
  if (written.empty()) return every.empty() ? std::string() : every.back().Value;
  if (written.size() == 1) return written.front();
  if (rule == TRepeatRule::Peers) return platform::TPeerFilter::Common(written);
  return platform::NarrowestListenAddress(written);
}

// The settings file of a program folder; every owner of a section reads the same file.
inline constexpr const char* OptionFileName = "Option.ini";
inline std::filesystem::path OptionFile(const std::filesystem::path& folder) {
  return folder / OptionFileName;
}

// Who writes a key. The program rewrites its own keys on every save. A key only the
// administrator writes (by hand) is read and never written, so a save from a dialog cannot undo
// or loosen an edit made while the program ran.
enum class TWriter { Program, Administrator };

template <class TOwner>
struct TSetting {
  struct TInteger {
    std::int32_t TOwner::*Field;
    std::int32_t Default;
    bool (*Takes)(std::int32_t);  // null takes every value
  };
  struct TBool {
    bool TOwner::*Field;
    bool Default;
  };
  struct TText {
    std::string TOwner::*Field;
    const char* Default;
    bool (*Takes)(std::string_view);  // null takes every value
    // Null reads a value cut at TIniFile::MaxStringLength as it comes. Otherwise a value that
    // long may have been cut and is refused: the field is left empty and this says why.
    void (*Cut)(TOwner&);
    // For a key of rule Peers: lines that share no address are refused the same way, the field
    // left empty and this saying why (null: the field reads ",", a list that lets nobody in).
    void (*NoneShared)(TOwner&);
  };

  constexpr TSetting(const char* section, const char* key, std::int32_t TOwner::*field,
                     std::int32_t defaultValue, TWriter writer,
                     bool (*takes)(std::int32_t) = nullptr)
      : Section(section), Key(key), Writer(writer), Value(TInteger{field, defaultValue, takes}) {}
  constexpr TSetting(const char* section, const char* key, bool TOwner::*field,
                     bool defaultValue, TWriter writer)
      : Section(section), Key(key), Writer(writer), Value(TBool{field, defaultValue}) {}
  constexpr TSetting(const char* section, const char* key, std::string TOwner::*field,
                     const char* defaultValue, TWriter writer,
                     bool (*takes)(std::string_view) = nullptr, void (*cut)(TOwner&) = nullptr,
                     void (*noneShared)(TOwner&) = nullptr)
      : Section(section), Key(key), Writer(writer),
        Value(TText{field, defaultValue, takes, cut, noneShared}) {}

  const char* Section;
  const char* Key;
  TWriter Writer;
  std::variant<TInteger, TBool, TText> Value;
};

namespace settings_detail {
template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;
}  // namespace settings_detail

template <class TOwner>
void SetDefaults(std::span<const TSetting<TOwner>> table, TOwner& owner) {
  for (const auto& row : table)
    std::visit([&](const auto& k) { owner.*k.Field = k.Default; }, row.Value);
}

template <class TOwner>
void LoadSettings(const platform::TIniFile& ini, std::span<const TSetting<TOwner>> table,
                  TOwner& owner) {
  using TRow = TSetting<TOwner>;
  for (const TRow& row : table)
    std::visit(
        settings_detail::TOverloaded{
            [&](const typename TRow::TInteger& k) {
              const std::int32_t value = ini.ReadInteger(row.Section, row.Key, k.Default);
              owner.*k.Field = !k.Takes || k.Takes(value) ? value : k.Default;
            },
            [&](const typename TRow::TBool& k) {
              owner.*k.Field = ini.ReadBool(row.Section, row.Key, k.Default);
            },
            [&](const typename TRow::TText& k) {
              // One read per key: the file may change between reads, and a second read could
              // take a value the first one refused.
              const TRepeatRule rule = RepeatRuleOf(row.Section, row.Key);
              std::string value;
              if (rule == TRepeatRule::Peers || rule == TRepeatRule::Address) {
                const auto every = ini.ReadEvery(row.Section, row.Key);
                if (every.empty()) {
                  value = k.Default;
                } else if (k.Cut && std::any_of(every.begin(), every.end(),
                                                [](const auto& line) { return line.ReachedLimit; })) {
                  (owner.*k.Field).clear();
                  k.Cut(owner);
                  return;
                } else if (auto narrowest = NarrowestValue(rule, every)) {
                  value = std::move(*narrowest);
                } else {
                  (owner.*k.Field).clear();
                  if (k.NoneShared) k.NoneShared(owner);
                  else owner.*k.Field = ",";
                  return;
                }
              } else if (k.Cut) {
                auto whole = ini.ReadUncutString(row.Section, row.Key, k.Default);
                if (!whole) {
                  (owner.*k.Field).clear();
                  k.Cut(owner);
                  return;
                }
                value = std::move(*whole);
              } else {
                value = ini.ReadString(row.Section, row.Key, k.Default);
              }
              owner.*k.Field = !k.Takes || k.Takes(value) ? std::move(value) : k.Default;
            },
        },
        row.Value);
}

// The keys of `table` that `ini` holds with a value Load does not take as written (not a number,
// refused by its row, too long to read whole), one sentence each for a person: the key, the
// value, what Load takes instead and what to do. An empty value is no problem (it reads as the
// default, as a missing key does). The check of --check-settings; it reads as Load reads.
template <class TOwner>
std::vector<std::string> SettingProblems(const platform::TIniFile& ini,
                                         std::span<const TSetting<TOwner>> table) {
  using TRow = TSetting<TOwner>;
  std::vector<std::string> problems;
  for (const TRow& row : table) {
    const std::string written = ini.ReadString(row.Section, row.Key, "");
    if (written.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string name = std::string("[") + row.Section + "] 中 " + row.Key;
    const std::string where = name + " 的值“" + written + "”";
    const auto refuse = [&](const std::string& want, const std::string& instead) {
      problems.push_back(where + "无效，应为" + want + "，程序将取" + instead + "；请改正或删去这一行");
    };
    // A value that is no number reads as whichever default is given: two defaults tell it.
    const auto number = [&](std::int32_t fallback) -> std::optional<std::int32_t> {
      const std::int32_t first = ini.ReadInteger(row.Section, row.Key, fallback);
      if (first != ini.ReadInteger(row.Section, row.Key, fallback == 0 ? 1 : 0)) return std::nullopt;
      return first;
    };
    std::visit(
        settings_detail::TOverloaded{
            [&](const typename TRow::TInteger& k) {
              const auto value = number(k.Default);
              const std::string instead = "默认值 " + std::to_string(k.Default);
              if (!value) refuse("整数", instead);
              else if (k.Takes && !k.Takes(*value)) refuse("本设置允许的数值", instead);
            },
            [&](const typename TRow::TBool& k) {
              if (!number(k.Default ? 1 : 0)) refuse(" 0 或 1", std::string("默认值 ") + (k.Default ? "1" : "0"));
            },
            [&](const typename TRow::TText& k) {
              const auto every = ini.ReadEvery(row.Section, row.Key);
              if (k.Cut && std::any_of(every.begin(), every.end(),
                                          [](const auto& line) { return line.ReachedLimit; })) {
                problems.push_back(name + " 的值太长，可能没有读全；请缩短它");
                return;
              }
              if (k.Takes && !k.Takes(written))
                refuse("本设置允许的内容", std::string("默认值“") + k.Default + "”");
            },
        },
        row.Value);
  }
  return problems;
}

template <class TOwner>
void SaveSettings(platform::TIniFile& ini, std::span<const TSetting<TOwner>> table,
                  const TOwner& owner) {
  using TRow = TSetting<TOwner>;
  for (const TRow& row : table) {
    if (row.Writer != TWriter::Program) continue;
    std::visit(settings_detail::TOverloaded{
                   [&](const typename TRow::TInteger& k) {
                     ini.WriteInteger(row.Section, row.Key, owner.*k.Field);
                   },
                   [&](const typename TRow::TBool& k) {
                     ini.WriteBool(row.Section, row.Key, owner.*k.Field);
                   },
                   [&](const typename TRow::TText& k) {
                     ini.WriteString(row.Section, row.Key, owner.*k.Field);
                   },
               },
               row.Value);
  }
}

}  // namespace config
