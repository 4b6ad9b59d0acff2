/*
 * Builds the About box at fixed pixel positions: the constructor makes the widgets, FormCreate
 * fills in the texts, and the prompt is then made around the form. ShowAboutBox leaves the showing
 * to the user report.
 */
#include "AboutFormUnit.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Pictures.h"
#include "ProgramVersion.h"

namespace shell {

namespace {
constexpr int ClientWidth = 413;
constexpr int ClientHeight = 262;
constexpr int TextLeft = 156;
// 413 - 156 - 12 = 245, which leaves 12 pixels free at the right; `mmo` is given the same 245 as a
// plain number, so change both together.
constexpr int TextWidth = ClientWidth - TextLeft - 12;
}  // namespace

TAboutForm::TAboutForm(const std::string& caption, const std::string& appTitle, QWidget* parent)
    : QDialog(parent) {
  QFont font(QStringLiteral("宋体"));
  // In pixels, like the layout, so that the text keeps its proportion to boxes of fixed size.
  font.setPixelSize(12);
  setFont(font);

  Image1 = new QLabel(this);
  Image1->setGeometry(12, 12, 132, 238);
  Image1->setPixmap(platform::RenderPicture(":/shell/about-picture.svg", {132, 238}));
  // Each label is 17 high, so the tops 16, 35, 53 and 72 leave a pixel or two between rows. The
  // form is the parent and frees them.
  const auto label = [this](int top, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setGeometry(TextLeft, top, TextWidth, 17);
    return l;
  };
  lblAppTitle = label(16, "");
  lblVersion = label(35, "");
  lblCopyright = label(53, "");
  lblCompany = label(72, "");
  mmo = new QPlainTextEdit(this);
  mmo->setGeometry(TextLeft, 96, 245, 125);
  mmo->setEnabled(false);
  mmo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  btnOK = new QPushButton(QString::fromUtf8("确定(&O)"), this);
  btnOK->setGeometry(330, 230, 73, 23);
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  setFixedSize(ClientWidth, ClientHeight);
  // Changing the flags hides a window that is already open, so this comes before the first
  // showing.
  setWindowFlags(platform::FixedDialogFlags);

  FormCreate(caption, appTitle);
  // There are no edit fields to pass, and the one button fills both button arguments.
  Prompt_ = std::make_unique<platform::TDialogPrompt>(*this, std::vector<QLineEdit*>{}, *btnOK,
                                                      *btnOK);
}

void TAboutForm::FormCreate(const std::string& caption, const std::string& appTitle) {
  setWindowTitle(QString::fromStdString(caption));
  lblAppTitle->setText(QString::fromStdString(appTitle));
  lblVersion->setText(QString::fromUtf8("版本 ") + QString::fromUtf8(ProgramVersion));
  lblCopyright->setText(QString::fromUtf8("版权所有 © 2026 TarnelQuovex 开发组"));
  lblCompany->setText(QString::fromUtf8("TarnelQuovex 开发组"));
}

void ShowAboutBox(platform::TUserReport& report, const std::string& caption,
                  const std::string& appTitle) {
  // The form lives on the stack, so its prompt must not be used after RunPrompt returns.
  TAboutForm form(caption, appTitle);
  report.RunPrompt(form.Prompt());
}

}  // namespace shell
