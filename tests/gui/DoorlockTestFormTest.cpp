// The test window on the stand-in encoder, from a copy of the program folder (encoder library,
// its COM1 port with a blank card, an empty Client.db), with the clock fixed at 2009-03-15 14:35:20.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <cstring>
#include <future>
#include <thread>

#include "CardIssue.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockModuleUnit.h"
#include "DoorlockTestFormUnit.h"
#include "EncoderLink.h"
#include "ProgramRunner.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

using doorlock::TDoorlockTestForm;
using testsupport::ReadFile;
using testsupport::WriteFile;
using TRows = std::vector<std::vector<std::string>>;

namespace {

const std::string Title = "TarnelQuovex门锁接口";

class TRecordingConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override { Written += bytes; }
  void Disconnect() override {}
  bool Connected() const override { return true; }
  std::string Written;
};

// One front desk in a temporary program folder: settings, log, store, the device with its port
// open, and the context that the window and the request handler share.
struct TDesk {
  testsupport::TTempDir dir;
  const bool copied = (testsupport::CopyProgramFolder(dir.Path()), true);
  std::filesystem::path com1 = dir / "T307V9Sim" / "COM1";
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  doorlock::TDoorlockRecordManager store{
      doorlock::TDatabaseSettings::Load(dir / "Option.ini", dir.Path()), log};
  doorlock::TOption option{dir / "Option.ini"};
  testsupport::TRecordingReport report;
  doorlock::TDoorlockOperationLock operationLock;
  doorlock::TT307V9Doorlock device{
      option, log, report, operationLock,
      doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName, dir / T307V9LibraryName)};
  std::atomic<bool> keep{false};
  doorlock::TDoorlockContext context{sysOption,     log,  store,
                                     &device,       operationLock, keep,
                                     [] { return testsupport::ClockAt(2009, 3, 15, 14, 35, 20); }};

  // `budget` is EncoderTimeoutSeconds.
  explicit TDesk(std::chrono::seconds budget = std::chrono::seconds(15)) : operationLock(budget) {
    device.OpenPort();
  }
  ~TDesk() { device.ClosePort(); }

  TGuestCardInfo Card() const {
    const std::string bytes = ReadFile(com1 / "card");
    TGuestCardInfo info{};
    EXPECT_EQ(bytes.size(), sizeof info);
    std::memcpy(&info, bytes.data(), std::min(bytes.size(), sizeof info));
    return info;
  }
  bool Blank() const { return ReadFile(com1 / "card") == std::string(28, '\0'); }
  bool Overlapped() const { return std::filesystem::exists(dir / "T307V9Sim" / "overlap"); }

  // The rows of a query on Client.db, every value as text.
  TRows Rows(const std::string& sql) const {
    TRows rows;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "inspect");
      db.setDatabaseName(QString::fromStdString((dir / "Client.db").string()));
      EXPECT_TRUE(db.open());
      QSqlQuery query(QString::fromStdString(sql), db);
      while (query.next()) {
        rows.emplace_back();
        for (int i = 0; i < query.record().count(); ++i)
          rows.back().push_back(query.value(i).toString().toStdString());
      }
    }
    QSqlDatabase::removeDatabase("inspect");
    return rows;
  }
  TRows RoomRows() const { return Rows("select RoomNo, LastCheckInTime from T_Room"); }
  TRows RecordRows() const {
    return Rows(
        "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime,"
        " IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
  }

  // One PMS request through the handler on the same context; the response without its 0x00.
  std::string Ask(const std::string& request) {
    doorlock::TDoorlockMessageHandler handler(context);
    TRecordingConnection connection;
    handler.HandleMessage(connection, request);
    if (!connection.Written.empty()) connection.Written.pop_back();
    return connection.Written;
  }
};

std::string ResultCode(const std::string& response) {
  const auto from = response.find("<ResultCode>");
  return from == std::string::npos ? "" : response.substr(from + 12, 3);
}

}  // namespace

