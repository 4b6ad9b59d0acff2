#pragma once
// TPoliceModule: interface kind 2. Owns the police device a program's main gives it and
// PoliceOperationLock, which orders every GetGuest: the request handlers and the Test command
// hold it from GetGuest until the guest text is built. Made and freed on the main thread by the
// program's entry.
#include <memory>
#include <mutex>

#include "BasePoliceUnit.h"
#include "InterfaceKindUnit.h"
#include "PoliceMessageHandlerUnit.h"

namespace police {

class TPoliceModule final : public kind::TInterfaceModule {
 public:
  // `device` may be null: every request is then answered with an empty PoliceResponse.
  TPoliceModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBasePolice> device);

  TBasePolice* PoliceDevice() const { return PoliceDevice_.get(); }

  std::unique_ptr<platform::TMessageHandler> CreateHandler() override;
  void ShowOptions() override;
  // A message box with GuestToXml of the current guest, or one saying there is none; a GenderID
  // that is no integer shows in the error box. The message box opens after the lock is released.
  void ShowTest() override;

 private:
  platform::TUserReport& Report_;
  std::unique_ptr<TBasePolice> PoliceDevice_;
  std::mutex PoliceOperationLock_;
  TPoliceContext Context_;
};

}  // namespace police
