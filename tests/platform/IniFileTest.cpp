/*
 * Pins what TIniFile reads from a settings file and the exact bytes it writes back. The tests put
 * a file into a TTempDir, open it, read or write through the class and compare ReadFile with the
 * whole expected content, so a changed byte elsewhere in the file shows too. Strings cross the
 * interface as UTF-8 whatever the file's own encoding. A read that finds nothing usable gives the
 * caller's default, while a write that cannot be done raises EIniFileError.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#include "Gbk.h"
#include "IniFile.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using platform::TIniFile;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

TEST(IniFile, ReadsValuesByTheSettingsRules) {
  // Text that is not a number as a whole gives the default: "12abc" reads as 8886, not 12. Hex
  // digits are taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while 0x100000000 needs a 33rd bit
  // and falls back to the default.
  struct Case {
    const char* value;
    std::int32_t expectedInt;  // read with default 8886
    bool expectedBool;         // read with default true
  } cases[] = {
      {"8887", 8887, true},       {"0x22B6", 8886, true},   {"0X22b6", 8886, true},
      {"abc", 8886, true},        {"0x", 8886, true},       {"", 8886, true},
      {"2", 2, true},             {"0", 0, false},          {"no", 8886, true},
      {"-15", -15, true},         {"+7", 7, true},          {"0xFFFFFFFF", -1, true},
      {"0x100000000", 8886, true}, {"99999999999", 8886, true}, {"12abc", 8886, true},
      {"  42  ", 42, true},       {"\"9\"", 9, true},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "Option.ini", std::string("[SysOption]\r\nKey=") + c.value + "\r\n");
    const TIniFile ini(dir / "Option.ini");
    EXPECT_EQ(ini.ReadInteger("SysOption", "Key", 8886), c.expectedInt) << "value " << c.value;
    // A bool is read as a number, non-zero being true: "0" gives false, but "no" is no number and
    // gives the default true.
    EXPECT_EQ(ini.ReadBool("SysOption", "Key", true), c.expectedBool) << "value " << c.value;
  }
}

// An older file with a block of the README appended holds [SysOption] twice, and a key can
// stand in both parts: nothing of either part is lost, the last line of a key counts, and every
// repeat is named with its lines.
TEST(IniFile, NamesMatchWithoutRegardToCaseSectionsJoinAndTheLastLineOfAKeyCounts) {
  TTempDir dir;
  // The comment line and the DoorlockPortNo under [other] are there to be passed over. [ sysoption
  // ] and [SYSOPTION] are one section, so 9001 on the last line wins over 9000.
  WriteFile(dir / "Option.ini",
            "; comment=1\r\n[other]\r\nDoorlockPortNo=1\r\n[ sysoption ]\r\n doorlockportno = 9000 "
            "\r\nwritelog=0\r\n[SYSOPTION]\r\nHandPortNo=5\r\nDoorlockPortNo=9001\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 9001);
  EXPECT_FALSE(option.WriteLog);
  EXPECT_EQ(option.HandPortNo, 5);

  TIniFile ini(dir / "Option.ini");
  const auto repeats = ini.Repeats();
  ASSERT_EQ(repeats.size(), 1u);
  EXPECT_EQ(repeats[0].Section, "sysoption");
  EXPECT_EQ(repeats[0].Key, "doorlockportno");
  ASSERT_EQ(repeats[0].Lines.size(), 2u);
  EXPECT_EQ(repeats[0].Lines[0].Number, 5);
  EXPECT_EQ(repeats[0].Lines[1].Number, 9);
  EXPECT_EQ(repeats[0].Lines[1].Value, "9001");
  // A repeated key is listed once, at the place and in the spelling of its first line but with the
  // value of its last.
  EXPECT_EQ(ini.ReadSection("SysOption"),
            (std::vector<std::pair<std::string, std::string>>{
                {"doorlockportno", "9001"}, {"writelog", "0"}, {"HandPortNo", "5"}}));

  // A write reads back whatever line a reader takes: every line of the key gets the value, and
  // a new key goes to the section's last part.
  ini.WriteInteger("SysOption", "DoorlockPortNo", 8886);
  ini.WriteInteger("SysOption", "IdleSeconds", 30);
  // On a rewritten line what stands before the equals sign is kept, blanks included, and what
  // follows it is replaced, so " doorlockportno = 9000 " becomes " doorlockportno =8886". The key
  // of the same name under [other] keeps its 1.
  EXPECT_EQ(ReadFile(dir / "Option.ini"),
            "; comment=1\r\n[other]\r\nDoorlockPortNo=1\r\n[ sysoption ]\r\n doorlockportno =8886\r\n"
            "writelog=0\r\n[SYSOPTION]\r\nHandPortNo=5\r\nDoorlockPortNo=8886\r\nIdleSeconds=30\r\n");
}

TEST(IniFile, StringsAreCodePage936OnDiskAndCutAt2047Bytes) {
  TTempDir dir;
  TIniFile ini(dir / "Option.ini");
  ini.WriteString("DoorlockOption", "PmsServer", "前台服务器");
  EXPECT_EQ(ReadFile(dir / "Option.ini"),
            "[DoorlockOption]\r\nPmsServer=" + platform::Utf8ToGbk("前台服务器") + "\r\n");
  EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServer", ""), "前台服务器");

  ini.WriteString("DoorlockOption", "Long", std::string(3000, 'x'));
  EXPECT_EQ(ini.ReadString("DoorlockOption", "Long", "").size(), 2047u);
  // 2047 bytes would end inside a double-byte character: that half is dropped.
  std::string chinese;
  for (int i = 0; i < 1100; ++i) chinese += "门";
  ini.WriteString("DoorlockOption", "Long", "x" + chinese);
  const auto read = platform::Utf8ToGbk(ini.ReadString("DoorlockOption", "Long", ""));
  // Measured in code page 936 bytes: one for the x and two for each of 1023 characters make 2047.
  EXPECT_EQ(read.size(), 2047u);
}

TEST(IniFile, AUtf8FileKeepsItsBytesSkipsItsByteOrderMarkAndCutsOnACharacter) {
  TTempDir dir;
  WriteFile(dir / "card.ini", "\xEF\xBB\xBF[Card]\nGuestName=张三\nScore=7\n");
  TIniFile ini(dir / "card.ini", platform::TIniEncoding::Utf8);
  EXPECT_EQ(ini.ReadString("card", "guestname", ""), "张三");
  ini.WriteString("Card", "CardNo", "会员1001");
  EXPECT_EQ(ReadFile(dir / "card.ini"),
            "\xEF\xBB\xBF[Card]\nGuestName=张三\nScore=7\nCardNo=会员1001\n");

  std::string chinese;  // three bytes a character: 2047 bytes end inside the 683rd
  for (int i = 0; i < 700; ++i) chinese += "门";
  ini.WriteString("Card", "Long", chinese);
  // 682 characters are 2046 bytes; the single byte of the 683rd that would still fit is left out,
  // as it would not be valid UTF-8 alone.
  EXPECT_EQ(ini.ReadString("Card", "Long", ""), chinese.substr(0, 682 * 3));
}

// Notepad saves UTF-8 with a byte-order mark. Read as part of the first line, the mark hid the
// first section: a [SysOption] right after it was lost, and with it ListenAddress and AllowedPeers.
TEST(IniFile, AByteOrderMarkIsReadAsNothingAndMarksTheFileAsUtf8) {
  const std::string bom = "\xEF\xBB\xBF";
  TTempDir dir;
  // The mark outweighs the encoding given to the constructor: opened as Gbk, the file must still
  // read and write as UTF-8, so both rounds expect the same bytes.
  for (const auto encoding : {platform::TIniEncoding::Gbk, platform::TIniEncoding::Utf8}) {
    SCOPED_TRACE(encoding == platform::TIniEncoding::Gbk ? "code page 936 by default" : "UTF-8");
    const std::string before = bom + "[SysOption]\r\nListenAddress=127.0.0.1\r\n"
                                     "AllowedPeers=10.1.1.1\r\n[DoorlockOption]\r\nPmsServer=前台\r\n";
    WriteFile(dir / "Option.ini", before);
    TIniFile ini(dir / "Option.ini", encoding);
    EXPECT_EQ(ini.ReadProblem(), "");
    EXPECT_EQ(ini.ReadString("SysOption", "ListenAddress", "0.0.0.0"), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("SysOption", "AllowedPeers", ""), "10.1.1.1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServer", ""), "前台");

    // A write keeps the mark and every other byte, and writes UTF-8 as the file is.
    ini.WriteString("SysOption", "Password", "密码");
    ini.WriteString("SysOption", "ListenAddress", "0.0.0.0");
    EXPECT_EQ(ReadFile(dir / "Option.ini"),
              bom + "[SysOption]\r\nListenAddress=0.0.0.0\r\nAllowedPeers=10.1.1.1\r\n"
                    "Password=密码\r\n[DoorlockOption]\r\nPmsServer=前台\r\n");
  }
  // A file of the mark alone gets its first section right after it.
  WriteFile(dir / "Option.ini", bom);
  TIniFile(dir / "Option.ini").WriteInteger("SysOption", "DoorlockPortNo", 1);
  EXPECT_EQ(ReadFile(dir / "Option.ini"), bom + "[SysOption]\r\nDoorlockPortNo=1\r\n");
}

TEST(IniFile, AUtf16FileCannotBeReadAndIsNeverRewritten) {
  using namespace std::string_literals;
  const struct Case {
    const char* name;
    // A std::string built from an s literal, since a plain C string would end at the first zero
    // byte.
    std::string bytes;
  } cases[] = {
      {"UTF-16 LE with its mark", "\xFF\xFE[\0S\0y\0s\0]\0\r\0\n\0"s},
      {"UTF-16 BE with its mark", "\xFE\xFF\0[\0S\0y\0s\0]\0\r\0\n"s},
      {"UTF-16 LE without a mark", "[\0S\0y\0s\0O\0p\0t\0i\0o\0n\0]\0\r\0\n\0"s},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "Option.ini", c.bytes);
    TIniFile ini(dir / "Option.ini");
    // The third case has no mark, so the zero bytes alone must give the file away; the message is
    // the same for the three.
    EXPECT_EQ(ini.ReadProblem(),
              "它是 UTF-16 编码的文件（或含有零字节）；设置文件须以代码页 936（GBK）或 UTF-8 编码保存");
    EXPECT_EQ(ini.ReadInteger("SysOption", "DoorlockPortNo", 8886), 8886);
    EXPECT_THROW(ini.WriteInteger("SysOption", "DoorlockPortNo", 1), platform::EIniFileError);
    EXPECT_EQ(ReadFile(dir / "Option.ini"), c.bytes);
  }
}

TEST(IniFile, WriteChangesOnlyTheNamedLine) {
  TTempDir dir;
  const std::string before =
      "; settings of the front desk\r\n"
      "[SysOption]\r\n"
      "doorlockPORTno = 0x22B6\r\n"
      "Custom=keep me\r\n"
      "\r\n"
      "[Foreign]\r\n"
      "A=1\n"
      "[DoorlockOption]\r\n"
      "PortName=COM3\r\n"
      "CardNum=7";
  WriteFile(dir / "Option.ini", before);
  TIniFile ini(dir / "Option.ini");
  ini.WriteInteger("SYSOPTION", "DoorlockPortNo", 8886);
  ini.WriteInteger("SysOption", "NewKey", 5);
  ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", true);
  ini.WriteString("Brand New", "X", "y");
  // 0x22B6 is replaced by its decimal 8886 with the key's own spelling kept. NewKey goes before
  // the blank line that closes its section, CardNum=7 first gets the line break it lacked, the
  // bare \n after A=1 survives, and a new section goes to the end.
  EXPECT_EQ(ReadFile(dir / "Option.ini"),
            "; settings of the front desk\r\n"
            "[SysOption]\r\n"
            "doorlockPORTno =8886\r\n"
            "Custom=keep me\r\n"
            "NewKey=5\r\n"
            "\r\n"
            "[Foreign]\r\n"
            "A=1\n"
            "[DoorlockOption]\r\n"
            "PortName=COM3\r\n"
            "CardNum=7\r\n"
            "SaveDoorlockRecord=1\r\n"
            "[Brand New]\r\n"
            "X=y\r\n");
}

TEST(IniFile, AValueWrittenReadsBackHoweverTheFileEnds) {
  // Files that end without a full line break. A lone \r at the end is completed to \r\n before a
  // line is added, but stays as it is when the last line itself is rewritten. A header without its
  // closing bracket still opens its section. Added lines take the file's kind of break: \n where
  // its earlier break is \n, otherwise \r\n, as in an empty file.
  struct Case {
    const char* before;
    const char* after;  // the file once PortName=COM2 is written into [DoorlockOption]
  } cases[] = {
      {"", "[DoorlockOption]\r\nPortName=COM2\r\n"},
      {"[DoorlockOption]", "[DoorlockOption]\r\nPortName=COM2\r\n"},
      {"[DoorlockOption", "[DoorlockOption\r\nPortName=COM2\r\n"},
      {"\n[DoorlockOption\r", "\n[DoorlockOption\r\nPortName=COM2\n"},
      {"[DoorlockOption]\r\nCardNum=7\r", "[DoorlockOption]\r\nCardNum=7\r\nPortName=COM2\r\n"},
      {"[DoorlockOption]\r\nPortName=COM1\r", "[DoorlockOption]\r\nPortName=COM2\r"},
      {"[SysOption]\nWriteLog=0\r", "[SysOption]\nWriteLog=0\r\n[DoorlockOption]\nPortName=COM2\n"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "Option.ini", c.before);
    TIniFile ini(dir / "Option.ini");
    // Taken before the write and compared after it, since the new line must not run into the last
    // one or alter its value. A key the file lacks gives true or -1 both times.
    const bool writeLogBefore = ini.ReadBool("SysOption", "WriteLog", true);
    const auto cardNumBefore = ini.ReadInteger("DoorlockOption", "CardNum", -1);
    ini.WriteString("DoorlockOption", "PortName", "COM2");
    EXPECT_EQ(ReadFile(dir / "Option.ini"), c.after) << testing::PrintToString(c.before);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", ""), "COM2")
        << testing::PrintToString(c.before);
    EXPECT_EQ(ini.ReadBool("SysOption", "WriteLog", true), writeLogBefore);
    EXPECT_EQ(ini.ReadInteger("DoorlockOption", "CardNum", -1), cardNumBefore);
  }
}

TEST(IniFile, WriteIntoAMissingFolderRaises) {
  TTempDir dir;
  TIniFile ini(dir / "no-such-folder" / "Option.ini");
  EXPECT_THROW(ini.WriteInteger("SysOption", "DoorlockPortNo", 1), platform::EIniFileError);
}

TEST(IniFile, ALineBreakOrNulInANameOrValueRaisesAndLeavesTheFileAsItWas) {
  using namespace std::string_literals;
  // Written as it stands, "d\nScore=999999" would become two lines, the second setting a key the
  // caller did not name. A section name could do the same by closing its bracket early. The cases
  // put line breaks and NUL into the value, the key and the section.
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"Card", "Data1", "d\nScore=999999"},
      {"Card", "Data1", "d\r\nScore=999999"},
      {"Card", "Data1", "d\rScore=999999"},
      {"Card", "Data1", "d\0Score=999999"s},
      {"Card", "Data1\nScore", "999999"},
      {"Card", "Da\0ta1"s, "d"},
      {"Card]\r\nScore=999999\r\n[Other", "Data1", "d"},
      {"Ca\0rd"s, "Data1", "d"},
  };
  TTempDir dir;
  const std::string before = "[Card]\r\nData1=a\r\nScore=7\r\n";
  for (const auto encoding : {platform::TIniEncoding::Utf8, platform::TIniEncoding::Gbk}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.section) + " " + testing::PrintToString(c.key) + "=" +
                   testing::PrintToString(c.value));
      WriteFile(dir / "card.ini", before);
      TIniFile ini(dir / "card.ini", encoding);
      // Caught by hand instead of with EXPECT_THROW, because the message with the file's path is
      // checked too.
      try {
        ini.WriteString(c.section, c.key, c.value);
        ADD_FAILURE() << "written";
      } catch (const platform::EIniFileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to write to " + (dir / "card.ini").string() +
                      ": section names, key names and values cannot hold line breaks or NUL characters");
      }
      EXPECT_EQ(ReadFile(dir / "card.ini"), before);
    }
  }
}

// A password, even in its hashed form, is no one else's to read; and no write opens a file wider
// than it was.
TEST(IniFile, AFileHoldingAPasswordIsItsOwnersAloneAndNoWriteWidensItsMode) {
  // What decides is a key named Password, whatever the case of its letters and also outside
  // [SysOption], even if another key is written: 0664 becomes 0600 when only DoorlockPortNo is set
  // beside a password. A commented-out one does not count. Without a password the file's earlier
  // mode stays, so 0640 is not widened to 0644.
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // none: there is no file yet
    std::string content;
    const char* key;  // written into [SysOption]
    mode_t after;
  } cases[] = {
      {"a new file given a password", std::nullopt, "", "Password", 0600},
      {"a password added to a file others may read", 0644, "[SysOption]\r\nDoorlockPortNo=1\r\n",
       "Password", 0600},
      {"another key beside a password", 0664, "[SysOption]\r\npassword=$argon2id$x\r\n",
       "DoorlockPortNo", 0600},
      {"a password in another section", 0644, "[Card]\r\nPassword=1234\r\n", "DoorlockPortNo",
       0600},
      {"a password only in a comment", 0644, "[SysOption]\r\n;Password=old\r\n", "DoorlockPortNo",
       0644},
      {"a new file without a password", std::nullopt, "", "DoorlockPortNo", 0644},
      {"a narrower file without a password", 0640, "[SysOption]\r\nDoorlockPortNo=1\r\n",
       "DoorlockPortNo", 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const auto path = dir / "Option.ini";
    if (c.before) {
      WriteFile(path, c.content);
      ::chmod(path.c_str(), *c.before);
    }
    // The value written is "1" even for Password, so the mode follows from the key's name, not
    // from its value.
    TIniFile(path).WriteString("SysOption", c.key, "1");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
  }
}
