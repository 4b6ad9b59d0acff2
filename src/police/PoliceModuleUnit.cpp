/*
 * Owns the device and its lock and lends both to the handlers through one context, so that
 * requests and the Test command take turns.
 */
#include "PoliceModuleUnit.h"

#include <optional>

#include "StrToInt.h"

namespace police {

// PoliceDevice_ must stay declared before Context_, which takes its raw pointer; `device` itself
// is null by then.
TPoliceModule::TPoliceModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBasePolice> device)
    : kind::TInterfaceModule(kind::PoliceKind),
      Report_(inputs.Report),
      PoliceDevice_(std::move(device)),
      Context_{inputs.LogFile, PoliceDevice_.get(), PoliceOperationLock_} {}

// The handler keeps a reference to Context_, so the module must outlive it.
std::unique_ptr<platform::TMessageHandler> TPoliceModule::CreateHandler() {
  return std::make_unique<TPoliceMessageHandler>(Context_);
}

void TPoliceModule::ShowOptions() {
  if (PoliceDevice_) PoliceDevice_->ShowOptions();
}

void TPoliceModule::ShowTest() {
  if (!PoliceDevice_) return;
  const std::string caption = Info().Title;
  std::optional<std::string> text;
  try {
    std::scoped_lock lock(PoliceOperationLock_);
    if (const TGuest* guest = PoliceDevice_->GetGuest()) text = GuestToXml(*guest);
  } catch (const platform::EConvertError& e) {
    // Unwinding has already released the lock, so an open error box holds up no request.
    Report_.ShowError(caption, e.what());
    return;
  }
  Report_.ShowInformation(caption, text ? *text : "公安设备中当前没有客人信息。");
}

}  // namespace police
