#pragma once
// Where the stand-in encoder keeps its state, shared by the library and the command-line tool.
//
//   <state folder>/<port name>/        the port exists while this folder exists
//   <state folder>/<port name>/card    the card lying on the encoder: 28 bytes, all zero = blank
//   <state folder>/<port name>/fail    a decimal error code: the next card call on the port fails
//   <state folder>/<port name>/delay   decimal milliseconds that each card call takes (a real
//                                      encoder needs a moment to write a card)
//   <state folder>/<port name>/delaying written as a card call begins its delay (the call is
//                                      at the encoder); left until removed
//   <state folder>/<port name>/written one line per card written, "RoomNo=<n> CardNo=<number>",
//                                      appended before the call returns
//   <state folder>/<port name>/hang    every card call on the port blocks until the process ends,
//                                      for as long as the file exists, and first writes "hanging"
//   <state folder>/<port name>/crash   the next card call on the port ends the process abnormally
//                                      (the file is used up)
//   <state folder>/<port name>/stop    the next card written on the port, once its "written"
//                                      line is in, stops the process that started the library's
//                                      process (SIGSTOP; the file is used up) and waits until
//                                      all its threads have stopped before the call returns:
//                                      the program stands still with the card written
//   <state folder>/overlap             written if two calls ever run inside the library at once
//
// The state folder is $T307V9_SIM_DIR when that is set, else "T307V9Sim" beside the library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace encodersim {

enum TErrorCode : std::int32_t {
  BadHandle = 1,
  NoCard = 2,
  BlankCard = 3,
  WriteFailed = 4,
  NoSuchPort = 5,
  ReadFailed = 6,
};

inline constexpr const char* StateDirVariable = "T307V9_SIM_DIR";
inline constexpr const char* DefaultStateFolderName = "T307V9Sim";
inline constexpr std::size_t CardSize = 28;

// $T307V9_SIM_DIR, or `besides` / "T307V9Sim".
std::filesystem::path StateFolder(const std::filesystem::path& besides);

// The card on the port's encoder, or nullopt when no card lies there.
std::optional<std::string> ReadCardFile(const std::filesystem::path& portFolder);
// Replaces the card file in one step; false on failure.
bool WriteCardFile(const std::filesystem::path& portFolder, const std::string& bytes);

}  // namespace encodersim
