/*
 * Clicks the buttons of a hand::THandTestForm and checks the calls that reach a scripted device,
 * the text left in the boxes and the messages recorded. The fixture owns one mutex and passes it
 * to both the device and the form, so a test can look at it after a click. The form's clock is a
 * function returning a fixed moment, which makes its two date boxes predictable. The last test
 * adds a thread that handles a request on the same mutex.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <future>
#include <thread>

#include "FakeConnection.h"
#include "HandMessageHandlerUnit.h"
#include "HandTestFormUnit.h"
#include "HandTestSupport.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

struct HandTestFormFixture : ::testing::Test {
  std::mutex lock;
  testsupport::TScriptedHand device{lock};
  testsupport::TRecordingReport report;

  std::unique_ptr<hand::THandTestForm> Form(
      std::chrono::system_clock::time_point now = testsupport::ClockAt(2008, 5, 1, 10, 15)) {
    return std::make_unique<hand::THandTestForm>(device, lock, report, [now] { return now; });
  }
  // Call this only while the calling thread does not hold the mutex, because trying one's own
  // std::mutex is undefined. The mutex is released again before true is returned.
  bool LockFree() {
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  }
};

}  // namespace

TEST_F(HandTestFormFixture, TimesAreTakenOnceAnHourBackAndTwoDaysAhead) {
  // Check-in is now less one hour, check-out is now plus two days. In the second row 00:30 on 1
  // January goes back to 23:30 on 31 December. In the third, 28 February 2008 plus two days is 1
  // March, since that year has a 29th, and the seconds are kept.
  struct Case {
    std::chrono::system_clock::time_point now;
    const char* checkIn;
    const char* checkOut;
  } cases[] = {
      {testsupport::ClockAt(2008, 5, 1, 10, 15), "2008-05-01 09:15:00", "2008-05-03 10:15:00"},
      {testsupport::ClockAt(2009, 1, 1, 0, 30), "2008-12-31 23:30:00", "2009-01-03 00:30:00"},
      {testsupport::ClockAt(2008, 2, 28, 0, 5, 9), "2008-02-27 23:05:09", "2008-03-01 00:05:09"},
  };
  for (const Case& c : cases) {
    const auto form = Form(c.now);
    EXPECT_EQ(form->CheckInDateTimeTxt->text().toStdString(), c.checkIn);
    EXPECT_EQ(form->CheckOutDateTimeTxt->text().toStdString(), c.checkOut);
  }
}

TEST_F(HandTestFormFixture, FixedClientAreaAndTabOrder) {
  const auto form = Form();
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("测试"));
  EXPECT_EQ(form->size(), QSize(599, 394));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  Lines order;
  QWidget* w = form->OpenPortBtn;
  // The focus chain is a ring that also holds widgets Tab does not stop at, so the walk filters by
  // focus policy and ends when it is back at the start.
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w->objectName().toStdString());
    w = w->nextInFocusChain();
  } while (w != form->OpenPortBtn);
  EXPECT_EQ(order, (Lines{"OpenPortBtn", "ClosePortBtn", "HandNoTxt", "RoomNoTxt",
                          "RoomFloorCodeTxt", "RoomBuildingCodeTxt", "ReadCardBtn", "WriteCardBtn",
                          "EraseCardBtn", "CheckInDateTimeTxt", "CheckOutDateTimeTxt", "beepBtn",
                          "IsCopyCheckBox"}));
}

TEST_F(HandTestFormFixture, EachButtonMakesItsOneCallUnderTheLockAndTheShownOnlyControlsPassNothing) {
  // The answers carry 5 while the box holds 999, so copying an answer into the box would be
  // noticed.
  device.Issue = {true, "5"};
  device.Erase = {true, "5"};
  const auto form = Form();
  form->HandNoTxt->setText("999");
  form->RoomNoTxt->setText("8888");
  form->IsCopyCheckBox->setChecked(true);
  form->CheckOutDateTimeTxt->setText("abc");
  for (QPushButton* b : {form->OpenPortBtn, form->beepBtn, form->ClosePortBtn, form->WriteCardBtn,
                         form->EraseCardBtn})
    b->click();
  EXPECT_EQ(device.Calls, (Lines{"OpenPort", "Beep", "ClosePort", "IssueHand", "EraseHand"}));
  EXPECT_EQ(form->HandNoTxt->text(), QStringLiteral("999"));  // neither sent nor replaced
  EXPECT_TRUE(report.Shown.empty());
  EXPECT_TRUE(LockFree());
}

TEST_F(HandTestFormFixture, ReadShowsWhateverHandNumberCameBack) {
  struct Case {
    testsupport::TScriptedHand::TAnswer read;
    const char* shown;
  } cases[] = {{{true, "123"}, "123"}, {{false, "77"}, "77"}, {{false, ""}, ""}, {{true, ""}, ""}};
  const auto form = Form();
  for (const Case& c : cases) {
    form->HandNoTxt->setText("old");
    device.Read = c.read;
    form->ReadCardBtn->click();
    EXPECT_EQ(form->HandNoTxt->text().toStdString(), c.shown);
  }
  EXPECT_EQ(device.Calls, Lines(std::size(cases), "ReadHand"));
}

TEST_F(HandTestFormFixture, ADeviceErrorIsReportedTheLockReleasedAndTheWindowStays) {
  const auto form = Form();
  form->HandNoTxt->setText("old");
  device.Throw = true;
  form->ReadCardBtn->click();
  EXPECT_EQ(form->HandNoTxt->text(), QStringLiteral("old"));
  ASSERT_EQ(report.Shown.size(), 1u);
  EXPECT_NE(report.Shown[0].find("设备故障"), std::string::npos);
  EXPECT_TRUE(LockFree());
  device.Throw = false;
  form->beepBtn->click();
  EXPECT_EQ(device.Calls, (Lines{"ReadHand", "Beep"}));
}

TEST_F(HandTestFormFixture, AButtonWaitsWhileARequestUsesTheDevice) {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  hand::THandContext context{log, &device, lock};

  const auto mainThread = std::this_thread::get_id();
  std::promise<void> requestInside, buttonPressed;
  std::atomic<bool> requestDone{false};
  std::vector<bool> requestDoneAtButtonCall;
  device.Read = {true, "42"};
  device.DuringCall = [&] {
    // The request thread stays inside the device call until the promise is fulfilled, and sets
    // requestDone before it returns, thus before the lock is released. A click that waited for the
    // lock therefore records true.
    if (std::this_thread::get_id() != mainThread) {
      requestInside.set_value();
      buttonPressed.get_future().wait();
      requestDone = true;
    } else {
      requestDoneAtButtonCall.push_back(requestDone);
    }
  };

  std::thread request([&] {
    testsupport::TFakeConnection connection;
    hand::THandMessageHandler(context).HandleMessage(connection, "<r type=\"ReadHand\"/>");
  });
  requestInside.get_future().wait();
  // The form is built while the request still holds the lock. A constructor that took the lock
  // would hang here, as the releasing thread starts only afterwards.
  const auto form = Form();
  // The request holds the lock inside the device; it leaves once the button has been pressed.
  std::thread release([&] { buttonPressed.set_value(); });
  // This click blocks the test's own thread until the lock is free, which is why another thread
  // fulfils the promise.
  form->beepBtn->click();
  release.join();
  request.join();
  EXPECT_EQ(requestDoneAtButtonCall, std::vector<bool>{true});
  EXPECT_EQ(device.Calls, (Lines{"ReadHand", "Beep"}));
}
