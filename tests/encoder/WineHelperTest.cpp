// A Windows DLL as an encoder library: what its file says (the PE machine type and the calls it
// exports), which helper and Wine loader run it, and each failure's message; the port mapping
// as Wine's registry file keeps it. The DLLs are the stand-in's Windows builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PeImage.h"
#include "T307V9Calls.h"
#include "TestSupport.h"
#include "WineHelper.h"

namespace {

namespace fs = std::filesystem;
using platform::TPeImage;

// Holds one folder per architecture, x64 and x86, with the DLL and t307v9-helper.exe under the
// same names in both.
const fs::path Windows = fs::path(DOORLOCK_PROGRAM_DIR) / "windows";

// Both architectures have to be there, as the tests walk x64 and x86 in one loop; one alone counts
// as none.
bool WindowsBuilds() {
  return fs::exists(Windows / "x64" / "libInterfaceT307V9.dll") &&
         fs::exists(Windows / "x86" / "libInterfaceT307V9.dll");
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper, and the test would run on.
#define SKIP_WITHOUT_WINDOWS_BUILDS()                                                      \
  if (!WindowsBuilds())                                                                   \
  GTEST_SKIP() << "the build has no Windows helper and DLL (no MinGW-w64 cross compilers)"

// Sorted, so that the comparison with a DLL's exports does not depend on the order of the call
// table.
std::vector<std::string> SevenCalls() {
  std::vector<std::string> names;
  for (const auto& row : doorlock::T307V9Calls()) names.emplace_back(row.Name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PeImage, TheWindowsBuildsAreWhatTheirFolderSays) {
  SKIP_WITHOUT_WINDOWS_BUILDS();
  struct TCase {
    const char* Arch;
    TPeImage::TMachine Machine;
  } cases[] = {{"x64", TPeImage::TMachine::X64}, {"x86", TPeImage::TMachine::X86}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arch);
    const TPeImage dll = platform::ReadPeImage(Windows / c.Arch / "libInterfaceT307V9.dll");
    // ASSERT, as the other fields mean something only after a successful read; a failure here ends
    // the whole test, x86 included.
    ASSERT_EQ(dll.Result, TPeImage::TRead::Read);
    EXPECT_EQ(dll.Machine, c.Machine);
    EXPECT_TRUE(dll.IsDll);
    // The seven calls by their plain names (no "@16" of 32-bit stdcall), and nothing else.
    auto exports = dll.Exports;
    // Both lists are sorted and compared whole, so a missing, extra or decorated name fails the
    // test.
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, SevenCalls());

    const TPeImage helper = platform::ReadPeImage(Windows / c.Arch / "t307v9-helper.exe");
    ASSERT_EQ(helper.Result, TPeImage::TRead::Read);
    EXPECT_EQ(helper.Machine, c.Machine);
    EXPECT_FALSE(helper.IsDll);
  }
}

TEST(WineHelper, WindowsLibraryIsAnyNameEndingInDll) {
  // The test creates none of these files: the name alone decides. The ending needs its dot ("dll"
  // is refused), counts in any letter case, and must be last ("a.dll.so" is refused).
  const std::pair<const char*, bool> cases[] = {
      {"/opt/maker/T307V9.dll", true}, {"T307V9.DLL", true}, {"a.Dll", true},
      {"libInterfaceT307V9.so", false}, {"dll", false}, {"a.dll.so", false}, {"a.dl", false}};
  for (const auto& [name, dll] : cases) EXPECT_EQ(doorlock::IsWindowsLibrary(name), dll) << name;
}

// Lays out a program folder as ChooseWineHelper expects it, windows/<arch>/t307v9-helper.exe, in a
// temporary folder. Dir must stay the first member: Program and Prefix are initialised from it, in
// order of declaration.
struct WineHelperFixture : ::testing::Test {
  testsupport::TTempDir Dir;
  fs::path Program = Dir / "program";
  fs::path Prefix = Dir / "data" / "wine";

  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests need no check of their
    // own.
    SKIP_WITHOUT_WINDOWS_BUILDS();
    for (const char* arch : {"x64", "x86"}) {
      fs::create_directories(Program / "windows" / arch);
      // Empty files are enough: the tests compare the helper's path and start nothing.
      testsupport::WriteFile(Program / "windows" / arch / "t307v9-helper.exe", "");
    }
  }

  // A file named `name` in the test's folder holding `bytes`.
  fs::path File(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(Dir / name, bytes);
    return Dir / name;
  }
  // Gives the DLL as bytes, so that a case can cut or alter them before File writes them out.
  static std::string Dll(const char* arch) {
    return testsupport::ReadFile(Windows / arch / "libInterfaceT307V9.dll");
  }
};

