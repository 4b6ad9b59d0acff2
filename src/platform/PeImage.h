#pragma once
// What a Windows DLL's file says about itself, read without loading it: the machine its code is
// for (the PE header's machine type) and the names it exports. Read on any system, so that the
// program can pick the helper that loads the DLL, and name what is wrong with a file before any
// helper is started. Any thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct TPeImage {
  enum class TMachine { X86, X64, Other };
  enum class TRead {
    Read,         // a PE image; Machine and Exports hold what it says
    Unreadable,   // the file cannot be opened or read (Error says why)
    NotPe,        // no MZ or PE signature: no Windows program or library at all
    Truncated,    // the headers or the export table run past the end of the file
  };
  TRead Result = TRead::Unreadable;
  TMachine Machine = TMachine::Other;
  std::uint16_t MachineCode = 0;  // as the header has it (0x14c, 0x8664, ...)
  bool IsDll = false;             // IMAGE_FILE_DLL
  std::vector<std::string> Exports;  // the names exported, in the file's order
  std::string Error;
};

TPeImage ReadPeImage(const std::filesystem::path& path);

}  // namespace platform
