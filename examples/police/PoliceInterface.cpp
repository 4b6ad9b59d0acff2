// PoliceInterface: interface kind 2 on the stand-in police device, whose state lies in PoliceSim
// beside the program (or in $POLICE_SIM_DIR). A program for a real device replaces TSimPolice by
// its own class derived from police::TBasePolice.
#include "WindowEntry.h"
#include "PoliceModuleUnit.h"
#include "SimPoliceFormUnit.h"
#include "SimPoliceUnit.h"

int main(int argc, char** argv) {
  return shell::RunWindowedInterface(argc, argv, kind::PoliceKind, [](const kind::TModuleInputs& inputs) {
    auto device = std::make_unique<policesim::TSimPolice>(policesim::SimFolder(inputs.Folder),
                                                          policesim::ShowSimPoliceForm);
    return std::make_unique<police::TPoliceModule>(inputs, std::move(device));
  });
}
