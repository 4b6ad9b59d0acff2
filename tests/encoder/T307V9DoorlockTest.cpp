#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "EncoderFrames.h"
#include "Gbk.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "StrToInt.h"
#include "SysOptionUnit.h"
#include "T307V9DoorlockUnit.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

using doorlock::TT307V9Doorlock;
using platform::TDateTime;
using testsupport::At;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A device on the stand-in encoder, with its state in a temporary folder: port COM1 with a blank
// card. The log file's lines are returned without their time stamps.
struct DeviceFixture : ::testing::Test {
  // First of the members because those below take their paths from it; being destroyed last, the
  // folder also outlives the log that writes into it.
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  doorlock::TOption option{dir / "Option.ini"};
  testsupport::TRecordingReport report;
  std::filesystem::path com1 = dir / "sim" / "COM1";
  std::filesystem::path library = std::filesystem::path(DOORLOCK_PROGRAM_DIR) / T307V9LibraryName;
  doorlock::TDoorlockOperationLock lock{std::chrono::seconds(15)};

  // The program's link: the library in the helper process of the program folder.
  static std::unique_ptr<doorlock::TEncoderLink> Link(const std::filesystem::path& library) {
    // The helper is the same whichever library is passed, so the tests below can put a missing,
    // incomplete or misbehaving library behind the real link.
    return doorlock::MakeHelperEncoderLink(
        std::filesystem::path(DOORLOCK_PROGRAM_DIR) / doorlock::T307V9HelperName, library);
  }

  void SetUp() override {
    std::filesystem::create_directories(com1);
    WriteFile(com1 / "card", std::string(28, '\0'));
    ::setenv("T307V9_SIM_DIR", (dir / "sim").c_str(), 1);
  }
  // The variable belongs to the whole test process, so it is removed before another test runs. The
  // devices are locals of the test bodies and are gone by now.
  void TearDown() override { ::unsetenv("T307V9_SIM_DIR"); }

  std::vector<std::string> LogLines() { return testsupport::LogLines(log.FileName); }
  TGuestCardInfo Card() {
    const std::string bytes = ReadFile(com1 / "card");
    TGuestCardInfo info{};
    // ASSERT cannot be used in a function that returns a value, so the test goes on after a wrong
    // size; the smaller of the two sizes then keeps the copy within both buffers.
    EXPECT_EQ(bytes.size(), sizeof info);
    std::memcpy(&info, bytes.data(), std::min(bytes.size(), sizeof info));
    return info;
  }
  // A card of `room` issued 2009-03-15 14:00 with suffix 1: card number 200903151401 + room.
  static TGuestCardInfo IssuedCard(std::uint32_t room) {
    TGuestCardInfo info{};
    info.RoomNo = room;
    info.StartYear = 2009;
    info.StartMonth = 3;
    info.StartDay = 15;
    info.StartHour = 14;
    info.CardSuffix = 1;
    return info;
  }
  // Lays a record on the encoder without going through IssueCard, so a test can read back records
  // that IssueCard refuses to write, such as room 4294967295.
  void PutCard(const TGuestCardInfo& info) {
    WriteFile(com1 / "card", std::string(reinterpret_cast<const char*>(&info), sizeof info));
  }
};

}  // namespace