TEST(DoorlockTestForm, CaptionControlsRowsAndTheTimesOfItsOpening) {
  TDesk desk;
  TDoorlockTestForm form(desk.context, desk.report, Title);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("测试"));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // a fixed frame
  EXPECT_FALSE(form.isSizeGripEnabled());
  EXPECT_EQ(form.CheckInDateTimeTxt->text(), QStringLiteral("2009-03-15 13:35:20"));
  EXPECT_EQ(form.CheckOutDateTimeTxt->text(), QStringLiteral("2009-03-17 14:35:20"));
  EXPECT_FALSE(form.IsCopyCheckBox->isChecked());
  EXPECT_TRUE(form.CardNoTxt->text().isEmpty());

  // The table of the window, top to bottom, each row left to right.
  const std::vector<std::vector<std::pair<QWidget*, const char*>>> rows = {
      {{form.OpenPortBtn, "打开串口"}, {form.beepBtn, "Beep"}, {form.ClosePortBtn, "关闭串口"}},
      {{form.Label2, "楼号:"},
       {form.RoomBuildingCodeTxt, "00"},
       {form.Label3, "楼层:"},
       {form.RoomFloorCodeTxt, "01"},
       {form.Label4, "房号:"},
       {form.RoomNoTxt, "01"}},
      {{form.Label7, "起始时间："},
       {form.CheckInDateTimeTxt, nullptr},
       {form.Label8, "到"},
       {form.CheckOutDateTimeTxt, nullptr}},
      {{form.IsCopyCheckBox, "复制"}, {form.WriteCardBtn, "写卡"}},
      {{form.Label1, "卡号"}, {form.CardNoTxt, ""}, {form.ReadCardBtn, "读卡"}, {form.EraseCardBtn, "销卡"}},
  };
  form.show();
  const auto text = [](QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return qobject_cast<QLineEdit*>(w)->text();
  };
  int rowBottom = -1;
  for (const auto& row : rows) {
    int right = -1, top = INT_MAX, bottom = -1;
    for (const auto& [widget, caption] : row) {
      SCOPED_TRACE(widget->objectName().toStdString());
      if (caption) {
        EXPECT_EQ(text(widget), QString::fromUtf8(caption));
      }
      const QRect r = widget->geometry();
      EXPECT_GT(r.left(), right);  // right of its left neighbour
      EXPECT_TRUE(form.rect().contains(r));  // nothing clipped
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) {  // its whole text is seen
        EXPECT_GT(r.width(), edit->fontMetrics().horizontalAdvance(edit->text()));
      } else {  // a caption is not cut short
        EXPECT_GE(r.width(), widget->sizeHint().width());
      }
      right = r.right();
      top = std::min(top, r.top());
      bottom = std::max(bottom, r.bottom());
    }
    EXPECT_GT(top, rowBottom);  // below the row above
    rowBottom = bottom;
  }
}