TEST_F(WineHelperFixture, EachDllAndSystemGetsItsHelperOrSaysWhatToDo) {
  // The loader paths are only compared as text. The last field says whether the system can run
  // 32-bit programs: when false, an x86 DLL is refused although a 32-bit loader is named, while an
  // x64 DLL still runs.
  const doorlock::TWineSystem full{"/usr/bin/wine64-here", "/usr/bin/wine32-here", "", true};
  const doorlock::TWineSystem noWine{"", "", "", true};
  const doorlock::TWineSystem no32BitPrograms{"/usr/bin/wine64-here", "/usr/bin/wine32-here", "", false};
  const doorlock::TWineSystem noWine32{"/usr/bin/wine64-here", "", "", true};

  std::string missingCall = Dll("x64");
  // Renames the function wherever the bytes hold it. The new name is also 8 characters long, so
  // nothing in the file moves and only the name is missing. It no longer matches the search, so
  // looking again from the same place moves on and the loop ends.
  for (std::size_t at = 0; (at = missingCall.find("StrErrno", at)) != std::string::npos;)
    missingCall.replace(at, 8, "StrErrnX");

  struct TCase {
    const char* What;
    fs::path Library;
    doorlock::TWineSystem System;
    std::string Problem;  // words the problem holds; empty: the DLL is run
    // Looked at only in rows without a problem, where it picks the loader and helper folder to
    // expect.
    bool X64 = false;
  };
  // All files are written while this table is built, before the loop starts, so rows that share a
  // file name must share its bytes, as the x64.dll rows do. The 300 bytes of cut.dll are enough to
  // be taken for a Windows file but too few for its headers, hence a message other than the empty
  // file's.
  const TCase cases[] = {
      {"64-bit DLL", File("x64.dll", Dll("x64")), full, "", true},
      {"32-bit DLL", File("x86.dll", Dll("x86")), full, "", false},
      {"64-bit DLL without Wine", File("x64.dll", Dll("x64")), noWine,
       "没有安装 Wine：请以 root 执行 apt install wine wine64（Debian 软件包 wine、wine64）", false},
      {"32-bit DLL without Wine's 32-bit loader", File("x86.dll", Dll("x86")), noWine32,
       "apt install wine wine32:i386", false},
      {"32-bit DLL where 32-bit programs cannot run", File("x86.dll", Dll("x86")), no32BitPrograms,
       "是 32 位 Windows 库，但本系统不能运行 32 位程序", false},
      {"64-bit DLL where 32-bit programs cannot run", File("x64.dll", Dll("x64")), no32BitPrograms,
       "", true},
      {"an ELF library renamed .dll",
       File("elf.dll", testsupport::ReadFile(fs::path(DOORLOCK_PROGRAM_DIR) / "libInterfaceT307V9.so")),
       full, "不是可用的 Windows 动态库（DLL）：文件不是 Windows 程序或库", false},
      {"an empty file", File("empty.dll", ""), full, "文件不是 Windows 程序或库", false},
      {"a header cut short", File("cut.dll", Dll("x64").substr(0, 300)), full,
       "文件头不完整，文件可能已损坏或没有复制完整", false},
      {"a program, not a library",
       File("helper.dll", testsupport::ReadFile(Windows / "x64" / "t307v9-helper.exe")), full,
       "它是 Windows 程序而不是库", false},
      {"a DLL without StrErrno", File("missing.dll", missingCall), full,
       "缺少函数 StrErrno，不是本编码器的接口库或版本不符", false},
      {"no file at all", Dir / "absent.dll", full, "无法读取", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto choice = doorlock::ChooseWineHelper(c.Library, Program, doorlock::T307V9HelperName,
                                                   doorlock::T307V9Calls(), c.System, Prefix,
                                                   "编码器 2 的门锁接口库");
    if (!c.Problem.empty()) {
      // A row gives only the telling part of the message, which may stand anywhere in it.
      EXPECT_NE(choice.Problem.find(c.Problem), std::string::npos) << choice.Problem;
      // rfind from position 0 can match only at the start, so this checks that the message opens
      // with the caller's label, a space and the library's path.
      EXPECT_EQ(choice.Problem.rfind("编码器 2 的门锁接口库 " + c.Library.string(), 0), 0u)
          << choice.Problem;
      continue;
    }
    ASSERT_EQ(choice.Problem, "");
    EXPECT_EQ(choice.X64, c.X64);
    // Loader and helper follow the DLL's own machine type: an x86 DLL gets Wine32 and the x86
    // helper even where Wine64 is present.
    EXPECT_EQ(choice.Launch.Program, c.X64 ? c.System.Wine64 : c.System.Wine32);
    // The helper's path is the only argument; the library is not passed on the command line.
    EXPECT_EQ(choice.Launch.Arguments,
              std::vector<std::string>{(Program / "windows" / (c.X64 ? "x64" : "x86") /
                                        "t307v9-helper.exe").string()});
    // WINEPREFIX keeps Wine's files in the given prefix, and WINEDEBUG=-all silences its debug
    // output.
    EXPECT_EQ(choice.Launch.Environment,
              (std::vector<std::string>{"WINEPREFIX=" + Prefix.string(), "WINEDEBUG=-all"}));
  }
}

TEST_F(WineHelperFixture, AHelperMissingFromTheProgramFolderIsNamed) {
  // The DLL and the 64-bit loader are in order, so the missing helper is the only thing left to
  // complain about.
  fs::remove(Program / "windows" / "x64" / "t307v9-helper.exe");
  const auto choice = doorlock::ChooseWineHelper(
      File("x64.dll", Dll("x64")), Program, doorlock::T307V9HelperName, doorlock::T307V9Calls(),
      {"/usr/bin/wine64-here", "", "", false}, Prefix, "门锁接口库");
  EXPECT_NE(choice.Problem.find((Program / "windows" / "x64" / "t307v9-helper.exe").string()),
            std::string::npos)
      << choice.Problem;
}

// Wine reads the helper's arguments through the locale's character set, which may hold ASCII
// only: a library whose path is not plain ASCII is given through a link with a plain name in the
// prefix, to its folder when its own name is plain. The link names the library itself.
TEST(WinePrefix, ALibraryPathThatIsNotPlainAsciiIsGivenThroughALink) {
  testsupport::TTempDir dir;
  doorlock::TWinePrefix prefix(dir / "wine", {});
  // The flag says whether a link is expected. A space is plain ASCII, so "a b/lib.dll" comes back
  // unchanged. The false rows also need the temporary folder's own path to be plain ASCII.
  const std::pair<std::string, bool> cases[] = {
      {"plain/lib.dll", false}, {"a b/lib.dll", false}, {"名字/lib.dll", true},
      {"plain/门锁.dll", true},  {"名字/门锁.dll", true}};
  for (const auto& [path, linked] : cases) {
    SCOPED_TRACE(path);
    const fs::path library = dir / path;
    fs::create_directories(library.parent_path());
    // Each file holds its own relative path, so reading through the link shows which library it
    // leads to.
    testsupport::WriteFile(library, path);
    for (int time = 0; time < 2; ++time) {  // a second start finds its link in place
      const fs::path given = prefix.HelperLibraryPath(library);
      if (!linked) {
        EXPECT_EQ(given, library);
        continue;
      }
      const std::string text = given.string();
      EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; }))
          << text;
      // One prefix serves all rows, so links of earlier rows are still there; the content check
      // below catches a link that leads to another row's library.
      EXPECT_EQ(text.rfind((dir / "wine" / "links").string() + "/", 0), 0u) << text;
      EXPECT_EQ(testsupport::ReadFile(given), path);
    }
  }
}

