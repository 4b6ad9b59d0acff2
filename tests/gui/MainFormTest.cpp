#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>

#include "MainFormUnit.h"
#include "TestSupport.h"

namespace {

struct MainFormFixture : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  testsupport::TRecordingReport report;
  kind::TInterfaceModule module{kind::DoorlockKind};
  shell::TAppContext context{option, log, report, module};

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
  const QString admission = QString::fromStdString(shell::AdmissionLine("0.0.0.0", port, {}));
  EXPECT_EQ(MemoLines(form), (QStringList{QString::fromUtf8("门锁接口监听服务器已经启动..."), admission}));
  EXPECT_TRUE(report.Shown.empty());

  QStringList menus;
  for (QAction* a : form.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{QString::fromUtf8("文件(&F)"), QString::fromUtf8("工具(&T)"),
                                QString::fromUtf8("帮助(&H)")}));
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
  option.DoorlockPortNo = first.Listener().Port();

  shell::TMainForm second(context);
  ASSERT_EQ(report.Shown.size(), 1u);
  EXPECT_EQ(report.Shown[0].rfind("error|TarnelQuovex门锁接口|无法在端口 " +
                                      std::to_string(option.DoorlockPortNo) + " 上启动监听服务器",
                                  0),
            0u)
      << report.Shown[0];
  EXPECT_EQ(MemoLines(second), QStringList{QString::fromUtf8("门锁接口监听服务器已经启动...")});
  EXPECT_EQ(second.Listener().Port(), 0);
}