// Days is the number of whole days between start and end, whichever is earlier, plus one. From the
// 15th 14:35 to the 17th 12:00 is one whole day, so 2; no time at all gives 1; an end on the 13th
// at 17:10 is again one whole day away, so 2. The hour is cut, not rounded: 9:59 is stored as 9.
TEST_F(DeviceFixture, IssuedRecordAndCardNumber) {
  struct Case {
    TDateTime start, end;
    const char* room;
    bool copy;
    // newCard is the opposite of copy: 1 for a new card, 0 for a further copy.
    std::uint16_t hour, days, newCard;
    // Date, hour and suffix are written as digits, two each for month, day, hour and suffix, and
    // the room is added to that number: 200903151401 + 101 = 200903151502. The minutes, the end
    // and the copy flag do not enter it, so a copy gets the number of its original.
    std::int64_t cardNo;
  } cases[] = {
      {At(2009, 3, 15, 14, 35), At(2009, 3, 17, 12, 0), "0101", false, 14, 2, 1, 200903151502},
      {At(2009, 3, 15, 14, 35), At(2009, 3, 15, 14, 35), "0101", false, 14, 1, 1, 200903151502},
      {At(2009, 3, 15, 14, 35), At(2009, 3, 13, 17, 10), "0101", false, 14, 2, 1, 200903151502},
      {At(2009, 3, 15, 14, 35), At(2009, 3, 16, 14, 34), "0101", false, 14, 1, 1, 200903151502},
      {At(2009, 3, 15, 9, 59), At(2009, 3, 16, 12, 0), "7", false, 9, 2, 1, 200903150901 + 7},
      {At(2009, 3, 15, 0, 5), At(2009, 3, 16, 12, 0), "7", false, 0, 2, 1, 200903150001 + 7},
      {At(2009, 3, 15, 14, 35), At(2009, 3, 17, 12, 0), "0101", true, 14, 2, 0, 200903151502},
  };
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  ASSERT_TRUE(device.OpenPort());
  for (const auto& c : cases) {
    std::int64_t cardNo = -1;
    ASSERT_TRUE(device.IssueCard("R1", "1", "01", c.room, "张三", c.start, c.start, c.end, c.end,
                                 c.copy, cardNo));
    EXPECT_EQ(cardNo, c.cardNo);
    const auto card = Card();
    EXPECT_EQ(card.RoomNo, static_cast<std::uint32_t>(std::atoi(c.room)));
    EXPECT_EQ(card.Reserved1, 0);
    EXPECT_EQ(card.StartYear, 2009);
    EXPECT_EQ(card.StartMonth, 3);
    EXPECT_EQ(card.StartDay, 15);
    EXPECT_EQ(card.StartHour, c.hour);
    EXPECT_EQ(card.CardSuffix, 1);
    EXPECT_EQ(card.Reserved2, 2);
    EXPECT_EQ(card.Days, c.days);
    EXPECT_EQ(card.NewCard, c.newCard);
    EXPECT_EQ(LogLines().back(), "发卡成功,卡号为:" + std::to_string(c.cardNo));
  }
}

TEST_F(DeviceFixture, WritesReadsAndErasesThroughTheStandIn) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  std::int64_t issued = 0, read = 0;
  // Empty texts and zeros for the second and fourth times give the same card number as the
  // filled-in call in the test above.
  ASSERT_TRUE(device.IssueCard("", "", "", "0101", "", At(2009, 3, 15, 14, 35), 0,
                               At(2009, 3, 17, 12, 0), 0, false, issued));
  ASSERT_TRUE(device.ReadCard(read));
  EXPECT_EQ(read, issued);
  ASSERT_TRUE(device.EraseCard());
  EXPECT_EQ(ReadFile(com1 / "card"), std::string(28, '\0'));
  EXPECT_FALSE(device.ReadCard(read));
  // With the file gone there is no card, which the log tells apart from the blank card that the
  // read before it found.
  std::filesystem::remove(com1 / "card");
  EXPECT_FALSE(device.EraseCard());
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "发卡成功,卡号为:200903151502", "读卡成功,卡号为:200903151502",
                            "销卡成功", "读卡失败：卡片是空白卡", "销卡失败：编码器上没有卡"}));
}

