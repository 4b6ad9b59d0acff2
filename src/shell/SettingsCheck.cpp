/*
 * Gathers sentences about bad settings into one list, in a fixed order: the settings file's own
 * keys, the notices of loading, the port, then addresses and peer lists. The helpers append to the
 * caller's list and go on, so one bad value does not hide the next. An empty list means that
 * nothing was found.
 */
#include "SettingsCheck.h"

#include <system_error>

#include "IniFile.h"
#include "PeerFilter.h"
#include "TcpListener.h"

namespace shell {

namespace {

// An address the program listens on: a dotted IPv4 address of this machine.
void CheckAddress(const std::string& key, const std::string& address, std::vector<std::string>& problems) {
  const auto parsed = platform::ParseIpv4(address);
  if (!parsed) {
    problems.push_back("[SysOption] 中 " + key + " 的值“" + address +
                       "”不是 IPv4 地址；请改为 0.0.0.0（所有地址）、127.0.0.1（仅本机）或本机的某个地址");
    return;
  }
  // Only this error is reported; another error from the probe adds no sentence.
  if (platform::ProbeListenAddress(*parsed) == std::errc::address_not_available)
    problems.push_back("[SysOption] 中 " + key + " 的值 " + address +
                       " 不是本机的地址，程序将无法启动监听；请改为本机的地址或 0.0.0.0");
}

// A list of peers as TPeerFilter reads it: every entry an address or a range.
void CheckPeers(const std::string& key, const std::string& list, std::vector<std::string>& problems) {
  const platform::TPeerFilter filter(list);
  for (const std::string& entry : filter.Invalid())
    problems.push_back("[SysOption] 中 " + key + " 的“" + entry +
                       "”不是 IPv4 地址或网段；请改为例如 192.168.1.20 或 192.168.1.0/24");
  // Invalid entries were each named above, so this is for a list that yields no entry at all and
  // yet does not admit everyone.
  if (!filter.AllowsEveryone() && filter.Empty() && filter.Invalid().empty())
    problems.push_back("[SysOption] 中 " + key + " 没有有效的地址或网段，所有连接都将被拒绝；请填写地址或删去这一行");
}

}  // namespace

std::vector<std::string> SysOptionProblems(const config::TSysOption& sysOption, std::int32_t port) {
  // A load error ends the check here, so values that the file could not supply are not judged as
  // if someone had written them.
  if (!sysOption.LoadError.empty()) {
    std::vector<std::string> problems{sysOption.LoadError + "；请让运行本程序的用户能读取该文件（检查其所有者和权限）"};
    problems.insert(problems.end(), sysOption.Notices.begin(), sysOption.Notices.end());  // Install.ini's
    return problems;
  }
  const platform::TIniFile ini(sysOption.FileName);
  std::vector<std::string> problems = config::SettingProblems(ini, config::TSysOption::Keys());
  problems.insert(problems.end(), sysOption.Notices.begin(), sysOption.Notices.end());
  // Both ends are accepted: 0 and 65535 pass, -1 and 65536 are reported.
  if (port < 0 || port > 65535)
    problems.push_back("监听端口 " + std::to_string(port) + " 无效；端口号应在 0 到 65535 之间");
  CheckAddress("ListenAddress", sysOption.ListenAddress, problems);
  if (sysOption.AllowedPeersRefused.empty()) CheckPeers("AllowedPeers", sysOption.AllowedPeers, problems);
  if (sysOption.MetricsPort > 0) {
    CheckAddress("MetricsAddress", sysOption.MetricsAddress, problems);
    if (sysOption.MetricsAllowedPeersRefused.empty())
      CheckPeers("MetricsAllowedPeers", sysOption.MetricsAllowedPeers, problems);
  }
  return problems;
}

}  // namespace shell
