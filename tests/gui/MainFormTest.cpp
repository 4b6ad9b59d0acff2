/*
 * Tests the main window of the door-lock program together with its listener, its log file and its
 * password-guarded commands. Message boxes and prompts go to a recording report, which keeps each
 * one as a line such as kind|caption|text and takes its answers from a queue filled beforehand.
 * One group of tests opens windows directly, one goes through the program entry with a data folder
 * that is already taken, and the last triggers the commands with a module that counts calls. An
 * answer must be queued before the command that asks for it is triggered, since the command runs
 * to its end inside the trigger.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <csignal>

#include "AboutFormUnit.h"
#include "DataFolderLock.h"
#include "InterfaceEntry.h"
#include "MainFormUnit.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

using TButton = testsupport::TRecordingReport::TButton;

namespace {

// The order of the members matters: the log is built from the option and the context from all the
// others, so each must be constructed before, and destroyed after, whatever uses it.
struct MainFormFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  testsupport::TRecordingReport report;
  kind::TInterfaceModule module{kind::DoorlockKind};
  shell::TAppContext context{option, log, report, module};

  // Port 0 lets the system choose a free port, so tests do not collide. The port really in use is
  // read back from the listener.
  void SetUp() override { option.DoorlockPortNo = 0; }
  static QStringList MemoLines(const shell::TMainForm& form) {
    return form.InfoMemo->toPlainText().split('\n');
  }
};

}  // namespace

TEST_F(MainFormFixture, OpensWithTitleStartLineAndCommandsAndStopsWithTheStopLine) {
  shell::TMainForm form(context);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("TarnelQuovex门锁接口"));
  const auto port = form.Listener().Port();
  EXPECT_NE(port, 0);
  // The expected line is built with the port just read, as the number differs from run to run.
  const QString admission = QString::fromStdString(shell::AdmissionLine("0.0.0.0", port, {}));
  EXPECT_EQ(MemoLines(form), (QStringList{QString::fromUtf8("门锁接口监听服务器已经启动..."), admission}));
  EXPECT_TRUE(report.Shown.empty());

  QStringList menus;
  for (QAction* a : form.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{QString::fromUtf8("文件(&F)"), QString::fromUtf8("工具(&T)"),
                                QString::fromUtf8("帮助(&H)")}));
  // Separators become null entries, so one comparison covers both the order of the actions and the
  // places where the bar is divided.
  QList<QAction*> tools;
  for (QAction* a : form.ToolBar->actions()) tools << (a->isSeparator() ? nullptr : a);
  EXPECT_EQ(tools, (QList<QAction*>{form.OptionAction, form.ChangePasswordAction, nullptr,
                                    form.AboutAction, nullptr, form.ExitAction}));
  EXPECT_EQ(form.centralWidget()->width(), 857);
  EXPECT_FALSE(form.InfoMemo->isReadOnly());

  form.Listener().StopListener();
  EXPECT_EQ(MemoLines(form), (QStringList{QString::fromUtf8("门锁接口监听服务器已经启动..."), admission,
                                          QString::fromUtf8("接口监听服务器已经停止。")}));
  EXPECT_EQ(form.Listener().Port(), 0);
}

TEST_F(MainFormFixture, PortInUseShowsTheErrorAndStillOpensTheWindow) {
  shell::TMainForm first(context);
  // Both windows share this option, so it is changed only after the first window has its port. The
  // second then asks for a port that is still being listened on.
  option.DoorlockPortNo = first.Listener().Port();

  shell::TMainForm second(context);
  ASSERT_EQ(report.Shown.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text. What follows the prefix is left open.
  EXPECT_EQ(report.Shown[0].rfind("error|TarnelQuovex门锁接口|无法在端口 " +
                                      std::to_string(option.DoorlockPortNo) + " 上启动监听服务器",
                                  0),
            0u)
      << report.Shown[0];
  // Under the start line, a window that serves nothing says so, in its log and the log file.
  const std::string line = report.Shown[0].substr(report.Shown[0].find('|', 6) + 1) + shell::NoRequestsServed;
  // The expected line is cut out of the message shown. The leading "error|" is six characters
  // long, so the search from 6 finds the bar after the caption, and the text behind that bar plus
  // NoRequestsServed is what the memo and the log file must hold.
  EXPECT_EQ(MemoLines(second), (QStringList{QString::fromUtf8("门锁接口监听服务器已经启动..."),
                                            QString::fromStdString(line)}));
  EXPECT_EQ(second.Listener().Port(), 0);
  const auto logged = testsupport::LogLines(log.FileName);
  EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
}

namespace {

// The windowed program's entry with the window made here: the tests' application object stands
// in for its own, its message boxes are recorded, and the window is looked at instead of shown.
struct TLookingWindowFront final : shell::TWindowFront {
  bool CanOpen() const override { return true; }
  std::unique_ptr<QCoreApplication> MakeApplication(int&, char**) override { return nullptr; }
  platform::TUserReport& Report() override { return report; }
  int Run(shell::TAppContext& context) override {
    // The window lives only as long as this call, so what the test wants to see is copied out
    // before it returns.
    shell::TMainForm form(context);
    memo = MainFormFixture::MemoLines(form);
    port = form.Listener().Port();
    title = form.windowTitle();
    return 0;
  }
  testsupport::TRecordingReport report;
  QStringList memo;
  // Starts at 1 so that the 0 expected later can only come from Run having stored it.
  std::uint16_t port = 1;
  QString title;
};

}  // namespace

// A second program on a data folder would save the first one's pending records again, write its
// store and drive its encoder. A window that finds its folder taken touches none of them: it says
// whose the folder is and opens serving nothing.
TEST(WindowedEntry, AWindowOnADataFolderAnotherProgramHoldsServesNothingAndSaysWhose) {
  testsupport::TTempDir dir;
  testsupport::WriteFile(dir / "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n");
  const platform::TDataFolderLock first(dir.Path());  // the other program: this process
  ASSERT_TRUE(first.Held()) << first.Problem();
  // The entry takes writable char pointers, so the arguments are kept in named strings that
  // outlive the call. The array ends with a null pointer that the count of 3 leaves out.
  std::string program = "DoorlockInterface", option = "--data-dir", data = dir.Path().string();
  char* argv[] = {program.data(), option.data(), data.data(), nullptr};

  TLookingWindowFront front;
  bool moduleMade = false;
  sigset_t blocked;
  // With a null new set this only reads the current signal mask. It is put back after the call, so
  // that signals blocked by the entry do not stay blocked for the tests that follow.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);  // the entry blocks the stop signals
  const int code = shell::RunInterface(
      3, argv, kind::DoorlockKind,
      [&](const kind::TModuleInputs&) {
        moduleMade = true;
        // The null module is never meant to be used: the flag set just before is what the test
        // looks at, and it must stay false.
        return std::unique_ptr<kind::TInterfaceModule>();
      },
      &front);
  pthread_sigmask(SIG_SETMASK, &blocked, nullptr);

  EXPECT_EQ(code, 0);
  EXPECT_FALSE(moduleMade) << "the store, the pending records and the encoders were made";
  // The holder named in the message is this very process, because the first lock was taken here,
  // hence getpid.
  const std::string said = "数据目录 " + data + " 已由另一个程序（进程号 " + std::to_string(::getpid()) +
                           "）使用，同一数据目录只能运行一个程序" + shell::NoRequestsServed;
  EXPECT_EQ(front.report.Shown, std::vector<std::string>{"error|数据目录已被占用|" + said});
  EXPECT_EQ(front.title, QString::fromUtf8("TarnelQuovex门锁接口"));
  // The memo holds this one line alone. Unlike the window whose port is in use, this one shows no
  // start line, as it never tries to listen.
  EXPECT_EQ(front.memo, QStringList{QString::fromStdString(said)});
  EXPECT_EQ(front.port, 0);
  // The entry picks the name of its log file itself, so the file is found by its extension.
  std::vector<std::string> logged;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().extension() == ".LOG") logged = testsupport::LogLines(entry.path());
  EXPECT_EQ(logged, std::vector<std::string>{said});
}

// The window's commands.
namespace {

const std::string Prompt = "prompt|请输入管理员密码";
const std::string Wrong = "error|提示|密码错误 ！";
const std::string ChangeDialog = "prompt|更改管理员密码";

class TEchoHandler final : public platform::TMessageHandler {
 public:
  // The reply ends with a zero byte, which marks the end of a frame. It is built by count and
  // character because a "\0" literal would convert to an empty string. A request of ping is
  // answered with R:ping and the zero byte.
  void HandleMessage(platform::TTcpConnection& connection, const std::string& text) override {
    connection.Write("R:" + text + std::string(1, '\0'));
  }
};

// The door-lock kind with a handler that answers every request, counting the device commands.
class TCommandModule final : public kind::TInterfaceModule {
 public:
  TCommandModule() : kind::TInterfaceModule(kind::DoorlockKind) {}
  std::unique_ptr<platform::TMessageHandler> CreateHandler() override {
    return std::make_unique<TEchoHandler>();
  }
  void ShowOptions() override { ++Options; }
  void ShowTest() override { ++Tests; }
  int Options = 0;
  int Tests = 0;
};

struct CommandFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  testsupport::TRecordingReport report;
  TCommandModule module;
  shell::TAppContext context{option, log, report, module};

  // The password is set in memory only and no Option.ini is written, which a later test relies on
  // when it checks that the file does not exist.
  void SetUp() override {
    option.DoorlockPortNo = 0;
    option.Password = "Front7";
  }
  // Makes a full round trip through a new connection, so it shows that the listener still answers
  // and not merely that it has a port.
  static bool Serves(shell::TMainForm& form) {
    testsupport::TClient client(form.Listener().Port());
    client.Send(std::string("ping") + '\0');
    return client.ReadFrame() == std::string("R:ping") + '\0';
  }
  static QStringList Items(const QMenu* menu) {
    QStringList items;
    for (const QAction* a : menu->actions()) items << (a->isSeparator() ? "-" : a->text());
    return items;
  }
};

}  // namespace

TEST_F(CommandFixture, ActionsMenuToolBarAndImages) {
  shell::TMainForm form(context);
  const QList<QAction*> menus = form.menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(Items(menus[0]->menu()), QStringList{QString::fromUtf8("退出(&X)")});
  EXPECT_EQ(Items(menus[1]->menu()),
            (QStringList{QString::fromUtf8("选项(&O)..."), QString::fromUtf8("测试(&T)"), "-",
                         QString::fromUtf8("更改管理员密码(&C)")}));
  EXPECT_EQ(Items(menus[2]->menu()), QStringList{QString::fromUtf8("关于(&A)...")});

  // An image of -1 stands for an action that must have no icon.
  const struct {
    QAction* action;
    int image;
  } images[] = {{form.OptionAction, 0}, {form.ChangePasswordAction, 1}, {form.AboutAction, 2},
                {form.ExitAction, 3}, {form.TestAction, -1}};
  for (const auto& [action, image] : images) {
    SCOPED_TRACE(action->objectName().toStdString());
    EXPECT_TRUE(action->isEnabled());
    if (image < 0) {
      EXPECT_TRUE(action->icon().isNull());
      continue;
    }
    // This has to stop the test, since two null icons have the same cache key and the comparison
    // below would then pass without any image.
    ASSERT_FALSE(form.ImageList[image].isNull());
    EXPECT_EQ(action->icon().cacheKey(), form.ImageList[image].cacheKey());
  }
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_FALSE(form.ToolBar->actions().contains(form.TestAction));
}

TEST_F(CommandFixture, GuardedCommandsDoNothingUnlessThePasswordIsGiven) {
  shell::TMainForm form(context);
  form.show();
  // Each row queues the answers its command will use up. In the third, front7 differs from Front7
  // in case only and is refused, so a second prompt appears and takes the Cancel. An answer with
  // the right text still counts as a refusal when its button is Cancel.
  const struct {
    const char* name;
    std::function<void()> run;
    std::vector<testsupport::TRecordingReport::TAnswer> answers;
  } cases[] = {
      {"exit, cancelled", [&] { form.ExitAction->trigger(); }, {{{"Front7"}, TButton::Cancel}}},
      {"close box, closed by frame", [&] { form.close(); }, {{{}, TButton::Frame}}},
      {"exit, wrong case then cancelled", [&] { form.ExitAction->trigger(); },
       {{{"front7"}}, {{}, TButton::Cancel}}},
      {"options, cancelled", [&] { form.OptionAction->trigger(); }, {{{"Front7"}, TButton::Cancel}}},
      {"options, by frame", [&] { form.OptionAction->trigger(); }, {{{}, TButton::Frame}}},
      {"password change, cancelled", [&] { form.ChangePasswordAction->trigger(); },
       {{{}, TButton::Cancel}}},
      {"password change, wrong then by frame", [&] { form.ChangePasswordAction->trigger(); },
       {{{"Front"}}, {{}, TButton::Frame}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report.Shown.clear();
    report.Answers.assign(c.answers.begin(), c.answers.end());
    c.run();
    // An empty queue shows that every answer was asked for, so a wrong password led to another
    // prompt instead of ending the command.
    EXPECT_TRUE(report.Answers.empty());
    EXPECT_EQ(report.Shown.front(), Prompt);
    EXPECT_EQ(std::count(report.Shown.begin(), report.Shown.end(), ChangeDialog), 0);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(Serves(form));
  }
  EXPECT_EQ(module.Options, 0);
  EXPECT_EQ(option.Password, "Front7");
}

TEST_F(CommandFixture, TheRightPasswordOpensTheOptionsAndTheChangeDialogAndTestAsksNothing) {
  shell::TMainForm form(context);
  // The spaces around the password are ignored: this answer is accepted as Front7.
  report.Answer({" Front7 "});
  form.OptionAction->trigger();
  EXPECT_EQ(module.Options, 1);

  report.Answer({"Front7"});
  // The second answer is for the change dialog itself, which opens once the first has passed the
  // password prompt.
  report.Answer({}, TButton::Cancel);
  form.ChangePasswordAction->trigger();
  EXPECT_EQ(report.Shown, (std::vector<std::string>{Prompt, Prompt, ChangeDialog}));

  report.Shown.clear();
  form.TestAction->trigger();
  EXPECT_EQ(module.Tests, 1);
  EXPECT_TRUE(report.Shown.empty());
}

TEST_F(CommandFixture, WithoutAPasswordEveryGuardedCommandIsRefusedWithAMessage) {
  // Having no password is a state of its own: the commands are refused outright, with a single
  // warning naming the command and no prompt before it.
  option.Password.reset();
  shell::TMainForm form(context);
  form.show();
  const struct {
    std::function<void()> run;
    const char* command;
  } cases[] = {
      {[&] { form.ExitAction->trigger(); }, "退出程序"},
      {[&] { form.close(); }, "退出程序"},
      {[&] { form.OptionAction->trigger(); }, "修改选项"},
      {[&] { form.ChangePasswordAction->trigger(); }, "更改管理员密码"},
  };
  for (const auto& c : cases) {
    report.Shown.clear();
    c.run();
    ASSERT_EQ(report.Shown.size(), 1u);
    EXPECT_EQ(report.Shown[0].rfind(std::string("warning|提示|没有设置管理员密码，不能") +
                                        c.command + "。",
                                    0),
              0u)
        << report.Shown[0];
    EXPECT_TRUE(form.isVisible());
  }
  EXPECT_EQ(module.Options, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Option.ini"));
}

TEST_F(CommandFixture, AboutBoxOfTheDoorlockKind) {
  shell::TMainForm form(context);
  report.Answer({});
  form.AboutAction->trigger();
  EXPECT_EQ(report.Shown, std::vector<std::string>{"prompt|关于 TarnelQuovex门锁接口"});

  const kind::TKindInfo& info = module.Info();
  // The box opened by the action is only recorded, so a second one is built from the same kind
  // information to look at its contents.
  shell::TAboutForm about(info.AboutCaption, info.AboutTitle);
  EXPECT_EQ(about.windowTitle(), QString::fromUtf8("关于 TarnelQuovex门锁接口"));
  EXPECT_EQ(about.lblAppTitle->text(), QString::fromUtf8("TarnelQuovex门锁接口"));
  // The version the program prints with --version, not a copy of it.
  testsupport::TRunningProgram version(DOORLOCK_PROGRAM_DIR, {"--version"}, "/dev/null");
  ASSERT_EQ(version.WaitForExit(), 0);
  // The program name must be checked first, because the next step cuts off exactly that many
  // characters. Trimming then drops the line end, leaving the bare version for the label.
  ASSERT_EQ(version.Stdout().rfind("DoorlockInterface ", 0), 0u) << version.Stdout();
  const std::string printed = version.Stdout().substr(std::string("DoorlockInterface ").size());
  EXPECT_EQ(about.lblVersion->text(), QString::fromUtf8("版本 ") +
                                          QString::fromStdString(printed).trimmed());
  EXPECT_LT(about.lblAppTitle->y(), about.lblVersion->y());
  EXPECT_EQ(about.size(), QSize(413, 262));
  EXPECT_EQ(about.btnOK->text(), QString::fromUtf8("确定(&O)"));
  EXPECT_FALSE(about.Image1->pixmap().isNull());
  EXPECT_FALSE(about.lblCopyright->text().isEmpty());
  EXPECT_FALSE(about.lblCompany->text().isEmpty());
}

TEST_F(CommandFixture, ExitEndsTheEventLoopOnlyWithThePasswordAndTheStopLineFollows) {
  QStringList memo;
  std::uint16_t port = 0;
  bool servedAfterCancel = false;
  bool stayedAfterCancel = false;
  report.Answer({}, TButton::Cancel);
  report.Answer({"Front7"});
  // RunMainForm does not return until the window closes, so the steps are queued beforehand and
  // run once its event loop is turning. The locals captured by reference stay valid, as the loop
  // runs within this test.
  QTimer::singleShot(0, [&] {
    shell::TMainForm* form = nullptr;
    // The window is created inside RunMainForm and is reachable only through the application's
    // list of top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = dynamic_cast<shell::TMainForm*>(w); f && f->isVisible()) form = f;
    ASSERT_NE(form, nullptr);
    port = form->Listener().Port();
    // The memo is gone by the time RunMainForm returns, so its text is copied at every change. The
    // last copy includes the stop line, which is written after the closing command was accepted.
    QObject::connect(form->InfoMemo, &QPlainTextEdit::textChanged,
                     [&memo, memoEdit = form->InfoMemo] {
                       memo = memoEdit->toPlainText().split('\n');
                     });
    form->ExitAction->trigger();
    stayedAfterCancel = form->isVisible();
    servedAfterCancel = Serves(*form);
    form->ExitAction->trigger();
  });
  // Only a guard: should the window never close, the test fails instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  // The exit code 99 differs from the 0 expected below, so a timeout shows up as a failure. This
  // also covers the case where no window was found and the queued steps ended early.
  QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(99); });
  guard.start(60000);

  EXPECT_EQ(shell::RunMainForm(context), 0);
  EXPECT_TRUE(stayedAfterCancel);
  EXPECT_TRUE(servedAfterCancel);
  EXPECT_EQ(report.Shown, (std::vector<std::string>{Prompt, Prompt}));
  EXPECT_EQ(memo, (QStringList{QString::fromUtf8("门锁接口监听服务器已经启动..."),
                               QString::fromStdString(shell::AdmissionLine("0.0.0.0", port, {})),
                               QString::fromUtf8("接口监听服务器已经停止。")}));
}