// Guards against a helper that remembers what it read. Each step changes the port's files behind
// the device's back, and the very next read has to show the change.
TEST_F(DeviceFixture, EachReadSeesTheEncodersFilesAsTheyStandThen) {
  constexpr std::int64_t Base = 200903151401;
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  std::int64_t cardNo = 0;
  const auto read = [&]() -> std::optional<std::int64_t> {
    // Reset each time, so that a read which reports success without storing a number cannot pass
    // with the previous one.
    cardNo = 0;
    if (!device.ReadCard(cardNo)) return std::nullopt;
    return cardNo;
  };
  PutCard(IssuedCard(1));
  EXPECT_EQ(read(), Base + 1);
  EXPECT_EQ(read(), Base + 1);
  PutCard(IssuedCard(2));  // rewritten in place
  EXPECT_EQ(read(), Base + 2);
  // The number in the file is the error code for the next library call, which removes the file as
  // it fails.
  WriteFile(com1 / "fail", "6\n");
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(read(), Base + 2);  // the failure is used up
  WriteFile(com1 / "delay", "1\n");
  EXPECT_EQ(read(), Base + 2);
  std::filesystem::remove(com1 / "card");
  EXPECT_EQ(read(), std::nullopt);
  // The new folder has the old path but is another directory, so anything that held on to the old
  // one would no longer see the card. The second card put in afterwards checks that changes in the
  // new folder are followed too.
  std::filesystem::remove_all(com1);  // the port's folder made anew
  std::filesystem::create_directories(com1);
  PutCard(IssuedCard(3));
  EXPECT_EQ(read(), Base + 3);
  PutCard(IssuedCard(4));
  EXPECT_EQ(read(), Base + 4);
  // Unlike the removed folder, this one still exists with card 4 in it: a helper that kept it open
  // would go on answering Base + 4 instead of failing.
  std::filesystem::rename(com1, dir / "sim" / "COM1.old");  // moved away, and a new one made
  std::filesystem::create_directories(com1);
  PutCard(IssuedCard(5));
  EXPECT_EQ(read(), Base + 5);
  PutCard(IssuedCard(6));
  EXPECT_EQ(read(), Base + 6);
}

// Taken as a signed 32-bit number this room would be -1 and the card number 200903151400; added
// unsigned, the sum is 205198118696.
TEST_F(DeviceFixture, ReadAddsTheRoomNumberUnsigned) {
  PutCard(IssuedCard(4294967295u));
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  std::int64_t cardNo = 0;
  ASSERT_TRUE(device.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 200903151401 + 4294967295LL);
}

// The room is converted before anything else happens. 4294967297 matters most in the list: cut to
// 32 bits it would become room 1, and a card for the wrong room would be written. A negative room
// is refused even when it fits.
TEST_F(DeviceFixture, RoomThatIsNoIntegerOrOutOfRangeRaisesBeforeTheLibraryIsCalled) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  // Out of the 32-bit range the card number cannot be made: no card may be written for it.
  for (const char* room : {"12A", "2147483648", "-2147483649", "99999999999", "4294967297", "-101", ""}) {
    WriteFile(com1 / "fail", "7\n");  // the next library call would consume it
    std::int64_t cardNo = 5;
    EXPECT_THROW(device.IssueCard("", "", "", room, "", At(2009, 3, 15, 14, 35), 0,
                                  At(2009, 3, 17, 12, 0), 0, false, cardNo),
                 platform::EConvertError)
        << room;
    // The file still being there proves that no library call was made, since any such call would
    // have used it up.
    EXPECT_TRUE(std::filesystem::exists(com1 / "fail")) << room;
    EXPECT_EQ(cardNo, 5);
  }
  // The exception is the only report: the device logs nothing for it, and opening the port
  // successfully had written no line either.
  EXPECT_FALSE(std::filesystem::exists(log.FileName));
}

TEST_F(DeviceFixture, AStayBeyondTheCardsDayCountFailsBeforeTheLibraryIsCalled) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  std::int64_t cardNo = 5;
  // 65534 whole days plus one is 65535, the largest value the 16-bit day count can hold.
  EXPECT_TRUE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                               At(2009, 3, 15, 14, 35) + 65534, 0, false, cardNo));
  EXPECT_EQ(Card().Days, 65535);
  // Blanked again so that the check after the refused call can tell whether anything was written.
  WriteFile(com1 / "card", std::string(28, '\0'));
  // The 180 years to 2189 hold 44 leap days, as 2100 is none: 180 * 365 + 44 = 65744 whole days,
  // plus one is the 65745 in the log. Cut to 16 bits it would have become a stay of 209 days.
  EXPECT_FALSE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                At(2189, 3, 15, 14, 35), 0, false, cardNo));
  EXPECT_EQ(ReadFile(com1 / "card"), std::string(28, '\0'));
  EXPECT_EQ(LogLines().back(), "发卡失败：有效期 65745 天，超过卡片可记录的 65535 天");
}