TEST(DoorlockTestForm, WriteCardIssuesAsTheSettingsSay) {
  const std::string checkIn = "2009-03-15T13:35:20.000", checkOut = "2009-03-17T14:35:20.000",
                    now = "2009-03-15T14:35:20.000", delayedNow = "2009-03-15T12:35:20.000";
  struct Case {
    const char* name;
    bool native, save, copy, fail;
    bool written;
    std::uint16_t startHour, days;
    TRows rooms, records;
  } cases[] = {
      // From the check-in hour as entered, two days and one hour, plus one; nothing recorded.
      {"both off", false, false, false, false, true, 13, 3, {}, {}},
      {"record of a failed write", false, true, false, true, false, 0, 0, {},
       {{"", "0", "000101", "1", checkIn, checkIn, checkOut, "0", "Test", now}}},
      // A copy for a room without a stored time: the room is added with now less DelayMinutes.
      {"copy, no stored time", true, false, true, false, true, 12, 3, {{"000101", delayedNow}}, {}},
      {"new card", true, false, false, false, true, 12, 3, {{"000101", delayedNow}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDesk desk;
    desk.sysOption.UseNativeDoorlockDb = c.native;
    desk.sysOption.SaveDoorlockRecord = c.save;
    desk.sysOption.DelayMinutes = 120;    // applied only where the database decides the start
    desk.sysOption.DelayMinutes2 = 1440;  // never applied by the window
    if (c.fail) WriteFile(desk.com1 / "fail", "4\n");
    TDoorlockTestForm form(desk.context, desk.report, Title);
    form.IsCopyCheckBox->setChecked(c.copy);
    form.WriteCardBtn->click();

    EXPECT_TRUE(desk.report.Shown.empty());
    if (c.written) {
      const TGuestCardInfo card = desk.Card();
      EXPECT_EQ(card.RoomNo, 1u);
      EXPECT_EQ(card.StartYear, 2009);
      EXPECT_EQ(card.StartMonth, 3);
      EXPECT_EQ(card.StartDay, 15);
      EXPECT_EQ(card.StartHour, c.startHour);
      EXPECT_EQ(card.Days, c.days);
      EXPECT_EQ(card.NewCard, c.copy ? 0 : 1);
    } else {
      EXPECT_TRUE(desk.Blank());
    }
    EXPECT_EQ(desk.RoomRows(), c.rooms);
    EXPECT_EQ(desk.RecordRows(), c.records);
  }
}

TEST(DoorlockTestForm, AnInputThatCannotBeConvertedStopsTheWriteBeforeAnythingChanges) {
  struct Case {
    const char* room;
    const char* checkIn;
    const char* checkOut;
    const char* shown;
  } cases[] = {
      {"01", "2009-03-15 13:35:20", "abc", "结束时间“abc”不是有效的日期时间"},
      {"01", "2009-02-30 13:35:20", "2009-03-17 14:35:20", "起始时间“2009-02-30 13:35:20”"},
      {"12A", "2009-03-15 13:35:20", "2009-03-17 14:35:20", "房号“12A”不是有效的房号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TDesk desk;
    // The settings under which a copy would add its room before the card is written.
    desk.sysOption.UseNativeDoorlockDb = true;
    desk.sysOption.SaveDoorlockRecord = true;
    TDoorlockTestForm form(desk.context, desk.report, Title);
    form.IsCopyCheckBox->setChecked(true);
    form.RoomNoTxt->setText(QString::fromUtf8(c.room));
    form.CheckInDateTimeTxt->setText(QString::fromUtf8(c.checkIn));
    form.CheckOutDateTimeTxt->setText(QString::fromUtf8(c.checkOut));
    form.WriteCardBtn->click();

    ASSERT_EQ(desk.report.Shown.size(), 1u);
    EXPECT_EQ(desk.report.Shown[0].rfind("error|" + Title + "|" + c.shown, 0), 0u)
        << desk.report.Shown[0];
    EXPECT_TRUE(desk.Blank());
    EXPECT_EQ(desk.RoomRows(), TRows{});
    EXPECT_EQ(desk.RecordRows(), TRows{});
    // The lock was given back: a request is served.
    EXPECT_EQ(ResultCode(desk.Ask("<r type=\"EraseCard\"/>")), "200");
  }
}

TEST(DoorlockTestForm, ReadShowsTheCardNumberOrZeroAndEraseBlanksTheCard) {
  TDesk desk;
  TDoorlockTestForm form(desk.context, desk.report, Title);
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));  // a blank card
  form.WriteCardBtn->click();
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("200903151302"));  // 200903151301 + room 1
  form.EraseCardBtn->click();
  EXPECT_TRUE(desk.Blank());
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
  std::filesystem::remove(desk.com1 / "card");  // no card on the encoder at all
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
  EXPECT_TRUE(desk.report.Shown.empty());
}

TEST(DoorlockTestForm, ClosingThePortStopsPmsRequestsUntilItIsOpenedAgain) {
  TDesk desk;
  TDoorlockTestForm form(desk.context, desk.report, Title);
  const std::string read = "<r type=\"ReadCard\"/>";
  form.WriteCardBtn->click();
  EXPECT_EQ(ResultCode(desk.Ask(read)), "200");
  form.ClosePortBtn->click();
  EXPECT_EQ(ResultCode(desk.Ask(read)), "500");
  EXPECT_EQ(ResultCode(desk.Ask(read)), "500");
  form.beepBtn->click();  // nothing to hear from this encoder, and nothing opened by it
  EXPECT_EQ(ResultCode(desk.Ask(read)), "500");
  form.OpenPortBtn->click();
  EXPECT_EQ(ResultCode(desk.Ask(read)), "200");
  form.OpenPortBtn->click();  // opening an open encoder opens it again
  EXPECT_EQ(ResultCode(desk.Ask(read)), "200");
}

