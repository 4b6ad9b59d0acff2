/*
 * Builds a fixed-size dialog whose buttons each run one device operation. The constructor makes
 * and places the controls, sets the tab order, connects the buttons and last calls FormCreate to
 * fill the two time boxes. The click handlers pass a lambda to CallDevice, which holds the shared
 * mutex for the call and turns an exception into an error report. ShowHandTestForm centres the
 * dialog and runs it until it closes.
 */
#include "HandTestFormUnit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <string>

#include "DateTime.h"

namespace hand {

namespace {

constexpr std::int64_t HourMs = 60LL * 60 * 1000;
// 24 * 3,600,000 = 86,400,000 ms.
constexpr std::int64_t DayMs = 24 * HourMs;

// "YYYY-MM-DD HH:NN:SS" on a 24-hour clock.
QString DateTimeText(platform::TDateTime value) {
  const platform::TDateTimeParts p = platform::DecodeDateTime(value);
  char text[32];
  // A four-digit year gives 19 characters and the terminator, as in "2024-03-05 07:08:09", which
  // fits the 32 bytes; snprintf would cut a longer text rather than write past them.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second);
  return QString::fromLatin1(text);
}

// Returns the pointer in its own type, so that a control can be made, named, placed and stored in
// its field in one expression. The dialog passed as parent to each `new` owns the widget and
// deletes it.
template <class T>
T* Place(T* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

THandTestForm::THandTestForm(TBaseHand& HandDevice, std::mutex& HandOperationLock,
                             platform::TUserReport& report, platform::TClock clock,
                             QWidget* parent)
    : QDialog(parent),
      HandDevice_(HandDevice),
      HandOperationLock_(HandOperationLock),
      Report_(report),
      Clock_(std::move(clock)) {
  setObjectName(QStringLiteral("HandTestForm"));
  setWindowTitle(QString::fromUtf8("测试"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  setFixedSize(599, 394);

  const auto button = [this](const char* name, const char* caption, int left, int top) {
    return Place(new QPushButton(QString::fromUtf8(caption), this), name, left, top, 75, 25);
  };
  const auto edit = [this](const char* name, const char* text, int left, int top, int width) {
    return Place(new QLineEdit(QString::fromUtf8(text), this), name, left, top, width, 21);
  };
  const auto label = [this](const char* name, const char* caption, int left, int top, int width) {
    return Place(new QLabel(QString::fromUtf8(caption), this), name, left, top, width, 13);
  };

  // Made in tab order.
  OpenPortBtn = button("OpenPortBtn", "打开串口", 144, 24);
  ClosePortBtn = button("ClosePortBtn", "关闭串口", 424, 24);
  HandNoTxt = edit("HandNoTxt", "", 160, 304, 121);
  RoomNoTxt = edit("RoomNoTxt", "01", 424, 152, 71);
  RoomFloorCodeTxt = edit("RoomFloorCodeTxt", "01", 280, 152, 71);
  RoomBuildingCodeTxt = edit("RoomBuildingCodeTxt", "00", 160, 152, 71);
  ReadCardBtn = button("ReadCardBtn", "读卡", 320, 304);
  WriteCardBtn = button("WriteCardBtn", "写卡", 424, 248);
  EraseCardBtn = button("EraseCardBtn", "销卡", 424, 304);
  CheckInDateTimeTxt = edit("CheckInDateTimeTxt", "", 160, 200, 121);
  CheckOutDateTimeTxt = edit("CheckOutDateTimeTxt", "", 336, 200, 121);
  beepBtn = button("beepBtn", "Beep", 280, 24);
  IsCopyCheckBox = Place(new QCheckBox(QString::fromUtf8("复制"), this), "IsCopyCheckBox", 320,
                         256, 57, 17);
  Label1 = label("Label1", "卡号", 104, 312, 24);
  Label2 = label("Label2", "楼号:", 104, 152, 27);
  Label3 = label("Label3", "楼层:", 248, 152, 27);
  Label4 = label("Label4", "房号:", 392, 152, 27);
  Label7 = label("Label7", "起始时间：", 96, 200, 60);
  Label8 = label("Label8", "到", 304, 200, 12);

  QWidget* const tabOrder[] = {OpenPortBtn,      ClosePortBtn,        HandNoTxt,
                                     RoomNoTxt,        RoomFloorCodeTxt,    RoomBuildingCodeTxt,
                                     ReadCardBtn,      WriteCardBtn,        EraseCardBtn,
                                     CheckInDateTimeTxt, CheckOutDateTimeTxt, beepBtn,
                                     IsCopyCheckBox};
  // Links each control to the one after it; stopping at i + 1 keeps the last pair inside the
  // array, so 13 controls give 12 links.
  for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
    setTabOrder(tabOrder[i], tabOrder[i + 1]);
  // Push buttons in a QDialog are auto-default, so Enter in a text box could click one and start a
  // device operation. This has to come after the buttons are made, since findChildren finds only
  // existing ones.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

  connect(OpenPortBtn, &QPushButton::clicked, this, &THandTestForm::OpenPortBtnClick);
  connect(ClosePortBtn, &QPushButton::clicked, this, &THandTestForm::ClosePortBtnClick);
  connect(beepBtn, &QPushButton::clicked, this, &THandTestForm::beepBtnClick);
  connect(ReadCardBtn, &QPushButton::clicked, this, &THandTestForm::ReadCardBtnClick);
  connect(WriteCardBtn, &QPushButton::clicked, this, &THandTestForm::WriteCardBtnClick);
  connect(EraseCardBtn, &QPushButton::clicked, this, &THandTestForm::EraseCardBtnClick);
  // Comes last because it writes to the time boxes, whose pointers are null until they are made
  // above.
  FormCreate();
}

void THandTestForm::FormCreate() {
  // The clock is read once, so both boxes count from the same instant: at 2024-05-10 12:00:00 they
  // show 2024-05-10 11:00:00 and 2024-05-12 12:00:00.
  const std::int64_t now = platform::ToMilliseconds(platform::Now(Clock_));
  CheckInDateTimeTxt->setText(DateTimeText(platform::FromMilliseconds(now - HourMs)));
  CheckOutDateTimeTxt->setText(DateTimeText(platform::FromMilliseconds(now + 2 * DayMs)));
}

// The lock lives inside the try block, so unwinding releases it before the error is reported and
// requests can use the device however long ShowError takes. True means that `call` returned, not
// that the device succeeded. `call` must not lock the mutex itself.
bool THandTestForm::CallDevice(const std::function<void()>& call) {
  try {
    std::scoped_lock lock(HandOperationLock_);
    call();
    return true;
  } catch (const std::exception& e) {
    Report_.ShowError(QCoreApplication::applicationName().toStdString(), e.what());
    return false;
  }
}

void THandTestForm::OpenPortBtnClick() {
  CallDevice([this] { HandDevice_.OpenPort(); });
}

void THandTestForm::ClosePortBtnClick() {
  CallDevice([this] { HandDevice_.ClosePort(); });
}

void THandTestForm::beepBtnClick() {
  CallDevice([this] { HandDevice_.Beep(); });
}

void THandTestForm::ReadCardBtnClick() {
  std::string handNo;
  // ReadHand's own result is dropped. A read that returns false and leaves handNo empty therefore
  // clears the box, while one that throws leaves the former number standing.
  if (CallDevice([&] { HandDevice_.ReadHand(handNo); }))
    HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::WriteCardBtnClick() {
  // Begun empty, as TBaseHand expects of its callers. The number the device gives back is dropped,
  // so HandNoTxt does not change.
  std::string handNo;
  CallDevice([&] { HandDevice_.IssueHand(handNo); });
}

// HandNoTxt is left alone here too, so it can still show the number of a card that has just been
// erased.
void THandTestForm::EraseCardBtnClick() {
  std::string handNo;
  CallDevice([&] { HandDevice_.EraseHand(handNo); });
}

void ShowHandTestForm(TBaseHand& HandDevice, std::mutex& HandOperationLock,
                      platform::TUserReport& report) {
  THandTestForm form(HandDevice, HandOperationLock, report);
  // Without a primary screen the centring is skipped and the window system places the dialog.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = form.frameGeometry();
    // Moves a copy of the rectangle to find the corner: a 599 by 394 frame on a free area of 1920
    // by 1040 starting at 0,0 gets its top left at 660,323.
    frame.moveCenter(screen->availableGeometry().center());
    form.move(frame.topLeft());
  }
  form.exec();
}

}  // namespace hand
