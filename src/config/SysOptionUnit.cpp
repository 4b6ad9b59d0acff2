#include "SysOptionUnit.h"

#include "IniFile.h"

namespace config {

namespace {
constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";

std::optional<std::string> ReadPassword(const platform::TIniFile& ini) {
  if (!ini.ValueExists(SysSection, "Password")) return std::nullopt;
  return ini.ReadString(SysSection, "Password", "");
}
}  // namespace

TSysOption::TSysOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {}

void TSysOption::Load() {
  const platform::TIniFile ini(FileName);
  const TSysOption defaults(FileName);
  if (const std::string problem = ini.ReadProblem(); !problem.empty())
    LoadError = "设置文件 " + FileName.string() + " 无法读取（" + problem + "），本次运行所有设置均取默认值";
  Password = ReadPassword(ini);
  if (!Password) Password = ReadPassword(platform::TIniFile(FileName.parent_path() / InstallFileName));
  DoorlockPortNo = ini.ReadInteger(SysSection, "DoorlockPortNo", defaults.DoorlockPortNo);
  AllowedPeersRefused.clear();
  if (auto peers = ini.ReadUncutString(SysSection, "AllowedPeers", defaults.AllowedPeers)) {
    AllowedPeers = std::move(*peers);
  } else {
    AllowedPeers.clear();
    AllowedPeersRefused = "设置文件 " + FileName.string() + " 中 AllowedPeers 的值达到了设置值可读取的长度上限（" +
                          std::to_string(platform::TIniFile::MaxStringLength) +
                          " 字节），可能没有读全，所有连接都将被拒绝；请缩短该列表，例如用网段代替逐个地址";
  }
  ListenAddress = ini.ReadString(SysSection, "ListenAddress", defaults.ListenAddress);
  if (ListenAddress.empty()) ListenAddress = defaults.ListenAddress;
  HandPortNo = ini.ReadInteger(SysSection, "HandPortNo", defaults.HandPortNo);
  PolicePortNo = ini.ReadInteger(SysSection, "PolicePortNo", defaults.PolicePortNo);
  MemberPortNo = ini.ReadInteger(SysSection, "MemberPortNo", defaults.MemberPortNo);
  ScanPortNo = ini.ReadInteger(SysSection, "ScanPortNo", defaults.ScanPortNo);
  IdleSeconds = ini.ReadInteger(SysSection, "IdleSeconds", defaults.IdleSeconds);
  if (IdleSeconds < 0) IdleSeconds = defaults.IdleSeconds;
  WriteLog = ini.ReadBool(SysSection, "WriteLog", defaults.WriteLog);
  KeepLogDays = ini.ReadInteger(SysSection, "KeepLogDays", defaults.KeepLogDays);
  DelayMinutes = ini.ReadInteger(DoorlockSection, "DelayMinutes", defaults.DelayMinutes);
  DelayMinutes2 = ini.ReadInteger(DoorlockSection, "DelayMinutes2", defaults.DelayMinutes2);
  UseNativeDoorlockDb =
      ini.ReadBool(DoorlockSection, "UseNativeDoorlockDb", defaults.UseNativeDoorlockDb);
  SaveDoorlockRecord =
      ini.ReadBool(DoorlockSection, "SaveDoorlockRecord", defaults.SaveDoorlockRecord);
  AutoReadDoorCard = ini.ReadBool(DoorlockSection, "AutoReadDoorCard", defaults.AutoReadDoorCard);
  PmsServer = ini.ReadString(DoorlockSection, "PmsServer", defaults.PmsServer);
  PmsServerPort = ini.ReadInteger(DoorlockSection, "PmsServerPort", defaults.PmsServerPort);
  EncoderTimeoutSeconds =
      ini.ReadInteger(DoorlockSection, "EncoderTimeoutSeconds", defaults.EncoderTimeoutSeconds);
  if (EncoderTimeoutSeconds < 1) EncoderTimeoutSeconds = defaults.EncoderTimeoutSeconds;
}

void TSysOption::Save() const {
  platform::TIniFile ini(FileName);
  if (Password) ini.WriteString(SysSection, "Password", *Password);
  ini.WriteInteger(SysSection, "DoorlockPortNo", DoorlockPortNo);
  ini.WriteInteger(SysSection, "HandPortNo", HandPortNo);
  ini.WriteInteger(SysSection, "PolicePortNo", PolicePortNo);
  ini.WriteInteger(SysSection, "MemberPortNo", MemberPortNo);
  ini.WriteInteger(SysSection, "ScanPortNo", ScanPortNo);
  ini.WriteInteger(SysSection, "IdleSeconds", IdleSeconds);
  ini.WriteBool(SysSection, "WriteLog", WriteLog);
  ini.WriteInteger(DoorlockSection, "DelayMinutes", DelayMinutes);
  ini.WriteInteger(DoorlockSection, "DelayMinutes2", DelayMinutes2);
  ini.WriteBool(DoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
  ini.WriteBool(DoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
  ini.WriteBool(DoorlockSection, "AutoReadDoorCard", AutoReadDoorCard);
  ini.WriteString(DoorlockSection, "PmsServer", PmsServer);
  ini.WriteInteger(DoorlockSection, "PmsServerPort", PmsServerPort);
  ini.WriteInteger(DoorlockSection, "EncoderTimeoutSeconds", EncoderTimeoutSeconds);
}

}  // namespace config
