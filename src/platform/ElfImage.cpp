/*
 * Lists the names an ELF file defines by reading it whole into memory and walking its section
 * headers. ReadElfImage checks the identification bytes first, because their class byte decides
 * whether the 32-bit or the 64-bit structures fit. ReadSymbols then finds the dynamic symbol table
 * and, through it, the string table that holds the names.
 */
#include "ElfImage.h"

#include <elf.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "FileBytes.h"

namespace platform {

namespace {

// The dynamic symbols of a file of one ELF class (32 or 64 bits).
template <class Ehdr, class Shdr, class Sym>
TElfImage::TRead ReadSymbols(const TFileBytes& bytes, std::vector<std::string>& exports) {
  const auto header = bytes.At<Ehdr>(0);
  if (!header) return TElfImage::TRead::Truncated;
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    const auto section = bytes.At<Shdr>(header->e_shoff + std::uint64_t{i} * header->e_shentsize);
    if (!section) return TElfImage::TRead::Truncated;
    if (section->sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section header of its string table.
    const auto strings =
        bytes.At<Shdr>(header->e_shoff + std::uint64_t{section->sh_link} * header->e_shentsize);
    // An entry size of zero would keep the loop below from ever advancing. Larger entries are
    // accepted, since the loop steps by the file's own size.
    if (!strings || section->sh_entsize < sizeof(Sym)) return TElfImage::TRead::Truncated;
    for (std::uint64_t at = 0; at + sizeof(Sym) <= section->sh_size; at += section->sh_entsize) {
      const auto symbol = bytes.At<Sym>(section->sh_offset + at);
      if (!symbol) return TElfImage::TRead::Truncated;
      // The upper four bits hold the binding: 0x12 gives 1, which is STB_GLOBAL.
      const unsigned binding = symbol->st_info >> 4;
      if (symbol->st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      const auto name = bytes.Name(strings->sh_offset + symbol->st_name);
      // Names found before a truncated entry stay in the list.
      if (!name) return TElfImage::TRead::Truncated;
      exports.push_back(*name);
    }
    return TElfImage::TRead::Read;
  }
  return TElfImage::TRead::Read;  // no dynamic symbols: it exports nothing
}

}  // namespace

TElfImage ReadElfImage(const std::filesystem::path& path) {
  TElfImage image;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    image.Error = std::strerror(errno);
    return image;
  }
  const TFileBytes bytes{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  if (in.bad()) {
    image.Error = std::strerror(errno);
    return image;
  }
  const auto ident = bytes.At<std::array<unsigned char, EI_NIDENT>>(0);
  if (!ident) {
    image.Result = TElfImage::TRead::NotElf;
    return image;
  }
  const bool little = std::endian::native == std::endian::little;
  // Fields are copied without swapping bytes, so a file in the other byte order is turned away
  // here.
  if (std::memcmp(ident->data(), ELFMAG, SELFMAG) != 0 ||
      (*ident)[EI_DATA] != (little ? ELFDATA2LSB : ELFDATA2MSB)) {
    image.Result = TElfImage::TRead::NotElf;
    return image;
  }
  switch ((*ident)[EI_CLASS]) {
    case ELFCLASS64:
      image.Result = ReadSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(bytes, image.Exports);
      break;
    case ELFCLASS32:
      image.Result = ReadSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(bytes, image.Exports);
      break;
    default:
      image.Result = TElfImage::TRead::NotElf;
  }
  return image;
}

}  // namespace platform
