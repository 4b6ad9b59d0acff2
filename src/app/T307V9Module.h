#pragma once
// The door-lock module on T307V9 encoders, as both door-lock programs build it: the windowed
// DoorlockInterface hands in its options dialog and test window, the headless doorlock-interfaced
// none. Each encoder's library lies in the program's folder (or where its settings say) and runs
// in the helper process t307v9-helper beside the program. Built with DOORLOCK_ENCODER_IN_PROCESS
// (a benchmark's build only), the library is loaded into the program itself instead.
#include "DoorlockModuleUnit.h"
#include "EncoderLink.h"
#include "FiasLink.h"
#include "ProgramVersion.h"
#include "T307V9DoorlockUnit.h"

namespace app {

inline std::unique_ptr<kind::TInterfaceModule> MakeT307V9Module(
    const kind::TModuleInputs& inputs, doorlock::TOptionsDialog optionsDialog = {},
    doorlock::TDoorlockModule::TTestWindow testWindow = {}) {
  const auto makeDevice = [&inputs, optionsDialog](doorlock::TOption& option,
                                                   const doorlock::TDoorlockOperationLock& operationLock) {
    const auto library = inputs.Folder / T307V9LibraryName;
#if defined(DOORLOCK_ENCODER_IN_PROCESS)
    auto link = doorlock::MakeLoadedEncoderLink(library, doorlock::T307V9Calls());
#else
    auto link = doorlock::MakeHelperEncoderLink(inputs.Folder / doorlock::T307V9HelperName, library);
#endif
    return std::make_unique<doorlock::TT307V9Doorlock>(option, inputs.LogFile, inputs.Report,
                                                       operationLock, std::move(link), optionsDialog);
  };
  // The FIAS link, when [Fias] turns it on, beside the XML listener.
  const auto makeFrontEnds = [](doorlock::TDoorlockContext& context, const kind::TModuleInputs& in) {
    return fias::MakeFiasFrontEnds(context, in, shell::ProgramVersion);
  };
  return std::make_unique<doorlock::TDoorlockModule>(inputs, makeDevice, std::move(testWindow),
                                                     makeFrontEnds);
}

}  // namespace app
