#pragma once
// An encoder maker's Windows DLL, run by the Windows build of the vendor's helper under Wine.
//
// The DLL's PE header says which helper: a 32-bit DLL (machine type x86) runs in
// windows/x86/<helper>.exe under Wine's 32-bit loader (`wine`), a 64-bit one (x64) in
// windows/x64/<helper>.exe under `wine64`, both from the program folder. Before any helper is
// started the DLL is checked, so that each failure can say what to do: Wine not installed (the
// Debian packages named), a 32-bit DLL on a system that cannot run 32-bit programs, a file that
// is no Windows DLL, a DLL without one of the vendor's calls.
//
// Wine runs with WINEDEBUG=-all and a prefix of the program's own, `wine/` in its data folder
// (WINEPREFIX when that is set). The prefix is made once, at start-up, before the listener starts
// (TWinePrefix::Prepare); a first one takes some ten seconds. It is made lean: no .NET or browser
// engine, and every file that is a copy of one of Wine's own a link to it (some 10 MB instead of
// 700), with Wine's own update of the prefix turned off, since it would write through the links;
// when Wine itself has changed, the program removes the links, runs Wine's update and links
// again, so that what a library keeps in the prefix stays. A prefix the program did not make
// (WINEPREFIX, or an older one) is used as it is. An encoder's SerialDevice maps its
// port name to that device in the prefix (HKLM\Software\Wine\Ports, which Wine reads when its
// server starts; the server of the prefix is let end after a change, so the helper's own start
// reads it).
// Main thread, at start-up.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "EncoderLibrary.h"
#include "EncoderLink.h"

namespace doorlock {

// The Wine programs of this system and whether it runs 32-bit programs; tests make their own.
struct TWineSystem {
  std::filesystem::path Wine64;      // the 64-bit loader; empty when not installed
  std::filesystem::path Wine32;      // the 32-bit loader; empty when not installed
  std::filesystem::path Wineserver;  // empty when not installed
  bool Runs32Bit = false;            // whether the kernel runs 32-bit x86 programs
  static TWineSystem Find();
};

// Whether `library` names a Windows DLL: its name ends in ".dll", in any case.
bool IsWindowsLibrary(const std::filesystem::path& library);

// The Windows helpers beside the program: <folder>/windows/<x64|x86>/<name>.exe.
std::filesystem::path WindowsHelperPath(const std::filesystem::path& programFolder,
                                        const char* helperName, bool x64);

// How a DLL is to be run, or why it cannot be.
struct TWineHelperChoice {
  std::string Problem;  // a sentence for a person, empty when the DLL can be run
  bool X64 = false;
  THelperLaunch Launch;  // the loader, the helper, Wine's settings
};
// Checks `library` against the vendor's `calls` and this system, and picks its helper.
// `who` begins each problem ("编码器 2 的门锁接口库").
TWineHelperChoice ChooseWineHelper(const std::filesystem::path& library,
                                   const std::filesystem::path& programFolder,
                                   const char* helperName, std::span<const TEncoderCallRow> calls,
                                   const TWineSystem& system, const std::filesystem::path& prefix,
                                   const std::string& who);

// The prefix the program's Wine helpers run in: WINEPREFIX when set, else <data folder>/wine.
std::filesystem::path WinePrefixFolder(const std::filesystem::path& dataFolder);

// The environment a Wine program of ours runs with.
std::vector<std::string> WineEnvironment(const std::filesystem::path& prefix);

class TWinePrefix {
 public:
  TWinePrefix(std::filesystem::path folder, TWineSystem system);

  const std::filesystem::path& Folder() const { return Folder_; }
  // Whether the prefix has been made (its registry is there).
  bool Made() const;
  // Makes the prefix unless it is made, first calling `progress` with the line that says it
  // takes a while. An empty text when the prefix is ready, else why not. Only once: later calls
  // give the first one's outcome.
  std::string Prepare(const std::function<void(const std::string&)>& progress);
  // Maps `portName` (COM3) to `device` (/dev/ttyUSB0) in the prefix, unless it is so already.
  // An empty text when done, else why not.
  std::string MapPort(const std::string& portName, const std::string& device);
  // The path the helper is given for `library`. Wine makes a Windows path of a Unix one through
  // the character set of the locale, which may not hold the name (the service's locale "C" holds
  // ASCII only): a path of printable ASCII is given as it is, any other through a link with an
  // ASCII name in the prefix (links/): to the library's folder when the file's own name is plain,
  // so that files the library opens beside itself are found, else to the file. When the link
  // cannot be made, the library's own path (the helper then says why it does not load).
  std::filesystem::path HelperLibraryPath(const std::filesystem::path& library);

  // The line Prepare shows while it makes the prefix.
  static const char* const ProgressLine;

 private:
  // Runs `args` under Wine's 64-bit loader (else the 32-bit one) in the prefix, waiting at most
  // `limit`; an empty text when it ended with 0.
  std::string RunWine(const std::vector<std::string>& args, std::chrono::seconds limit);
  // Waits, at most `limit`, for the prefix's Wine server to end (it saves the registry then).
  void WaitForServer(std::chrono::seconds limit);
  // Links every file of the prefix that is a copy of one of Wine's own to that file, turns off
  // Wine's update of the prefix and notes which Wine made it (MadeFile).
  void MakeLean();
  // What tells one build of Wine from another: its loader's size and time.
  std::string WineStamp() const;

  // In a prefix the program made: the WineStamp of the Wine that made it.
  static const char* const MadeFile;

  std::filesystem::path Folder_;
  TWineSystem System_;
  std::optional<std::string> Prepared_;
};

// Ends the Wine server of `prefix` (`wineserver -k`, waited for at most `limit`), then kills and
// reaps what is left of the prefix's processes among this program's children: Wine's daemons
// (services.exe, winedevice.exe, ...) come to this program, the child subreaper, and outlive a
// server that died, which `wineserver -k` no longer reaches. Only once no helper of the prefix
// runs.
void EndWineServer(const TWineSystem& system, const std::filesystem::path& prefix,
                   std::chrono::milliseconds limit);

// The prefix's Wine server for as long as the program has helpers in the prefix. Left to itself
// the server ends its system processes a second after its last Windows process has gone, and
// itself soon after: a helper ended after a hang or a crash took them with it, and the fresh
// helper of the next request either met a server on its way out (and ended at once) or paid for
// a new one (some 3 s, a whole short time limit). So before each helper's start the server is
// made to stay (`wineserver -p`, which does nothing when one already runs), and it is ended as
// this is freed (EndWineServer, bounded): the links of the prefix's helpers share one
// (THelperLaunch::Keeper), so the last of them to go, its helper ended, ends the server.
class TWineServer {
 public:
  TWineServer(TWineSystem system, std::filesystem::path prefix)
      : System_(std::move(system)), Prefix_(std::move(prefix)) {}
  ~TWineServer();
  TWineServer(const TWineServer&) = delete;
  TWineServer& operator=(const TWineServer&) = delete;
  // Starts the prefix's server to stay, unless one runs (a few milliseconds either way).
  void Keep();
  // How long the server is given to end.
  static constexpr std::chrono::milliseconds Limit{3000};

 private:
  TWineSystem System_;
  std::filesystem::path Prefix_;
};

// The mapping of `portName` in a registry file of Wine's (system.reg), if there is one.
std::optional<std::string> MappedPort(const std::filesystem::path& systemReg,
                                      const std::string& portName);

}  // namespace doorlock
