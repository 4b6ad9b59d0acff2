// t307v9-sim: works the stand-in encoder by hand.
//
//   t307v9-sim [--dir DIR] insert PORT      put a blank card on the port's encoder (adds the port)
//   t307v9-sim [--dir DIR] remove PORT      take the card away
//   t307v9-sim [--dir DIR] show PORT        print the card's record, decoded
//   t307v9-sim [--dir DIR] fail PORT CODE   make the next card call on the port fail with CODE
//   t307v9-sim [--dir DIR] setup PORT       add the port with a blank card unless it has a card
//   t307v9-sim [--dir DIR] hang PORT        every card call on the port blocks until its process ends
//   t307v9-sim [--dir DIR] unhang PORT      card calls on the port return again
//   t307v9-sim [--dir DIR] crash PORT       the next card call on the port ends its process
//
// DIR defaults to $T307V9_SIM_DIR, else T307V9Sim beside this tool (the program folder).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramVersion.h"
#include "EncoderSim.h"
#include "libInterfaceT307V9.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* UsageText =
    "usage: t307v9-sim [--dir DIR] insert|remove|show|setup|hang|unhang|crash PORT\n"
    "       t307v9-sim [--dir DIR] fail PORT CODE\n";

int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

// --help: what a person asked for, so it goes to standard output and is no error.
int Help() {
  std::fputs(UsageText, stdout);
  std::fputs(
      "  insert  put a blank card on the port's encoder (adds the port)\n"
      "  remove  take the card away\n"
      "  show    print the card's record, decoded, and its card number\n"
      "  fail    make the next card call on the port fail with CODE\n"
      "  setup   add the port with a blank card unless it has a card\n"
      "  hang    every card call on the port blocks until its process ends\n"
      "  unhang  card calls on the port return again\n"
      "  crash   the next card call on the port ends its process\n"
      "DIR defaults to $T307V9_SIM_DIR, else T307V9Sim beside this tool.\n",
      stdout);
  return 0;
}

bool AddPort(const fs::path& port) {
  std::error_code ec;
  fs::create_directories(port, ec);
  if (ec) std::fprintf(stderr, "cannot create %s: %s\n", port.c_str(), ec.message().c_str());
  return !ec;
}

int Insert(const fs::path& port) {
  if (!AddPort(port)) return 1;
  if (!encodersim::WriteCardFile(port, std::string(encodersim::CardSize, '\0'))) {
    std::fprintf(stderr, "cannot write %s\n", (port / "card").c_str());
    return 1;
  }
  std::printf("blank card on %s\n", port.filename().c_str());
  return 0;
}

int Show(const fs::path& port) {
  if (!fs::is_directory(port)) {
    std::printf("no such port: %s\n", port.c_str());
    return 1;
  }
  const auto card = encodersim::ReadCardFile(port);
  if (!card) {
    std::printf("no card on %s\n", port.filename().c_str());
    return 0;
  }
  if (card->size() != encodersim::CardSize) {
    std::printf("damaged card: %zu bytes instead of %zu\n", card->size(), encodersim::CardSize);
    return 1;
  }
  if (card->find_first_not_of('\0') == std::string::npos) {
    std::printf("blank card on %s\n", port.filename().c_str());
    return 0;
  }
  TGuestCardInfo info{};
  std::memcpy(&info, card->data(), sizeof info);
  std::printf(
      "RoomNo      %u\nStart       %04u-%02u-%02u %02u:00\nCardSuffix  %u\nDays        %u\n"
      "NewCard     %u\nReserved1   %u\nReserved2   %u\n",
      info.RoomNo, info.StartYear, info.StartMonth, info.StartDay, info.StartHour,
      info.CardSuffix, info.Days, info.NewCard, info.Reserved1, info.Reserved2);
  char number[64];
  std::snprintf(number, sizeof number, "%.2d%.2d%.2d%.2d%.2d", info.StartYear, info.StartMonth,
                info.StartDay, info.StartHour, info.CardSuffix);
  long long value = 0;
  std::from_chars(number, number + std::strlen(number), value);
  std::printf("CardNo      %lld\n", value + static_cast<long long>(info.RoomNo));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") return Help();
    if (a == "--version") return std::printf("t307v9-sim %s\n", shell::ProgramVersion) < 0;
  }
  fs::path dir;
  if (args.size() >= 2 && args[0] == "--dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  } else {
    std::error_code ec;
    dir = encodersim::StateFolder(fs::read_symlink("/proc/self/exe", ec).parent_path());
  }
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  const std::string& portName = args[1];
  if (portName.empty() || portName.find('/') != std::string::npos || portName == "." ||
      portName == "..") {
    std::fprintf(stderr, "invalid port name: %s\n", portName.c_str());
    return 2;
  }
  const fs::path port = dir / portName;

  if (command == "insert" && args.size() == 2) return Insert(port);
  if (command == "setup" && args.size() == 2)
    return encodersim::ReadCardFile(port) ? 0 : Insert(port);
  if (command == "show" && args.size() == 2) return Show(port);
  if (command == "remove" && args.size() == 2) {
    std::error_code ec;
    fs::remove(port / "card", ec);
    std::printf("no card on %s\n", portName.c_str());
    return 0;
  }
  if ((command == "hang" || command == "crash") && args.size() == 2) {
    if (!fs::is_directory(port)) {
      std::fprintf(stderr, "no such port: %s\n", port.c_str());
      return 1;
    }
    std::ofstream(port / command) << "\n";
    std::printf(command == "hang" ? "card calls on %s hang until their process ends\n"
                                  : "the next card call on %s ends its process\n",
                portName.c_str());
    return 0;
  }
  if (command == "unhang" && args.size() == 2) {
    std::error_code ec;
    fs::remove(port / "hang", ec);
    std::printf("card calls on %s return again\n", portName.c_str());
    return 0;
  }
  if (command == "fail" && args.size() == 3) {
    int code = 0;
    const auto& text = args[2];
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size()) return Usage();
    if (!fs::is_directory(port)) {
      std::fprintf(stderr, "no such port: %s\n", port.c_str());
      return 1;
    }
    std::ofstream(port / "fail") << code << "\n";
    std::printf("the next card call on %s fails with code %d\n", portName.c_str(), code);
    return 0;
  }
  return Usage();
}
