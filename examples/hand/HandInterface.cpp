// HandInterface: interface kind 4 on the stand-in hand-card device, whose state lies in HandSim
// beside the program (or in $HAND_SIM_DIR). A program for a real device replaces TSimHand by its
// own class derived from hand::TBaseHand.
#include "HandModuleUnit.h"
#include "HandTestFormUnit.h"
#include "WindowEntry.h"
#include "SimHandFormUnit.h"
#include "SimHandUnit.h"

int main(int argc, char** argv) {
  return shell::RunWindowedInterface(argc, argv, kind::HandKind, [](const kind::TModuleInputs& inputs) {
    auto device = std::make_unique<handsim::TSimHand>(handsim::SimFolder(inputs.Folder),
                                                      handsim::ShowSimHandForm);
    return std::make_unique<hand::THandModule>(inputs, std::move(device), hand::ShowHandTestForm);
  });
}
