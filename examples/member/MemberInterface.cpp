// MemberInterface: interface kind 3 on the stand-in member-card device, whose state lies in
// MemberSim beside the program (or in $MEMBER_SIM_DIR). A program for a real device replaces
// TSimMember by its own class derived from member::TBaseMember.
#include "WindowEntry.h"
#include "MemberModuleUnit.h"
#include "MemberTestFormUnit.h"
#include "SimMemberFormUnit.h"
#include "SimMemberUnit.h"

int main(int argc, char** argv) {
  return shell::RunWindowedInterface(argc, argv, kind::MemberKind, [](const kind::TModuleInputs& inputs) {
    auto device = std::make_unique<membersim::TSimMember>(membersim::SimFolder(inputs.Folder),
                                                          membersim::ShowSimMemberForm);
    return std::make_unique<member::TMemberModule>(
        inputs, std::move(device), [&report = inputs.Report](auto& device, auto& lock) {
          member::ShowMemberTestForm(device, lock, report);
        });
  });
}
