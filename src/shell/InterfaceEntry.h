#pragma once
// RunInterface: the one entry routine of every interface program. A program's main hands it the
// arguments and a factory for the module of its kind; the routine brings the process-wide
// objects up in their fixed order (application object, settings, log file, then the module with
// its device), opens the device, runs the service until SIGINT/SIGTERM arrives (or, in a windowed
// program, until its main window closes), and takes everything down in reverse.
//
// Arguments: `--data-dir DIR` names the folder of what the program writes (Option.ini,
// Install.ini, the store, the logs, the pending records; default: the program's own folder,
// which still holds the helper programs, the encoder library and the translations), and at most
// one of the modes of `--help`. A program built without windows runs headless with no mode
// argument and takes `--headless` as well; a windowed program opens its window then.
//
// One program per data folder (TDataFolderLock), taken before the module (store, pending
// records, encoders) is made: a headless run whose folder another program holds says so and ends
// with 1; a window shows the error and opens serving nothing (TAppContext::ServesNothing).
//
// `--check-settings` reads the settings as a start would and says what is wrong with them
// (SettingsCheck.h), touching nothing: 0 when nothing is, else 1.
//
// Returns the process's exit code: 2 for a bad argument, a data folder that is none, or no
// display, 1 when a headless run cannot listen or its data folder is another program's. Main
// thread only, once per process, before any other thread exists. Core code: the window, where
// there is one, comes from TWindowFront.
#include <QCoreApplication>
#include <functional>
#include <memory>

#include "AppContext.h"
#include "InterfaceKindUnit.h"
#include "SettingsCheck.h"
#include "UserReport.h"

namespace shell {

// Builds the running kind's module from the objects the entry has made; called once.
using TModuleFactory =
    std::function<std::unique_ptr<kind::TInterfaceModule>(const kind::TModuleInputs& inputs)>;

// What a windowed program adds to the headless service: its application object, the report that
// shows message boxes, and the main window's run. Made by the program's main (GUI target).
class TWindowFront {
 public:
  virtual ~TWindowFront() = default;
  // Whether a window can be opened at all (a display is there); false: the entry says so and
  // ends with 2.
  virtual bool CanOpen() const = 0;
  // Null when the process has its application object already (a test).
  virtual std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) = 0;
  virtual platform::TUserReport& Report() = 0;
  // Shows the main window until it closes; returns the event loop's exit code.
  virtual int Run(TAppContext& context) = 0;
};

// `interfaceKind`: the kind `makeModule` builds (a window that serves nothing still shows it).
// `window` null: the program has no window and always runs headless. `checkSettings`: the kind's
// own part of `--check-settings` (SettingsCheck.h); empty checks the shell's settings alone.
int RunInterface(int argc, char** argv, int interfaceKind, const TModuleFactory& makeModule,
                 TWindowFront* window = nullptr, const TSettingsCheck& checkSettings = {});

// The same service without a window: on-screen lines go to standard output, errors to standard
// error. Returns non-zero at once when the listener cannot start; otherwise prints PortLine once
// the socket is bound and runs the event loop until the program is asked to stop.
int RunHeadless(TAppContext& context);

}  // namespace shell
