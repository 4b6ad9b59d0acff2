#pragma once
// THandModule: interface kind 4. Owns the hand-card device a program's main gives it and
// HandOperationLock, which orders every call of the device's slots 1 to 6: the request handlers
// and the test window hold it around each call. The port is opened before the listener starts
// and closed after it has stopped. Made and freed on the main thread by the program's entry.
#include <functional>
#include <memory>
#include <mutex>

#include "BaseHandUnit.h"
#include "HandMessageHandlerUnit.h"
#include "InterfaceKindUnit.h"

namespace hand {

class THandModule final : public kind::TInterfaceModule {
 public:
  // The test window of the kind (ShowHandTestForm in a windowed program); main thread only.
  using TTestWindow = std::function<void(TBaseHand& HandDevice, std::mutex& HandOperationLock,
                                         platform::TUserReport& report)>;

  // `device` may be null: every request is then answered with its failure, and the Test and
  // Option commands do nothing. `testWindow` may be empty: the Test command then does nothing.
  THandModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBaseHand> device,
              TTestWindow testWindow = {});

  TBaseHand* HandDevice() const { return HandDevice_.get(); }
  std::mutex& HandOperationLock() { return HandOperationLock_; }

  void OpenDevice() override;   // OpenPort
  void CloseDevice() override;  // ClosePort
  std::unique_ptr<platform::TMessageHandler> CreateHandler() override;
  void ShowOptions() override;
  void ShowTest() override;

 private:
  platform::TUserReport& Report_;
  std::unique_ptr<TBaseHand> HandDevice_;
  TTestWindow TestWindow_;
  std::mutex HandOperationLock_;
  THandContext Context_;
};

}  // namespace hand
