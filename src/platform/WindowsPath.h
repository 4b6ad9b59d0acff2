#pragma once
// Windows builds only: a path as Windows calls take it. A Unix path ("/opt/...", what the Linux
// program hands a helper under Wine) becomes the DOS path Wine maps it to, through Wine's own
// wine_get_dos_file_name; any other path, and every path on real Windows, is taken as it is (in
// the ANSI code page).
#include <windows.h>

#include <string>

namespace platform {

inline std::wstring WindowsPath(const std::string& path) {
  using TUnixToDos = WCHAR*(CDECL*)(const char*);
  if (!path.empty() && path.front() == '/') {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto convert = kernel ? reinterpret_cast<TUnixToDos>(reinterpret_cast<void*>(
                                      ::GetProcAddress(kernel, "wine_get_dos_file_name")))
                                : nullptr;
    if (convert) {
      if (WCHAR* dos = convert(path.c_str())) {
        std::wstring result(dos);
        ::HeapFree(::GetProcessHeap(), 0, dos);
        return result;
      }
    }
  }
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  return wide;
}

}  // namespace platform
