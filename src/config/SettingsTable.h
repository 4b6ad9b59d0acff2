#pragma once
// Settings as tables of keys. Each owner of a section of Option.ini declares one row per key:
// its section and name, the field that holds it, its default, and who writes it. The same rows
// set the defaults, read the file and write it back, so what a save writes is what a load reads
// (into the same field), and a new key costs its field and its row.
//
// A read takes the same rules as TIniFile's: a missing or malformed value gives the default.
// A row may refuse values it cannot use (a timeout below 1, an empty address): they read as the
// default too. A save writes the program's rows in table order, each key by itself, so a file
// made by a save lists its keys in that order; EIniFileError reaches the caller and keys written
// before a failure stay written.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <optional>

#include "IniFile.h"

namespace config {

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
                     bool (*takes)(std::string_view) = nullptr, void (*cut)(TOwner&) = nullptr)
      : Section(section), Key(key), Writer(writer), Value(TText{field, defaultValue, takes, cut}) {}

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
              std::string value;
              if (k.Cut) {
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
              if (k.Cut && !ini.ReadUncutString(row.Section, row.Key, k.Default)) {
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
