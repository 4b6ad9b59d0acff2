#pragma once
// RunWindowedInterface: RunInterface (InterfaceEntry.h) for a program with a main window. Without
// a mode argument it opens the window (a display is needed); `--headless` runs the same service
// without one. Main thread only, once per process.
#include "InterfaceEntry.h"

namespace shell {

int RunWindowedInterface(int argc, char** argv, int interfaceKind, const TModuleFactory& makeModule,
                         const TSettingsCheck& checkSettings = {});

}  // namespace shell
