#pragma once
// TDoorlockModule: interface kind 1. It owns, in the order of their making, the store of rooms
// and issued cards, the encoder options, DoorlockOperationLock (its budget EncoderTimeoutSeconds)
// and the device, and with them KeepConnection, which every request shares. Made and freed by
// the program's entry on the main thread; the device is freed first, the store last.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "BaseDoorlockUnit.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "InterfaceKindUnit.h"
#include "OptionUnit.h"

namespace doorlock {

class TDoorlockModule final : public kind::TInterfaceModule {
 public:
  // Makes the device from the loaded encoder options; it ends each encoder call by the deadline
  // `operationLock` gives. May return null (no device).
  using TDeviceFactory = std::function<std::unique_ptr<TBaseDoorlock>(
      TOption& option, const TDoorlockOperationLock& operationLock)>;
  // Opens the test window on the module's context (the GUI target's ShowDoorlockTestForm).
  using TTestWindow = std::function<void(TDoorlockContext& context, platform::TUserReport& report,
                                         const std::string& title)>;

  // Opens the store of `<folder>/Option.ini`, loads the encoder options from the same file, then
  // makes the device. Without `testWindow` the test command does nothing.
  TDoorlockModule(const kind::TModuleInputs& inputs, const TDeviceFactory& makeDevice,
                  TTestWindow testWindow = {});

  TBaseDoorlock* DoorlockDevice() const { return DoorlockDevice_.get(); }

  void OpenDevice() override;   // OpenPort; its result is not looked at
  void CloseDevice() override;  // ClosePort
  std::string DeviceNote() const override;  // when the encoder did not open
  // Cuts DoorlockOperationLock so that an encoder call in progress ends, and its request is
  // answered, within `within`: a hung encoder must not keep the answer past the stop.
  void BeginStop(std::chrono::milliseconds within) override;
  std::unique_ptr<platform::TMessageHandler> CreateHandler() override;
  bool KeepConnection() const override { return KeepConnection_.load(); }
  void ShowOptions() override;
  void ShowTest() override;  // the test window, when there is a device

 private:
  // Declared in the order of making; freed in reverse, so the device goes before the options it
  // reads and the store it writes to.
  std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager_;
  std::unique_ptr<TOption> Option_;
  TDoorlockOperationLock DoorlockOperationLock_;  // orders the device and store calls of card operations
  std::unique_ptr<TBaseDoorlock> DoorlockDevice_;
  std::atomic<bool> KeepConnection_{false};  // written by door-lock requests, read after each one
  TDoorlockContext Context_;
  platform::TUserReport& Report_;
  TTestWindow TestWindow_;
};

}  // namespace doorlock
