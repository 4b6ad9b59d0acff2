#include "ListenerHostUnit.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "ListenSocket.h"
#include "PeerFilter.h"

namespace shell {

std::string PortLine(std::uint16_t port) { return "监听端口: " + std::to_string(port); }

// The connections the listener closed of its own accord since the last line about them. The
// first closes are logged at once; later ones wait until a minute has passed since that line and
// another comes, or the listener stops.
struct TListenerHost::TClosedLog {
  TClosedLog(config::TLogFile& logFile, int idleSeconds, int limit)
      : LogFile(logFile), IdleSeconds(idleSeconds), Limit(limit) {}

  void Count(platform::TTcpListener::TClose why) {
    std::string line;
    {
      std::scoped_lock lock(Mutex);
      ++(why == platform::TTcpListener::TClose::IdleTimeout ? Idle : MadeRoom);
      const auto now = std::chrono::steady_clock::now();
      if (Logged && now - *Logged < std::chrono::minutes(1)) return;
      Logged = now;
      line = TakeLine();
    }
    LogFile.Write(line);
  }

  void Flush() {
    std::string line;
    {
      std::scoped_lock lock(Mutex);
      line = TakeLine();
    }
    if (!line.empty()) LogFile.Write(line);
  }

 private:
  // Under Mutex.
  std::string TakeLine() {
    std::string line;
    if (Idle > 0)
      line = std::to_string(Idle) + " 个连接超过 " + std::to_string(IdleSeconds) + " 秒没有发来请求，已关闭";
    if (MadeRoom > 0)
      line += (line.empty() ? "" : "；") + std::string("连接数已达上限 ") + std::to_string(Limit) +
              "，已关闭 " + std::to_string(MadeRoom) + " 个等待请求最久的连接以接纳新连接";
    Idle = MadeRoom = 0;
    return line;
  }

  config::TLogFile& LogFile;  // outlives every connection thread (see AppContext.h)
  const int IdleSeconds;
  const int Limit;
  std::mutex Mutex;
  int Idle = 0;
  int MadeRoom = 0;
  std::optional<std::chrono::steady_clock::time_point> Logged;
};

TListenerHost::TListenerHost(TAppContext& context, TScreenLine screenLine)
    : Context_(context),
      ScreenLine_(std::move(screenLine)),
      Intake_(MakeIntake(context.Module)),
      Accepting_(std::make_shared<platform::TLivenessCheck>("接受连接的线程", "accept")),
      Gate_(std::make_shared<platform::TPeerGate>(
          context.SysOption.AllowedPeersRefused.empty() ? platform::TPeerFilter(context.SysOption.AllowedPeers)
                                                        : platform::TPeerFilter::Nobody(),
          context.Metrics, "", [&log = context.LogFile](const std::string& line) { log.WriteWarning(line); })) {
  platform::TMetrics* metrics = Context_.Metrics;
  if (!metrics) return;
  auto& requests = metrics->Counter("doorlock_requests_total",
                                    "Requests answered, by interface kind, request type and result code "
                                    "(type \"other\": none of the kind's; result \"none\": not answered).",
                                    {"kind", "type", "result"});
  auto& durations = metrics->Histogram("doorlock_request_duration_seconds",
                                       "How long requests took from their last byte to their end, in seconds.",
                                       {"kind", "type"});
  metrics->Gauge("doorlock_open_connections", "Connections being served now.",
                 [this] { return static_cast<double>(ActiveConnections()); });
  auto& unsent = metrics->Counter("doorlock_answers_unsent_total",
                                  "Answers that did not reach the PMS (it closed the connection before "
                                  "them, or the write failed), by interface kind and request type.",
                                  {"kind", "type"});
  Intake_.Measured = [kind = std::string(Context_.Module.Info().Label), &requests, &durations, &unsent](
                         const platform::TRequestSummary& summary, std::chrono::nanoseconds took) {
    const std::string_view type = summary.Type.empty() ? "other" : summary.Type;
    requests.Add({kind, type, summary.Code.empty() ? "none" : summary.Code});
    durations.Observe({kind, type}, took);
    if (summary.Unsent) unsent.Add({kind, type});
  };
}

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
  for (const std::string& note : Context_.Module.DeviceNotes()) ScreenLine_(note);
  TCPServer_->SetListenAddress(*listenAddress);
  TCPServer_->SetLivenessCheck(Accepting_);
  const TAdmission admission = AdmitPeers();
  LimitConnections();
  try {
    TCPServer_->Start(static_cast<std::uint16_t>(port));
  } catch (const std::system_error& e) {
    const std::string why = e.code() == std::errc::address_in_use
                                ? std::string("端口已被其他程序占用（是否已有一个") + info.Name + "在运行？）"
                                : e.code().message();
    throw std::runtime_error("无法在端口 " + std::to_string(port) + " 上启动监听服务器: " + why);
  }
  // Whoever reads the journal or the log must see at once whether the network can reach it.
  const std::string line = AdmissionLine(address, TCPServer_->Port(), admission);
  ScreenLine_(line);
  Context_.LogFile.Write(line);
}

