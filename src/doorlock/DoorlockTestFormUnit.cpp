#include "DoorlockTestFormUnit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <optional>

#include "CardIssue.h"
#include "DialogPrompt.h"
#include "DoorlockRequestFields.h"

namespace doorlock {

namespace {

constexpr std::int64_t MinutesPerDay = 24 * 60;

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

TDoorlockTestForm::TDoorlockTestForm(TDoorlockContext& context, platform::TUserReport& report,
                                     std::string title, QWidget* parent)
    : QDialog(parent),
      Context_(context),
      Device_(*context.DoorlockDevice),
      Report_(report),
      Title_(std::move(title)) {
  setWindowTitle(Text("测试"));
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

  // Room fields are short codes; a time edit holds "YYYY-MM-DD HH:NN:SS" with room to spare.
  const int codeWidth = fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12;
  for (QLineEdit* e : {RoomBuildingCodeTxt, RoomFloorCodeTxt, RoomNoTxt})
    e->setFixedWidth(codeWidth);
  const int timeWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 16;
  for (QLineEdit* e : {CheckInDateTimeTxt, CheckOutDateTimeTxt}) e->setMinimumWidth(timeWidth);
  CardNoTxt->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000000000000")));

  // The rows from top to bottom, each left to right.
  const auto row = [](std::initializer_list<QWidget*> widgets, bool stretchAtEnd) {
    auto* r = new QHBoxLayout;
    for (QWidget* w : widgets) r->addWidget(w);
    if (stretchAtEnd) r->addStretch(1);
    return r;
  };
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row({OpenPortBtn, beepBtn, ClosePortBtn}, true));
  layout->addLayout(row({Label2, RoomBuildingCodeTxt, Label3, RoomFloorCodeTxt, Label4, RoomNoTxt},
                        true));
  layout->addLayout(row({Label7, CheckInDateTimeTxt, Label8, CheckOutDateTimeTxt}, false));
  layout->addLayout(row({IsCopyCheckBox, WriteCardBtn}, true));
  layout->addLayout(row({Label1, CardNoTxt, ReadCardBtn, EraseCardBtn}, false));

  // A fixed dialog frame: no resizing, no buttons in the frame but the close box.
  setWindowFlags(platform::FixedDialogFlags);
  setFixedSize(sizeHint());
  FormCreate();
}

void TDoorlockTestForm::FormCreate() {
  const TDateTime now = platform::Now(Context_.Clock);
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

void TDoorlockTestForm::UnderLock(const std::function<void()>& work) {
  const auto lock = Context_.DoorlockOperationLock.Acquire();
  if (!lock) {
    Context_.LogFile.Write(Context_.DoorlockOperationLock.BusyText());
    return;
  }
  work();
}

void TDoorlockTestForm::OpenPortBtnClick() {
  UnderLock([this] { Device_.OpenPort(); });
}

void TDoorlockTestForm::beepBtnClick() {
  UnderLock([this] { Device_.Beep(); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
  UnderLock([this] { Device_.ClosePort(); });
}

void TDoorlockTestForm::EraseCardBtnClick() {
  UnderLock([this] { Device_.EraseCard(); });
}

void TDoorlockTestForm::ReadCardBtnClick() {
  std::int64_t cardNo = 0;  // left at 0 by a failed read
  UnderLock([&] { Device_.ReadCard(cardNo); });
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
    request.RoomNumber = RoomNoToInt(request.RoomNo);
  } catch (const EConvertError&) {
    Report_.ShowError(Title_, "房号“" + request.RoomNo + "”不是有效的房号，应为数字。未写卡。");
    return;
  }

  UnderLock([&] {
    IssueCardWithRecords(Device_, Context_.DoorlockRecordManager, Context_.LogFile,
                         Context_.SysOption, Context_.Clock, request);
  });
}

void ShowDoorlockTestForm(TDoorlockContext& context, platform::TUserReport& report,
                          const std::string& title) {
  if (!context.DoorlockDevice) return;
  TDoorlockTestForm form(context, report, title);
  form.exec();
}

}  // namespace doorlock