TEST(DoorlockTestForm, ButtonsWaitForTheRequestThatHoldsTheEncoder) {
  TDesk desk;
  desk.sysOption.UseNativeDoorlockDb = true;
  desk.sysOption.SaveDoorlockRecord = true;
  TDoorlockTestForm form(desk.context, desk.report, Title);
  constexpr int Rounds = 40;
  std::atomic<int> answered{0};
  std::thread pms([&] {
    const std::string issue =
        "<r type=\"IssueCard\"><a/><b>R</b><c>00</c><d>02</d><e>7</e><f>G</f><g>2009-03-15</g>"
        "<h>14:35</h><i>2009-03-17</i><j>12:00</j><k>0</k></r>";
    for (int i = 0; i < Rounds; ++i)
      for (const std::string& request : {issue, std::string("<r type=\"ReadCard\"/>")})
        if (!desk.Ask(request).empty()) ++answered;
  });
  for (int i = 0; i < Rounds; ++i)
    for (QPushButton* button : {form.WriteCardBtn, form.ReadCardBtn, form.EraseCardBtn, form.beepBtn})
      button->click();
  pms.join();
  EXPECT_EQ(answered, 2 * Rounds);
  EXPECT_FALSE(desk.Overlapped());
  EXPECT_TRUE(desk.report.Shown.empty());
}

TEST(DoorlockTestForm, AButtonThatCannotGetTheEncoderInTimeCallsNothingAndSaysSo) {
  TDesk desk(std::chrono::seconds(1));
  TDoorlockTestForm form(desk.context, desk.report, Title);
  form.WriteCardBtn->click();
  const std::string card = ReadFile(desk.com1 / "card");
  std::promise<void> held, release;
  std::thread pms([&] {
    const auto lock = desk.operationLock.Acquire();  // a request that keeps the encoder
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  form.EraseCardBtn->click();
  form.ReadCardBtn->click();
  release.set_value();
  pms.join();
  EXPECT_EQ(ReadFile(desk.com1 / "card"), card);
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
  const auto lines = testsupport::LogLines(desk.log.FileName);
  const std::string busy = "编码器忙：等待 1 秒仍未轮到本次操作，没有调用编码器";
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{busy, busy}));
  EXPECT_TRUE(desk.report.Shown.empty());
  form.EraseCardBtn->click();  // the lock is free again
  EXPECT_TRUE(desk.Blank());
}

TEST(DoorlockTestForm, TheTestCommandOpensTheWindowOnlyWithADevice) {
  testsupport::TTempDir dir;
  testsupport::CopyProgramFolder(dir.Path());
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  testsupport::TRecordingReport report;
  const kind::TModuleInputs inputs{dir.Path(), dir.Path(), sysOption, log, report};
  int windows = 0;
  const auto testWindow = [&](doorlock::TDoorlockContext& context, platform::TUserReport& shown,
                              const std::string& title) {
    EXPECT_NE(context.DoorlockDevice, nullptr);
    EXPECT_EQ(&shown, &report);
    EXPECT_EQ(title, Title);
    ++windows;
  };

  doorlock::TDoorlockModule none(
      inputs,
      [](doorlock::TOption&, const doorlock::TDoorlockOperationLock&) { return nullptr; },
      testWindow);
  none.ShowTest();
  EXPECT_EQ(windows, 0);

  doorlock::TDoorlockModule module(
      inputs,
      [&](doorlock::TOption& option, const doorlock::TDoorlockOperationLock& operationLock) {
        return std::make_unique<doorlock::TT307V9Doorlock>(
            option, log, report, operationLock,
            doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName,
                                            dir / T307V9LibraryName));
      },
      testWindow);
  module.ShowTest();
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(report.Shown.empty());
}
