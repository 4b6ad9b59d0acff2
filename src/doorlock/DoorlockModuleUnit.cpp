#include "DoorlockModuleUnit.h"

#include <algorithm>

#include "Clock.h"
#include "SettingsTable.h"

namespace doorlock {

namespace {
// The store's settings, its waits cut so that a card issue (at most two store operations before
// the card and one after it) stays within EncoderTimeoutSeconds: a quarter of it each.
TDatabaseSettings StoreSettings(const kind::TModuleInputs& inputs) {
  auto settings = TDatabaseSettings::Load(config::OptionFile(inputs.Folder), inputs.Folder);
  settings.WaitMilliseconds = inputs.SysOption.EncoderTimeoutSeconds * 1000 / 4;
  return settings;
}

std::unique_ptr<TOption> LoadedOption(const std::filesystem::path& fileName) {
  auto option = std::make_unique<TOption>(fileName);
  option->Load();
  return option;
}
}  // namespace

TDoorlockModule::TDoorlockModule(const kind::TModuleInputs& inputs, const TDeviceFactory& makeDevice,
                                 TTestWindow testWindow)
    : kind::TInterfaceModule(kind::DoorlockKind),
      DoorlockRecordManager_(std::make_unique<TDoorlockRecordManager>(StoreSettings(inputs),
                                                                      inputs.LogFile)),
      Option_(LoadedOption(config::OptionFile(inputs.Folder))),
      DoorlockOperationLock_(std::chrono::seconds(inputs.SysOption.EncoderTimeoutSeconds)),
      DoorlockDevice_(makeDevice(*Option_, DoorlockOperationLock_)),
      Context_{inputs.SysOption,     inputs.LogFile,         *DoorlockRecordManager_,
               DoorlockDevice_.get(), DoorlockOperationLock_, KeepConnection_,
               platform::SystemClock()},
      Report_(inputs.Report),
      TestWindow_(std::move(testWindow)) {}

void TDoorlockModule::OpenDevice() {
  if (DoorlockDevice_) DoorlockDevice_->OpenPort();
}

std::string TDoorlockModule::DeviceNote() const {
  if (!DoorlockDevice_ || DoorlockDevice_->Ready()) return {};
  return "编码器尚未就绪（端口 " + Option_->PortName + "），发卡、读卡或销卡时将重新打开";
}

void TDoorlockModule::BeginStop(std::chrono::milliseconds within) {
  // Keep the last part of the time (at most a second) for ending the helper and answering.
  DoorlockOperationLock_.Cut(within - std::min(within / 2, std::chrono::milliseconds(1000)));
}

void TDoorlockModule::CloseDevice() {
  if (DoorlockDevice_) DoorlockDevice_->ClosePort();
}

std::unique_ptr<platform::TMessageHandler> TDoorlockModule::CreateHandler() {
  return std::make_unique<TDoorlockMessageHandler>(Context_);
}

void TDoorlockModule::ShowOptions() {
  if (DoorlockDevice_) DoorlockDevice_->ShowOptions();
}

void TDoorlockModule::ShowTest() {
  if (DoorlockDevice_ && TestWindow_) TestWindow_(Context_, Report_, Info().Title);
}

}  // namespace doorlock
