/*
 * Reads a whole file into memory and walks its PE headers by fixed offsets, each position worked
 * out from fields read before it. Once the MZ mark is found, a field that cannot be read ends the
 * walk as Truncated. The section table comes before the exports, because export data is addressed
 * by its place in memory and only the sections turn that into a file offset. What was filled in
 * before a failure stays in the result, so Result has to be looked at first.
 */
#include "PeImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "FileBytes.h"

namespace platform {

namespace {

constexpr std::uint16_t MachineX86 = 0x14c;
constexpr std::uint16_t MachineX64 = 0x8664;
constexpr std::uint16_t FileDll = 0x2000;
constexpr std::uint16_t Pe32Magic = 0x10b;
constexpr std::uint16_t Pe32PlusMagic = 0x20b;

// The virtual pair places a section in memory, the raw pair in the file; the two sizes can differ.
struct TSection {
  std::uint32_t VirtualAddress, VirtualSize, RawOffset, RawSize;
};

// The file offset of a relative virtual address, through the section that holds it.
std::optional<std::uint64_t> FileOffset(const std::vector<TSection>& sections, std::uint32_t rva) {
  for (const TSection& s : sections) {
    // Either size may be the larger. With VirtualAddress 0x1000, VirtualSize 0x1000, RawOffset
    // 0x400 and RawSize 0x200, rva 0x1010 gives 0x410, while 0x1300 belongs to the section but has
    // no bytes in the file.
    const std::uint32_t size = std::max(s.VirtualSize, s.RawSize);
    // The first test keeps the unsigned subtraction from wrapping.
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size) {
      if (rva - s.VirtualAddress >= s.RawSize) return std::nullopt;  // not in the file
      return std::uint64_t{s.RawOffset} + (rva - s.VirtualAddress);
    }
  }
  return std::nullopt;
}

TPeImage::TRead ReadExports(const TFileBytes& file, std::uint64_t optionalHeader,
                            std::uint16_t magic, const std::vector<TSection>& sections,
                            std::vector<std::string>& exports) {
  // The data directories follow the optional header's fixed part; the export table is the first.
  const std::uint64_t directories = optionalHeader + (magic == Pe32PlusMagic ? 112 : 96);
  // The number of directories is stored in the four bytes just before the first of them.
  const auto count = file.At<std::uint32_t>(directories - 4);
  const auto rva = file.At<std::uint32_t>(directories);
  if (!count || !rva) return TPeImage::TRead::Truncated;
  if (*count == 0 || *rva == 0) return TPeImage::TRead::Read;  // exports nothing
  const auto table = FileOffset(sections, *rva);
  if (!table) return TPeImage::TRead::Truncated;
  const auto names = file.At<std::uint32_t>(*table + 24);
  const auto namesRva = file.At<std::uint32_t>(*table + 32);
  if (!names || !namesRva) return TPeImage::TRead::Truncated;
  // A DLL may export by ordinal alone; that is a good read with no names.
  if (*names == 0) return TPeImage::TRead::Read;
  const auto namesAt = FileOffset(sections, *namesRva);
  // Each name takes a four-byte entry, so a count above a quarter of the file's size cannot be
  // true and is turned down before the loop.
  if (!namesAt || *names > file.Size() / 4) return TPeImage::TRead::Truncated;
  for (std::uint32_t i = 0; i < *names; ++i) {
    const auto nameRva = file.At<std::uint32_t>(*namesAt + 4ull * i);
    if (!nameRva) return TPeImage::TRead::Truncated;
    const auto nameAt = FileOffset(sections, *nameRva);
    const auto name = nameAt ? file.Name(*nameAt) : std::nullopt;
    if (!name) return TPeImage::TRead::Truncated;
    exports.push_back(*name);
  }
  return TPeImage::TRead::Read;
}

}  // namespace

TPeImage ReadPeImage(const std::filesystem::path& path) {
  TPeImage image;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    image.Error = std::strerror(errno);
    return image;
  }
  const TFileBytes file(std::string(std::istreambuf_iterator<char>(in), {}));
  if (in.bad()) {
    image.Error = std::strerror(errno);
    return image;
  }
  const auto mz = file.At<std::uint16_t>(0);
  // "MZ" read as a little-endian number; a file too short to hold it is NotPe, not Truncated.
  if (!mz || *mz != 0x5A4D) {
    image.Result = TPeImage::TRead::NotPe;
    return image;
  }
  const auto peAt = file.At<std::uint32_t>(0x3C);
  const auto signature = peAt ? file.At<std::uint32_t>(*peAt) : std::nullopt;
  if (!signature) {
    image.Result = TPeImage::TRead::Truncated;
    return image;
  }
  if (*signature != 0x00004550) {  // "PE\0\0"
    image.Result = TPeImage::TRead::NotPe;
    return image;
  }
  const std::uint64_t header = std::uint64_t{*peAt} + 4;
  const auto machine = file.At<std::uint16_t>(header);
  const auto sectionCount = file.At<std::uint16_t>(header + 2);
  const auto optionalSize = file.At<std::uint16_t>(header + 16);
  const auto characteristics = file.At<std::uint16_t>(header + 18);
  const std::uint64_t optionalHeader = header + 20;
  const auto magic = file.At<std::uint16_t>(optionalHeader);
  if (!machine || !sectionCount || !optionalSize || !characteristics || !magic) {
    image.Result = TPeImage::TRead::Truncated;
    return image;
  }
  // Set before the magic is checked, so a NotPe result from an unknown magic still carries the
  // machine.
  image.MachineCode = *machine;
  image.Machine = *machine == MachineX86   ? TPeImage::TMachine::X86
                  : *machine == MachineX64 ? TPeImage::TMachine::X64
                                           : TPeImage::TMachine::Other;
  image.IsDll = (*characteristics & FileDll) != 0;
  if (*magic != Pe32Magic && *magic != Pe32PlusMagic) {
    image.Result = TPeImage::TRead::NotPe;
    return image;
  }
  std::vector<TSection> sections;
  // The optional header's own stated size leads to the section table, whose entries are 40 bytes
  // each.
  const std::uint64_t sectionTable = optionalHeader + *optionalSize;
  for (std::uint16_t i = 0; i < *sectionCount; ++i) {
    const std::uint64_t at = sectionTable + 40ull * i;
    const auto virtualSize = file.At<std::uint32_t>(at + 8);
    const auto virtualAddress = file.At<std::uint32_t>(at + 12);
    const auto rawSize = file.At<std::uint32_t>(at + 16);
    const auto rawOffset = file.At<std::uint32_t>(at + 20);
    if (!virtualSize || !virtualAddress || !rawSize || !rawOffset) {
      image.Result = TPeImage::TRead::Truncated;
      return image;
    }
    sections.push_back({*virtualAddress, *virtualSize, *rawOffset, *rawSize});
  }
  image.Result = ReadExports(file, optionalHeader, *magic, sections, image.Exports);
  return image;
}

}  // namespace platform
