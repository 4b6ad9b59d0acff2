/*
 * Locates the state folder and reads or replaces a port's card file, leaving checks of the card's
 * size to callers.
 */
#include "EncoderSim.h"
#include "SimPlatform.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace encodersim {

std::filesystem::path StateFolder(const std::filesystem::path& besides) {
  // A variable set but empty counts as unset.
  if (const char* dir = std::getenv(StateDirVariable); dir && *dir) return PathFromEnvironment(dir);
  return besides / DefaultStateFolderName;
}

std::optional<std::string> ReadCardFile(const std::filesystem::path& portFolder) {
  std::ifstream in(portFolder / "card", std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteCardFile(const std::filesystem::path& portFolder, const std::string& bytes) {
  const auto temp = portFolder / "card.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write shows here, before the rename, so the old card stays.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  // The block above has closed the file; renaming within one folder spares readers a half-written
  // card.
  std::filesystem::rename(temp, portFolder / "card", ec);
  return !ec;
}

}  // namespace encodersim
