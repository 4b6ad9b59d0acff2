#pragma once
// TMainForm: the main window. Creating it sets the title of the running kind and starts the
// listener (FormCreate); an error there is shown through the context's user report and the
// window opens all the same, serving nothing, with the error and NoRequestsServed as a line of
// its on-screen log and of the log file. A context that serves nothing (ServesNothing: the data
// folder is another program's) starts no listener and shows why as the window's one line.
// Destroying it stops the listener and adds the stop line (FormDestroy). The on-screen log
// InfoMemo receives the listener's lines: the start line, the devices' notes, where it listens
// and who may connect, and the stop line. Main thread only; RunMainForm is the program's one
// message loop.
//
// The five commands: closing the window in any way (ExitAction, the close box, the system menu)
// asks for the administrator password (FormCloseQuery) and leaves the window open unless it is
// given; OptionAction and ChangePasswordAction ask for it too before the kind's options dialog or
// the password change; AboutAction and TestAction ask for nothing. SIGINT and SIGTERM end the
// event loop without any close check.
#include <QIcon>
#include <QMainWindow>
#include <array>
#include <memory>

#include "AppContext.h"
#include "ListenerHostUnit.h"

class QAction;
class QPlainTextEdit;
class QToolBar;

namespace shell {

class TMainForm : public QMainWindow {
 public:
  explicit TMainForm(TAppContext& context);
  ~TMainForm() override;

  QPlainTextEdit* InfoMemo = nullptr;
  QToolBar* ToolBar = nullptr;

  QAction* ExitAction = nullptr;
  QAction* OptionAction = nullptr;
  QAction* ChangePasswordAction = nullptr;
  QAction* AboutAction = nullptr;
  QAction* TestAction = nullptr;
  // The action images by index: 0 options, 1 password change, 2 About, 3 exit.
  std::array<QIcon, 4> ImageList;

  TListenerHost& Listener() { return *Listener_; }

  void ExitActionExecute();
  void OptionActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  void TestActionExecute();
  void FormCloseQuery(bool& CanClose);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildActions();
  void BuildMenuAndToolBar();

  TAppContext& Context_;
  std::unique_ptr<TListenerHost> Listener_;
};

// Shows the main window until it closes, then frees it (which stops the listener). Returns the
// event loop's exit code.
int RunMainForm(TAppContext& context);

}  // namespace shell
