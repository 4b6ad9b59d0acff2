#include "ListenerHostUnit.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "PeerFilter.h"

namespace shell {

std::string PortLine(std::uint16_t port) { return "监听端口: " + std::to_string(port); }

TListenerHost::TListenerHost(TAppContext& context, TScreenLine screenLine)
    : Context_(context), ScreenLine_(std::move(screenLine)), Intake_(MakeIntake(context.Module)) {}

TListenerHost::~TListenerHost() { StopListener(); }

void TListenerHost::StartListener() {
  const kind::TKindInfo& info = Context_.Module.Info();
  const std::int32_t port = Context_.Module.PortNo(Context_.SysOption);
  // Settings that can never work are refused before the start line, so that nobody reads that
  // the listener started when it could not have; a port taken by another program is found only
  // by activating the listener, after the line.
  if (port < 0 || port > 65535)
    throw std::runtime_error("监听端口 " + std::to_string(port) + " 无效，端口号应在 0 到 65535 之间");
  const std::string& address = Context_.SysOption.ListenAddress;
  const auto listenAddress = platform::ParseIpv4(address);
  if (!listenAddress)
    throw std::runtime_error("监听地址 " + address + " 无效，应为 IPv4 地址，例如 0.0.0.0（所有地址）或 127.0.0.1（仅本机）");
  if (const auto probed = platform::ProbeListenAddress(*listenAddress);
      probed == std::errc::address_not_available)
    throw std::runtime_error("监听地址 " + address + " 不是本机的地址，无法在端口 " +
                             std::to_string(port) + " 上启动监听服务器: " + probed.message());
  // The connection threads get their own copy of the intake: a thread that outlasts the stop
  // must not reach back into a host that is gone.
  TCPServer_ = std::make_unique<platform::TTcpListener>(
      [intake = Intake_](platform::TTcpConnection& connection) {
        TCPServerExecute(connection, intake);
      });
  ScreenLine_(info.StartLine);
  if (const std::string note = Context_.Module.DeviceNote(); !note.empty()) ScreenLine_(note);
  TCPServer_->SetListenAddress(*listenAddress);
  AdmitPeers();
  try {
    TCPServer_->Start(static_cast<std::uint16_t>(port));
  } catch (const std::system_error& e) {
    const std::string why = e.code() == std::errc::address_in_use
                                ? std::string("端口已被其他程序占用（是否已有一个") + info.Name + "在运行？）"
                                : e.code().message();
    throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上启动监听服务器: " + why);
  }
}

void TListenerHost::AdmitPeers() {
  std::shared_ptr<const platform::TPeerFilter> filter;
  if (const std::string& refused = Context_.SysOption.AllowedPeersRefused; !refused.empty()) {
    // Serving nobody is a change a person must notice, window or not.
    Context_.LogFile.Write(refused);
    std::fprintf(stderr, "%s\n", refused.c_str());
    std::fflush(stderr);
    filter = std::make_shared<const platform::TPeerFilter>(platform::TPeerFilter::Nobody());
  } else {
    filter = std::make_shared<const platform::TPeerFilter>(Context_.SysOption.AllowedPeers);
    for (const auto& entry : filter->Invalid())
      Context_.LogFile.Write("AllowedPeers 中的“" + entry +
                             "”不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24），已忽略");
    if (filter->AllowsEveryone()) return;
    if (filter->Empty())
      Context_.LogFile.Write("AllowedPeers 中没有有效的地址或网段，所有连接都将被拒绝");
  }
  TCPServer_->SetAdmit([this, filter](std::uint32_t peer) {
    if (filter->Allows(peer)) return true;
    if (ShouldLogRefusal(peer))
      Context_.LogFile.Write("拒绝来自 " + platform::Ipv4ToText(peer) +
                             " 的连接：该地址不在 AllowedPeers 允许的范围内");
    return false;
  });
}

bool TListenerHost::ShouldLogRefusal(std::uint32_t peer) {
  const auto now = std::chrono::steady_clock::now();
  constexpr auto Quiet = std::chrono::minutes(1);
  std::scoped_lock lock(RefusedMutex_);
  if (now - RefusedPruned_ >= Quiet) {  // a scan of many addresses must not grow it for good
    std::erase_if(Refused_, [&](const auto& entry) { return now - entry.second >= Quiet; });
    RefusedPruned_ = now;
  }
  const auto [it, fresh] = Refused_.try_emplace(peer, now);
  if (fresh) return true;
  if (now - it->second < Quiet) return false;
  it->second = now;
  return true;
}

void TListenerHost::StopListener() {
  if (!TCPServer_ || Stopped_) return;
  Stopped_ = true;
  Context_.Module.BeginStop(StopWait_);
  const int outlasting = TCPServer_->Stop(StopWait_);
  if (outlasting > 0) {
    Context_.OutlastingThreads = outlasting;
    Context_.LogFile.Write("监听服务器停止时仍有 " + std::to_string(outlasting) +
                           " 个连接线程未结束，程序不再等待");
  }
  ScreenLine_(StopLine);
}

std::uint16_t TListenerHost::Port() const {
  return TCPServer_ && TCPServer_->Active() ? TCPServer_->Port() : 0;
}

}  // namespace shell
