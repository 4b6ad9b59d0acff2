/*
 * Joins the device, its lock and the optional test window, and gives each handler it makes the
 * same shared context.
 */
#include "MemberModuleUnit.h"

namespace member {

// Context_ is declared last, so the device and lock it points to already exist here. It refers
// into this object, so handlers must not outlive the module.
TMemberModule::TMemberModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBaseMember> device,
                             TTestWindow testWindow)
    : kind::TInterfaceModule(kind::MemberKind),
      MemberDevice_(std::move(device)),
      TestWindow_(std::move(testWindow)),
      Context_{inputs.LogFile, MemberDevice_.get(), MemberOperationLock_} {}

std::unique_ptr<platform::TMessageHandler> TMemberModule::CreateHandler() {
  return std::make_unique<TMemberMessageHandler>(Context_);
}

void TMemberModule::ShowOptions() {
  if (MemberDevice_) MemberDevice_->ShowOptions();
}

void TMemberModule::ShowTest() {
  if (MemberDevice_ && TestWindow_) TestWindow_(*MemberDevice_, MemberOperationLock_);
}

}  // namespace member
