/*
 * Ties one hand-card device to the interface module: opening and closing the port take the
 * module's mutex, and each handler made here shares that mutex and the device through Context_.
 */
#include "HandModuleUnit.h"

namespace hand {

// Members are initialised in the order the class declares them, so HandDevice_ must stay declared
// before Context_, which copies its raw pointer.
THandModule::THandModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBaseHand> device,
                         TTestWindow testWindow)
    : kind::TInterfaceModule(kind::HandKind),
      Report_(inputs.Report),
      HandDevice_(std::move(device)),
      TestWindow_(std::move(testWindow)),
      Context_{inputs.LogFile, HandDevice_.get(), HandOperationLock_} {}

void THandModule::OpenDevice() {
  if (!HandDevice_) return;
  std::scoped_lock lock(HandOperationLock_);
  HandDevice_->OpenPort();
}

void THandModule::CloseDevice() {
  if (!HandDevice_) return;
  std::scoped_lock lock(HandOperationLock_);
  HandDevice_->ClosePort();
}

std::unique_ptr<platform::TMessageHandler> THandModule::CreateHandler() {
  return std::make_unique<THandMessageHandler>(Context_);
}

void THandModule::ShowOptions() {
  if (HandDevice_) HandDevice_->ShowOptions();
}

void THandModule::ShowTest() {
  // The mutex is handed over unlocked, because the window locks it around its own device calls and
  // a std::mutex must not be locked twice by one thread.
  if (HandDevice_ && TestWindow_) TestWindow_(*HandDevice_, HandOperationLock_, Report_);
}

}  // namespace hand