// The fields are joined as decimal digits, and one with more than two digits just makes the text
// longer: 9223, 3720, 3685, 4775 and 807 run together to 9223372036854775807. Both the conversion
// of the text and the adding of the room therefore need their own range check.
TEST_F(DeviceFixture, ARecordThatMakesNoCardNumberIsAReadFailure) {
  struct Case {
    std::uint16_t year, month, day, hour, suffix;
    std::uint32_t room;
  } cases[] = {
      {65535, 65535, 65535, 65535, 65535, 0},  // the text exceeds 64 bits
      {9223, 3720, 3685, 4775, 807, 1},        // the text is 2^63 - 1; the sum exceeds it
  };
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  for (const auto& c : cases) {
    TGuestCardInfo info{};
    info.RoomNo = c.room;
    info.StartYear = c.year;
    info.StartMonth = c.month;
    info.StartDay = c.day;
    info.StartHour = c.hour;
    info.CardSuffix = c.suffix;
    PutCard(info);
    std::int64_t cardNo = 3;
    EXPECT_FALSE(device.ReadCard(cardNo));
    EXPECT_EQ(cardNo, 3);
    EXPECT_EQ(LogLines().back(), "读卡失败：卡片记录无法生成卡号");
  }
}

// A code that the library has no message for is logged as the bare number; otherwise the library's
// own text follows the colon. In both cases the caller's cardNo keeps the value it had.
TEST_F(DeviceFixture, FailuresLogTheLibraryMessageAndLeaveCardNoAlone) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  std::int64_t cardNo = 777;
  WriteFile(com1 / "fail", "99\n");  // a code with no message
  EXPECT_FALSE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                At(2009, 3, 17, 12, 0), 0, false, cardNo));
  EXPECT_EQ(cardNo, 777);
  std::filesystem::remove(com1 / "card");
  EXPECT_FALSE(device.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 777);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"发卡失败：错误码 99", "读卡失败：编码器上没有卡"}));
}

TEST_F(DeviceFixture, OnceTheLocksTimeIsUpNoCardCallReachesTheEncoder) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  // Opened before the lock is cut, so that the calls below fail for want of time and not for want
  // of a port.
  ASSERT_TRUE(device.OpenPort());
  lock.Cut(std::chrono::milliseconds(0));  // the program is stopping: every deadline has passed
  WriteFile(com1 / "fail", "7\n");          // the next library call would consume it
  std::int64_t cardNo = 5;
  EXPECT_FALSE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                At(2009, 3, 17, 12, 0), 0, false, cardNo));
  EXPECT_FALSE(device.ReadCard(cardNo));
  EXPECT_FALSE(device.EraseCard());
  EXPECT_EQ(cardNo, 5);
  EXPECT_TRUE(std::filesystem::exists(com1 / "fail"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"发卡失败：程序正在停止，没有调用编码器",
                                                  "读卡失败：程序正在停止，没有调用编码器",
                                                  "销卡失败：程序正在停止，没有调用编码器"}));
}

