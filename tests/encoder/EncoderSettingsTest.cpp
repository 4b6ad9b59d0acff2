// The encoders of Option.ini: which are kept, what is reported about the others, and which
// encoder a request goes to.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EncoderSettings.h"
#include "Gbk.h"
#include "PeerFilter.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct EncoderSettingsFixture : ::testing::Test {
  // Must stay declared before ProgramFolder, whose initialiser uses it.
  testsupport::TTempDir Dir;
  // Only a path to compare with: no test creates this folder or puts a library in it.
  fs::path ProgramFolder = Dir / "program";

  // `ini` is UTF-8 here; the file holds it in code page 936, as the program's files do.
  doorlock::TEncoderSettings Load(const std::string& ini) {
    // Each call writes the same path, so a table of cases can run through one fixture, each row
    // with its own settings.
    testsupport::WriteFile(Dir / "Option.ini", platform::Utf8ToGbk(ini));
    return doorlock::LoadEncoderSettings(Dir / "Option.ini", ProgramFolder);
  }
};

// Each row is compared by position: the default encoder comes first, then the others kept, in the
// order Encoders lists them, and the problems in the order expected. A sentence is matched by a
// part of it, so the rest of its wording may change without breaking a row.
TEST_F(EncoderSettingsFixture, FileGivesTheEncodersKeptAndASentenceForEachLeftOut) {
  struct TEncoder {
    std::string Name, PortName;
    std::int32_t CardNum;
  };
  struct TCase {
    const char* What;
    std::string Ini;
    std::vector<TEncoder> Encoders;
    std::vector<std::string> Problems;  // words each sentence holds, in order
  };
  const TCase cases[] = {
      {"no encoder keys at all: the default alone, as before",
       "[SysOption]\nDoorlockPortNo=8886\n", {{"1", "COM1", 0}}, {}},
      {"[DoorlockOption] describes and names the default",
       "[DoorlockOption]\nPortName=COM3\nCardNum=5\nEncoderName=Front\n", {{"Front", "COM3", 5}}, {}},
      {"blanks and empty entries in Encoders; CardNum taken from [DoorlockOption] when missing",
       "[DoorlockOption]\nCardNum=7\nEncoders= , B ,,a-1_Z ,\n"
       "[Encoder:B]\nPortName=COM2\n"
       "[Encoder:a-1_Z]\nPortName=/dev/ttyUSB0\nCardNum=3\n",
       {{"1", "COM1", 7}, {"B", "COM2", 7}, {"a-1_Z", "/dev/ttyUSB0", 3}}, {}},
      {"16 characters are a name, 17 are not",
       "[DoorlockOption]\nEncoders=abcdefghijklmnop,abcdefghijklmnopq\n"
       "[Encoder:abcdefghijklmnop]\nPortName=COM2\n[Encoder:abcdefghijklmnopq]\nPortName=COM3\n",
       {{"1", "COM1", 0}, {"abcdefghijklmnop", "COM2", 0}},
       {"[DoorlockOption] Encoders 中的“abcdefghijklmnopq”不是有效的编码器名称"}},
      {"a space or a Chinese character in a name",
       "[DoorlockOption]\nEncoders=a b,前台\n[Encoder:a b]\nPortName=COM2\n[Encoder:前台]\nPortName=COM3\n",
       {{"1", "COM1", 0}}, {"“a b”", "“前台”"}},
      {"names repeated in another case, the default's included",
       "[DoorlockOption]\nEncoderName=Main\nEncoders=MAIN,x,X\n[Encoder:x]\nPortName=COM2\n",
       {{"Main", "COM1", 0}, {"x", "COM2", 0}},
       {"“MAIN”与 [DoorlockOption] EncoderName 的默认编码器 Main 重名", "“X”与前面的编码器 x 重名"}},
      {"a bad EncoderName: the default is named 1, and 1 is taken",
       "[DoorlockOption]\nEncoderName=a b\nEncoders=1\n[Encoder:1]\nPortName=COM2\n",
       {{"1", "COM1", 0}}, {"[DoorlockOption] EncoderName 的值“a b”", "“1”与"}},
      {"PortName missing or empty",
       "[DoorlockOption]\nEncoders=A,B,C\n[Encoder:A]\nCardNum=2\n[Encoder:B]\nPortName=\n"
       "[Encoder:C]\nPortName=COM4\n",
       {{"1", "COM1", 0}, {"C", "COM4", 0}},
       {"[Encoder:A] PortName 未设置，编码器 A 不启用", "[Encoder:B] PortName 未设置"}},
      {"Peers with entries that are no address or range",
       "[DoorlockOption]\nEncoders=A\n[Encoder:A]\nPortName=COM2\nPeers=10.0.0.1, pms-server, 10.0.0.0/33\n",
       {{"1", "COM1", 0}},
       {"[Encoder:A] Peers 中的“pms-server”、“10.0.0.0/33”不是 IPv4 地址或网段"}},
      {"Peers too long to be read whole",
       "[DoorlockOption]\nEncoders=A\n[Encoder:A]\nPortName=COM2\nPeers=" +
           Repeat("10.0.0.1,", 300) + "\n",
       {{"1", "COM1", 0}}, {"[Encoder:A] Peers 的值达到了设置值可读取的长度上限"}},
      {"Encoders too long to be read whole",
       "[DoorlockOption]\nEncoders=" + Repeat("A,", 1100) + "\n[Encoder:A]\nPortName=COM2\n",
       {{"1", "COM1", 0}}, {"[DoorlockOption] Encoders 的值达到了设置值可读取的长度上限"}},
      {"an address two encoders hold: the later one is left out, wider or narrower",
       "[DoorlockOption]\nEncoders=Wide,Host,Lan,Site,Other\n"
       "[Encoder:Wide]\nPortName=COM2\nPeers=10.0.0.0/8\n"
       "[Encoder:Host]\nPortName=COM3\nPeers=192.168.9.9, 10.1.2.3\n"
       "[Encoder:Lan]\nPortName=COM4\nPeers=192.168.1.7\n"
       "[Encoder:Site]\nPortName=COM5\nPeers=192.168.0.0/16\n"
       "[Encoder:Other]\nPortName=COM6\nPeers=172.16.0.0/12\n",
       {{"1", "COM1", 0}, {"Wide", "COM2", 0}, {"Lan", "COM4", 0}, {"Other", "COM6", 0}},
       {"[Encoder:Host] Peers 与 [Encoder:Wide] Peers 都包含地址 10.1.2.3，编码器 Host 不启用",
        "[Encoder:Site] Peers 与 [Encoder:Lan] Peers 都包含地址 192.168.1.7"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const auto settings = Load(c.Ini);
    // A wrong count ends the test here, since the loop below would index past the end of the
    // shorter list.
    ASSERT_EQ(settings.Encoders.size(), c.Encoders.size());
    for (std::size_t i = 0; i < c.Encoders.size(); ++i) {
      EXPECT_EQ(settings.Encoders[i].Name, c.Encoders[i].Name);
      EXPECT_EQ(settings.Encoders[i].PortName, c.Encoders[i].PortName);
      EXPECT_EQ(settings.Encoders[i].CardNum, c.Encoders[i].CardNum);
    }
    // The count can also be wrong because the list is empty, so front() is asked for only when
    // there is something in it.
    ASSERT_EQ(settings.Problems.size(), c.Problems.size())
        << (settings.Problems.empty() ? "" : settings.Problems.front());
    for (std::size_t i = 0; i < c.Problems.size(); ++i)
      EXPECT_NE(settings.Problems[i].find(c.Problems[i]), std::string::npos)
          << settings.Problems[i];
  }
}

// A relative Library is joined to the program folder and an absolute one is kept as it stands. The
// encoders come out as the default, A, B and C, at indexes 0 to 3.
TEST_F(EncoderSettingsFixture, LibraryIsTheProgramFoldersOrAPathFromIt) {
  const auto settings = Load(
      "[DoorlockOption]\nEncoders=A,B,C\nLibrary=maker/T307V9.DLL\nSerialDevice=/dev/ttyUSB0\n"
      "[Encoder:A]\nPortName=COM2\n"
      "[Encoder:B]\nPortName=COM3\nLibrary=encoders/libB.so\n"
      "[Encoder:C]\nPortName=COM4\nLibrary=/opt/encoders/libC.dll\n"
      "SerialDevice=/dev/serial/by-id/usb-encoder\n");
  ASSERT_EQ(settings.Encoders.size(), 4u);
  // [DoorlockOption]'s Library and SerialDevice are the default encoder's alone.
  EXPECT_EQ(settings.Encoders[0].Library, ProgramFolder / "maker/T307V9.DLL");
  // A sets no Library and gets an empty path, not the maker/T307V9.DLL given to the default
  // encoder.
  EXPECT_EQ(settings.Encoders[1].Library, fs::path());
  EXPECT_EQ(settings.Encoders[2].Library, ProgramFolder / "encoders/libB.so");
  EXPECT_EQ(settings.Encoders[3].Library, fs::path("/opt/encoders/libC.dll"));
  // In the same order as the encoders: A and B name no device and stay empty.
  const std::string devices[] = {"/dev/ttyUSB0", "", "", "/dev/serial/by-id/usb-encoder"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(settings.Encoders[i].SerialDevice, devices[i]) << i;
}

TEST_F(EncoderSettingsFixture, RequestGoesToTheNamedEncoderElseToThePeersElseToTheDefault) {
  const auto settings = Load(
      "[DoorlockOption]\nEncoderName=Front\nEncoders=Back,Bar\n"
      "[Encoder:Back]\nPortName=COM2\nPeers=10.0.0.0/8\n"
      "[Encoder:Bar]\nPortName=COM3\nPeers=192.168.1.20\n");
  // The message is evaluated only when the check fails, and then the list has a first entry to
  // print.
  ASSERT_TRUE(settings.Problems.empty()) << settings.Problems.front();
  struct TCase {
    std::optional<std::string> Name;
    const char* Peer;
    // Index into settings.Encoders: 0 is Front, 1 is Back, 2 is Bar. No value is expected for a
    // name that is unknown; it does not fall back to the default.
    std::optional<std::size_t> Encoder;
  };
  const TCase cases[] = {
      {"Back", "172.16.0.1", 1},
      {"bAR", "172.16.0.1", 2},
      {"front", "10.1.2.3", 0},  // the name counts, not the peer
      {std::nullopt, "10.1.2.3", 1},
      {std::nullopt, "192.168.1.20", 2},
      {std::nullopt, "192.168.1.21", 0},
      {"Nope", "10.1.2.3", std::nullopt},
      {"", "10.1.2.3", std::nullopt},
  };
  // The parsed address is dereferenced unchecked, so each Peer in the table has to be a valid IPv4
  // address.
  for (const TCase& c : cases)
    EXPECT_EQ(settings.Route(c.Name, *platform::ParseIpv4(c.Peer)), c.Encoder)
        << c.Name.value_or("(no name)") << " from " << c.Peer;
}

}  // namespace
