#include "DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <functional>
#include <optional>

#include "DialogPrompt.h"
#include "DoorlockRequestFields.h"

namespace doorlock {

namespace {

constexpr std::int64_t MinutesPerDay = 24 * 60;
constexpr int ClientWidth = 599;
constexpr int ClientHeight = 394;
// The encoder chooser's row, above the designed rows when there are several encoders: the window
// grows by it and the designed rows move down by it.
constexpr int EncoderRowHeight = 40;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// "YYYY-MM-DD HH:NN:SS", the pattern of the two time edits.
QString TimeText(TDateTime value) {
  const platform::TDateTimeParts p = platform::DecodeDateTime(value);
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                           p.Minute, p.Second);
}

// The whole text of a time edit as a date-time, read as a request's date and time are read.
std::optional<TDateTime> EditTime(const QLineEdit& edit) {
  const std::string text = edit.text().toStdString();
  const auto blank = text.find(' ');
  try {
    return RequestTextToDateTime(text.substr(0, blank),
                                 blank == std::string::npos ? "" : text.substr(blank + 1));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace

TDoorlockTestForm::TDoorlockTestForm(TCardService& service, platform::TUserReport& report,
                                     std::string title, QWidget* parent)
    : QDialog(parent),
      Service_(service),
      Report_(report),
      Title_(std::move(title)) {
  setObjectName(QStringLiteral("DoorlockTestForm"));
  setWindowTitle(Text("测试"));
  // The hand-card and member-card test windows take their frame and font from this one.
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  const auto button = [this](const char* name, const char* caption,
                             void (TDoorlockTestForm::*handler)()) {
    auto* b = new QPushButton(Text(caption), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, [this, handler] { Guarded(handler); });
    return b;
  };
  const auto label = [this](const char* name, const char* caption) {
    auto* l = new QLabel(Text(caption), this);
    l->setObjectName(name);
    return l;
  };
  const auto edit = [this](const char* name, const char* text, QLabel* named) {
    auto* e = new QLineEdit(Text(text), this);
    e->setObjectName(name);
    if (named) named->setBuddy(e);
    return e;
  };

  const bool several = service.Several();
  if (several) {
    EncoderLabel = label("EncoderLabel", "编码器：");
    EncoderBox = new QComboBox(this);
    EncoderBox->setObjectName("EncoderBox");
    EncoderLabel->setBuddy(EncoderBox);
    for (TEncoderId encoder = 0; encoder < service.EncoderCount(); ++encoder)
      EncoderBox->addItem(QString::fromStdString(service.EncoderLabel(encoder)));
  }
  OpenPortBtn = button("OpenPortBtn", "打开串口", &TDoorlockTestForm::OpenPortBtnClick);
  beepBtn = button("beepBtn", "Beep", &TDoorlockTestForm::beepBtnClick);
  ClosePortBtn = button("ClosePortBtn", "关闭串口", &TDoorlockTestForm::ClosePortBtnClick);
  Label2 = label("Label2", "楼号:");
  RoomBuildingCodeTxt = edit("RoomBuildingCodeTxt", "00", Label2);
  Label3 = label("Label3", "楼层:");
  RoomFloorCodeTxt = edit("RoomFloorCodeTxt", "01", Label3);
  Label4 = label("Label4", "房号:");
  RoomNoTxt = edit("RoomNoTxt", "01", Label4);
  Label7 = label("Label7", "起始时间：");
  CheckInDateTimeTxt = edit("CheckInDateTimeTxt", "", Label7);
  Label8 = label("Label8", "到");
  CheckOutDateTimeTxt = edit("CheckOutDateTimeTxt", "", nullptr);
  IsCopyCheckBox = new QCheckBox(Text("复制"), this);
  IsCopyCheckBox->setObjectName("IsCopyCheckBox");
  WriteCardBtn = button("WriteCardBtn", "写卡", &TDoorlockTestForm::WriteCardBtnClick);
  Label1 = label("Label1", "卡号");
  CardNoTxt = edit("CardNoTxt", "", Label1);
  ReadCardBtn = button("ReadCardBtn", "读卡", &TDoorlockTestForm::ReadCardBtnClick);
  EraseCardBtn = button("EraseCardBtn", "销卡", &TDoorlockTestForm::EraseCardBtnClick);

  // The hand-card test window's design (its table gives the places), whose layout is this
  // window's. A label or a button takes the room its text needs; a time edit, whose text is read,
  // widens to show it whole, up to the label "到" beside it. With several encoders the chooser
  // takes the top row, its label in line with "起始时间：", its box with the edits, as wide as its
  // longest entry up to the right edge of the buttons; the designed rows come below it.
  const int below = several ? EncoderRowHeight : 0;
  const auto place = [below](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(left, below + top, width, height);
  };
  const auto placeButton = [below](QPushButton* b, int left, int top) {
    b->setGeometry(left, below + top, std::max(75, b->sizeHint().width()), 25);
  };
  const auto placeLabel = [below](QLabel* l, int left, int top, int width) {
    l->setGeometry(left, below + top, std::max(width, l->sizeHint().width()), 13);
  };
  if (several) {
    const int boxHeight = std::clamp(EncoderBox->sizeHint().height(), 21, EncoderRowHeight - 16);
    EncoderBox->setGeometry(160, 24, std::clamp(EncoderBox->sizeHint().width(), 121, 499 - 160),
                            boxHeight);
    EncoderLabel->setGeometry(96, 24 + (boxHeight - 13) / 2,
                              std::max(60, EncoderLabel->sizeHint().width()), 13);
  }
  placeButton(OpenPortBtn, 144, 24);
  placeButton(beepBtn, 280, 24);
  placeButton(ClosePortBtn, 424, 24);
  placeLabel(Label2, 104, 152, 27);
  place(RoomBuildingCodeTxt, 160, 152, 71, 21);
  placeLabel(Label3, 248, 152, 27);
  place(RoomFloorCodeTxt, 280, 152, 71, 21);
  placeLabel(Label4, 392, 152, 27);
  place(RoomNoTxt, 424, 152, 71, 21);
  const int timeWidth = std::clamp(
      fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12, 121, 304 - 160 - 4);
  placeLabel(Label7, 96, 200, 60);
  place(CheckInDateTimeTxt, 160, 200, timeWidth, 21);
  placeLabel(Label8, 304, 200, 12);
  place(CheckOutDateTimeTxt, 336, 200, timeWidth, 21);
  place(IsCopyCheckBox, 320, 256, std::max(57, IsCopyCheckBox->sizeHint().width()), 17);
  placeButton(WriteCardBtn, 424, 248);
  placeLabel(Label1, 104, 312, 24);
  place(CardNoTxt, 160, 304, 121, 21);
  placeButton(ReadCardBtn, 320, 304);
  placeButton(EraseCardBtn, 424, 304);

  // A fixed dialog frame: no resizing, no buttons in the frame but the close box.
  setWindowFlags(platform::FixedDialogFlags);
  setFixedSize(ClientWidth, below + ClientHeight);
  if (several) {
    connect(EncoderBox, &QComboBox::currentIndexChanged, this, [this] { EnableButtons(); });
    EnableButtons();
  }
  FormCreate();
}

void TDoorlockTestForm::FormCreate() {
  const TDateTime now = Service_.Now();
  CheckInDateTimeTxt->setText(TimeText(platform::IncMinute(now, -60)));
  CheckOutDateTimeTxt->setText(TimeText(platform::IncMinute(now, 2 * MinutesPerDay)));
}

void TDoorlockTestForm::Guarded(void (TDoorlockTestForm::*handler)()) {
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    Report_.ShowError(Title_, e.what());
  }
}

TEncoderId TDoorlockTestForm::Chosen() const {
  const int index = EncoderBox ? EncoderBox->currentIndex() : 0;
  return index < 0 ? 0 : static_cast<TEncoderId>(index);
}

void TDoorlockTestForm::EnableButtons() {
  const bool device = Service_.HasDevice(Chosen());
  for (QPushButton* b :
       {OpenPortBtn, beepBtn, ClosePortBtn, WriteCardBtn, ReadCardBtn, EraseCardBtn})
    b->setEnabled(device);
}

void TDoorlockTestForm::OpenPortBtnClick() { Service_.Tend(Chosen(), TCardService::TChore::OpenPort); }

void TDoorlockTestForm::beepBtnClick() { Service_.Tend(Chosen(), TCardService::TChore::Beep); }

void TDoorlockTestForm::ClosePortBtnClick() { Service_.Tend(Chosen(), TCardService::TChore::ClosePort); }

namespace {
// A button's call: the chosen encoder, no stop (a person waits for the answer), no outcome line.
TCardCall ButtonCall(TEncoderId encoder) {
  TCardCall call;
  call.Encoder = encoder;
  call.Outcome = TCardCall::TLine::None;
  return call;
}
}  // namespace

void TDoorlockTestForm::EraseCardBtnClick() {
  if (Service_.HasDevice(Chosen())) Service_.Erase(ButtonCall(Chosen()));
}

void TDoorlockTestForm::ReadCardBtnClick() {
  std::int64_t cardNo = 0;  // left at 0 by a failed read
  if (Service_.HasDevice(Chosen())) cardNo = Service_.Read(ButtonCall(Chosen())).CardNo;
  CardNoTxt->setText(QString::number(cardNo));
}

void TDoorlockTestForm::WriteCardBtnClick() {
  TCardIssueRequest request;
  request.RoomBuildingCode = RoomBuildingCodeTxt->text().toStdString();
  request.RoomFloorCode = RoomFloorCodeTxt->text().toStdString();
  request.RoomNo = RoomNoTxt->text().toStdString();
  request.GuestName = "Test";
  // Both times as entered: the window moves neither by DelayMinutes nor by DelayMinutes2.
  for (const auto& [edit, time, name] :
       {std::tuple{CheckInDateTimeTxt, &request.CheckInTime, "起始时间"},
        std::tuple{CheckOutDateTimeTxt, &request.CheckOutTime, "结束时间"}}) {
    const auto value = EditTime(*edit);
    if (!value) {
      Report_.ShowError(Title_, std::string(name) + "“" + edit->text().toStdString() +
                                    "”不是有效的日期时间，应为 YYYY-MM-DD HH:NN:SS。未写卡。");
      return;
    }
    *time = *value;
  }
  request.IsCopy = IsCopyCheckBox->isChecked();
  // Read after the times, so that a window with several bad edits names the same one as ever;
  // before the lock, so that a copy for a room without a stored time cannot add the room first.
  try {
    TCardService::CheckRoom(request.RoomNo);
  } catch (const EConvertError&) {
    Report_.ShowError(Title_, "房号“" + request.RoomNo + "”不是有效的房号，应为数字。未写卡。");
    return;
  }

  if (Service_.HasDevice(Chosen())) Service_.Issue(ButtonCall(Chosen()), request);
}

void ShowDoorlockTestForm(TCardService& service, platform::TUserReport& report,
                          const std::string& title) {
  if (!service.DefaultDevice()) return;
  TDoorlockTestForm form(service, report, title);
  form.exec();
}

}  // namespace doorlock
