#include "MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <cstdio>

namespace shell {

namespace {
// The window's client area as designed: tool bar 25, on-screen log 401, status bar 21.
constexpr int ClientWidth = 857;
constexpr int ToolBarHeight = 25;
constexpr int InfoMemoHeight = 401;
constexpr int StatusBarHeight = 21;
}  // namespace

TMainForm::TMainForm(TAppContext& context) : Context_(context) {
  BuildActions();
  BuildMenuAndToolBar();

  InfoMemo = new QPlainTextEdit(this);
  InfoMemo->setObjectName("InfoMemo");
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setMinimumSize(ClientWidth, InfoMemoHeight);
  setCentralWidget(InfoMemo);

  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar");
  status->setFixedHeight(StatusBarHeight);
  status->setSizeGripEnabled(false);
  setStatusBar(status);

  FormCreate();

  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

TMainForm::~TMainForm() {
  // FormDestroy: the listener stops while InfoMemo still exists to take the stop line.
  Listener_->StopListener();
}

void TMainForm::FormCreate() {
  // Date and time formats are fixed by the code that reads and writes date-times; there is no
  // process-wide setting that the system's regional settings could change under us.
  const std::string title = Context_.Module.Info().Title;
  QCoreApplication::setApplicationName(QString::fromStdString(title));
  setWindowTitle(QString::fromStdString(title));

  Listener_ = std::make_unique<TListenerHost>(Context_, [this](const std::string& line) {
    InfoMemo->appendPlainText(QString::fromStdString(line));
  });
  try {
    Listener_->StartListener();
  } catch (const std::exception& e) {
    Context_.Report.ShowError(title, e.what());
  }
}

void TMainForm::BuildActions() {
  const auto make = [this](const char* name, const char* caption, QStyle::StandardPixmap icon) {
    auto* action = new QAction(QString::fromUtf8(caption), this);
    action->setObjectName(name);
    if (icon != QStyle::SP_CustomBase) action->setIcon(style()->standardIcon(icon));
    return action;
  };
  ExitAction = make("ExitAction", "退出(&X)", QStyle::SP_DialogCloseButton);
  OptionAction = make("OptionAction", "选项(&O)...", QStyle::SP_FileDialogDetailedView);
  ChangePasswordAction =
      make("ChangePasswordAction", "更改管理员密码(&C)", QStyle::SP_DialogApplyButton);
  AboutAction = make("AboutAction", "关于(&A)...", QStyle::SP_MessageBoxInformation);
  TestAction = make("TestAction", "测试(&T)", QStyle::SP_CustomBase);
  connect(ExitAction, &QAction::triggered, this, &QWidget::close);
}

void TMainForm::BuildMenuAndToolBar() {
  QMenuBar* menu = menuBar();
  menu->setObjectName("MainMenu");
  QMenu* file = menu->addMenu(QString::fromUtf8("文件(&F)"));
  file->addAction(ExitAction);
  QMenu* tools = menu->addMenu(QString::fromUtf8("工具(&T)"));
  tools->addAction(OptionAction);
  tools->addAction(TestAction);
  tools->addSeparator();
  tools->addAction(ChangePasswordAction);
  QMenu* help = menu->addMenu(QString::fromUtf8("帮助(&H)"));
  help->addAction(AboutAction);

  ToolBar = addToolBar(QStringLiteral("ToolBar"));
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setFixedHeight(ToolBarHeight);
  ToolBar->setIconSize(QSize(16, 16));
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->addAction(OptionAction);
  ToolBar->addAction(ChangePasswordAction);
  ToolBar->addSeparator();
  ToolBar->addAction(AboutAction);
  ToolBar->addSeparator();
  ToolBar->addAction(ExitAction);
}

int RunMainForm(TAppContext& context) {
  auto form = std::make_unique<TMainForm>(context);
  form->show();
  const int code = QApplication::exec();
  form.reset();
  return code;
}

int RunHeadless(TAppContext& context) {
  const auto print = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  TListenerHost host(context, print);
  try {
    host.StartListener();
  } catch (const std::exception& e) {
    context.Report.ShowError(context.Module.Info().Title, e.what());
    return 1;
  }
  print(PortLine(host.Port()));
  const int code = QCoreApplication::exec();
  host.StopListener();
  return code;
}

}  // namespace shell
