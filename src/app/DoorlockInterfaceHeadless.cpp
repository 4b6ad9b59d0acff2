// doorlock-interfaced: interface kind 1 on T307V9 encoders, without a window: the service's
// program. It is built from the core targets only, so it needs no desktop libraries.
#include "InterfaceEntry.h"
#include "T307V9Module.h"

int main(int argc, char** argv) {
  return shell::RunInterface(argc, argv, kind::DoorlockKind, [](const kind::TModuleInputs& inputs) {
    return app::MakeT307V9Module(inputs);
  }, nullptr, app::CheckT307V9Settings);
}
