// The stand-in's system in its Windows build (run under Wine by the Windows helper): the module's
// own file name, a folder's last-write time for change notices (a file made, removed or renamed in
// it; a file rewritten in place is seen at the folder's next change), Sleep for good. Under Wine
// a look at the time costs one stat, where reading the port's files costs several calls to Wine's
// server.
#include <windows.h>

#include <cstdint>
#include <map>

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

namespace {

struct TWatched {
  std::filesystem::path Folder;
  FILETIME Written;
};
std::map<int, TWatched> Watched;  // the library's mutex guards it, as every caller holds it
int NextWatch = 0;

std::uint64_t Ticks(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// File times advance in steps of the kernel's clock tick (a few milliseconds): two changes in one
// step leave one time. A time that recent may hide a later change, so it counts as a change.
constexpr std::uint64_t TickSteps = 20 * 10'000;  // 20 ms in 100 ns units

bool LastWrite(const std::filesystem::path& folder, FILETIME& written) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(folder.c_str(), GetFileExInfoStandard, &data)) return false;
  written = data.ftLastWriteTime;
  return true;
}

}  // namespace

int WatchFolder(const std::filesystem::path& folder) {
  TWatched watched{folder, {}};
  if (!LastWrite(folder, watched.Written)) return -1;
  watched.Written = {};  // read at once: the next look takes the time
  Watched.emplace(NextWatch, std::move(watched));
  return NextWatch++;
}

void UnwatchFolder(int watch) { Watched.erase(watch); }

std::vector<TNotice> TakeNotices() {
  std::vector<TNotice> notices;
  for (auto it = Watched.begin(); it != Watched.end();) {
    FILETIME now{};
    if (!LastWrite(it->second.Folder, now)) {
      notices.push_back({it->first, false, true, false});
      it = Watched.erase(it);
      continue;
    }
    FILETIME current{};
    ::GetSystemTimeAsFileTime(&current);
    const bool recent = Ticks(current) < Ticks(now) + TickSteps;
    if (recent || ::CompareFileTime(&now, &it->second.Written) != 0) {
      // A recent time is not kept: the next look reads the folder again, by when its time is old
      // enough to show any later change.
      it->second.Written = recent ? FILETIME{} : now;
      notices.push_back({it->first, false, false, false});
    }
    ++it;
  }
  return notices;
}

void BlockForever() {
  for (;;) ::Sleep(INFINITE);
}

void StopParent() {}

}  // namespace encodersim
