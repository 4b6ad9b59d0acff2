// DoorlockInterface: interface kind 1 on T307V9 encoders, with its main window (or `--headless`).
#include "DoorlockTestFormUnit.h"
#include "OptionFormUnit.h"
#include "T307V9Module.h"
#include "WindowEntry.h"

int main(int argc, char** argv) {
  return shell::RunWindowedInterface(argc, argv, kind::DoorlockKind, [](const kind::TModuleInputs& inputs) {
    return app::MakeT307V9Module(inputs, doorlock::ShowOptionForm, doorlock::ShowDoorlockTestForm);
  }, app::CheckT307V9Settings);
}
