/*
 * Builds the main window and runs the listener for as long as that window lives. The constructor
 * makes the actions, the menu and toolbar that show them and the on-screen log, then FormCreate
 * starts a TListenerHost whose lines land in that log. Closing goes through closeEvent, where a
 * password check can refuse it; once the event loop ends, RunMainForm destroys the window, which
 * stops the listener.
 */
#include "MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include "AboutFormUnit.h"
#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "Pictures.h"

namespace shell {

namespace {
// The window's client area as designed: tool bar 25, on-screen log 401, status bar 21.
constexpr int ClientWidth = 857;
constexpr int ToolBarHeight = 25;
constexpr int InfoMemoHeight = 401;
constexpr int StatusBarHeight = 21;

// The actions of the window: object name, caption, image index (-1: none), handler.
struct TActionRow {
  // The member of the window that BuildActions fills, so a constant table can describe a window
  // not yet made.
  QAction* TMainForm::*Field;
  const char* Name;
  const char* Caption;
  int ImageIndex;
  void (TMainForm::*Execute)();
};
constexpr TActionRow ActionTable[] = {
    {&TMainForm::ExitAction, "ExitAction", "退出(&X)", 3, &TMainForm::ExitActionExecute},
    {&TMainForm::OptionAction, "OptionAction", "选项(&O)...", 0, &TMainForm::OptionActionExecute},
    {&TMainForm::ChangePasswordAction, "ChangePasswordAction", "更改管理员密码(&C)", 1,
     &TMainForm::ChangePasswordActionExecute},
    {&TMainForm::AboutAction, "AboutAction", "关于(&A)...", 2, &TMainForm::AboutActionExecute},
    {&TMainForm::TestAction, "TestAction", "测试(&T)", -1, &TMainForm::TestActionExecute},
};
// Indexed by ImageIndex, so the order is tied to ActionTable: 3 gives exit.svg, 0 options.svg.
// BuildActions reads one entry for each slot of ImageList, so this must not be the shorter of the
// two.
constexpr const char* ImageFiles[] = {":/shell/options.svg", ":/shell/password.svg",
                                      ":/shell/about.svg", ":/shell/exit.svg"};

// What the "no password set" message calls each guarded command.
constexpr const char* ExitCommand = "退出程序";
constexpr const char* OptionCommand = "修改选项";
constexpr const char* ChangePasswordCommand = "更改管理员密码";
}  // namespace

// The menu and toolbar take the pointers BuildActions stores, and FormCreate may write to InfoMemo
// at once, so it runs after the widgets exist.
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

// When StartListener was not called, or threw before making its server, the call below does
// nothing and adds no stop line. After a full stop, the host's own destructor finds nothing left
// to do.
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

  // Made even when nothing will be served, because the destructor uses it without a null check.
  Listener_ = std::make_unique<TListenerHost>(Context_, [this](const std::string& line) {
    InfoMemo->appendPlainText(QString::fromStdString(line));
  });
  if (!Context_.ServesNothing.empty()) {
    InfoMemo->appendPlainText(QString::fromStdString(Context_.ServesNothing));
    return;
  }
  // A failed start leaves the window open with its commands. With port 70000 the host throws
  // before its start line, so InfoMemo gets the error alone; with a port already in use the error
  // lands below that line.
  try {
    Listener_->StartListener();
  } catch (const std::exception& e) {
    Context_.Report.ShowError(title, e.what());
    // Under the start line, nobody must take the window for one that serves.
    const std::string line = std::string(e.what()) + NoRequestsServed;
    InfoMemo->appendPlainText(QString::fromStdString(line));
    Context_.LogFile.Write(line);
  }
}

void TMainForm::BuildActions() {
  for (size_t i = 0; i < ImageList.size(); ++i) ImageList[i] = platform::PictureIcon(ImageFiles[i]);
  // The application's icon, so the dialogs the commands open carry it too.
  QApplication::setWindowIcon(platform::PictureIcon(":/shell/window-icon.svg"));
  for (const TActionRow& row : ActionTable) {
    auto* action = new QAction(QString::fromUtf8(row.Caption), this);
    action->setObjectName(row.Name);
    // -1 must not reach the cast: as size_t it would index far past ImageList.
    if (row.ImageIndex >= 0) action->setIcon(ImageList[static_cast<size_t>(row.ImageIndex)]);
    connect(action, &QAction::triggered, this, row.Execute);
    this->*row.Field = action;
  }
}

// Asks for no password itself: close() sends the close event, and closeEvent does the asking.
void TMainForm::ExitActionExecute() { close(); }

void TMainForm::FormCloseQuery(bool& CanClose) {
  CanClose = config::CheckPassword(this, Context_.SysOption, Context_.Report, ExitCommand);
}

// Reached from the exit action and the window's own close button alike. Ignoring the event keeps
// the window open and the listener running.
void TMainForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  FormCloseQuery(canClose);
  if (canClose)
    event->accept();
  else
    event->ignore();
}

void TMainForm::OptionActionExecute() {
  if (!config::CheckPassword(this, Context_.SysOption, Context_.Report, OptionCommand)) return;
  Context_.Module.ShowOptions();
}

void TMainForm::ChangePasswordActionExecute() {
  if (!config::CheckPassword(this, Context_.SysOption, Context_.Report, ChangePasswordCommand))
    return;
  config::ChangePassword(this, Context_.SysOption, Context_.Report, Context_.Module.Info().Title);
}

void TMainForm::AboutActionExecute() {
  const kind::TKindInfo& info = Context_.Module.Info();
  ShowAboutBox(Context_.Report, info.AboutCaption, info.AboutTitle);
}

void TMainForm::TestActionExecute() { Context_.Module.ShowTest(); }

// Needs the fields BuildActions has filled. Menu and toolbar share the same QAction objects, so
// disabling one would show in both.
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
  // Runs the destructor while the context is still there; this may wait for connection threads to
  // end.
  form.reset();
  return code;
}

}  // namespace shell