TEST(WineRegistry, PortMappingIsReadAsWineWritesIt) {
  testsupport::TTempDir dir;
  // Wine doubles backslashes in this file, and the C++ literal doubles them again. COM3 under
  // Drives and COM5 under Portsmouth are traps: only the section named exactly Ports counts, and
  // its #time line is no value.
  const std::string reg =
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Wine\\\\Drives] 1700000000\n\"COM3\"=\"elsewhere\"\n\n"
      "[Software\\\\Wine\\\\Ports] 1700000000\n#time=1da\n"
      "\"COM3\"=\"/dev/ttyUSB0\"\n\"com4\"=\"/dev/serial/by-id/usb-x\\\\\\\"y\"\n\n"
      "[Software\\\\Wine\\\\Portsmouth] 1700000000\n\"COM5\"=\"no\"\n";
  testsupport::WriteFile(dir / "system.reg", reg);
  // "com4" is found as COM4, so letter case does not matter. Its value stands in the file as
  // usb-x\\\"y and is returned unescaped, as usb-x\"y.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"COM3", "/dev/ttyUSB0"},
      {"COM4", "/dev/serial/by-id/usb-x\\\"y"},
      {"COM5", std::nullopt},
      {"COM1", std::nullopt},
  };
  for (const auto& [port, device] : cases)
    EXPECT_EQ(doorlock::MappedPort(dir / "system.reg", port), device) << port;
  // A registry file that does not exist means no mapping, not an error.
  EXPECT_EQ(doorlock::MappedPort(dir / "absent.reg", "COM3"), std::nullopt);
}

}  // namespace
