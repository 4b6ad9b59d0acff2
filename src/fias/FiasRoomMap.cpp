#include "FiasRoomMap.h"

#include <algorithm>
#include <cctype>

#include "DoorlockRequestFields.h"
#include "IniFile.h"

namespace fias {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::optional<std::int32_t> CardNumber(std::string_view text) {
  try {
    return doorlock::RoomNoToInt(text);
  } catch (const doorlock::EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

TFiasRoomMap TFiasRoomMap::Load(const std::filesystem::path& file, std::vector<std::string>& problems) {
  TFiasRoomMap map;
  const platform::TIniFile ini(file);
  const std::string name = file.filename().string();
  if (const auto problem = ini.ReadProblem(); !problem.empty())
    problems.push_back("房间对照表 " + name + " 无法读取（" + problem + "）");
  for (const auto& [room, value] : ini.ReadSection("Rooms")) {
    const auto number = CardNumber(value);
    if (!number) {
      problems.push_back(name + " 中房间“" + room + "”的值“" + value +
                         "”不是编码器能写的房间号（0 到 2147483647 的整数）");
    } else if (const auto other = map.Room(*number)) {
      problems.push_back(name + " 中房间“" + *other + "”和“" + room + "”对应同一个房间号 " +
                         std::to_string(*number));
    } else {
      map.Add(room, *number);
    }
  }
  return map;
}

void TFiasRoomMap::Add(const std::string& room, std::int32_t number) {
  Numbers_.emplace(Lower(room), number);
  Rooms_.emplace(number, room);
}

std::optional<std::int32_t> TFiasRoomMap::Number(std::string_view room) const {
  if (const auto it = Numbers_.find(Lower(room)); it != Numbers_.end()) return it->second;
  return CardNumber(room);
}

std::optional<std::string> TFiasRoomMap::Room(std::int32_t number) const {
  if (const auto it = Rooms_.find(number); it != Rooms_.end()) return it->second;
  return std::nullopt;
}

}  // namespace fias
