#pragma once
// RunInterface: the one entry routine of every interface program. A program's main hands it the
// arguments and a factory for the module of its kind; the routine brings the process-wide
// objects up in their fixed order (application object, settings, log file, then the module with
// its device), opens the device, runs the main window, or with `--headless` the same service
// without a window, until the window closes or SIGINT/SIGTERM arrives, and takes everything down
// in reverse. Returns the process's exit code: 2 for a bad argument or no display, 1 when a
// headless run cannot listen. Main thread only, once per process, before any other thread exists.
#include <functional>
#include <memory>

#include "InterfaceKindUnit.h"

namespace shell {

// Builds the running kind's module from the objects the entry has made; called once.
using TModuleFactory =
    std::function<std::unique_ptr<kind::TInterfaceModule>(const kind::TModuleInputs& inputs)>;

int RunInterface(int argc, char** argv, const TModuleFactory& makeModule);

}  // namespace shell
