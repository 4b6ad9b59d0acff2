#include "ListenerHostUnit.h"

#include <stdexcept>
#include <system_error>

namespace shell {

std::string PortLine(std::uint16_t port) { return "监听端口: " + std::to_string(port); }

TListenerHost::TListenerHost(TAppContext& context, TScreenLine screenLine)
    : Context_(context), ScreenLine_(std::move(screenLine)), Intake_(MakeIntake(context.Module)) {}

TListenerHost::~TListenerHost() { StopListener(); }

void TListenerHost::StartListener() {
  // The connection threads get their own copy of the intake: a thread that outlasts the stop
  // must not reach back into a host that is gone.
  TCPServer_ = std::make_unique<platform::TTcpListener>(
      [intake = Intake_](platform::TTcpConnection& connection) {
        TCPServerExecute(connection, intake);
      });
  const kind::TKindInfo& info = Context_.Module.Info();
  const std::int32_t port = Context_.Module.PortNo(Context_.SysOption);
  ScreenLine_(info.StartLine);
  if (port < 0 || port > 65535)
    throw std::runtime_error("监听端口 " + std::to_string(port) + " 无效，端口号应在 0 到 65535 之间");
  try {
    TCPServer_->Start(static_cast<std::uint16_t>(port));
  } catch (const std::system_error& e) {
    const std::string why = e.code() == std::errc::address_in_use
                                ? std::string("端口已被其他程序占用（是否已有一个") + info.Name + "在运行？）"
                                : e.code().message();
    throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上启动监听服务器: " + why);
  }
}

void TListenerHost::StopListener() {
  if (!TCPServer_ || Stopped_) return;
  Stopped_ = true;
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
