// The test window on the stand-in encoder, from a copy of the program folder (encoder library,
// its COM1 port with a blank card, an empty Client.db), with the clock fixed at 2009-03-15 14:35:20;
// with several encoders, a second port COM2 with a blank card beside it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <future>
#include <map>
#include <thread>

#include "DoorlockTestFormUnit.h"
#include "DoorlockTestSupport.h"
#include "EncoderLink.h"
#include "EncoderSet.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

using doorlock::TDoorlockTestForm;
using testsupport::ReadFile;
using testsupport::WriteFile;
using TRows = testsupport::TDoorlockDesk::TRows;

namespace {

const std::string Title = "TarnelQuovex门锁接口";

// One front desk on the stand-in encoder; `budget` is EncoderTimeoutSeconds.
struct TDesk : testsupport::TDoorlockDesk {
  explicit TDesk(std::chrono::seconds budget = std::chrono::seconds(15))
      : TDoorlockDesk(TDevice::Encoder, budget) {}
};

std::string ResultCode(const std::string& response) {
  const auto from = response.find("<ResultCode>");
  return from == std::string::npos ? "" : response.substr(from + 12, 3);
}

// An encoder of a TEncoderDesk: its stand-in port, and whether it has a device.
struct TPort {
  std::string Name;
  bool Device = true;
};

// One front desk with the encoders of a TEncoderSet made here as the module makes them, named "1"
// (the default), "2" and so on, each with its own options, lock (of `budget`) and device with its
// port open; a port missing from the stand-in's folder is made with a blank card.
struct TEncoderDesk : testsupport::TDoorlockDesk {
  doorlock::TEncoderSet encoders;
  doorlock::TCardService service;

  explicit TEncoderDesk(const std::vector<TPort>& ports,
                        std::chrono::seconds budget = std::chrono::seconds(15))
      : TDoorlockDesk(TDevice::Encoder, budget),
        encoders(MakeEncoders(ports, budget)),
        service{sysOption, log, store, encoders.Encoders.front().Device.get(),
                *encoders.Encoders.front().OperationLock, keep,
                [] { return testsupport::ClockAt(2009, 3, 15, 14, 35, 20); }, &encoders} {}
  ~TEncoderDesk() {
    for (auto& encoder : encoders.Encoders)
      if (encoder.Device) encoder.Device->ClosePort();
  }

  doorlock::TEncoderSet::TEncoder& Encoder(std::size_t index) { return encoders.Encoders.at(index); }
  // The card file of a stand-in port.
  std::string CardOn(const std::string& port) const {
    return ReadFile(dir / "T307V9Sim" / port / "card");
  }

 private:
  doorlock::TEncoderSet MakeEncoders(const std::vector<TPort>& ports, std::chrono::seconds budget) {
    doorlock::TEncoderSet set;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      doorlock::TEncoderSet::TEncoder encoder;
      encoder.Name = std::to_string(i + 1);
      encoder.Option = std::make_unique<doorlock::TOption>(dir / "Option.ini");
      encoder.Option->PortName = ports[i].Name;
      if (ports.size() > 1) encoder.Option->EncoderName = encoder.Name;
      encoder.OperationLock = std::make_unique<doorlock::TDoorlockOperationLock>(budget);
      if (ports[i].Device) {
        const auto port = dir / "T307V9Sim" / ports[i].Name;
        if (!std::filesystem::exists(port)) {
          std::filesystem::create_directories(port);
          WriteFile(port / "card", std::string(28, '\0'));
        }
        encoder.Device = std::make_unique<doorlock::TT307V9Doorlock>(
            *encoder.Option, log, report, *encoder.OperationLock,
            doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName,
                                            dir / T307V9LibraryName));
        encoder.Device->OpenPort();
      }
      doorlock::TEncoderSetting setting;
      setting.Name = encoder.Name;
      setting.PortName = ports[i].Name;
      set.Settings.Encoders.push_back(setting);
      set.Encoders.push_back(std::move(encoder));
    }
    return set;
  }
};

// Where each control of a window lies, by object name.
std::map<QString, QRect> Places(const QWidget& form) {
  std::map<QString, QRect> places;
  for (const QWidget* child : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    places[child->objectName()] = child->geometry();
  return places;
}

}  // namespace