// A read that finds no card, or a blank one, is an everyday answer at the front desk: the log
// has its line, but the journal hears of no error; a refusal of the encoder's own still is one.
TEST_F(DeviceFixture, AReadWithoutAGuestCardIsNoErrorForTheJournal) {
  using doorlock::TCardOnEncoder;
  struct Case {
    const char* name;
    std::function<void()> lay;
    TCardOnEncoder card;
    std::string said;
    // Whether the journal gets a line as well as the log; only the encoder's own refusal does.
    bool error;
  } cases[] = {
      {"blank card", [&] { WriteFile(com1 / "card", std::string(28, '\0')); }, TCardOnEncoder::Blank,
       "读卡失败：卡片是空白卡", false},
      {"no card", [&] { std::filesystem::remove(com1 / "card"); }, TCardOnEncoder::None,
       "读卡失败：编码器上没有卡", false},
      {"the encoder cannot read it", [&] {
         // The row before took the card away, so one is laid again: the refusal then concerns a
         // card that is there, and what lies on the encoder is reported as Unknown.
         PutCard(IssuedCard(101));
         WriteFile(com1 / "fail", "6");
       },
       TCardOnEncoder::Unknown, "读卡失败：读卡失败", true},
  };
  // Failures now also go to standard error, which is captured around each read. The "<3>" expected
  // there is the prefix by which the systemd journal knows a line of error priority.
  log.EchoFailures(true, true);
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  ASSERT_TRUE(device.OpenPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.lay();
    std::int64_t cardNo = 7;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(device.ReadCard(cardNo));
    const std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(journal, c.error ? "<3>" + c.said + "\n" : "");
    EXPECT_EQ(LogLines().back(), c.said);
    EXPECT_EQ(device.LastFailure().Card, c.card);
    // LastFailure holds only the reason, without the operation in front. The full-width colon
    // takes several bytes in UTF-8, so its size is added to step over it, not one.
    EXPECT_EQ(device.LastFailure().Text, c.said.substr(c.said.find("：") + std::string("：").size()));
  }
}

// An encoder that is not there when the port is opened: each card operation tries to open it
// once more, and the one after it is plugged in works.
TEST_F(DeviceFixture, APortThatDidNotOpenIsOpenedAgainByTheNextOperation) {
  option.PortName = "COM9";
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  // OpenPort answers true even though the port is missing; only Ready() and the log tell. A caller
  // cannot take its result as proof of a working encoder.
  EXPECT_TRUE(device.OpenPort());
  EXPECT_FALSE(device.Ready());
  EXPECT_FALSE(device.EraseCard());
  // Copying the port's folder, blank card included, stands for plugging the encoder in.
  std::filesystem::copy(com1, dir / "sim" / "COM9");
  EXPECT_TRUE(device.EraseCard());
  EXPECT_TRUE(device.Ready());
  // The port is open by now, so this erase adds a single line to the log and no further attempt to
  // open.
  EXPECT_TRUE(device.EraseCard());
  EXPECT_TRUE(device.ClosePort());
  const std::string notOpened = "加载接口失败：门锁接口库 " + library.string() + " 未能打开端口 COM9（端口不存在）";
  EXPECT_EQ(LogLines(), (std::vector<std::string>{notOpened, "编码器端口 COM9 未打开，正在重新打开",
                                                  notOpened, "销卡失败：设备未打开或句柄无效",
                                                  "编码器端口 COM9 未打开，正在重新打开", "销卡成功",
                                                  "销卡成功"}));
}

// A port closed on purpose stays closed. The erase fails at once, and its line is the only one
// logged, without the attempt to reopen that follows a port which never opened.
TEST_F(DeviceFixture, ClosePortReleasesOnce) {
  TT307V9Doorlock device(option, log, report, lock, Link(library));
  device.OpenPort();
  EXPECT_TRUE(device.ClosePort());
  EXPECT_FALSE(device.ClosePort());
  EXPECT_FALSE(device.EraseCard());  // the released handle is no longer valid
  EXPECT_EQ(LogLines(), std::vector<std::string>{"销卡失败：设备未打开或句柄无效"});
}

TEST_F(DeviceFixture, MissingLibraryOrFunctionFailsCleanly) {
  // The first path does not exist; the second library loads but offers only DriverCreate, so the
  // binding fails at the next function it looks for.
  for (const auto& path : {dir / "nowhere" / T307V9LibraryName,
                           std::filesystem::path(DOORLOCK_INCOMPLETE_ENCODER_LIBRARY)}) {
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    TT307V9Doorlock device(option, log, report, lock, Link(path));
    // As with a missing port, opening answers true and leaves the reason in the log; each later
    // operation then fails with a line of its own, which makes the four lines below.
    EXPECT_TRUE(device.OpenPort());
    std::int64_t cardNo = 1;
    EXPECT_FALSE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                  At(2009, 3, 17, 12, 0), 0, false, cardNo));
    EXPECT_FALSE(device.ReadCard(cardNo));
    EXPECT_FALSE(device.EraseCard());
    EXPECT_EQ(cardNo, 1);
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string named = "门锁接口库 " + path.string();
    // The loader's reason, or the function it did not find, follows the name.
    EXPECT_EQ(lines[0].rfind("加载接口失败：" + named + " ", 0), 0u) << lines[0];
    // rfind from position 0 can match only at the start, so this asks that the line begins with
    // the text, whatever reason follows.
    EXPECT_EQ(lines[1].rfind("发卡失败：" + named, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("读卡失败：" + named, 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("销卡失败：" + named, 0), 0u) << lines[3];
  }
}

