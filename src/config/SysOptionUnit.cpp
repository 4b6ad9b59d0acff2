#include "SysOptionUnit.h"

#include <algorithm>
#include <system_error>

#include "AdminPassword.h"
#include "IniFile.h"
#include "SettingsProblems.h"

namespace config {

namespace {
constexpr const char* SysSection = "SysOption";
constexpr const char* DoorlockSection = "DoorlockOption";
constexpr TWriter Program = TWriter::Program;
constexpr TWriter Administrator = TWriter::Administrator;

// The Password lines of [SysOption] that hold a password: an empty line holds none, and the
// next place a password may come from counts, as if the line were not there.
std::vector<std::string> ReadPasswords(const platform::TIniFile& ini) {
  std::vector<std::string> passwords;
  for (auto& line : ini.ReadEvery(SysSection, "Password"))
    if (!line.Value.empty()) passwords.push_back(std::move(line.Value));
  return passwords;
}

bool NotNegative(std::int32_t value) { return value >= 0; }
bool AtLeastOne(std::int32_t value) { return value >= 1; }
bool NotEmpty(std::string_view value) { return !value.empty(); }
bool PortNumber(std::int32_t value) { return value >= 0 && value <= 65535; }

// A list cut short by the read could serve far more than was written, so it serves nobody; so
// do lines of the list that share no address.
std::string PeersCutText(const std::filesystem::path& file, const char* key, const char* whom) {
  return "设置文件 " + file.string() + " 中 " + key + " 的值达到了设置值可读取的长度上限（" +
         std::to_string(platform::TIniFile::MaxStringLength) + " 字节），可能没有读全，" + whom +
         "；请缩短该列表，例如用网段代替逐个地址";
}
std::string NoneSharedText(const std::filesystem::path& file, const char* key, const char* whom) {
  return "设置文件 " + file.string() + " 中 " + key + " 写了不止一次，各行没有共同的地址，" + whom +
         "；请只留一行";
}

void PeersCut(TSysOption& option) {
  option.AllowedPeersRefused = PeersCutText(option.FileName, "AllowedPeers", "所有连接都将被拒绝");
}
void PeersNoneShared(TSysOption& option) {
  option.AllowedPeersRefused = NoneSharedText(option.FileName, "AllowedPeers", "所有连接都将被拒绝");
}
void MetricsPeersCut(TSysOption& option) {
  option.MetricsAllowedPeersRefused =
      PeersCutText(option.FileName, "MetricsAllowedPeers", "指标服务将拒绝所有连接");
}
void MetricsPeersNoneShared(TSysOption& option) {
  option.MetricsAllowedPeersRefused =
      NoneSharedText(option.FileName, "MetricsAllowedPeers", "指标服务将拒绝所有连接");
}

// Save writes the program's keys in this order (after Password), which is the order a new file
// lists them in.
constexpr TSetting<TSysOption> SysOptionKeys[] = {
    {SysSection, "DoorlockPortNo", &TSysOption::DoorlockPortNo, 8886, Program},
    {SysSection, "AllowedPeers", &TSysOption::AllowedPeers, "", Administrator, nullptr, PeersCut,
     PeersNoneShared},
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
     MetricsPeersCut, MetricsPeersNoneShared},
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
  Notices.clear();
  Password.reset();
  OtherPasswords.clear();
  const platform::TIniFile install(FileName.parent_path() / InstallFileName);
  const bool readable = ini.ReadProblem().empty();
  auto passwords = ReadPasswords(ini);
  std::string source = OptionFileName;
  if (passwords.empty()) {
    passwords = ReadPasswords(install);
    source = InstallFileName;
  }
  if (!passwords.empty()) {
    Password = passwords.back();
    for (auto& other : passwords)
      if (other != *Password && std::find(OtherPasswords.begin(), OtherPasswords.end(), other) == OtherPasswords.end())
        OtherPasswords.push_back(std::move(other));
  }
  // What a person should know of the files before trusting what they say: keys written twice,
  // an empty password, a file anyone may change.
  const auto tellOf = [&](const platform::TIniFile& file, bool passwordCounts, const std::string& risk) {
    for (auto& notice : RepeatedKeys(file)) Notices.push_back(std::move(notice));
    const auto lines = file.ReadEvery(SysSection, "Password");
    // Several lines are told as a repeat.
    if (passwordCounts && lines.size() == 1 && lines.front().Value.empty())
      Notices.push_back(file.FileName().filename().string() + " 的 [SysOption] 中 Password 为空（第 " +
                        std::to_string(lines.back().Number) + " 行），不算作密码，视同没有这一行；" +
                        (Password ? "管理员密码取自 " + source : std::string("没有设置管理员密码")) +
                        "；请删去这一行");
    if (auto open = OpenToEveryone(file.FileName(), risk)) Notices.push_back(std::move(*open));
  };
  if (readable) tellOf(ini, true, "让程序加载另一个编码器库，或向任何地址开放");
  tellOf(install, source == InstallFileName, "换掉管理员密码");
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
  // Lines of different passwords stay as they are: written over with one of them, they would
  // let in a password the others refuse.
  if (Password && OtherPasswords.empty()) ini.WriteString(SysSection, "Password", *Password);
  SaveSettings(ini, Keys(), *this);
}

bool TSysOption::PasswordAccepts(std::string_view typed) const {
  if (!Password || !PasswordMatches(*Password, typed)) return false;
  return std::all_of(OtherPasswords.begin(), OtherPasswords.end(),
                     [&](const std::string& other) { return PasswordMatches(other, typed); });
}

void TSysOption::SavePassword(std::string stored) {
  Password = std::move(stored);
  OtherPasswords.clear();  // the write puts the new password on every Password line
  Save();
  std::error_code error;
  std::filesystem::remove(FileName.parent_path() / InitialPasswordFileName, error);
}

}  // namespace config
