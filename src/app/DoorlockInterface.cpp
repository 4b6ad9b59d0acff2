// DoorlockInterface: interface kind 1 on a T307V9 encoder, whose library lies beside the program.
#include "DoorlockModuleUnit.h"
#include "DoorlockTestFormUnit.h"
#include "InterfaceEntry.h"
#include "OptionFormUnit.h"
#include "T307V9DoorlockUnit.h"

int main(int argc, char** argv) {
  return shell::RunInterface(argc, argv, [](const kind::TProgram& program) {
    return std::make_unique<doorlock::TDoorlockModule>(
        program,
        [&](doorlock::TOption& option) {
          return std::make_unique<doorlock::TT307V9Doorlock>(option, program.LogFile, program.Report,
                                                             program.Folder / T307V9LibraryName,
                                                             doorlock::ShowOptionForm);
        },
        doorlock::ShowDoorlockTestForm);
  });
}
