#include "WineHelper.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <system_error>

#include "ChildProcess.h"
#include "PeImage.h"

namespace doorlock {

namespace {

namespace fs = std::filesystem;

bool Executable(const fs::path& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// `name` in a folder of PATH, or empty.
fs::path OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (folder.empty()) continue;
    if (const fs::path candidate = fs::path(folder) / name; Executable(candidate)) return candidate;
  }
  return {};
}

fs::path FirstExecutable(std::initializer_list<fs::path> candidates) {
  for (const fs::path& candidate : candidates)
    if (Executable(candidate)) return candidate;
  return {};
}

// The smallest 32-bit x86 program: it exits with 0 (int 0x80, exit). Whether the kernel runs it
// is whether this system runs 32-bit programs at all.
constexpr unsigned char Elf32Exit[] = {
    0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // 32-bit, little-endian
    2, 0, 3, 0, 1, 0, 0, 0, 0x54, 0x80, 0x04, 0x08,                // executable, x86, entry
    0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0, 0x20, 0, 1, 0,  // one program header
    0, 0, 0, 0, 0, 0,                                              // no sections
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x04, 0x08, 0, 0x80, 0x04, 0x08,  // loaded whole
    93, 0, 0, 0, 93, 0, 0, 0, 5, 0, 0, 0, 0, 0x10, 0, 0,
    0xB8, 1, 0, 0, 0, 0x31, 0xDB, 0xCD, 0x80,                      // exit(0)
};
static_assert(sizeof Elf32Exit == 93);

bool KernelRuns32Bit() {
  const int fd = ::memfd_create("elf32-probe", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool runs = false;
  if (::write(fd, Elf32Exit, sizeof Elf32Exit) == static_cast<ssize_t>(sizeof Elf32Exit)) {
    // Named through this process's descriptor table: the child's own has it no more.
    const std::string path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    try {
      platform::TChildProcess probe(path, {});
      runs = probe.TryReap(std::chrono::seconds(5)) && probe.EndText() == "退出码 0";
    } catch (const std::system_error&) {
      // ENOEXEC: the kernel does not run it
    }
  }
  ::close(fd);
  return runs;
}

// Printable ASCII throughout: what Wine reads alike in every locale.
bool PlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// A name of ASCII letters and digits for `text` (64-bit FNV-1a).
std::string PlainName(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  char bx[65536], by[65536];
  for (;;) {
    x.read(bx, sizeof bx);
    y.read(by, sizeof by);
    if (x.gcount() != y.gcount()) return false;
    if (x.gcount() == 0) return true;
    if (!std::equal(bx, bx + x.gcount(), by)) return false;
  }
}

// Puts a link to `target` at `link`, replacing what is there, in one step.
void ReplaceByLink(const fs::path& target, const fs::path& link, std::error_code& ec) {
  fs::path temporary = link;
  temporary += ".new";
  fs::remove(temporary, ec);
  fs::create_symlink(target, temporary, ec);
  if (!ec) fs::rename(temporary, link, ec);
}

// The folders of Wine's own Windows files (its DLLs and programs, which a new prefix copies):
// Debian's, and those of a build installed beside its loader.
std::vector<fs::path> WineFileFolders(const fs::path& loader) {
  std::vector<fs::path> roots{"/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/i386-linux-gnu/wine"};
  std::error_code ec;
  const fs::path bin = fs::canonical(loader, ec).parent_path();
  if (!ec)
    for (const char* lib : {"lib/wine", "lib64/wine", "lib32/wine"}) roots.push_back(bin.parent_path() / lib);
  std::vector<fs::path> folders;
  for (const fs::path& root : roots)
    for (const char* arch : {"x86_64-windows", "i386-windows"})
      if (fs::is_directory(root / arch, ec)) folders.push_back(root / arch);
  return folders;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

TWineSystem TWineSystem::Find() {
  TWineSystem system;
  // Debian keeps the loaders in /usr/lib/wine and puts a script named wine on PATH that falls
  // back to the 64-bit loader when the 32-bit one is missing: there only the 32-bit loader
  // itself counts.
  const bool debian = fs::exists("/usr/lib/wine/wine64") || fs::exists("/usr/lib/wine/wine");
  system.Wine64 = OnPath("wine64");
  if (system.Wine64.empty()) system.Wine64 = FirstExecutable({"/usr/lib/wine/wine64"});
  system.Wine32 = debian ? FirstExecutable({"/usr/lib/wine/wine"}) : OnPath("wine");
  system.Wineserver = OnPath("wineserver");
  if (system.Wineserver.empty())
    system.Wineserver = FirstExecutable({"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver32"});
  system.Runs32Bit = KernelRuns32Bit();
  return system;
}

bool IsWindowsLibrary(const fs::path& library) {
  std::string extension = library.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".dll";
}

fs::path WindowsHelperPath(const fs::path& programFolder, const char* helperName, bool x64) {
  return programFolder / "windows" / (x64 ? "x64" : "x86") / (std::string(helperName) + ".exe");
}

fs::path WinePrefixFolder(const fs::path& dataFolder) {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return prefix;
  return dataFolder / "wine";
}

std::vector<std::string> WineEnvironment(const fs::path& prefix) {
  return {"WINEPREFIX=" + prefix.string(), "WINEDEBUG=-all"};
}

TWineHelperChoice ChooseWineHelper(const fs::path& library, const fs::path& programFolder,
                                   const char* helperName, std::span<const TEncoderCallRow> calls,
                                   const TWineSystem& system, const fs::path& prefix,
                                   const std::string& who) {
  TWineHelperChoice choice;
  const std::string named = who + " " + library.string();
  const std::string notDll = named + " 不是可用的 Windows 动态库（DLL）：";
  const std::string askVendor = "；请确认 Library 设置指向编码器厂商提供的 .dll 文件";
  const platform::TPeImage image = platform::ReadPeImage(library);
  switch (image.Result) {
    case platform::TPeImage::TRead::Read: break;
    case platform::TPeImage::TRead::Unreadable:
      choice.Problem = named + " 无法读取：" + image.Error + "；请检查该文件是否存在、程序能否读取";
      return choice;
    case platform::TPeImage::TRead::NotPe:
      choice.Problem = notDll + "文件不是 Windows 程序或库" + askVendor;
      return choice;
    case platform::TPeImage::TRead::Truncated:
      choice.Problem = notDll + "文件头不完整，文件可能已损坏或没有复制完整" + askVendor;
      return choice;
  }
  if (!image.IsDll) {
    choice.Problem = notDll + "它是 Windows 程序而不是库" + askVendor;
    return choice;
  }
  if (image.Machine == platform::TPeImage::TMachine::Other) {
    choice.Problem = notDll + "机器类型 " + Hex(image.MachineCode) +
                     " 既不是 32 位（x86）也不是 64 位（x64）" + askVendor;
    return choice;
  }
  for (const TEncoderCallRow& row : calls)
    if (std::find(image.Exports.begin(), image.Exports.end(), row.Name) == image.Exports.end()) {
      choice.Problem = named + " 缺少函数 " + row.Name +
                       "，不是本编码器的接口库或版本不符；请向编码器厂商索取正确的库";
      return choice;
    }

  choice.X64 = image.Machine == platform::TPeImage::TMachine::X64;
  const std::string bits = choice.X64 ? "64 位" : "32 位";
  const std::string needsWine = named + " 是 " + bits + " Windows 库，需要 Wine 才能运行，";
  if (!choice.X64 && !system.Runs32Bit) {
    choice.Problem = named +
                     " 是 32 位 Windows 库，但本系统不能运行 32 位程序（内核没有启用 32 位支持），"
                     "无法使用；请向编码器厂商索取 64 位的库，或在能运行 32 位程序的系统上运行本程序";
    return choice;
  }
  const fs::path& loader = choice.X64 ? system.Wine64 : system.Wine32;
  if (loader.empty()) {
    choice.Problem =
        choice.X64 ? needsWine + "但本机没有安装 Wine：请以 root 执行 apt install wine wine64"
                                 "（Debian 软件包 wine、wine64）"
                   : needsWine + "但本机没有安装 32 位 Wine：请以 root 执行 dpkg --add-architecture "
                                 "i386 && apt update && apt install wine wine32:i386（Debian 软件包 "
                                 "wine、wine32）";
    return choice;
  }
  const fs::path helper = WindowsHelperPath(programFolder, helperName, choice.X64);
  if (!fs::exists(helper)) {
    choice.Problem = named + " 需要 " + bits + " Windows 版的辅助程序 " + helper.string() +
                     "，但程序目录中没有它；请安装含 Windows 辅助程序的版本";
    return choice;
  }
  choice.Launch.Program = loader;
  choice.Launch.Arguments = {helper.string()};
  choice.Launch.Environment = WineEnvironment(prefix);
  return choice;
}

const char* const TWinePrefix::ProgressLine = "正在准备 Wine 环境，首次启动约需十几秒…";
const char* const TWinePrefix::MadeFile = "doorlock-made-with";

TWinePrefix::TWinePrefix(fs::path folder, TWineSystem system)
    : Folder_(std::move(folder)), System_(std::move(system)) {}

bool TWinePrefix::Made() const {
  std::error_code ec;
  return fs::exists(Folder_ / "system.reg", ec) && fs::is_directory(Folder_ / "drive_c", ec);
}

std::string TWinePrefix::RunWine(const std::vector<std::string>& args, std::chrono::seconds limit) {
  const fs::path& loader = System_.Wine64.empty() ? System_.Wine32 : System_.Wine64;
  if (loader.empty()) return "没有安装 Wine";
  auto environment = WineEnvironment(Folder_);
  // No offer to install Wine's .NET and browser engines: neither is wanted here.
  environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  try {
    platform::TChildProcess process(loader, args, platform::TChildProcess::TOptions{-1, false, environment});
    if (!process.TryReap(limit)) {
      process.End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
      return args.front() + " 在 " + std::to_string(limit.count()) + " 秒内没有结束";
    }
    const std::string how = process.EndText();
    return how == "退出码 0" ? std::string() : args.front() + " 失败（" + how + "）";
  } catch (const std::system_error& e) {
    return loader.string() + " 无法启动：" + e.code().message();
  }
}

void TWinePrefix::WaitForServer(std::chrono::seconds limit) {
  if (System_.Wineserver.empty()) return;
  try {
    platform::TChildProcess server(System_.Wineserver, {"-w"},
                                   platform::TChildProcess::TOptions{-1, false, WineEnvironment(Folder_)});
    if (!server.TryReap(limit)) server.End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
  } catch (const std::system_error&) {
  }
}

std::string TWinePrefix::WineStamp() const {
  const fs::path& loader = System_.Wine64.empty() ? System_.Wine32 : System_.Wine64;
  struct stat info{};
  if (loader.empty() || ::stat(loader.c_str(), &info) != 0) return "?";
  return std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "\n";
}

void TWinePrefix::MakeLean() {
  const fs::path& loader = System_.Wine64.empty() ? System_.Wine32 : System_.Wine64;
  std::multimap<std::string, fs::path> wineFiles;  // by name
  std::error_code ec;
  for (const fs::path& folder : WineFileFolders(loader))
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file(ec)) wineFiles.emplace(entry.path().filename().string(), entry.path());
  std::vector<std::pair<fs::path, fs::path>> copies;  // a file of the prefix, Wine's own
  for (auto it = fs::recursive_directory_iterator(Folder_ / "drive_c", ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const auto [first, last] = wineFiles.equal_range(it->path().filename().string());
    for (auto candidate = first; candidate != last; ++candidate)
      if (fs::file_size(candidate->second, ec) == it->file_size(ec) &&
          SameContent(candidate->second, it->path())) {
        copies.emplace_back(it->path(), candidate->second);
        break;
      }
  }
  for (const auto& [copy, own] : copies) ReplaceByLink(own, copy, ec);
  // Wine updates a prefix when it finds itself newer, writing each of its files over the copy,
  // here through the link onto its own file: never. Prepare updates the prefix instead.
  std::ofstream(Folder_ / ".update-timestamp", std::ios::binary | std::ios::trunc) << "disable\n";
  std::ofstream(Folder_ / MadeFile, std::ios::binary | std::ios::trunc) << WineStamp();
}

std::string TWinePrefix::Prepare(const std::function<void(const std::string&)>& progress) {
  if (Prepared_) return *Prepared_;
  std::error_code ec;
  if (Made()) {
    // A prefix of ours that another Wine made is brought up to this one's (what the library keeps
    // in the registry or in drive_c stays); any other prefix is left as it is.
    const std::string madeWith = ReadWhole(Folder_ / MadeFile);
    if (madeWith.empty() || madeWith == WineStamp()) return *(Prepared_ = std::string());
    progress(ProgressLine);
    // The links become copies first, so that Wine's update writes over files of the prefix's
    // own, not its own (Wine cannot start without them).
    std::vector<std::pair<fs::path, fs::path>> links;  // the link, Wine's file
    for (auto it = fs::recursive_directory_iterator(Folder_ / "drive_c", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_symlink(ec)) continue;
      const fs::path target = fs::read_symlink(it->path(), ec);
      if (target.parent_path().filename().string().ends_with("-windows")) links.emplace_back(it->path(), target);
    }
    for (const auto& [link, target] : links) {
      fs::path copy = link;
      copy += ".new";
      if (fs::copy_file(target, copy, fs::copy_options::overwrite_existing, ec)) fs::rename(copy, link, ec);
    }
    std::string why = RunWine({"wineboot", "-u"}, std::chrono::seconds(180));
    WaitForServer(std::chrono::seconds(30));
    if (why.empty()) MakeLean();
    Prepared_ = why.empty() ? std::string() : "Wine 环境 " + Folder_.string() + " 更新失败：" + why;
    return *Prepared_;
  }
  progress(ProgressLine);
  fs::create_directories(Folder_, ec);
  if (ec) return *(Prepared_ = "Wine 环境 " + Folder_.string() + " 无法创建：" + ec.message());
  std::string why = RunWine({"wineboot", "-i"}, std::chrono::seconds(180));
  // The registry is on disk once the server has ended.
  WaitForServer(std::chrono::seconds(30));
  if (why.empty() && !Made()) why = "wineboot 没有建立注册表";
  if (why.empty()) MakeLean();
  Prepared_ = why.empty() ? std::string() : "Wine 环境 " + Folder_.string() + " 准备失败：" + why;
  return *Prepared_;
}

fs::path TWinePrefix::HelperLibraryPath(const fs::path& library) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(library, ec);
  if (ec || PlainAscii(absolute.string())) return library;
  const std::string name = absolute.filename().string();
  const bool plainName = PlainAscii(name);
  const fs::path target = plainName ? absolute.parent_path() : absolute;
  const fs::path link = Folder_ / "links" / (PlainName(target.string()) + (plainName ? "" : ".dll"));
  fs::create_directories(link.parent_path(), ec);
  if (fs::read_symlink(link, ec) != target) ReplaceByLink(target, link, ec);
  if (ec) return library;
  return plainName ? link / name : link;
}

std::string TWinePrefix::MapPort(const std::string& portName, const std::string& device) {
  if (MappedPort(Folder_ / "system.reg", portName) == device) return {};
  const std::string why = RunWine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", portName,
                                   "/t", "REG_SZ", "/d", device, "/f"},
                                  std::chrono::seconds(60));
  // Wine reads the mapping when its server starts: the helper's start must be a fresh one.
  WaitForServer(std::chrono::seconds(30));
  if (!why.empty())
    return "串口映射 " + portName + " → " + device + " 无法写入 Wine 环境 " + Folder_.string() +
           "：" + why;
  return {};
}

