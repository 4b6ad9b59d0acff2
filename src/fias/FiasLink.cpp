#include "FiasLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "EncoderSet.h"

namespace fias {

namespace {

using TSteady = std::chrono::steady_clock;
constexpr int MaxBackoffSeconds = 30;
constexpr auto ConnectTimeout = std::chrono::seconds(10);
// A PMS that stops reading must not hold an encoder's answer for long.
constexpr int SendTimeoutSeconds = 5;

std::string Errno(int error) { return std::strerror(error); }

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void LimitSend(int fd) {
  timeval timeout{SendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

int Milliseconds(TSteady::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

TFiasLink::TFiasLink(TFiasSettings settings, doorlock::TDoorlockContext& context, std::string version,
                     platform::TMetrics* metrics)
    : Settings_(std::move(settings)),
      Context_(context),
      Version_(version.substr(0, 10)),
      Peers_(Settings_.AllowedPeersRefused.empty() ? platform::TPeerFilter(Settings_.AllowedPeers)
                                                   : platform::TPeerFilter::Nobody()),
      Requests_(Settings_, context, [this](const TFiasRecord& record, std::uint64_t link) { Send(record, link); }) {
  if (!metrics) return;
  metrics->Gauge("doorlock_fias_link_state",
                 "The FIAS link: 0 no connection, 1 connected without the PMS's LA yet, 2 up.",
                 [state = State_] { return static_cast<double>(state->load()); });
  Records_ = &metrics->Counter("doorlock_fias_records_total",
                               "FIAS records received from and sent to the PMS, by record type.",
                               {"direction", "type"});
}

std::string TFiasLink::StatusText() const {
  switch (State_->load()) {
    case 2: return "FIAS 链路已建立";
    case 1: return "FIAS 已连接，等待 LA";
    default: return "FIAS 链路未连接";
  }
}

void TFiasLink::Count(const char* direction, const std::string& type) {
  if (!Records_) return;
  // The type is the PMS's text: one of those the link knows, or "other", so that no value a PMS
  // sends becomes a label.
  static const std::set<std::string, std::less<>> Known{"LS", "LD", "LR", "LA", "LE",
                                                        "KR", "KD", "KZ", "KA"};
  Records_->Add({direction, Known.count(type) ? std::string_view(type) : std::string_view("other")});
}

TFiasLink::~TFiasLink() { Stop(); }

std::vector<TFiasRecord> TFiasLink::LinkRecords() {
  const auto record = [](const char* type, const char* fields) {
    return TFiasRecord("LR").Add("RI", type).Add("FL", fields);
  };
  // K# is left out, as the FIAS text advises: the PMS then sends one KR per key.
  return {record("KR", "KCKTRNWSDATIG#GNGAGDDT"), record("KD", "KCRNWSDATIG#"),
          record("KZ", "KCWSDATIASCTRNGAGD"), record("KA", "ASCTKCWSDATIG#")};
}

TFiasRecord TFiasLink::Stamped(const std::string& type) const {
  const auto now = platform::Now(Context_.Clock);
  TFiasRecord record(type);
  record.Add("DA", FiasDate(now)).Add("TI", FiasTime(now));
  return record;
}

void TFiasLink::Start() {
  auto& log = Context_.LogFile;
  WakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Settings_.Mode == TFiasMode::Server) {
    if (!Settings_.AllowedPeersRefused.empty()) log.Write(Settings_.AllowedPeersRefused);
    for (const auto& entry : Peers_.Invalid())
      log.Write("[Fias] AllowedPeers 中的“" + entry + "”不是 IPv4 地址或网段，已忽略");
    ListenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(ListenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Settings_.Port);
    address.sin_addr.s_addr = htonl(Settings_.ListenIpv4);
    if (bind(ListenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(ListenFd_, 8) != 0) {
      StartProblem_ = "FIAS 链路无法在端口 " + std::to_string(Settings_.Port) + " 上监听：" +
                      Errno(errno) + "，FIAS 链路未启用";
      log.Write(StartProblem_);
      std::fprintf(stderr, "%s\n", StartProblem_.c_str());
      std::fflush(stderr);
      close(ListenFd_);
      ListenFd_ = -1;
      return;
    }
    socklen_t length = sizeof address;
    getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    Port_ = ntohs(address.sin_port);
    log.Write("FIAS 链路（服务器模式）在端口 " + std::to_string(Port_) + " 上等待 PMS 连接");
  } else {
    log.Write("FIAS 链路（客户端模式）将连接 PMS " + Settings_.Host + ":" + std::to_string(Settings_.Port));
    NextAttempt_ = TSteady::now();
  }
  Thread_ = std::thread([this] { Run(); });
}

std::vector<std::string> TFiasLink::Notes() const {
  if (!StartProblem_.empty()) return {StartProblem_};
  if (Settings_.Mode == TFiasMode::Server) return {"FIAS 监听端口: " + std::to_string(Port_)};
  return {"FIAS 链路连接 PMS " + Settings_.Host + ":" + std::to_string(Settings_.Port)};
}

void TFiasLink::BeginStop() {
  Stopping_ = true;
  Requests_.BeginStop();
  if (WakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(WakeFd_, &one, sizeof one);
  }
}

void TFiasLink::Stop() {
  BeginStop();
  if (Thread_.joinable()) Thread_.join();
  // The workers may still answer what reached the encoder; the link is closed by now.
  Requests_.Stop();
  for (int* fd : {&ListenFd_, &ConnectingFd_, &WakeFd_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

void TFiasLink::Send(const TFiasRecord& record, std::optional<std::uint64_t> link) {
  const std::string frame = record.Frame(Settings_.Charset);
  std::scoped_lock lock(SendMutex_);
  if (LinkFd_ < 0 || (link && *link != LinkId_)) {
    // An answer whose link has gone while the encoder worked: the PMS asks again.
    Context_.LogFile.Write("FIAS 链路未连接，未能发送：" + record.Text());
    return;
  }
  Context_.LogFile.Write("FIAS 发送：" + record.Text());
  Count("out", record.Type);
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t n = send(LinkFd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // The link thread notices the broken link at its next read.
      shutdown(LinkFd_, SHUT_RDWR);
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

void TFiasLink::OpenLink(int fd, const std::string& peer) {
  SetBlocking(fd, true);
  LimitSend(fd);
  {
    std::scoped_lock lock(SendMutex_);
    LinkFd_ = fd;
    ++LinkId_;
  }
  Peer_ = peer;
  Decoder_ = TFiasDecoder();
  LinkUp_ = false;
  SetState(1);
  LastHeard_ = TSteady::now();
  AliveSentAt_.reset();
  Backoff_ = 1;
  FailureLogged_ = false;
  Context_.LogFile.Write("FIAS 链路已连接：" + peer);
  Send(Stamped("LS"));
}

void TFiasLink::CloseLink(const std::string& why) {
  {
    std::scoped_lock lock(SendMutex_);
    if (LinkFd_ < 0) return;
    close(LinkFd_);
    LinkFd_ = -1;
  }
  SetState(0);
  if (Settings_.Mode == TFiasMode::Client) {
    Context_.LogFile.WriteWarning("FIAS 链路已断开（" + why + "），正在重新连接 " + Settings_.Host + ":" +
                           std::to_string(Settings_.Port));
    FailureLogged_ = true;  // the tries that follow are not logged one by one
    Backoff_ = 1;
    NextAttempt_ = TSteady::now() + std::chrono::seconds(Backoff_);
  } else {
    Context_.LogFile.WriteWarning("FIAS 链路已断开（" + why + "）");
  }
}

bool TFiasLink::ShouldLogRefusal(std::uint32_t peer) {
  const auto now = TSteady::now();
  constexpr auto Quiet = std::chrono::minutes(1);
  std::erase_if(Refused_, [&](const auto& entry) { return now - entry.second >= Quiet; });
  return Refused_.try_emplace(peer, now).second;
}

void TFiasLink::Accept() {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = accept4(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::uint32_t peer = ntohl(address.sin_addr.s_addr);
  const std::string peerText = platform::Ipv4ToText(peer);
  if (!Peers_.Allows(peer)) {
    if (ShouldLogRefusal(peer))
      Context_.LogFile.WriteWarning("FIAS 链路拒绝来自 " + peerText +
                             " 的连接：该地址不在 AllowedPeers 允许的范围内");
    close(fd);
    return;
  }
  bool replacing = false;
  {
    std::scoped_lock lock(SendMutex_);
    replacing = LinkFd_ >= 0;
    if (replacing) {
      close(LinkFd_);
      LinkFd_ = -1;
    }
  }
  if (replacing)
    Context_.LogFile.Write("FIAS 链路：来自 " + peerText + " 的新连接取代了来自 " + Peer_ + " 的原有连接");
  OpenLink(fd, peerText);
}

void TFiasLink::Connect() {
  const auto failed = [&](const std::string& why) { Connected(false, why); };
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(Settings_.Port);
  if (const int error = getaddrinfo(Settings_.Host.c_str(), port.c_str(), &hints, &found); error != 0)
    return failed(gai_strerror(error));
  const sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  ConnectingFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (ConnectingFd_ < 0) return failed(Errno(errno));
  if (connect(ConnectingFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return Connected(true, {});
  if (errno != EINPROGRESS) return failed(Errno(errno));
  ConnectDeadline_ = TSteady::now() + ConnectTimeout;
}

void TFiasLink::Connected(bool ok, const std::string& why) {
  const std::string pms = Settings_.Host + ":" + std::to_string(Settings_.Port);
  if (ok) {
    const int fd = std::exchange(ConnectingFd_, -1);
    OpenLink(fd, pms);
    return;
  }
  if (ConnectingFd_ >= 0) close(std::exchange(ConnectingFd_, -1));
  if (!FailureLogged_) {
    Context_.LogFile.WriteWarning("FIAS 链路无法连接 PMS " + pms + "（" + why + "），将自动重试");
    FailureLogged_ = true;
  }
  NextAttempt_ = TSteady::now() + std::chrono::seconds(Backoff_);
  Backoff_ = std::min(Backoff_ * 2, MaxBackoffSeconds);
}

void TFiasLink::Received(const TFiasRecord& record) {
  auto& log = Context_.LogFile;
  log.Write("FIAS 收到：" + record.Text());
  Count("in", record.Type);
  LastHeard_ = TSteady::now();
  AliveSentAt_.reset();
  if (record.Type == "LS") {
    TFiasRecord description = Stamped("LD");
    Send(description.Add("V#", Version_).Add("IF", "DL"));
    for (const auto& linkRecord : LinkRecords()) Send(linkRecord);
    Send(Stamped("LA"));
  } else if (record.Type == "LA") {
    if (!LinkUp_) log.Write("FIAS 链路已建立：" + Peer_);
    LinkUp_ = true;
    SetState(2);
  } else if (record.Type == "LE") {
    CloseLink("PMS 发来 LE");
  } else if (TFiasKeyRequests::Handles(record.Type)) {
    Requests_.Handle(record, LinkId_);
  } else if (record.Type != "LD" && record.Type != "LR") {
    if (IgnoredTypes_.insert(record.Type).second)
      log.Write("FIAS 记录类型 " + record.Type + " 不处理，已忽略");
  }
}

void TFiasLink::Run() {
  const auto period = std::chrono::seconds(Settings_.LinkAliveSeconds);
  const bool client = Settings_.Mode == TFiasMode::Client;
  char buffer[4096];
  while (!Stopping_) {
    const auto now = TSteady::now();
    int linkFd;
    {
      std::scoped_lock lock(SendMutex_);
      linkFd = LinkFd_;
    }
    // Timers: link alive on an open link; in client mode the next try or the connect's end.
    if (linkFd >= 0) {
      if (!AliveSentAt_ && now - LastHeard_ >= period) {
        AliveSentAt_ = now;
        Send(Stamped("LS"));
      } else if (AliveSentAt_ && now - *AliveSentAt_ >= period) {
        CloseLink("PMS " + std::to_string(Settings_.LinkAliveSeconds * 2) + " 秒没有发来任何记录");
        continue;
      }
    } else if (client && ConnectingFd_ < 0 && now >= NextAttempt_) {
      Connect();
      continue;
    } else if (client && ConnectingFd_ >= 0 && now >= ConnectDeadline_) {
      Connected(false, "连接超时");
      continue;
    }
    TSteady::time_point wake = now + std::chrono::seconds(60);
    if (linkFd >= 0) wake = AliveSentAt_ ? *AliveSentAt_ + period : LastHeard_ + period;
    else if (client) wake = ConnectingFd_ >= 0 ? ConnectDeadline_ : NextAttempt_;

    std::vector<pollfd> fds{{WakeFd_, POLLIN, 0}};
    if (ListenFd_ >= 0) fds.push_back({ListenFd_, POLLIN, 0});
    const size_t linkAt = fds.size();
    if (linkFd >= 0) fds.push_back({linkFd, POLLIN, 0});
    const size_t connectingAt = fds.size();
    if (ConnectingFd_ >= 0) fds.push_back({ConnectingFd_, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), Milliseconds(wake - TSteady::now())) < 0) continue;
    if (fds[0].revents || Stopping_) break;
    // The link is read before a new connection may replace it: what the old link sent first is
    // its own, and a replaced link's descriptor is never read.
    if (linkFd >= 0 && fds[linkAt].revents) {
      const ssize_t n = recv(linkFd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        CloseLink(n == 0 ? "PMS 关闭了连接" : Errno(errno));
      } else {
        for (auto& event : Decoder_.Feed({buffer, static_cast<size_t>(n)})) {
          if (event.Kind == TFiasDecoder::TEvent::TKind::Overlong)
            Context_.LogFile.WriteWarning("FIAS 收到的记录超过 " + std::to_string(MaxRecordLength) +
                                   " 字节，已丢弃");
          else
            Received(TFiasRecord::Parse(event.Bytes, Settings_.Charset));
          std::scoped_lock lock(SendMutex_);
          if (LinkFd_ != linkFd) break;  // LE closed it: the rest of the read is not the link's
        }
      }
    }
    if (ListenFd_ >= 0 && fds[1].revents) Accept();
    if (ConnectingFd_ >= 0 && connectingAt < fds.size() && fds[connectingAt].revents) {
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(ConnectingFd_, SOL_SOCKET, SO_ERROR, &error, &length);
      Connected(error == 0, Errno(error));
    }
  }
  std::scoped_lock lock(SendMutex_);
  if (LinkFd_ >= 0) {
    close(LinkFd_);
    LinkFd_ = -1;
  }
}

std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> MakeFiasFrontEnds(
    doorlock::TDoorlockContext& context, const kind::TModuleInputs& inputs, const std::string& version) {
  std::vector<std::string> encoders;
  if (context.Encoders)
    for (const auto& encoder : context.Encoders->Encoders) encoders.push_back(encoder.Name);
  auto settings = TFiasSettings::Load(config::OptionFile(inputs.DataFolder), inputs.SysOption, encoders);
  std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> frontEnds;
  if (!settings.Problems.empty()) {
    std::string text;
    for (const std::string& problem : settings.Problems) {
      inputs.LogFile.WriteFailure(problem);
      if (!inputs.Report.ShowsOnStandardError()) std::fprintf(stderr, "%s\n", problem.c_str());
      text += (text.empty() ? "" : "\n") + problem;
    }
    text += "\nFIAS 链路未启用";
    inputs.LogFile.WriteFailure("FIAS 链路设置有误，未启用");
    std::fflush(stderr);
    inputs.Report.ShowWarning("FIAS 链路设置有误", text);
    return frontEnds;
  }
  if (settings.Mode == TFiasMode::Off) return frontEnds;
  frontEnds.push_back(std::make_unique<TFiasLink>(std::move(settings), context, version, inputs.Metrics));
  return frontEnds;
}

}  // namespace fias