namespace {

// The processes of process group `group` that have not ended (a zombie has).
// A file of /proc, or nothing when its process went away while it was read (the read fails).
std::string ProcFile(const std::filesystem::path& path) {
  try {
    return testsupport::ReadFile(path);
  } catch (const std::exception&) {
    return {};
  }
}

// Reads the stat file of each process in /proc and compares its process group. It is a snapshot:
// processes may come and go while the loop runs, which is why a file that cannot be read is passed
// over.
std::vector<pid_t> LiveMembers(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ProcFile(entry.path() / "stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last one: state, parent, process group.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    if (rest >> state >> parent >> pgrp && pgrp == group && state != 'Z' && state != 'X')
      members.push_back(std::stoi(name));
  }
  return members;
}

// The encoder helper this test process runs now.
std::optional<pid_t> RunningHelper() {
  // The kernel lists a child under the thread that started it, so the lists of all threads have to
  // be searched, not just the main one's.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream children(ProcFile(task.path() / "children"));
    // The kernel cuts the name in comm to 15 characters and ends it with a newline, so this
    // comparison relies on a helper name no longer than that.
    for (pid_t child; children >> child;)
      if (ProcFile("/proc/" + std::to_string(child) + "/comm") ==
          std::string(doorlock::T307V9HelperName) + "\n")
        return child;
  }
  return std::nullopt;
}

// Waits for each of `pids` to end (not to be reaped), for at most `limit`; false if one still
// runs then.
bool AllEnd(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  // Uses pidfds because some of these processes are the helper's children, not this process's, and
  // could not be waited for with waitpid. A pidfd becomes readable when its process ends.
  std::vector<pollfd> waiting;
  for (const pid_t pid : pids)
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0)
      waiting.push_back({fd, POLLIN, 0});  // one that is gone already has ended
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!waiting.empty()) {
    // Rounded up: with half a millisecond left, rounding down would give 0 and end the wait before
    // its time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) < 0)
      break;
    // Drops and closes the descriptors of ended processes, so the next poll waits only for the
    // others and the final loop closes each remaining one once.
    std::erase_if(waiting, [](const pollfd& p) {
      if (p.revents == 0) return false;
      ::close(p.fd);  // it has ended
      return true;
    });
  }
  for (const auto& p : waiting) ::close(p.fd);
  return waiting.empty();
}

// Kills whatever is left of a process group.
struct TSweep {
  // The helper's process id, which is also the number of the group it leads. The destructor
  // signals the group only while it has live members, so a number no longer in use is left alone.
  // It also runs when an ASSERT leaves the test early.
  pid_t Group;
  ~TSweep() {
    if (!LiveMembers(Group).empty()) ::kill(-Group, SIGKILL);
  }
};

// Sets an environment variable for the helpers started while it lives.
struct TScopedEnv {
  // A helper gets its copy of the environment when it is started, so this object has to exist
  // before that moment; ending it does not change a helper already running.
  explicit TScopedEnv(const char* name) : Name(name) { ::setenv(name, "1", 1); }
  ~TScopedEnv() { ::unsetenv(Name); }
  // Only the pointer is kept, so the name has to outlive the object, as a string literal does.
  const char* Name;
};

}  // namespace

