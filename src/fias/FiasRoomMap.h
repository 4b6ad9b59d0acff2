#pragma once
// TFiasRoomMap: the FIAS room numbers (RN, the PMS's text: "101A", "0707") to the room numbers
// the encoder writes on a card, from section [Rooms] of FiasRooms.ini in the data folder, one
// line "RN=number" each. An RN without a line that is plain digits is that number, so a hotel
// whose rooms are numbers needs no file. Read once at start-up; read-only afterwards (any
// thread).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fias {

inline constexpr const char* RoomMapFileName = "FiasRooms.ini";

class TFiasRoomMap {
 public:
  // Reads [Rooms] of `file` (a missing file is an empty map); a line whose number the encoder
  // cannot write, a number two rooms share, or a room written twice (in any letter case) with
  // two numbers is one sentence in `problems`. A room written twice with one number, any other
  // key written twice, and a file anyone may change are one sentence each in `notices`.
  static TFiasRoomMap Load(const std::filesystem::path& file, std::vector<std::string>& problems,
                           std::vector<std::string>& notices);
  void Add(const std::string& room, std::int32_t number);

  // The number on the card for `room`: its line (RN matched without regard to case), else the
  // room read as a decimal number; nullopt when it has no line and is not plain digits.
  std::optional<std::int32_t> Number(std::string_view room) const;
  // The RN of a card's number when a line gives one.
  std::optional<std::string> Room(std::int32_t number) const;
  bool Empty() const { return Numbers_.empty(); }

 private:
  std::map<std::string, std::int32_t> Numbers_;  // RN in lower case
  std::map<std::int32_t, std::string> Rooms_;    // RN as the file writes it
};

}  // namespace fias