void EndWineServer(const TWineSystem& system, const fs::path& prefix, std::chrono::milliseconds limit) {
  // Found first: once killed they are no longer known by their environment.
  const std::vector<pid_t> left =
      platform::TChildProcess::ChildrenWith(WineEnvironment(prefix).front());
  if (!system.Wineserver.empty()) {
    try {
      platform::TChildProcess server(system.Wineserver, {"-k"},
                                     platform::TChildProcess::TOptions{-1, false, WineEnvironment(prefix)});
      if (!server.TryReap(limit)) server.End(std::chrono::milliseconds(0), std::chrono::milliseconds(500));
    } catch (const std::system_error&) {
    }
  }
  platform::TChildProcess::KillAndReap(left, std::chrono::milliseconds(2000));
}

TWineServer::~TWineServer() { EndWineServer(System_, Prefix_, Limit); }

void TWineServer::Keep() {
  if (System_.Wineserver.empty()) return;
  try {
    // It returns once the server it starts takes clients (that server then comes to this program,
    // the child subreaper), or at once with status 2 when one runs.
    platform::TChildProcess server(System_.Wineserver, {"-p"},
                                   platform::TChildProcess::TOptions{-1, false, WineEnvironment(Prefix_)});
    if (!server.TryReap(std::chrono::seconds(5)))
      server.End(std::chrono::milliseconds(0), std::chrono::milliseconds(500));
  } catch (const std::system_error&) {
  }
}

std::optional<std::string> MappedPort(const fs::path& systemReg, const std::string& portName) {
  std::ifstream in(systemReg);
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string wanted = "\"" + lower(portName) + "\"=\"";
  bool inPorts = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inPorts = lower(line).rfind("[software\\\\wine\\\\ports]", 0) == 0;
      continue;
    }
    if (!inPorts || lower(line).rfind(wanted, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(wanted.size(), line.size() - wanted.size() - 1);
    // The file escapes backslashes and quotes.
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      plain += value[i];
    }
    return plain;
  }
  return std::nullopt;
}

}  // namespace doorlock
