// The key tables of every owner of a section of Option.ini, walked row by row: what a save writes
// must read back into the same field, and nothing is written that no row reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "DoorlockRecordManagerUnit.h"
#include "IniFile.h"
#include "OptionUnit.h"
#include "SettingsTable.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// How each owner is made, loaded and saved, as the program does it.
struct TSysOptionOwner {
  using TOwner = config::TSysOption;
  static constexpr const char* Name = "SysOption";
  static TOwner Make(const fs::path& file) { return TOwner(file); }
  static void Load(TOwner& owner, const fs::path&) { owner.Load(); }
  static void Save(const TOwner& owner) { owner.Save(); }
};

struct TOptionOwner {
  using TOwner = doorlock::TOption;
  static constexpr const char* Name = "Option";
  static TOwner Make(const fs::path& file) { return TOwner(file); }
  static void Load(TOwner& owner, const fs::path&) { owner.Load(); }
  static void Save(const TOwner& owner) { owner.Save(); }
};

// Only the administrator writes [Database]: there is nothing to save.
struct TDatabaseOwner {
  using TOwner = doorlock::TDatabaseSettings;
  static constexpr const char* Name = "Database";
  static TOwner Make(const fs::path&) { return TOwner(); }
  static void Load(TOwner& owner, const fs::path& file) {
    owner = TOwner::Load(file, file.parent_path());
  }
  static void Save(const TOwner&) {}
};

template <class TOwner>
using TRow = config::TSetting<TOwner>;

std::string Name(const char* section, const char* key) {
  return std::string("[") + section + "] " + key;
}

// Every row's field in `actual` as in `expected`.
template <class TOwner>
void ExpectSameFields(const TOwner& expected, const TOwner& actual) {
  for (const TRow<TOwner>& row : TOwner::Keys())
    std::visit(
        [&](const auto& k) {
          EXPECT_EQ(actual.*k.Field, expected.*k.Field) << Name(row.Section, row.Key);
        },
        row.Value);
}

// A value unlike the default and unlike every other row's, one the row takes.
template <class TOwner>
void GiveEveryFieldAValueOfItsOwn(TOwner& owner) {
  int n = 0;
  for (const TRow<TOwner>& row : TOwner::Keys()) {
    ++n;
    std::visit(
        [&](const auto& k) {
          using TField = std::remove_cvref_t<decltype(owner.*k.Field)>;
          if constexpr (std::is_same_v<TField, bool>)
            owner.*k.Field = !k.Default;
          else if constexpr (std::is_same_v<TField, std::int32_t>)
            owner.*k.Field = 1000 + n;
          else
            owner.*k.Field = "v" + std::to_string(n);  // lower case: a driver name is folded
        },
        row.Value);
  }
}

// What the administrator writes by hand: the keys the program does not write.
template <class TOwner>
void WriteTheAdministratorsKeys(const TOwner& owner, const fs::path& file) {
  platform::TIniFile ini(file);
  for (const TRow<TOwner>& row : TOwner::Keys()) {
    if (row.Writer != config::TWriter::Administrator) continue;
    std::visit(
        [&](const auto& k) {
          const auto& value = owner.*k.Field;
          using TField = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<TField, bool>)
            ini.WriteBool(row.Section, row.Key, value);
          else if constexpr (std::is_same_v<TField, std::int32_t>)
            ini.WriteInteger(row.Section, row.Key, value);
          else
            ini.WriteString(row.Section, row.Key, value);
        },
        row.Value);
  }
}

// The "[section] key" of each key line of an INI text, in order.
std::vector<std::string> KeysIn(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  std::string line, section;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[') && line.ends_with(']'))
      section = line.substr(1, line.size() - 2);
    else if (const auto equals = line.find('='); equals != std::string::npos)
      keys.push_back(Name(section.c_str(), line.substr(0, equals).c_str()));
  }
  return keys;
}

template <class TTraits>
void SaveTheDefaultsAndReadThemBack() {
  using TOwner = typename TTraits::TOwner;
  SCOPED_TRACE(TTraits::Name);
  testsupport::TTempDir dir;
  const fs::path file = dir / "Option.ini";
  TOwner first = TTraits::Make(file);
  TTraits::Load(first, file);
  TTraits::Save(first);

  // Exactly the program's keys, in table order: a new file lists them so.
  std::vector<std::string> programKeys;
  for (const TRow<TOwner>& row : TOwner::Keys())
    if (row.Writer == config::TWriter::Program) programKeys.push_back(Name(row.Section, row.Key));
  if (programKeys.empty())
    EXPECT_FALSE(fs::exists(file));
  else
    EXPECT_EQ(KeysIn(testsupport::ReadFile(file)), programKeys);

  TOwner second = TTraits::Make(file);
  TTraits::Load(second, file);
  ExpectSameFields(first, second);
}

template <class TTraits>
void SaveAValueOfItsOwnInEveryKeyAndReadItBack() {
  using TOwner = typename TTraits::TOwner;
  SCOPED_TRACE(TTraits::Name);
  testsupport::TTempDir dir;
  const fs::path file = dir / "Option.ini";
  TOwner saved = TTraits::Make(file);
  GiveEveryFieldAValueOfItsOwn(saved);
  WriteTheAdministratorsKeys(saved, file);
  TTraits::Save(saved);

  TOwner loaded = TTraits::Make(file);
  TTraits::Load(loaded, file);
  ExpectSameFields(saved, loaded);
}

TEST(SettingsTables, TheDefaultsSavedFromAMissingFileAreEveryProgramKeyAndReadBack) {
  SaveTheDefaultsAndReadThemBack<TSysOptionOwner>();
  SaveTheDefaultsAndReadThemBack<TOptionOwner>();
  SaveTheDefaultsAndReadThemBack<TDatabaseOwner>();
}

TEST(SettingsTables, AValueOfItsOwnInEveryKeyReadsBackIntoItsField) {
  SaveAValueOfItsOwnInEveryKeyAndReadItBack<TSysOptionOwner>();
  SaveAValueOfItsOwnInEveryKeyAndReadItBack<TOptionOwner>();
  SaveAValueOfItsOwnInEveryKeyAndReadItBack<TDatabaseOwner>();
}

// The three owners share one file, two of them one section.
TEST(SettingsTables, EachKeyOfTheFileHasOneRowAndEachRowAFieldOfItsOwn) {
  testsupport::TTempDir dir;
  std::vector<std::string> keys;
  const auto collect = [&]<class TOwner>(const TOwner& owner) {
    std::set<const void*> fields;
    for (const TRow<TOwner>& row : TOwner::Keys()) {
      std::string key = Name(row.Section, row.Key);
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      keys.push_back(key);
      const void* field =
          std::visit([&](const auto& k) -> const void* { return &(owner.*k.Field); }, row.Value);
      EXPECT_TRUE(fields.insert(field).second)
          << Name(row.Section, row.Key) << " fills a field another row fills";
    }
  };
  collect(config::TSysOption(dir / "Option.ini"));
  collect(doorlock::TOption(dir / "Option.ini"));
  collect(doorlock::TDatabaseSettings());
  std::sort(keys.begin(), keys.end());
  const auto twice = std::adjacent_find(keys.begin(), keys.end());
  EXPECT_TRUE(twice == keys.end()) << "two rows read " << *twice;
}

}  // namespace
