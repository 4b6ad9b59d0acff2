#pragma once
// The names a Linux shared library exports, read from its dynamic symbol table without loading
// it: no constructor of the library runs, nothing is bound. The counterpart of PeImage.h for an
// encoder library that is an ELF file. Any thread.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct TElfImage {
  enum class TRead {
    Read,        // an ELF shared object or program; Exports holds what it defines
    Unreadable,  // the file cannot be opened or read (Error says why)
    NotElf,      // no ELF signature, or not in this machine's byte order
    Truncated,   // the headers or the symbol table run past the end of the file
  };
  TRead Result = TRead::Unreadable;
  std::vector<std::string> Exports;  // defined global and weak symbols, in the table's order
  std::string Error;
};

TElfImage ReadElfImage(const std::filesystem::path& path);

}  // namespace platform