// The forking library starts a child that sleeps 300 seconds in each card call. Whether the helper
// leaves, crashes or is stopped because a call hangs, those children have to go with it, well
// before their sleep is over.
TEST_F(DeviceFixture, ProcessesTheLibraryStartsEndWithItsHelperHoweverTheHelperEnds) {
  const std::filesystem::path forking = DOORLOCK_FORKING_ENCODER_LIBRARY;
  // With the fixture's 15 seconds, the erase that never returns would hold the test up that long.
  doorlock::TDoorlockOperationLock quick{std::chrono::seconds(1)};  // for the call that hangs
  const auto issue = [](TT307V9Doorlock& device) {
    std::int64_t cardNo = 0;
    EXPECT_FALSE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                  At(2009, 3, 17, 12, 0), 0, false, cardNo));
  };
  struct Case {
    const char* how;
    std::function<void(TT307V9Doorlock&)> end;
  } cases[] = {
      {"closed: the helper leaves by itself", [](TT307V9Doorlock& device) { device.ClosePort(); }},
      {"the library crashes in a call", issue},
      {"a call never returns", [](TT307V9Doorlock& device) { EXPECT_FALSE(device.EraseCard()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TT307V9Doorlock device(option, log, report, quick, Link(forking));
    ASSERT_TRUE(device.OpenPort());
    std::int64_t cardNo = 0;
    ASSERT_TRUE(device.ReadCard(cardNo));  // leaves a child of the library behind
    const auto helper = RunningHelper();
    ASSERT_TRUE(helper);
    const TSweep sweep{*helper};
    // Noted before the helper ends, so the wait below covers these very processes. There are two:
    // the helper and the child left by the one read.
    const auto group = LiveMembers(*helper);
    EXPECT_EQ(group.size(), 2u);
    c.end(device);
    EXPECT_TRUE(AllEnd(group, std::chrono::seconds(10)));
    // The call that crashes starts one more; killed with the group, it may take a moment to go.
    EXPECT_TRUE(AllEnd(LiveMembers(*helper), std::chrono::seconds(10)));
  }
}

// The stray frame tells of room 999, so a read that took it for its answer would give
// 200903152400. The second round would show an answer left over from the first, which would put
// every later reply one call behind.
TEST_F(DeviceFixture, ALibraryThatWritesIntoDescriptor3ShiftsNoAnswer) {
  TT307V9Doorlock device(option, log, report, lock, Link(DOORLOCK_CHATTY_ENCODER_LIBRARY));
  ASSERT_TRUE(device.OpenPort());
  for (const char* room : {"101", "202"}) {
    SCOPED_TRACE(room);
    std::int64_t issued = 0, read = 0;
    ASSERT_TRUE(device.IssueCard("", "", "", room, "", At(2009, 3, 15, 14, 35), 0,
                                 At(2009, 3, 17, 12, 0), 0, false, issued));
    EXPECT_EQ(issued, 200903151401 + std::atoi(room));
    EXPECT_TRUE(device.ReadCard(read));
    EXPECT_EQ(read, issued);
  }
  EXPECT_TRUE(device.EraseCard());
}

TEST_F(DeviceFixture, AnAnswerToAnotherCallFailsThisOperationAloneAndEndsTheHelper) {
  // Calls go through the page shared with the helper, or (a helper that cannot map it) as frames
  // on the socket: a stray answer is refused on either.
  for (const auto handOff : {doorlock::THandOff::SharedPage, doorlock::THandOff::Socket}) {
    SCOPED_TRACE(handOff == doorlock::THandOff::SharedPage ? "shared page" : "socket");
    std::filesystem::remove(log.FileName);
    log.ReopenFile();  // the log looks at its path once a second: a new file now
    WriteFile(com1 / "card", std::string(28, '\0'));
    std::int64_t issued = 0, read = 0;
    TT307V9Doorlock device(option, log, report, lock,
                           doorlock::MakeHelperEncoderLink(
                               std::filesystem::path(DOORLOCK_PROGRAM_DIR) / doorlock::T307V9HelperName,
                               DOORLOCK_CHATTY_ENCODER_LIBRARY, handOff));
    {
      // Has to be set before the helper starts, and the block ends it before the next operation,
      // so that the helper started then is a quiet one.
      const TScopedEnv everySocket("CHATTY_ENCODER_EVERY_SOCKET");  // it finds the channel anywhere
      ASSERT_TRUE(device.OpenPort());
      ASSERT_TRUE(device.IssueCard("", "", "", "101", "", At(2009, 3, 15, 14, 35), 0,
                                   At(2009, 3, 17, 12, 0), 0, false, issued));
      // The stray answer is well formed and reports success, but it was built without this call's
      // sequence number. The device refuses it and ends the helper, since what else is on its way
      // can no longer be matched to a call.
      EXPECT_FALSE(device.ReadCard(read));
      EXPECT_EQ(read, 0);
    }
    // The next operation runs on a fresh helper, which does not chatter.
    ASSERT_TRUE(device.IssueCard("", "", "", "202", "", At(2009, 3, 15, 14, 35), 0,
                                 At(2009, 3, 17, 12, 0), 0, false, issued));
    ASSERT_TRUE(device.ReadCard(read));
    // This library keeps its card in memory, so room 101 went with the old helper. The number has
    // to be that of the card just issued on the fresh one: 200903151401 + 202 = 200903151603.
    EXPECT_EQ(read, 200903151401 + 202);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "发卡成功,卡号为:200903151502",
                              "读卡失败：编码器接口进程的应答无法识别，已将其结束",
                              "发卡成功,卡号为:200903151603", "读卡成功,卡号为:200903151603"}));
  }
}

