// DoorlockInterface: interface kind 1 on a T307V9 encoder, whose library lies beside the program
// and runs in the helper process t307v9-helper. Built with DOORLOCK_ENCODER_IN_PROCESS (a
// benchmark's build only), the library is loaded into the program itself instead.
#include "DoorlockModuleUnit.h"
#include "DoorlockTestFormUnit.h"
#include "EncoderLink.h"
#include "InterfaceEntry.h"
#include "OptionFormUnit.h"
#include "T307V9DoorlockUnit.h"

int main(int argc, char** argv) {
  return shell::RunInterface(argc, argv, [](const kind::TModuleInputs& inputs) {
    const auto makeDevice = [&](doorlock::TOption& option,
                                const doorlock::TDoorlockOperationLock& operationLock) {
      const auto library = inputs.Folder / T307V9LibraryName;
#if defined(DOORLOCK_ENCODER_IN_PROCESS)
      auto link = doorlock::MakeLoadedEncoderLink(library, doorlock::T307V9Calls());
#else
      auto link = doorlock::MakeHelperEncoderLink(inputs.Folder / doorlock::T307V9HelperName, library);
#endif
      return std::make_unique<doorlock::TT307V9Doorlock>(option, inputs.LogFile, inputs.Report,
                                                         operationLock, std::move(link),
                                                         doorlock::ShowOptionForm);
    };
    return std::make_unique<doorlock::TDoorlockModule>(inputs, makeDevice,
                                                       doorlock::ShowDoorlockTestForm);
  });
}
