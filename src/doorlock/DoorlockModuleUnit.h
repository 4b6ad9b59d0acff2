#pragma once
// TDoorlockModule: interface kind 1. It owns, in the order of their making, the store of rooms
// and issued cards and the encoders (EncoderSet.h: for each its options, DoorlockOperationLock,
// its budget EncoderTimeoutSeconds, and device; the default encoder is the one [DoorlockOption]
// describes), and with them KeepConnection, which every request shares. Made and freed by the
// program's entry on the main thread; the devices are freed first, the store last.
//
// Problems in the encoder settings (a bad or repeated name, a missing port, peers claimed twice)
// are told once at start-up, in the log, on standard error and in one message; the encoders they
// concern are left out and the others serve.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DoorlockFrontEnd.h"
#include "DoorlockFigures.h"
#include "CardService.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderSet.h"
#include "InterfaceKindUnit.h"
#include "OptionUnit.h"

namespace doorlock {

class TDoorlockModule final : public kind::TInterfaceModule {
 public:
  // Makes an encoder's device from its options (port, card count, library); it ends each
  // encoder call by the deadline `operationLock` gives. May return null (no device).
  using TDeviceFactory = std::function<std::unique_ptr<TBaseDoorlock>(
      TOption& option, const TDoorlockOperationLock& operationLock)>;
  // Opens the test window on the module's context (the GUI target's ShowDoorlockTestForm).
  using TTestWindow = std::function<void(TCardService& service, platform::TUserReport& report,
                                         const std::string& title)>;

  // Makes the module's further ways in (the FIAS link) on its card service, once the encoders
  // exist; may return none.
  using TFrontEndFactory = std::function<std::vector<std::unique_ptr<TDoorlockFrontEnd>>(
      TCardService& service, const kind::TModuleInputs& inputs)>;

  // Opens the store of `<data folder>/Option.ini`, loads the encoder settings from the same file,
  // then makes each encoder's device and the front ends. Without `testWindow` the test command
  // does nothing.
  TDoorlockModule(const kind::TModuleInputs& inputs, const TDeviceFactory& makeDevice,
                  TTestWindow testWindow = {}, const TFrontEndFactory& makeFrontEnds = {});
  ~TDoorlockModule() override;

  // The default encoder's device.
  TBaseDoorlock* DoorlockDevice() const { return Encoders_.Encoders.front().Device.get(); }

  // OpenPort of every encoder, in the order of the settings; then the front ends start.
  void OpenDevice() override;
  // The front ends stop; then ClosePort of every encoder.
  void CloseDevice() override;
  // With several encoders a line each ("编码器 2：COM2"); for an encoder that did not open, that
  // it will be opened again.
  std::vector<std::string> DeviceNotes() const override;
  // Cuts every encoder's DoorlockOperationLock so that encoder calls in progress end, and their
  // requests are answered, within `within`: a hung encoder must not keep the answer past the stop.
  void BeginStop(std::chrono::milliseconds within) override;
  std::unique_ptr<platform::TMessageHandler> CreateHandler() override;
  bool KeepConnection() const override { return KeepConnection_.load(); }
  // The store thread and the front ends' threads.
  std::vector<std::shared_ptr<platform::TLivenessCheck>> LivenessChecks() override;
  // "编码器 1/1 就绪，待存记录 0 条".
  std::string StatusText() const override;
  void ShowOptions() override;  // the default encoder's options
  void ShowTest() override;     // the test window, when there is a device

 private:
  // Declared in the order of making; freed in reverse, so the devices go before the store they
  // write to.
  std::unique_ptr<TDoorlockRecordManager> DoorlockRecordManager_;
  TEncoderSet Encoders_;
  std::unique_ptr<TDoorlockFigures> Figures_;
  std::atomic<bool> KeepConnection_{false};  // written by door-lock requests, read after each one
  TCardService Service_;  // what every front end asks for its cards
  platform::TUserReport& Report_;
  TTestWindow TestWindow_;
  // The ways in besides the XML listener, in the order made; freed first.
  std::vector<std::unique_ptr<TDoorlockFrontEnd>> FrontEnds_;
};

}  // namespace doorlock
