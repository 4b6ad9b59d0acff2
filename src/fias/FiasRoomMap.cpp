/*
 * Loads the table of rooms and card numbers and looks it up in both directions. Load first judges
 * keys written twice, then takes the [Rooms] lines one by one and adds those whose number can be
 * read and is not yet taken. Whatever it finds wrong becomes a sentence in the caller's lists and
 * loading goes on, so one start can report several mistakes. Add fills both maps together, and
 * Load itself uses the number-to-room map to find numbers used twice.
 */
#include "FiasRoomMap.h"

#include <algorithm>
#include <cctype>

#include "DoorlockRequestFields.h"
#include "IniFile.h"
#include "SettingsProblems.h"

namespace fias {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Turns the conversion's exception into nullopt, so callers can treat an unreadable number as an
// ordinary result.
std::optional<std::int32_t> CardNumber(std::string_view text) {
  try {
    return doorlock::RoomNoToInt(text);
  } catch (const doorlock::EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

TFiasRoomMap TFiasRoomMap::Load(const std::filesystem::path& file, std::vector<std::string>& problems,
                                std::vector<std::string>& notices) {
  TFiasRoomMap map;
  const platform::TIniFile ini(file);
  const std::string name = file.filename().string();
  if (const auto problem = ini.ReadProblem(); !problem.empty())
    problems.push_back("房间对照表 " + name + " 无法读取（" + problem + "）");
  // A room written twice with two numbers: whichever line counted, a card could open another
  // room's door.
  for (const auto& repeat : ini.Repeats()) {
    const auto& lines = repeat.Lines;
    const bool oneNumber = Lower(repeat.Section) != "rooms" ||
                           std::all_of(lines.begin(), lines.end(), [&](const auto& line) {
                             // Numbers are compared, not their text. Two unreadable values are
                             // both nullopt and count as equal here; the value itself is judged in
                             // the loop over [Rooms] below.
                             return CardNumber(line.Value) == CardNumber(lines.front().Value);
                           });
    if (oneNumber) {
      notices.push_back(config::RepeatedKey(name, repeat));
      continue;
    }
    std::string numbers;
    for (const auto& line : lines)
      numbers += (numbers.empty() ? "" : "、") + ("第 " + std::to_string(line.Number) + " 行为“" + line.Value + "”");
    problems.push_back(name + " 中房间“" + repeat.Key + "”写了 " + std::to_string(lines.size()) +
                       " 次，房间号不同（" + numbers + "），不知该按哪一个写卡；请只留正确的一行");
  }
  if (auto open = config::OpenToEveryone(file, "把卡写成另一个房间的卡")) notices.push_back(std::move(*open));
  for (const auto& [room, value] : ini.ReadSection("Rooms")) {
    const auto number = CardNumber(value);
    // This asks whether there is a number, not whether it is nonzero, so room number 0 is
    // accepted.
    if (!number) {
      problems.push_back(name + " 中房间“" + room + "”的值“" + value +
                         "”不是编码器能写的房间号（0 到 2147483647 的整数）");
    } else if (const auto other = map.Room(*number)) {
      // The room met first keeps the number: with 101A=5 and then 101B=5, Room(5) stays 101A and
      // 101B is not added.
      problems.push_back(name + " 中房间“" + *other + "”和“" + room + "”对应同一个房间号 " +
                         std::to_string(*number));
    } else {
      map.Add(room, *number);
    }
  }
  return map;
}

void TFiasRoomMap::Add(const std::string& room, std::int32_t number) {
  // emplace leaves an existing entry alone, so the first Add for a room or a number wins.
  Numbers_.emplace(Lower(room), number);
  Rooms_.emplace(number, room);
}

std::optional<std::int32_t> TFiasRoomMap::Number(std::string_view room) const {
  // A line goes before the digits: with 0707=12, room 0707 gives 12.
  if (const auto it = Numbers_.find(Lower(room)); it != Numbers_.end()) return it->second;
  return CardNumber(room);
}

std::optional<std::string> TFiasRoomMap::Room(std::int32_t number) const {
  // Only rooms with a line are found here; a number that came from plain digits gives nullopt.
  if (const auto it = Rooms_.find(number); it != Rooms_.end()) return it->second;
  return std::nullopt;
}

}  // namespace fias