// The base class can be used on its own: its calls answer false, raise nothing and leave cardNo as
// it was.
TEST_F(DeviceFixture, TheBaseDeviceDoesNothing) {
  doorlock::TBaseDoorlock base;
  std::int64_t cardNo = 3;
  EXPECT_FALSE(base.OpenPort());
  EXPECT_FALSE(base.ClosePort());
  EXPECT_FALSE(base.IssueCard("", "", "", "1", "", 0, 0, 0, 0, false, cardNo));
  EXPECT_FALSE(base.ReadCard(cardNo));
  EXPECT_FALSE(base.EraseCard());
  EXPECT_EQ(cardNo, 3);
  EXPECT_FALSE(std::filesystem::exists(log.FileName));
}

TEST(AssembledProgramFolder, HasAWorkingEncoderOnCom1) {
  ::unsetenv("T307V9_SIM_DIR");
  testsupport::TTempDir dir;
  // Works on a copy, so the cards written here do not change the assembled folder. Without the
  // variable the library keeps its ports in T307V9Sim inside the copy.
  testsupport::CopyProgramFolder(dir.Path());
  config::TSysOption sysOption(dir / "Option.ini");
  config::TLogFile log(dir / "test.LOG", sysOption);
  doorlock::TOption option(dir / "Option.ini");
  // Takes the port from the Option.ini that came with the copy, so the settings delivered with the
  // program are tested too.
  option.Load();
  testsupport::TRecordingReport report;
  doorlock::TDoorlockOperationLock lock{std::chrono::seconds(15)};
  TT307V9Doorlock device(option, log, report, lock,
                         doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName,
                                                         dir / T307V9LibraryName));
  device.OpenPort();
  std::int64_t issued = 0, read = 0;
  ASSERT_TRUE(device.IssueCard("", "", "", "0101", "", At(2009, 3, 15, 14, 35), 0,
                               At(2009, 3, 17, 12, 0), 0, false, issued));
  // The start year lies at bytes 6 and 7, low byte first: 0x07D9 is 2009.
  EXPECT_EQ(ReadFile(dir / "T307V9Sim" / "COM1" / "card").substr(6, 2), "\xD9\x07");  // 2009
  ASSERT_TRUE(device.ReadCard(read));
  EXPECT_EQ(read, 200903151502);
  ASSERT_TRUE(device.EraseCard());
  EXPECT_EQ(ReadFile(dir / "T307V9Sim" / "COM1" / "card"), std::string(28, '\0'));
  EXPECT_TRUE(device.ClosePort());
}
