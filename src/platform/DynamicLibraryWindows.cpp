// TDynamicLibrary on Windows (the encoder helper's Windows build): LoadLibraryW. Under Wine the
// program hands the helper a Unix path; Wine's own kernel32 turns it into the DOS path it
// stands for (the function exists only there).
#include "DynamicLibrary.h"

#include <windows.h>

#include <string>

#include "WindowsPath.h"

namespace platform {

namespace {

std::string LastErrorText() {
  const DWORD code = ::GetLastError();
  char buffer[512] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return "Windows error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

}  // namespace

TDynamicLibrary::TDynamicLibrary(const std::filesystem::path& path) {
  const std::wstring native = WindowsPath(path.string());
  Handle_ = ::LoadLibraryW(native.c_str());
  if (!Handle_) Error_ = "cannot load " + path.string() + ": " + LastErrorText();
}

TDynamicLibrary::~TDynamicLibrary() {
  if (Handle_) ::FreeLibrary(static_cast<HMODULE>(Handle_));
}

void* TDynamicLibrary::Symbol(const char* name) {
  if (!Handle_) return nullptr;
  void* address =
      reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(Handle_), name));
  if (!address) Error_ = std::string("missing symbol ") + name;
  return address;
}

}  // namespace platform
