// The stand-in's system in its Windows build (run under Wine by the Windows helper): the module's
// own file name, no change notices (a port's files are read at every call), Sleep for good.
#include <windows.h>

#include "SimPlatform.h"
#include "WindowsPath.h"

namespace encodersim {

namespace {

// The state folder holds a folder per port, named as the port ("COM1"), which Windows takes for
// the device of that name. A path of the extended form ("\\?\C:\...") is used as it is written.
std::filesystem::path AsWritten(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'))
    return std::filesystem::path(L"\\\\?\\" + path).make_preferred();
  return path;
}

}  // namespace

std::filesystem::path LibraryFolder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&LibraryFolder), &self))
    return ".";
  wchar_t name[MAX_PATH * 4] = {};
  const DWORD n = ::GetModuleFileNameW(self, name, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return ".";
  return AsWritten(name).parent_path();
}

std::filesystem::path PathFromEnvironment(const std::string& value) {
  return AsWritten(platform::WindowsPath(value));
}

int WatchFolder(const std::filesystem::path&) { return -1; }
void UnwatchFolder(int) {}
std::vector<TNotice> TakeNotices() { return {}; }

void BlockForever() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace encodersim
