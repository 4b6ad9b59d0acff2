#include "DoorlockModuleUnit.h"

#include <algorithm>
#include <thread>

#include "Clock.h"
#include "SettingsProblems.h"
#include "SettingsTable.h"

namespace doorlock {

namespace {
// The store's settings, its waits cut so that a card issue (at most two store operations before
// the card and one after it) stays within EncoderTimeoutSeconds: a quarter of it each.
TDatabaseSettings StoreSettings(const kind::TModuleInputs& inputs) {
  auto settings = TDatabaseSettings::Load(config::OptionFile(inputs.DataFolder), inputs.DataFolder);
  settings.WaitMilliseconds = TDatabaseSettings::WaitFor(inputs.SysOption.EncoderTimeoutSeconds);
  return settings;
}

// The encoders of the settings, each with its options, lock and device; problems in the settings
// are told in the log, on standard error and in one message.
TEncoderSet MakeEncoders(const kind::TModuleInputs& inputs,
                         const TDoorlockModule::TDeviceFactory& makeDevice) {
  const auto file = config::OptionFile(inputs.DataFolder);
  TEncoderSet set;
  // Encoder libraries named relative to a folder are the program's, never the data folder's.
  set.Settings = LoadEncoderSettings(file, inputs.Folder);
  config::TellSettingsProblems(inputs.LogFile, inputs.Report, "编码器设置有误", set.Settings.Problems);
  const bool several = set.Settings.Encoders.size() > 1;
  for (const TEncoderSetting& setting : set.Settings.Encoders) {
    TEncoderSet::TEncoder encoder;
    encoder.Name = setting.Name;
    encoder.Option = std::make_unique<TOption>(file);
    if (set.Encoders.empty()) {
      encoder.Option->Load();  // the default's options, which the options dialog edits
    } else {
      encoder.Option->PortName = setting.PortName;
      encoder.Option->CardNum = setting.CardNum;
    }
    encoder.Option->Library = setting.Library;
    encoder.Option->SerialDevice = setting.SerialDevice;
    if (several) encoder.Option->EncoderName = setting.Name;
    encoder.OperationLock = std::make_unique<TDoorlockOperationLock>(
        std::chrono::seconds(inputs.SysOption.EncoderTimeoutSeconds));
    encoder.Device = makeDevice(*encoder.Option, *encoder.OperationLock);
    set.Encoders.push_back(std::move(encoder));
  }
  return set;
}
}  // namespace

TDoorlockModule::TDoorlockModule(const kind::TModuleInputs& inputs, const TDeviceFactory& makeDevice,
                                 TTestWindow testWindow, const TFrontEndFactory& makeFrontEnds)
    : kind::TInterfaceModule(kind::DoorlockKind),
      DoorlockRecordManager_(std::make_unique<TDoorlockRecordManager>(StoreSettings(inputs),
                                                                      inputs.LogFile)),
      Encoders_(MakeEncoders(inputs, makeDevice)),
      Service_(inputs.SysOption, inputs.LogFile, *DoorlockRecordManager_,
               Encoders_.Encoders.front().Device.get(), *Encoders_.Encoders.front().OperationLock,
               KeepConnection_, platform::SystemClock(), &Encoders_),
      Report_(inputs.Report),
      TestWindow_(std::move(testWindow)) {
  std::vector<std::string> names;
  for (const auto& encoder : Encoders_.Encoders) names.push_back(encoder.Name);
  Figures_ = std::make_unique<TDoorlockFigures>(std::move(names), inputs.Metrics);
  for (auto& encoder : Encoders_.Encoders)
    if (encoder.Device) encoder.Device->Observe(Figures_.get(), encoder.Name);
  if (inputs.Metrics)
    inputs.Metrics->Gauge("doorlock_pending_records",
                          "Card records waiting in the pending file for the database.",
                          [store = DoorlockRecordManager_.get()] {
                            return static_cast<double>(store->PendingNow());
                          });
  if (makeFrontEnds) FrontEnds_ = makeFrontEnds(Service_, inputs);
}

TDoorlockModule::~TDoorlockModule() {
  for (auto& frontEnd : FrontEnds_) frontEnd->Stop();
  FrontEnds_.clear();
}

namespace {
// Runs `work` on every encoder that has a device; on several at once, so that one that hangs
// delays none of the others.
void ForEachDevice(TEncoderSet& set, void (*work)(TBaseDoorlock&)) {
  std::vector<std::thread> threads;
  for (auto& encoder : set.Encoders) {
    if (!encoder.Device) continue;
    if (set.Several())
      threads.emplace_back(work, std::ref(*encoder.Device));
    else
      work(*encoder.Device);
  }
  for (auto& thread : threads) thread.join();
}
}  // namespace

void TDoorlockModule::OpenDevice() {
  ForEachDevice(Encoders_, [](TBaseDoorlock& device) { device.OpenPort(); });
  for (const auto& encoder : Encoders_.Encoders)
    Figures_->SetReady(encoder.Name, encoder.Device && encoder.Device->Ready());
  for (auto& frontEnd : FrontEnds_) frontEnd->Start();
}

std::vector<std::shared_ptr<platform::TLivenessCheck>> TDoorlockModule::LivenessChecks() {
  std::vector<std::shared_ptr<platform::TLivenessCheck>> checks{DoorlockRecordManager_->Liveness()};
  for (const auto& frontEnd : FrontEnds_)
    for (auto& check : frontEnd->LivenessChecks()) checks.push_back(std::move(check));
  return checks;
}

std::string TDoorlockModule::StatusText() const {
  std::string text = "编码器 " + std::to_string(Figures_->ReadyCount()) + "/" +
                     std::to_string(Figures_->Count()) + " 就绪，待存记录 " +
                     std::to_string(DoorlockRecordManager_->PendingNow()) + " 条";
  for (const auto& frontEnd : FrontEnds_)
    if (const std::string status = frontEnd->StatusText(); !status.empty()) text += "，" + status;
  return text;
}

std::vector<std::string> TDoorlockModule::DeviceNotes() const {
  std::vector<std::string> notes;
  for (const auto& encoder : Encoders_.Encoders) {
    if (Encoders_.Several())
      notes.push_back("编码器 " + encoder.Name + "：" + encoder.Option->PortName);
    if (encoder.Device && !encoder.Device->Ready())
      notes.push_back("编码器尚未就绪（端口 " + encoder.Option->PortName +
                      "），发卡、读卡或销卡时将重新打开");
  }
  for (const auto& frontEnd : FrontEnds_)
    for (auto& note : frontEnd->Notes()) notes.push_back(std::move(note));
  return notes;
}

void TDoorlockModule::BeginStop(std::chrono::milliseconds within) {
  // Keep the last part of the time (at most a second) for ending the helpers and answering.
  const auto cut = within - std::min(within / 2, std::chrono::milliseconds(1000));
  for (auto& encoder : Encoders_.Encoders) encoder.OperationLock->Cut(cut);
  for (auto& frontEnd : FrontEnds_) frontEnd->BeginStop();
}

void TDoorlockModule::CloseDevice() {
  for (auto& frontEnd : FrontEnds_) frontEnd->Stop();
  ForEachDevice(Encoders_, [](TBaseDoorlock& device) { device.ClosePort(); });
}

std::unique_ptr<platform::TMessageHandler> TDoorlockModule::CreateHandler() {
  return std::make_unique<TDoorlockMessageHandler>(Service_);
}

void TDoorlockModule::ShowOptions() {
  if (auto* device = DoorlockDevice()) device->ShowOptions();
}

void TDoorlockModule::ShowTest() {
  if (DoorlockDevice() && TestWindow_) TestWindow_(Service_, Report_, Info().Title);
}

}  // namespace doorlock
