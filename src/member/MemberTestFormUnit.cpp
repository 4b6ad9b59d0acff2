/*
 * Builds the test dialog from widgets at fixed positions and connects its buttons to device calls.
 * A button's handler first takes what it needs from the widgets, then passes its call to
 * DeviceCall, which locks, runs it and turns an exception into an error box. Only reading a card
 * looks at what DeviceCall returns, to decide whether the edits are updated. ShowMemberTestForm
 * creates the dialog, centres it and runs it until it closes.
 */
#include "MemberTestFormUnit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <exception>
#include <string>

#include "PasswordEcho.h"

namespace member {

namespace {

// Both the first entry of the channel box and the text Channel() compares with, so the two cannot
// drift apart.
const char* const HotelCard = "酒店会员卡";
const char* const AllianceCard = "Tarnel联盟卡";
const char* const SampleCardNo = "88888888";
const char* const SampleText = "\r\n当前消费:100\r\n卡内余额:300";

// Hands back the same pointer with its own type, so a widget can be created, placed and stored in
// one expression. The widgets are created with the dialog as parent, and Qt frees them with it.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TMemberTestForm::TMemberTestForm(TBaseMember& device, std::mutex& MemberOperationLock,
                                 platform::TUserReport& report, QWidget* parent)
    : QDialog(parent), Device_(device), MemberOperationLock_(MemberOperationLock), Report_(report) {
  setObjectName(QStringLiteral("MemberTestForm"));
  setWindowTitle(QString::fromUtf8("测试"));
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  // No layout manages the widgets; their coordinates are worked out for this size.
  setFixedSize(441, 311);
  const auto button = [this](const char* name, const char* caption, int left, int top) {
    return Place(new QPushButton(QString::fromUtf8(caption), this), name, left, top, 75, 25);
  };
  const auto label = [this](const char* name, const char* caption, int left, int top, int width) {
    return Place(new QLabel(QString::fromUtf8(caption), this), name, left, top, width, 13);
  };

  OpenPortBtn = button("OpenPortBtn", "打开串口", 24, 16);
  ClosePortBtn = button("ClosePortBtn", "关闭串口", 296, 16);
  CardNoEdit = Place(new QLineEdit(this), "CardNoEdit", 150, 125, 169, 21);
  PasswordEdit = Place(new QLineEdit(this), "PasswordEdit", 150, 165, 169, 21);
  platform::ShowAsAsterisks(*PasswordEdit);
  ReadCardBtn = button("ReadCardBtn", "读卡", 78, 221);
  WriteCardBtn = button("WriteCardBtn", "写卡", 182, 221);
  beepBtn = button("beepBtn", "Beep", 160, 16);
  ChannelCmb = Place(new QComboBox(this), "ChannelCmb", 150, 77, 169, 21);
  // The operator may type a text of their own, which Channel() then reads as 11. NoInsert keeps
  // Enter from adding it to the list.
  ChannelCmb->setEditable(true);
  ChannelCmb->setInsertPolicy(QComboBox::NoInsert);
  ChannelCmb->addItem(QString::fromUtf8(HotelCard));
  ChannelCmb->addItem(QString::fromUtf8(AllianceCard));
  ChannelCmb->setCurrentIndex(0);
  PrintCardBtn = button("PrintCardBtn", "打印卡", 280, 221);
  Label3 = label("Label3", "类型", 94, 83, 32);
  Label1 = label("Label1", "卡号", 94, 133, 24);
  Label2 = label("Label2", "密码:", 94, 173, 27);

  QWidget* const tabOrder[] = {OpenPortBtn,  ClosePortBtn, CardNoEdit, PasswordEdit, ReadCardBtn,
                               WriteCardBtn, beepBtn,      ChannelCmb, PrintCardBtn};
  // Links each widget to the one before it, hence the start at 1: nine widgets give eight links.
  // All of them must have been created by now.
  for (size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  connect(OpenPortBtn, &QPushButton::clicked, this, &TMemberTestForm::OpenPortBtnClick);
  connect(ClosePortBtn, &QPushButton::clicked, this, &TMemberTestForm::ClosePortBtnClick);
  connect(beepBtn, &QPushButton::clicked, this, &TMemberTestForm::beepBtnClick);
  connect(ReadCardBtn, &QPushButton::clicked, this, &TMemberTestForm::ReadCardBtnClick);
  connect(WriteCardBtn, &QPushButton::clicked, this, &TMemberTestForm::WriteCardBtnClick);
  connect(PrintCardBtn, &QPushButton::clicked, this, &TMemberTestForm::PrintCardBtnClick);
}

std::int32_t TMemberTestForm::Channel() const {
  // The comparison is exact: the hotel text with one blank typed after it already gives 11.
  return ChannelCmb->currentText() == QString::fromUtf8(HotelCard) ? -1 : 11;
}

template <typename Call>
bool TMemberTestForm::DeviceCall(Call call) {
  // The lock lives inside the try block, so it is released before the catch runs and requests can
  // use the device while the error box is up. True means only that the call raised nothing, not
  // that the device reported success.
  try {
    std::scoped_lock lock(MemberOperationLock_);
    call();
    return true;
  } catch (const std::exception& e) {
    Report_.ShowError(QCoreApplication::applicationName().toStdString(), e.what());
    return false;
  }
}

void TMemberTestForm::OpenPortBtnClick() {
  DeviceCall([&] { Device_.OpenPort(); });
}

void TMemberTestForm::ClosePortBtnClick() {
  DeviceCall([&] { Device_.ClosePort(); });
}

void TMemberTestForm::beepBtnClick() {
  DeviceCall([&] { Device_.Beep(); });
}

void TMemberTestForm::ReadCardBtnClick() {
  // Read before DeviceCall, so the lock covers the device call alone and no widget access.
  const std::int32_t channel = Channel();
  std::string cardNo, password, expireDate, guestName, score;
  const bool called = DeviceCall([&] {
    Device_.ReadMemberCard(false, cardNo, password, expireDate, guestName, score, channel);
  });
  // Only a raised error leaves the edits as they were. After a read that returned false they show
  // whatever the device filled in, and strings left empty clear them.
  if (!called) return;
  CardNoEdit->setText(QString::fromStdString(cardNo));
  PasswordEdit->setText(QString::fromStdString(password));
}

void TMemberTestForm::WriteCardBtnClick() {
  // toStdString gives UTF-8, the encoding the device takes.
  const std::string cardNo = CardNoEdit->text().toStdString();
  const std::int32_t channel = Channel();
  DeviceCall([&] { Device_.WriteMemberCard(cardNo, "", "", "", channel); });
}

void TMemberTestForm::PrintCardBtnClick() {
  // Prints the fixed sample number and text, whatever CardNoEdit holds.
  DeviceCall([&] { Device_.PrintMemberCard(SampleCardNo, SampleText); });
}

void ShowMemberTestForm(TBaseMember& device, std::mutex& MemberOperationLock,
                        platform::TUserReport& report) {
  TMemberTestForm form(device, MemberOperationLock, report);
  // Without a screen the position is left to Qt. On an available area of 1920 by 1040 at 0,0 the
  // centre is 959,519 and the form's own is 220,155, so it moves to 739,364.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
  form.exec();
}

}  // namespace member