TAdmission TListenerHost::AdmitPeers() {
  const platform::TPeerFilter* filter = &Gate_->Filter();
  TAdmission admission;
  if (const std::string& refused = Context_.SysOption.AllowedPeersRefused; !refused.empty()) {
    // Serving nobody is a change a person must notice, window or not.
    Context_.LogFile.WriteFailure(refused, config::TLogFile::TEcho::Always);
    admission = {TAdmission::TWho::Nobody, "AllowedPeers 不能按所写采用"};
  } else {
    for (const auto& entry : filter->Invalid())
      Context_.LogFile.WriteFailure("AllowedPeers 中的“" + entry +
                             "”不是 IPv4 地址或网段（例如 192.168.1.20 或 192.168.1.0/24），已忽略");
    if (filter->AllowsEveryone()) return admission;
    if (filter->Empty()) {
      Context_.LogFile.WriteFailure("AllowedPeers 中没有有效的地址或网段，所有连接都将被拒绝");
      admission = {TAdmission::TWho::Nobody, "AllowedPeers 中没有有效的地址或网段"};
    } else if (!Context_.SysOption.LoadError.empty()) {
      // The list is the one Load put in place of the file's: say why, not the list.
      admission = {TAdmission::TWho::ThisMachine, "设置文件无法读取"};
    } else {
      admission = {TAdmission::TWho::Listed, Context_.SysOption.AllowedPeers};
    }
  }
  TCPServer_->SetAdmit([gate = Gate_](std::uint32_t peer) { return gate->Admit(peer); });
  return admission;
}

void TListenerHost::LimitConnections() {
  const int idleSeconds = Context_.SysOption.IdleSeconds;
  const int limit = ConnectionLimit_ > 0 ? ConnectionLimit_ : platform::TTcpListener::ConnectionLimit();
  ClosedLog_ = std::make_shared<TClosedLog>(Context_.LogFile, idleSeconds, limit);
  TCPServer_->SetIdleTimeout(std::chrono::seconds(std::max(idleSeconds, 0)));
  TCPServer_->SetMaxConnections(limit);
  TCPServer_->SetCloseNotice(
      [log = ClosedLog_](platform::TTcpListener::TClose why) { log->Count(why); });
}

void TListenerHost::StopListener() {
  if (!TCPServer_ || Stopped_) return;
  Stopped_ = true;
  Context_.Module.BeginStop(StopWait_);
  const int outlasting = TCPServer_->Stop(StopWait_);
  if (ClosedLog_) ClosedLog_->Flush();
  if (outlasting > 0) {
    Context_.OutlastingThreads = outlasting;
    Context_.LogFile.WriteFailure("监听服务器停止时仍有 " + std::to_string(outlasting) +
                           " 个连接线程未结束，程序不再等待");
  }
  ScreenLine_(StopLine);
}

int TListenerHost::ActiveConnections() const {
  return TCPServer_ && TCPServer_->Active() ? TCPServer_->ActiveConnections() : 0;
}

std::uint16_t TListenerHost::Port() const {
  return TCPServer_ && TCPServer_->Active() ? TCPServer_->Port() : 0;
}

}  // namespace shell
