/*
 * Checks the settings code from the bottom up: conversion between UTF-8 and code page 936, single
 * keys read and written by TIniFile, and TSysOption, which loads and saves the program's options
 * as a whole. Most tests put exact bytes into a file in a temporary folder, read or write through
 * the class, and compare the values or the file's bytes afterwards. Line ends, key order and
 * spelling are therefore part of what is expected, and a change in how lines are written shows up
 * here. The folder belongs to one test, so the tests can run in any order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Gbk.h"
#include "IniFile.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

using platform::TIniFile;
using testsupport::ReadFile;
using testsupport::TTempDir;
using testsupport::WriteFile;

TEST(CodePage936, ConvertsBothWaysFromManyThreadsAtOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"ASCII only, with\r\n and \x7F", "ASCII only, with\r\n and \x7F"},
      {"收到消息", "\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2"},
      {"房间(0101)发卡成功", "\xB7\xBF\xBC\xE4(0101)\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6"},
      {"😀", "?"},  // not in code page 936
  };
  std::vector<std::thread> threads;
  // The threads only count mismatches, and the total is checked once after all are joined. Eight
  // threads with 200 rounds over five cases make 8000 conversions to code page 936, and 6400 back,
  // as the emoji is left out of the way back.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        for (const auto& [utf8, gbk] : cases) {
          wrong += platform::Utf8ToGbk(utf8) != gbk;
          // The emoji has become "?" and cannot be recovered from it.
          if (utf8 != "😀") wrong += platform::GbkToUtf8(gbk) != utf8;
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(SysOption, MissingFileGivesEveryDefaultAndCreatesNothing) {
  TTempDir dir;
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.HandPortNo, 8886);
  EXPECT_EQ(option.PolicePortNo, 8885);
  EXPECT_EQ(option.MemberPortNo, 8883);
  EXPECT_EQ(option.ScanPortNo, 8881);
  EXPECT_EQ(option.IdleSeconds, 60);
  EXPECT_TRUE(option.WriteLog);
  EXPECT_EQ(option.DelayMinutes, 0);
  EXPECT_EQ(option.DelayMinutes2, 0);
  EXPECT_FALSE(option.UseNativeDoorlockDb);
  EXPECT_FALSE(option.SaveDoorlockRecord);
  EXPECT_FALSE(option.AutoReadDoorCard);
  EXPECT_EQ(option.PmsServer, "127.0.0.1");
  EXPECT_EQ(option.PmsServerPort, 9873);
  EXPECT_FALSE(std::filesystem::exists(dir / "Option.ini"));
}

TEST(SysOption, AFileThatCannotBeReadGivesEveryDefaultAndSaysWhy) {
  testsupport::TTempDir dir;
  // A folder under the file's name cannot be read as a file by any user, whereas a mode without
  // read bits would not stop root.
  std::filesystem::create_directory(dir / "Option.ini");
  struct Case {
    std::filesystem::path file;
    std::string why;  // empty: readable or missing, nothing to say
  } cases[] = {
      {dir / "Option.ini", "它是一个文件夹，不是文件"},
      {"/proc/self/mem", "读取出错: "},  // reading it at offset 0 is an I/O error
      {dir / "missing.ini", ""},
  };
  for (const auto& c : cases) {
    config::TSysOption options(c.file);
    // Set to something other than the default, so that 8886 afterwards shows that Load itself put
    // the default back.
    options.DoorlockPortNo = 1;
    options.Load();
    EXPECT_EQ(options.DoorlockPortNo, 8886) << c.file;
    if (c.why.empty()) {
      EXPECT_EQ(options.LoadError, "") << c.file;
    } else {
      // rfind with position 0 gives 0 only if the text starts with this prefix. What follows it,
      // such as the system's own wording after a read error, is not compared.
      EXPECT_EQ(options.LoadError.rfind("设置文件 " + c.file.string() + " 无法读取（" + c.why, 0), 0u)
          << options.LoadError;
    }
  }
}

TEST(SysOption, AValueOutsideWhatAKeyTakesReadsAsItsDefault) {
  // The two rows stand on either side of the limits. An idle time of -1 falls back to 60 while 0
  // is kept; an encoder time-out of 0 falls back to 15 while 1 is kept; an empty listen address
  // becomes 0.0.0.0.
  struct Case {
    const char* file;
    std::int32_t encoderTimeoutSeconds, idleSeconds;
    const char* listenAddress;
  } cases[] = {
      {"[SysOption]\r\nIdleSeconds=-1\r\nListenAddress=\r\n"
       "[DoorlockOption]\r\nEncoderTimeoutSeconds=0\r\n",
       15, 60, "0.0.0.0"},
      {"[SysOption]\r\nIdleSeconds=0\r\nListenAddress=127.0.0.1\r\n"
       "[DoorlockOption]\r\nEncoderTimeoutSeconds=1\r\n",
       1, 0, "127.0.0.1"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "Option.ini", c.file);
    config::TSysOption option(dir / "Option.ini");
    option.Load();
    EXPECT_EQ(option.EncoderTimeoutSeconds, c.encoderTimeoutSeconds) << c.file;
    EXPECT_EQ(option.IdleSeconds, c.idleSeconds) << c.file;
    EXPECT_EQ(option.ListenAddress, c.listenAddress) << c.file;
  }
}

TEST(IniFile, ReadsValuesByTheSettingsRules) {
  // A value counts as a number only as a whole, so "12abc" gives the default. Hexadecimal may fill
  // 32 bits: 0xFFFFFFFF becomes -1, while 0x100000000 needs a 33rd bit and gives the default.
  // 0x22B6 is itself 8886. ReadBool follows the number: 0 is false, 2 and -15 are true, and "no"
  // is not a number, so it gives the default true.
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
    EXPECT_EQ(ini.ReadBool("SysOption", "Key", true), c.expectedBool) << "value " << c.value;
  }
}

TEST(IniFile, NamesMatchWithoutRegardToCaseAndOnlyTheFirstSectionCounts) {
  TTempDir dir;
  // The 1 under [other] and the 5 in the second [SYSOPTION] must both be passed over. Blanks
  // inside the brackets and around key and value do not count, so " doorlockportno = 9000 " in the
  // first matching section is read as 9000.
  WriteFile(dir / "Option.ini",
            "; comment=1\r\n[other]\r\nDoorlockPortNo=1\r\n[ sysoption ]\r\n doorlockportno = 9000 "
            "\r\nwritelog=0\r\n[SYSOPTION]\r\nHandPortNo=5\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 9000);
  EXPECT_FALSE(option.WriteLog);
  EXPECT_EQ(option.HandPortNo, 8886);
}

TEST(IniFile, StringsAreCodePage936OnDiskAndCutAt2047Bytes) {
  TTempDir dir;
  TIniFile ini(dir / "Option.ini");
  ini.WriteString("DoorlockOption", "PmsServer", "前台服务器");
  // The file is compared in code page 936, while the value read back on the next step is UTF-8
  // again.
  EXPECT_EQ(ReadFile(dir / "Option.ini"),
            "[DoorlockOption]\r\nPmsServer=" + platform::Utf8ToGbk("前台服务器") + "\r\n");
  EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServer", ""), "前台服务器");

  ini.WriteString("DoorlockOption", "Long", std::string(3000, 'x'));
  EXPECT_EQ(ini.ReadString("DoorlockOption", "Long", "").size(), 2047u);
  // 2047 bytes would end inside a double-byte character: that half is dropped.
  std::string chinese;
  for (int i = 0; i < 1100; ++i) chinese += "门";
  ini.WriteString("DoorlockOption", "Long", "x" + chinese);
  // Converted back because the limit counts bytes as they are on disk, where each 门 takes two, and
  // not the three it takes in UTF-8. The x and 1023 such characters make 1 + 2 × 1023 = 2047
  // bytes.
  const auto read = platform::Utf8ToGbk(ini.ReadString("DoorlockOption", "Long", ""));
  EXPECT_EQ(read.size(), 2047u);
}

TEST(IniFile, AUtf8FileKeepsItsBytesSkipsItsByteOrderMarkAndCutsOnACharacter) {
  TTempDir dir;
  WriteFile(dir / "card.ini", "\xEF\xBB\xBF[Card]\nGuestName=张三\nScore=7\n");
  TIniFile ini(dir / "card.ini", platform::TIniEncoding::Utf8);
  // The byte order mark stands directly before the bracket, so the section is found only if the
  // mark is skipped.
  EXPECT_EQ(ini.ReadString("card", "guestname", ""), "张三");
  ini.WriteString("Card", "CardNo", "会员1001");
  // The mark stays in place, and the added line ends in a bare LF like the others in this file.
  EXPECT_EQ(ReadFile(dir / "card.ini"),
            "\xEF\xBB\xBF[Card]\nGuestName=张三\nScore=7\nCardNo=会员1001\n");

  std::string chinese;  // three bytes a character: 2047 bytes end inside the 683rd
  for (int i = 0; i < 700; ++i) chinese += "门";
  ini.WriteString("Card", "Long", chinese);
  // 682 characters take 2046 bytes. The one byte left of the 2047 would be the start of the next
  // character, so it is dropped.
  EXPECT_EQ(ini.ReadString("Card", "Long", ""), chinese.substr(0, 682 * 3));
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
  // The key is found in spite of its letter case and keeps its own spelling. Everything after the
  // equals sign is replaced, the blank included, which gives "doorlockPORTno =8886".
  ini.WriteInteger("SYSOPTION", "DoorlockPortNo", 8886);
  // A new key goes after the last line of its section that is not blank, so the empty line before
  // [Foreign] stays where it is.
  ini.WriteInteger("SysOption", "NewKey", 5);
  // "CardNum=7" ends the file without a line break and has to get one first, or the new key would
  // run on in the same line.
  ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", true);
  ini.WriteString("Brand New", "X", "y");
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
  // A header without its closing bracket still names its section. A lone CR at the end is
  // completed to CRLF before a line is added after it, but stays as it is when only the value on
  // that line changes. In these rows an added line ends as the file's first line does, or in CRLF
  // where no line ending can be taken over.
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
    // Two neighbouring values are read before and after the write, to catch a new line that runs
    // into the one above it. Where a key is missing, both reads give the same default.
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

TEST(SysOption, SaveRewritesItsOwnKeysAndKeepsEverythingElse) {
  TTempDir dir;
  WriteFile(dir / "Option.ini",
            "[SysOption]\r\n"
            "Password=secret\r\n"
            "DoorlockPortNo=0x22B7\r\n"
            "WriteLog=no\r\n"
            "IdleSeconds=0\r\n"
            "; keep this comment\r\n"
            "[DoorlockOption]\r\n"
            "PortName=COM2\r\n"
            "CardNum=3\r\n"
            "UseNativeDoorlockDb=2\r\n"
            "[Extra]\r\n"
            "Anything=at all\r\n");
  config::TSysOption option(dir / "Option.ini");
  option.Load();
  EXPECT_EQ(option.DoorlockPortNo, 8887);
  EXPECT_EQ(option.IdleSeconds, 0);  // never close an idle connection
  EXPECT_TRUE(option.UseNativeDoorlockDb);
  // A hand edit while the program runs is overwritten by the next save, except the peers the
  // program serves: only the administrator writes those.
  platform::TIniFile(dir / "Option.ini").WriteInteger("SysOption", "DoorlockPortNo", 1234);
  // Written after Load, so the option object does not know this value. It survives only because
  // Save leaves the key alone.
  platform::TIniFile(dir / "Option.ini").WriteString("SysOption", "AllowedPeers", "10.0.0.5");
  option.Save();
  // Saved values are written in their plain form: 0x22B7 as 8887, which also replaces the 1234;
  // "no" as 1, since it was read as the default true; and the 2 as 1. Keys the file lacked are
  // added at the end of their own section, after AllowedPeers in the first one. Lines that Save
  // does not write, such as PortName and the comment, keep their place.
  EXPECT_EQ(ReadFile(dir / "Option.ini"),
            "[SysOption]\r\n"
            "Password=secret\r\n"
            "DoorlockPortNo=8887\r\n"
            "WriteLog=1\r\n"
            "IdleSeconds=0\r\n"
            "; keep this comment\r\n"
            "AllowedPeers=10.0.0.5\r\n"
            "HandPortNo=8886\r\n"
            "PolicePortNo=8885\r\n"
            "MemberPortNo=8883\r\n"
            "ScanPortNo=8881\r\n"
            "[DoorlockOption]\r\n"
            "PortName=COM2\r\n"
            "CardNum=3\r\n"
            "UseNativeDoorlockDb=1\r\n"
            "DelayMinutes=0\r\n"
            "DelayMinutes2=0\r\n"
            "SaveDoorlockRecord=0\r\n"
            "AutoReadDoorCard=0\r\n"
            "PmsServer=127.0.0.1\r\n"
            "PmsServerPort=9873\r\n"
            "EncoderTimeoutSeconds=15\r\n"
            "[Extra]\r\n"
            "Anything=at all\r\n");
}

TEST(SysOption, SaveToAReadOnlyFileRaisesAndChangesNothing) {
  TTempDir dir;
  const auto path = dir / "Option.ini";
  WriteFile(path, "[SysOption]\r\nDoorlockPortNo=1\r\n");
  ::chmod(path.c_str(), 0444);
  config::TSysOption option(path);
  option.Load();
  // Caught by hand because the message is checked too, path included. The error has to pass
  // through Save to the caller, who would otherwise take the options for saved.
  try {
    option.Save();
    FAIL() << "Save succeeded on a read-only file";
  } catch (const platform::EIniFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
  }
  EXPECT_EQ(ReadFile(path), "[SysOption]\r\nDoorlockPortNo=1\r\n");
}

TEST(IniFile, WriteIntoAMissingFolderRaises) {
  TTempDir dir;
  // Creating the object for a path that does not exist is no error; the write is what raises. A
  // missing file is created by a write, a missing folder is not.
  TIniFile ini(dir / "no-such-folder" / "Option.ini");
  EXPECT_THROW(ini.WriteInteger("SysOption", "DoorlockPortNo", 1), platform::EIniFileError);
}

TEST(IniFile, ALineBreakOrNulInANameOrValueRaisesAndLeavesTheFileAsItWas) {
  using namespace std::string_literals;
  // Written as it stands, a value such as "d\nScore=999999" would become two lines and set a
  // second key. The same holds for a break in a key or a section name. The s suffix keeps the text
  // after a NUL, since a plain literal would end there when it is turned into a string.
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
      // Put back for every case, so that a write that wrongly went through in one cannot affect
      // the next.
      WriteFile(dir / "card.ini", before);
      TIniFile ini(dir / "card.ini", encoding);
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
  // A Password key in any section, in any letter case, brings the file down to 0600 whichever key
  // is being written, so 0664 loses its group and other bits. A commented-out password does not
  // count. Without a password an existing file keeps its mode, as 0640 shows, and a new one gets
  // 0644.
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
    // A folder for each case, so the rows without an earlier mode really start with no file.
    TTempDir dir;
    const auto path = dir / "Option.ini";
    if (c.before) {
      // The mode is set after the file is written, so the starting mode does not depend on the
      // umask of the process.
      WriteFile(path, c.content);
      ::chmod(path.c_str(), *c.before);
    }
    TIniFile(path).WriteString("SysOption", c.key, "1");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves the permission bits and the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << (st.st_mode & 07777);
  }
}