TEST(DoorlockTestForm, CaptionControlsRowsAndTheTimesOfItsOpening) {
  TDesk desk;
  TDoorlockTestForm form(desk.service, desk.report, Title);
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
    TDoorlockTestForm form(desk.service, desk.report, Title);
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
    TDoorlockTestForm form(desk.service, desk.report, Title);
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
  TDoorlockTestForm form(desk.service, desk.report, Title);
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
  TDoorlockTestForm form(desk.service, desk.report, Title);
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
  TDoorlockTestForm form(desk.service, desk.report, Title);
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
  TDoorlockTestForm form(desk.service, desk.report, Title);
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

// The chooser stands above the designed rows only when there are several encoders; the rows keep
// their places relative to each other, and a window with one encoder is the designed one.
TEST(DoorlockTestFormEncoders, SeveralAreChosenInARowAboveTheDesignedOnesOneHasNoChooser) {
  TDesk designedDesk;
  TDoorlockTestForm designed(designedDesk.service, designedDesk.report, Title);
  designed.show();
  const auto designedPlaces = Places(designed);
  EXPECT_EQ(designed.EncoderLabel, nullptr);
  EXPECT_EQ(designed.EncoderBox, nullptr);

  {
    SCOPED_TRACE("a set of one encoder");
    TEncoderDesk desk({{"COM1"}});
    TDoorlockTestForm form(desk.service, desk.report, Title);
    form.show();
    EXPECT_EQ(form.EncoderLabel, nullptr);
    EXPECT_EQ(form.EncoderBox, nullptr);
    EXPECT_TRUE(form.findChildren<QComboBox*>().isEmpty());
    EXPECT_EQ(form.size(), designed.size());
    EXPECT_EQ(Places(form), designedPlaces);
  }

  SCOPED_TRACE("two encoders");
  TEncoderDesk desk({{"COM1"}, {"COM2"}});
  TDoorlockTestForm form(desk.service, desk.report, Title);
  form.show();
  ASSERT_NE(form.EncoderLabel, nullptr);
  ASSERT_NE(form.EncoderBox, nullptr);
  EXPECT_EQ(form.EncoderLabel->text(), QString::fromUtf8("编码器："));
  EXPECT_EQ(form.EncoderLabel->buddy(), form.EncoderBox);
  ASSERT_EQ(form.EncoderBox->count(), 2);
  EXPECT_EQ(form.EncoderBox->itemText(0), QString::fromUtf8("1（COM1）"));
  EXPECT_EQ(form.EncoderBox->itemText(1), QString::fromUtf8("2（COM2）"));
  EXPECT_EQ(form.EncoderBox->currentIndex(), 0);  // the default
  EXPECT_TRUE(form.EncoderBox->isVisible());
  EXPECT_EQ(form.EncoderBox->font(), designed.font());

  // Taller by the chooser's row, every designed control lower by the same.
  const int row = form.height() - designed.height();
  EXPECT_GT(row, 0);
  EXPECT_EQ(form.width(), designed.width());
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  const auto places = Places(form);
  for (const auto& [name, place] : designedPlaces) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(places.contains(name));
    EXPECT_EQ(places.at(name), place.translated(0, row));
  }
  // The chooser's row: label then box, within the window, above the first designed row, the
  // label's and the box's whole text seen.
  const QRect label = form.EncoderLabel->geometry(), box = form.EncoderBox->geometry();
  EXPECT_LT(label.right(), box.left());
  for (const QRect& r : {label, box}) {
    EXPECT_TRUE(form.rect().contains(r));
    EXPECT_LT(r.bottom(), form.OpenPortBtn->geometry().top());
  }
  EXPECT_GE(label.width(), form.EncoderLabel->sizeHint().width());
  EXPECT_GE(box.width(), form.EncoderBox->sizeHint().width());
}

TEST(DoorlockTestFormEncoders, TheButtonsWorkTheChosenEncoderOnly) {
  TEncoderDesk desk({{"COM1"}, {"COM2"}});
  const std::string blank(28, '\0');
  TDoorlockTestForm form(desk.service, desk.report, Title);
  form.EncoderBox->setCurrentIndex(1);
  form.WriteCardBtn->click();
  EXPECT_EQ(desk.CardOn("COM1"), blank);
  const std::string written = desk.CardOn("COM2");
  ASSERT_EQ(written.size(), sizeof(TGuestCardInfo));
  TGuestCardInfo card{};
  std::memcpy(&card, written.data(), sizeof card);
  EXPECT_EQ(card.RoomNo, 1u);
  EXPECT_EQ(card.StartHour, 13);

  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("200903151302"));
  form.EncoderBox->setCurrentIndex(0);
  form.ReadCardBtn->click();
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));  // COM1's blank card
  form.EraseCardBtn->click();
  EXPECT_EQ(desk.CardOn("COM2"), written);
  form.EncoderBox->setCurrentIndex(1);
  form.EraseCardBtn->click();
  EXPECT_EQ(desk.CardOn("COM2"), blank);

  // Closing the chosen port leaves the other serving.
  form.ClosePortBtn->click();
  EXPECT_TRUE(desk.Encoder(0).Device->Ready());
  EXPECT_FALSE(desk.Encoder(1).Device->Ready());
  form.OpenPortBtn->click();
  EXPECT_TRUE(desk.Encoder(1).Device->Ready());
  EXPECT_TRUE(desk.report.Shown.empty());
}

