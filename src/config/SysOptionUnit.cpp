#include "SysOptionUnit.h"

#include <system_error>

#include "IniFile.h"

namespace config {

namespace {
constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr TWriter Program = TWriter::Program;
constexpr TWriter Administrator = TWriter::Administrator;

std::optional<std::string> ReadPassword(const platform::TIniFile& ini) {
  if (!ini.ValueExists(SysSection, "Password")) return std::nullopt;
  return ini.ReadString(SysSection, "Password", "");
}

bool NotNegative(std::int32_t value) { return value >= 0; }
bool AtLeastOne(std::int32_t value) { return value >= 1; }
bool NotEmpty(std::string_view value) { return !value.empty(); }
bool PortNumber(std::int32_t value) { return value >= 0 && value <= 65535; }

// A list cut short by the read could serve far more than was written, so it serves nobody.
void PeersCut(TSysOption& option) {
  option.AllowedPeersRefused = "设置文件 " + option.FileName.string() +
                               " 中 AllowedPeers 的值达到了设置值可读取的长度上限（" +
                               std::to_string(platform::TIniFile::MaxStringLength) +
                               " 字节），可能没有读全，所有连接都将被拒绝；请缩短该列表，例如用网段代替逐个地址";
}

void MetricsPeersCut(TSysOption& option) {
  option.MetricsAllowedPeersRefused = "设置文件 " + option.FileName.string() +
                                      " 中 MetricsAllowedPeers 的值达到了设置值可读取的长度上限，可能没有读全，"
                                      "指标服务将拒绝所有连接；请缩短该列表";
}

// Save writes the program's keys in this order (after Password), which is the order a new file
// lists them in.
constexpr TSetting<TSysOption> SysOptionKeys[] = {
    {SysSection, "DoorlockPortNo", &TSysOption::DoorlockPortNo, 8886, Program},
    {SysSection, "AllowedPeers", &TSysOption::AllowedPeers, "", Administrator, nullptr, PeersCut},
    {SysSection, "ListenAddress", &TSysOption::ListenAddress, "0.0.0.0", Administrator, NotEmpty},
    {SysSection, "HandPortNo", &TSysOption::HandPortNo, 8886, Program},
    {SysSection, "PolicePortNo", &TSysOption::PolicePortNo, 8885, Program},
    {SysSection, "MemberPortNo", &TSysOption::MemberPortNo, 8883, Program},
    {SysSection, "ScanPortNo", &TSysOption::ScanPortNo, 8881, Program},
    {SysSection, "IdleSeconds", &TSysOption::IdleSeconds, 60, Program, NotNegative},
    {SysSection, "WriteLog", &TSysOption::WriteLog, true, Program},
    {SysSection, "KeepLogDays", &TSysOption::KeepLogDays, 0, Administrator},
    {SysSection, "MetricsPort", &TSysOption::MetricsPort, 0, Administrator, PortNumber},
    {SysSection, "MetricsAddress", &TSysOption::MetricsAddress, "127.0.0.1", Administrator, NotEmpty},
    {SysSection, "MetricsAllowedPeers", &TSysOption::MetricsAllowedPeers, "", Administrator, nullptr,
     MetricsPeersCut},
    {DoorlockSection, "DelayMinutes", &TSysOption::DelayMinutes, 0, Program},
    {DoorlockSection, "DelayMinutes2", &TSysOption::DelayMinutes2, 0, Program},
    {DoorlockSection, "UseNativeDoorlockDb", &TSysOption::UseNativeDoorlockDb, false, Program},
    {DoorlockSection, "SaveDoorlockRecord", &TSysOption::SaveDoorlockRecord, false, Program},
    {DoorlockSection, "AutoReadDoorCard", &TSysOption::AutoReadDoorCard, false, Program},
    {DoorlockSection, "PmsServer", &TSysOption::PmsServer, "127.0.0.1", Program},
    {DoorlockSection, "PmsServerPort", &TSysOption::PmsServerPort, 9873, Program},
    {DoorlockSection, "EncoderTimeoutSeconds", &TSysOption::EncoderTimeoutSeconds, 15, Program,
     AtLeastOne},
};
}  // namespace

std::span<const TSetting<TSysOption>> TSysOption::Keys() { return SysOptionKeys; }

TSysOption::TSysOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {
  SetDefaults(Keys(), *this);
}

void TSysOption::Load() {
  const platform::TIniFile ini(FileName);
  LoadError.clear();
  AllowedPeersRefused.clear();
  MetricsAllowedPeersRefused.clear();
  Password = ReadPassword(ini);
  if (!Password) Password = ReadPassword(platform::TIniFile(FileName.parent_path() / InstallFileName));
  if (const std::string problem = ini.ReadProblem(); !problem.empty()) {
    // The file may have narrowed who is served (ListenAddress, AllowedPeers); its defaults serve
    // anyone. Without it, only this machine is served until a person has looked.
    SetDefaults(Keys(), *this);
    ListenAddress = ThisMachineOnly;
    AllowedPeers = ThisMachineOnly;
    LoadError = "设置文件 " + FileName.string() + " 无法读取（" + problem +
                "），本次运行只在 127.0.0.1 上监听、只接受本机的连接，其余设置均取默认值";
    return;
  }
  LoadSettings(ini, Keys(), *this);
}

void TSysOption::Save() const {
  platform::TIniFile ini(FileName);
  if (Password) ini.WriteString(SysSection, "Password", *Password);
  SaveSettings(ini, Keys(), *this);
}

void TSysOption::SavePassword(std::string stored) {
  Password = std::move(stored);
  Save();
  std::error_code error;
  std::filesystem::remove(FileName.parent_path() / InitialPasswordFileName, error);
}

}  // namespace config