TEST(DoorlockTestFormEncoders, AButtonWaitsForTheChosenEncodersLockNotTheOthers) {
  TEncoderDesk desk({{"COM1"}, {"COM2"}}, std::chrono::seconds(1));
  TDoorlockTestForm form(desk.service, desk.report, Title);
  form.EncoderBox->setCurrentIndex(1);
  const std::string busy = "编码器忙：等待 1 秒仍未轮到本次操作，没有调用编码器";
  std::string written;
  {
    const auto first = desk.Encoder(0).OperationLock->Acquire();  // a request on encoder 1
    ASSERT_TRUE(first);
    form.WriteCardBtn->click();
    written = desk.CardOn("COM2");
    EXPECT_NE(written, std::string(28, '\0'));
  }
  EXPECT_EQ(std::ranges::count(testsupport::LogLines(desk.log.FileName), busy), 0);
  {
    const auto second = desk.Encoder(1).OperationLock->Acquire();  // a request on encoder 2
    ASSERT_TRUE(second);
    form.EraseCardBtn->click();
    form.ReadCardBtn->click();
  }
  EXPECT_EQ(desk.CardOn("COM2"), written);
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
  const auto lines = testsupport::LogLines(desk.log.FileName);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{busy, busy}));
  EXPECT_TRUE(desk.report.Shown.empty());
}

// A card write waits for its room no later than the chosen encoder's deadline, as a request does.
TEST(DoorlockTestFormEncoders, AWriteWhoseRoomStaysTakenIsRefusedByTheChosenEncodersDeadline) {
  TEncoderDesk desk({{"COM1"}, {"COM2"}}, std::chrono::seconds(1));
  TDoorlockTestForm form(desk.service, desk.report, Title);
  form.EncoderBox->setCurrentIndex(1);
  std::promise<void> held, release;
  std::thread other([&] {  // a card issue of the same room on another encoder
    const auto room = desk.store.LockRoom("000101", std::chrono::steady_clock::time_point::max());
    held.set_value();
    // Given back at the latest here, so that a write that waits without a deadline fails the
    // test instead of keeping it.
    release.get_future().wait_for(std::chrono::seconds(60));
  });
  held.get_future().wait();
  form.WriteCardBtn->click();
  release.set_value();
  other.join();
  EXPECT_EQ(desk.CardOn("COM2"), std::string(28, '\0'));
  EXPECT_EQ(testsupport::LogLines(desk.log.FileName).back(),
            "房间(01)正在另一台编码器或另一个前台上发卡，未能在时限内等到，不发卡");
}

TEST(DoorlockTestFormEncoders, AnEncoderWithoutADeviceIsListedAndChoosingItDisablesTheButtons) {
  TEncoderDesk desk({{"COM1"}, {"COM2", false}});
  TDoorlockTestForm form(desk.service, desk.report, Title);
  ASSERT_EQ(form.EncoderBox->count(), 2);
  EXPECT_EQ(form.EncoderBox->itemText(1), QString::fromUtf8("2（COM2）"));
  const QPushButton* buttons[] = {form.OpenPortBtn,  form.beepBtn,     form.ClosePortBtn,
                                  form.WriteCardBtn, form.ReadCardBtn, form.EraseCardBtn};
  const auto enabled = [&] {
    return std::ranges::count_if(buttons, [](const QPushButton* b) { return b->isEnabled(); });
  };
  EXPECT_EQ(enabled(), 6);
  form.EncoderBox->setCurrentIndex(1);
  EXPECT_EQ(enabled(), 0);
  EXPECT_TRUE(form.RoomNoTxt->isEnabled());
  form.WriteCardBtnClick();  // called directly, still nothing is written anywhere
  form.ReadCardBtnClick();
  EXPECT_EQ(desk.CardOn("COM1"), std::string(28, '\0'));
  EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
  EXPECT_TRUE(desk.report.Shown.empty());
  form.EncoderBox->setCurrentIndex(0);
  EXPECT_EQ(enabled(), 6);
}
