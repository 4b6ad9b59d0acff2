/*
 * Keeps one TCP link with the PMS, taken on a listening port in server mode or opened by retried
 * connects in client mode. One thread, Run, polls a wake eventfd and the sockets, hands received
 * bytes to the session and carries out the actions it returns through Do; key records among them
 * go on to the encoder workers. The workers' answers come back through Send on their own threads,
 * so LinkFd_ and LinkId_ change only under SendMutex_. Start must come before the link can work,
 * and Stop joins the thread before it closes the remaining descriptors.
 */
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
#include <system_error>
#include <utility>

#include "SettingsProblems.h"


namespace fias {

namespace {

using TSteady = std::chrono::steady_clock;
// Ceiling of the wait between client tries: after a link that was up, the waits run 1, 2, 4, 8,
// 16, 30, 30 seconds.
constexpr int MaxBackoffSeconds = 30;
// Counted separately from ResolveTimeout, so a try that needs a name lookup may take up to 5 + 10
// seconds before it is given up.
constexpr auto ConnectTimeout = std::chrono::seconds(10);
constexpr auto ResolveTimeout = std::chrono::seconds(5);
// While stopping, the loop looks again at least this often: Send does not write WakeFd_, so the
// number of answers in hand can fall without waking poll.
constexpr auto StopPoll = std::chrono::milliseconds(50);
// One PMS at a time: a short queue of connections waiting to be taken.
constexpr int ListenBacklog = 8;
// A PMS that stops reading must not hold an encoder's answer for long.
constexpr int SendTimeoutSeconds = 5;
std::string Errno(int error) { return std::strerror(error); }

void SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The limit holds for each send call, not for a whole frame. It works only on a blocking socket;
// when it passes, send fails and the link is treated as broken.
void LimitSend(int fd) {
  timeval timeout{SendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A deadline already past gives 0, so poll returns at once; a negative value would make it wait
// forever. The upper bound of 60 seconds also keeps the cast to int in range.
int Milliseconds(TSteady::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

}  // namespace

// One host name lookup on a detached thread. getaddrinfo cannot be cancelled, so the lookup is
// shared: the link thread may drop its share at any moment, and whoever lets go last closes the
// eventfd.
struct TFiasLink::TResolution {
  TResolution() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TResolution() {
    if (Fd >= 0) close(Fd);
  }
  // A copy would close the same descriptor twice.
  TResolution(const TResolution&) = delete;
  TResolution& operator=(const TResolution&) = delete;

  // On the resolving thread.
  void Run(const std::string& host) {
    addrinfo hints{};
    // IPv4 only, because the address is kept as 32 bits in host byte order. Only the first address
    // found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    {
      std::scoped_lock lock(Mutex);
      if (error == 0 && found)
        Address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
      else
        Error = error != 0 ? gai_strerror(error) : "没有 IPv4 地址";
      Finished = true;
    }
    if (found) freeaddrinfo(found);
    // Written after the result is stored and the lock released: when poll reports Fd readable,
    // Finished is already true and the link thread need not wait for the mutex.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(Fd, &one, sizeof one);
  }
  bool Done() {
    std::scoped_lock lock(Mutex);
    return Finished;
  }

  // Negative when eventfd failed; Connect checks this before it starts the thread.
  const int Fd;
  std::mutex Mutex;
  bool Finished = false;                 // guarded by Mutex
  std::optional<std::uint32_t> Address;  // guarded by Mutex
  std::string Error;                     // guarded by Mutex
};

// Members are initialised in the order of their declaration, so Settings_ must be declared before
// Gate_, Requests_ and Session_, which read it. A refused AllowedPeers becomes a filter that
// admits nobody, since an empty list would otherwise count as everyone. Nothing is opened here;
// that is left to Start.
TFiasLink::TFiasLink(TFiasSettings settings, doorlock::TCardService& service, std::string version,
                     platform::TMetrics* metrics, TSteadyNow steadyNow)
    : Settings_(std::move(settings)),
      Service_(service),
      SteadyNow_(steadyNow ? std::move(steadyNow) : TSteadyNow([] { return TSteady::now(); })),
      Gate_(Settings_.AllowedPeersRefused.empty() ? platform::TPeerFilter(Settings_.AllowedPeers)
                                                  : platform::TPeerFilter::Nobody(),
            metrics, "FIAS 链路", [&log = service.LogFile()](const std::string& line) { log.WriteWarning(line); }),
      Requests_(Settings_, service, [this](const TFiasRecord& record, std::uint64_t link) { Send(record, link); }),
      Liveness_(std::make_shared<platform::TLivenessCheck>("FIAS 链路线程", "fias_link")),
      Session_(Settings_, std::move(version), [&service] { return service.Now(); }) {
  // A liveness question must be answered by the link thread itself to prove it still turns, so
  // this only wakes the loop, which answers at the top of its next pass. WakeMutex_ is held over
  // the write so that Stop cannot close WakeFd_ between the check and the write.
  Liveness_->SetWake([this] {
    std::unique_lock lock(WakeMutex_);
    if (!Running_ || WakeFd_ < 0) {
      lock.unlock();
      return Liveness_->Answer();  // no thread to hang
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(WakeFd_, &one, sizeof one);
  });
  if (!metrics) return;
  // The gauge captures State_ rather than `this`, so reading the metric does not go through the
  // link object.
  metrics->Gauge("doorlock_fias_link_state",
                 "The FIAS link: 0 no connection, 1 connected without the PMS's LA yet, 2 up.",
                 [state = State_] { return static_cast<double>(static_cast<int>(state->load())); });
  metrics->Gauge("doorlock_fias_clock_skew_seconds",
                 "The PMS's clock minus this machine's, in seconds, from the DA and TI of the latest "
                 "record that carried them (0 before any).",
                 [skew = Session_.Skew()] { return skew->load(); });
  Records_ = &metrics->Counter("doorlock_fias_records_total",
                               "FIAS records received from and sent to the PMS, by record type.",
                               {"direction", "type"});
  Session_.CountRecordsOn(Records_);
}

std::string TFiasLink::StatusText() const {
  switch (State_->load()) {
    case TLinkState::Up: return "FIAS 链路已建立";
    case TLinkState::Open: return "FIAS 已连接，等待 LA";
    case TLinkState::None: break;
  }
  return "FIAS 链路未连接";
}

TFiasLink::~TFiasLink() { Stop(); }

// In server mode the port is bound on the caller's thread, so a failure is in StartProblem_ when
// this returns and no thread is started. In client mode nothing can fail yet: the first try is
// merely due at once.
void TFiasLink::Start() {
  auto& log = Service_.LogFile();
  WakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Settings_.Mode == TFiasMode::Server) {
    using TWho = platform::TAdmission::TWho;
    platform::TAdmission admission;
    std::uint32_t listenIpv4 = Settings_.ListenIpv4;
    bool narrowed = false;
    if (!Settings_.AllowedPeersRefused.empty()) {
      log.Write(Settings_.AllowedPeersRefused);
      admission = {TWho::Nobody, "AllowedPeers 不能按所写采用"};
    } else if (Gate_.Filter().AllowsEveryone()) {
      // Key records carry guests' names and rooms: with nobody named, only this machine.
      narrowed = (listenIpv4 >> 24) != 127;
      if (narrowed) listenIpv4 = INADDR_LOOPBACK;
    } else if (Gate_.Filter().Empty()) {
      admission = {TWho::Nobody, "AllowedPeers 中没有有效的地址或网段"};
    } else {
      admission = {TWho::Listed, Settings_.AllowedPeers};
    }
    for (const auto& entry : Gate_.Filter().Invalid())
      log.Write("[Fias] AllowedPeers 中的“" + entry + "”不是 IPv4 地址或网段，已忽略");
    try {
      const auto bound = platform::ListenOn(listenIpv4, Settings_.Port, ListenBacklog);
      ListenFd_ = bound.Fd;
      // Taken from the bound socket, not from the setting; this is the number Notes and the
      // admission line show.
      Port_ = bound.Port;
    } catch (const std::system_error& e) {
      StartProblem_ = "FIAS 链路无法在端口 " + std::to_string(Settings_.Port) + " 上监听：" +
                      e.code().message() + "，FIAS 链路未启用";
      log.Write(StartProblem_);
      std::fprintf(stderr, "%s\n", StartProblem_.c_str());
      std::fflush(stderr);
      return;
    }
    Admission_ = "FIAS " + platform::AdmissionLine(platform::Ipv4ToText(listenIpv4), Port_, admission);
    if (narrowed)
      Admission_ += std::string("（") +
                    (Settings_.AllowedPeersInFias ? "[Fias] 中 AllowedPeers 为空"
                                                  : "[Fias] 和 [SysOption] 都没有设置 AllowedPeers") +
                    "，因此不采用 ListenAddress " + Settings_.ListenAddress +
                    "；PMS 在其他机器上时，请设置 AllowedPeers）";
    log.Write(Admission_);
  } else {
    log.Write("FIAS 链路（客户端模式）将连接 PMS " + Settings_.Host + ":" + std::to_string(Settings_.Port));
    NextAttempt_ = SteadyNow_();
  }
  // Set before the thread exists, so a liveness question in between goes to WakeFd_, whose count
  // waits for the first poll. At the end the order is reversed: Running_ is cleared first, then
  // one last Answer covers a question that was sent to the loop too late.
  Running_ = true;
  Thread_ = std::thread([this] {
    Run();
    Running_ = false;
    Liveness_->Answer();  // a question asked as the loop ended
  });
}

std::vector<std::string> TFiasLink::Notes() const {
  if (!StartProblem_.empty()) return {StartProblem_};
  if (Settings_.Mode == TFiasMode::Server) return {"FIAS 监听端口: " + std::to_string(Port_), Admission_};
  return {"FIAS 链路连接 PMS " + Settings_.Host + ":" + std::to_string(Settings_.Port)};
}

void TFiasLink::BeginStop() {
  // Set before the eventfd is written, so the woken loop is sure to see it. Stop calls this again,
  // and a second wake does no more than the first.
  Stopping_ = true;
  Requests_.BeginStop();
  if (WakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(WakeFd_, &one, sizeof one);
  }
}

void TFiasLink::Stop() {
  BeginStop();
  // The link thread ends once the answers in hand are sent (or StopWait has passed) and LE is.
  if (Thread_.joinable()) Thread_.join();
  // The workers end after the link thread. An answer that comes this late finds LinkFd_ at -1 and
  // is only logged as not sent.
  Requests_.Stop();
  // Keeps a liveness wake from writing to a descriptor that is being closed. The -1 left behind
  // makes a repeated Stop, such as the destructor's, pass over it.
  std::scoped_lock lock(WakeMutex_);
  for (int* fd : {&ListenFd_, &ConnectingFd_, &WakeFd_})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  // A resolution still under way ends on its own thread, which holds its share.
  Resolving_.reset();
  Stuck_.reset();
}

// Called by the link thread and by the workers; the lock is held for the whole frame so that two
// records never mix on the wire. With `link` given, the record goes out only on that link: an
// answer to a request from link 3 is dropped once link 4 is open. Without it, the current link is
// used.
void TFiasLink::Send(const TFiasRecord& record, std::optional<std::uint64_t> link) {
  const std::string frame = record.Frame(Settings_.Charset);
  std::scoped_lock lock(SendMutex_);
  if (LinkFd_ < 0 || (link && *link != LinkId_)) {
    // An answer whose link has gone while the encoder worked: the PMS asks again.
    Service_.LogFile().Write("FIAS 链路未连接，未能发送：" + ForLog(record.Text()));
    return;
  }
  Service_.LogFile().Write("FIAS 发送：" + ForLog(record.Text()));
  CountRecord(Records_, "out", record.Type);
  for (size_t sent = 0; sent < frame.size();) {
    // send may take only part of the frame, hence the loop. Without MSG_NOSIGNAL a link closed by
    // the PMS would raise SIGPIPE, which by default ends the program.
    const ssize_t n = send(LinkFd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    // Includes a send timeout. The socket is shut down, not closed, because the link thread may be
    // polling it: closing would free the number for another descriptor, while a shutdown makes
    // that thread's next recv end the link in the usual way.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // The link thread notices the broken link at its next read.
      shutdown(LinkFd_, SHUT_RDWR);
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

// On the link thread the result still holds after the lock is released, since only that thread
// opens and closes the link.
bool TFiasLink::LinkOpen() {
  std::scoped_lock lock(SendMutex_);
  return LinkFd_ >= 0;
}

// Carries out the session's actions in their order. After a Close, a Send later in the same list
// finds no link and is only logged.
void TFiasLink::Do(const TFiasActions& actions) {
  auto& log = Service_.LogFile();
  for (const auto& action : actions) {
    switch (action.Kind) {
      case TFiasAction::TKind::Send: Send(action.Record, LinkId_); break;
      // The link's number travels with the request, so that its answer can be matched to this link
      // in Send.
      case TFiasAction::TKind::HandOn: Requests_.Handle(action.Record, LinkId_); break;
      case TFiasAction::TKind::State:
        SetState(action.State);
        if (action.State == TLinkState::Up) {
          // Reset only when the session is up, not when TCP connects; otherwise a PMS that accepts
          // and closes at once would be tried every second.
          Backoff_ = 1;
          FailureLogged_ = false;
        }
        break;
      case TFiasAction::TKind::Close: CloseLink(action.Text, action.Lost, action.WasUp); break;
      case TFiasAction::TKind::Log:
        switch (action.Level) {
          case TFiasAction::TLevel::Info: log.Write(action.Text); break;
          case TFiasAction::TLevel::Notice: log.WriteNotice(action.Text); break;
          case TFiasAction::TLevel::Warning: log.WriteWarning(action.Text); break;
        }
        break;
    }
  }
}

void TFiasLink::OpenLink(int fd, const std::string& peer, std::uint32_t address) {
  // Takes over `fd`. A socket from ConnectTo is non-blocking, and Send takes EAGAIN for a broken
  // link, so it must be made blocking before anything is sent.
  SetBlocking(fd, true);
  LimitSend(fd);
  {
    std::scoped_lock lock(SendMutex_);
    LinkFd_ = fd;
    // Changed under the same lock as LinkFd_, so a worker never sees the new descriptor with the
    // old number and sends a late answer to the wrong link.
    ++LinkId_;
  }
  Peer_ = peer;
  PeerAddress_ = address;
  Do(Session_.Opened(SteadyNow_(), peer));
  // A client retrying a PMS that accepts and closes says so once, not at every try.
  if (Settings_.Mode == TFiasMode::Server || !FailureLogged_)
    Service_.LogFile().Write("FIAS 链路已连接：" + peer);
}

void TFiasLink::LinkLost(const std::string& why) {
  if (!LinkOpen()) return;
  // A PMS that closes the link on our LE, rather than answering it, ends it as the stop wants.
  const bool lost = !Session_.LeSent();
  CloseLink(lost ? why : "程序停止，" + why, lost, Session_.Closed());
}

// Ends the link and, for a lost one in client mode, plans the next try. Taking SendMutex_ lets a
// worker's send finish first. A call with no link open does nothing, so one loss does not lengthen
// the wait twice.
void TFiasLink::CloseLink(const std::string& why, bool lost, bool wasUp) {
  {
    std::scoped_lock lock(SendMutex_);
    if (LinkFd_ < 0) return;
    close(LinkFd_);
    LinkFd_ = -1;
  }
  SetState(TLinkState::None);
  // An intended end is logged without a warning and leaves the retry time and the backoff as they
  // are.
  if (!lost) {
    Service_.LogFile().Write("FIAS 链路已关闭（" + why + "）");
    return;
  }
  if (Settings_.Mode == TFiasMode::Client) {
    const std::string pms = Settings_.Host + ":" + std::to_string(Settings_.Port);
    if (wasUp)
      Service_.LogFile().WriteWarning("FIAS 链路已断开（" + why + "），正在重新连接 " + pms);
    else if (!FailureLogged_)
      Service_.LogFile().WriteWarning("FIAS 链路在 LS/LA 握手完成前被关闭（" + why + "），将自动重试连接 " + pms);
    FailureLogged_ = true;  // the tries that follow are not logged one by one
    // A PMS that accepts and closes at once is tried less and less often, as one that refuses.
    NextAttempt_ = SteadyNow_() + std::chrono::seconds(Backoff_);
    Backoff_ = std::min(Backoff_ * 2, MaxBackoffSeconds);
  } else {
    Service_.LogFile().WriteWarning("FIAS 链路已断开（" + why + "）");
  }
}

void TFiasLink::Accept() {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  const int fd = accept4(ListenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  const std::uint32_t peer = ntohl(address.sin_addr.s_addr);
  const std::string peerText = platform::Ipv4ToText(peer);
  // Checked before the current link is looked at, so an address that is not admitted can never
  // displace it.
  if (!Gate_.Admit(peer)) {
    close(fd);
    return;
  }
  if (LinkOpen()) {
    // A live link is the PMS at work: only the same machine, back after a fault, may take its
    // place. One that has gone quiet may be taken over by any allowed peer.
    if (Session_.Live(SteadyNow_()) && peer != PeerAddress_) {
      Gate_.Refuse(peer, "来自 " + Peer_ + " 的链路仍在使用（" + std::to_string(Settings_.LinkAliveSeconds) +
                             " 秒内收到过它的记录），只有来自同一地址的新连接可以取代它");
      close(fd);
      return;
    }
    {
      // Closed directly, not through CloseLink, because a replacement is no loss to warn about.
      // Answers still due for the old link are dropped by Send once OpenLink has raised LinkId_.
      std::scoped_lock lock(SendMutex_);
      close(LinkFd_);
      LinkFd_ = -1;
    }
    Session_.Closed();
    Service_.LogFile().Write("FIAS 链路：来自 " + peerText + " 的新连接取代了来自 " + Peer_ + " 的原有连接");
  }
  OpenLink(fd, peerText, peer);
}

// Starts one try. A host written as an IPv4 address goes straight to ConnectTo; a name is looked
// up on its own thread, since getaddrinfo could hold up the loop, its timers and the stop.
void TFiasLink::Connect() {
  if (const auto address = platform::ParseIpv4(Settings_.Host)) return ConnectTo(*address);
  if (Stuck_) {
    // One resolution at a time: a resolver that does not answer must not gather threads.
    if (!Stuck_->Done()) return Connected(false, "解析 " + Settings_.Host + " 仍未完成");
    Stuck_.reset();
  }
  auto resolution = std::make_shared<TResolution>();
  if (resolution->Fd < 0) return Connected(false, Errno(errno));
  try {
    // The thread owns a copy of the host and a share of the resolution and never touches `this`,
    // so it may outlive the link.
    std::thread([resolution, host = Settings_.Host] { resolution->Run(host); }).detach();
  } catch (const std::system_error& e) {
    return Connected(false, e.what());
  }
  // Set only once the thread has started, so a failed start leaves no lookup for Run to wait for.
  Resolving_ = std::move(resolution);
  // One deadline serves both the lookup and the connect, which never run at the same time.
  ConnectDeadline_ = SteadyNow_() + ResolveTimeout;
}

// Called when the eventfd is readable or the deadline has passed. Resolving_ is emptied first, so
// that Run sees either a connect under way or a planned retry afterwards.
void TFiasLink::Resolved() {
  const auto resolution = std::exchange(Resolving_, nullptr);
  std::optional<std::uint32_t> address;
  std::string error;
  {
    std::scoped_lock lock(resolution->Mutex);
    if (!resolution->Finished) {
      // Kept so that Connect starts no second lookup while this one runs. Its late result is not
      // used: once it is done, the next try looks the name up afresh.
      Stuck_ = resolution;
      return Connected(false, "解析 " + Settings_.Host + " 超过 " +
                                  std::to_string(ResolveTimeout.count()) + " 秒未完成");
    }
    address = resolution->Address;
    error = resolution->Error;
  }
  if (!address) return Connected(false, error);
  ConnectTo(*address);
}

void TFiasLink::ConnectTo(std::uint32_t address) {
  const auto failed = [&](const std::string& why) { Connected(false, why); };
  sockaddr_in pms{};
  pms.sin_family = AF_INET;
  pms.sin_port = htons(Settings_.Port);
  pms.sin_addr.s_addr = htonl(address);
  ConnectingFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (ConnectingFd_ < 0) return failed(Errno(errno));
  // On a non-blocking socket connect may succeed at once; EINPROGRESS is the normal case, and Run
  // then waits for the socket to become writable.
  if (connect(ConnectingFd_, reinterpret_cast<const sockaddr*>(&pms), sizeof pms) == 0)
    return Connected(true, {});
  if (errno != EINPROGRESS) return failed(Errno(errno));
  ConnectDeadline_ = SteadyNow_() + ConnectTimeout;
}

// The single end of a client try, good or bad. A failure may come before there is a socket, as
// when the name is not found, so ConnectingFd_ may be -1 here.
void TFiasLink::Connected(bool ok, const std::string& why) {
  const std::string pms = Settings_.Host + ":" + std::to_string(Settings_.Port);
  if (ok) {
    // Ownership passes to OpenLink; the -1 keeps Run from polling the same socket as still
    // connecting. The peer address 0 is never compared, since only Accept, in server mode, looks
    // at it.
    const int fd = std::exchange(ConnectingFd_, -1);
    OpenLink(fd, pms, 0);
    return;
  }
  if (ConnectingFd_ >= 0) close(std::exchange(ConnectingFd_, -1));
  if (!FailureLogged_) {
    Service_.LogFile().WriteWarning("FIAS 链路无法连接 PMS " + pms + "（" + why + "），将自动重试");
    FailureLogged_ = true;
  }
  NextAttempt_ = SteadyNow_() + std::chrono::seconds(Backoff_);
  // Doubled after use: with 8 the next try comes in 8 seconds and the one after a further failure
  // in 16.
  Backoff_ = std::min(Backoff_ * 2, MaxBackoffSeconds);
}

// Each pass first handles what is due by time, then sleeps in poll until the nearest deadline or
// an event, then handles the events. A step that changes the connection before poll starts the
// pass again, so that deadlines and descriptors are worked out anew.
void TFiasLink::Run() {
  const bool client = Settings_.Mode == TFiasMode::Client;
  char buffer[4096];
  for (;;) {
    Liveness_->Answer();
    const auto now = SteadyNow_();
    if (Stopping_) Session_.BeginStop(now);
    // The session's timers: greeting and link alive on an open link, and once stopping the end
    // of the wait for the answers in hand (then LE ends the link).
    if (LinkOpen()) {
      Do(Session_.Tick(now, Requests_.InHand()));
      // Tick's actions may have closed the link. When stopping, that is the end of the loop;
      // otherwise the next pass plans the reconnect or goes on listening.
      if (!LinkOpen()) {
        if (Stopping_) break;
        continue;
      }
    } else if (Stopping_) {
      break;
    } else if (client) {
      // In client mode the next try, or the end of the resolution or the connect under way.
      if (Resolving_) {
        if (now >= ConnectDeadline_) {
          Resolved();
          continue;
        }
      } else if (ConnectingFd_ < 0 && now >= NextAttempt_) {
        Connect();
        continue;
      } else if (ConnectingFd_ >= 0 && now >= ConnectDeadline_) {
        Connected(false, "连接超时");
        continue;
      }
    }
    // A copy is enough for poll and recv without the lock, because no other thread closes LinkFd_
    // while the loop runs.
    int linkFd;
    {
      std::scoped_lock lock(SendMutex_);
      linkFd = LinkFd_;
    }
    TSteady::time_point wake = now + std::chrono::seconds(60);
    if (linkFd >= 0)
      wake = Session_.WakeAt();
    else if (client)
      wake = Resolving_ || ConnectingFd_ >= 0 ? ConnectDeadline_ : NextAttempt_;
    if (Stopping_) wake = std::min(wake, now + StopPoll);

    std::vector<pollfd> fds{{WakeFd_, POLLIN, 0}};
    // Each index is where that descriptor stands if it was added; if not, it points at the next
    // one or past the end. A client that is connecting has listenAt, linkAt and connectingAt all 1
    // and resolvingAt 2, so the checks after poll compare the bounds or the descriptor as well.
    const size_t listenAt = fds.size();
    if (ListenFd_ >= 0 && !Stopping_) fds.push_back({ListenFd_, POLLIN, 0});
    const size_t linkAt = fds.size();
    if (linkFd >= 0) fds.push_back({linkFd, POLLIN, 0});
    const size_t connectingAt = fds.size();
    if (ConnectingFd_ >= 0) fds.push_back({ConnectingFd_, POLLOUT, 0});
    const size_t resolvingAt = fds.size();
    if (Resolving_) fds.push_back({Resolving_->Fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), Milliseconds(wake - SteadyNow_())) < 0) continue;
    if (fds[0].revents) {
      std::uint64_t count;
      // Reading sets the counter back to 0, however many wakes were written. Left unread, it would
      // make every later poll return at once.
      [[maybe_unused]] const auto drained = read(WakeFd_, &count, sizeof count);
    }
    // The link is read before a new connection may replace it: what the old link sent first is
    // its own, and a replaced link's descriptor is never read.
    if (linkFd >= 0 && fds[linkAt].revents) {
      const ssize_t n = recv(linkFd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        LinkLost(n == 0 ? "PMS 关闭了连接" : Errno(errno));
      } else {
        // A stop begun while the link thread waited declines the key records of this read.
        if (Stopping_) Session_.BeginStop(SteadyNow_());
        Do(Session_.Received({buffer, static_cast<size_t>(n)}, SteadyNow_()));
      }
    }
    if (listenAt < fds.size() && fds[listenAt].fd == ListenFd_ && fds[listenAt].revents) Accept();
    if (ConnectingFd_ >= 0 && connectingAt < fds.size() && fds[connectingAt].fd == ConnectingFd_ &&
        fds[connectingAt].revents) {
      // Writable only means that the connect has ended; SO_ERROR tells how. 0 is a connection,
      // while ECONNREFUSED, for example, becomes the reason given to Connected.
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(ConnectingFd_, SOL_SOCKET, SO_ERROR, &error, &length);
      Connected(error == 0, Errno(error));
    }
    if (Resolving_ && resolvingAt < fds.size() && fds[resolvingAt].revents) Resolved();
  }
  // Must come before the close below, so that whatever the session still wants done finds the link
  // as it was left.
  Do(Session_.Finish());
  std::scoped_lock lock(SendMutex_);
  if (LinkFd_ >= 0) {
    close(LinkFd_);
    LinkFd_ = -1;
  }
  SetState(TLinkState::None);
}

// Returns an empty list when the link is off or its settings have problems, so the rest of the
// program runs without it. Notices are reported but do not keep the link from being made. The link
// returned is not started yet.
std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> MakeFiasFrontEnds(
    doorlock::TCardService& service, const kind::TModuleInputs& inputs, const std::string& version) {
  std::vector<std::string> encoders;
  // The names are collected only when the encoders have names of their own; otherwise the settings
  // are loaded with an empty list.
  if (service.NamedEncoders())
    for (doorlock::TEncoderId encoder = 0; encoder < service.EncoderCount(); ++encoder)
      encoders.push_back(service.EncoderName(encoder));
  auto settings = TFiasSettings::Load(config::OptionFile(inputs.DataFolder), inputs.SysOption, encoders);
  std::vector<std::unique_ptr<doorlock::TDoorlockFrontEnd>> frontEnds;
  config::TellSettingsProblems(inputs.LogFile, inputs.Report, "FIAS 房间对照表需要检查", settings.Notices);
  if (!settings.Problems.empty()) {
    config::TellSettingsProblems(inputs.LogFile, inputs.Report, "FIAS 链路设置有误", settings.Problems,
                                 "FIAS 链路未启用");
    inputs.LogFile.WriteFailure("FIAS 链路设置有误，未启用");
    return frontEnds;
  }
  if (settings.Mode == TFiasMode::Off) return frontEnds;
  // Key records name reservations (G#): a duplicate copies its own reservation's key and a
  // check-out erases only its own reservation's card, by the key ledger.
  service.KeepLedger(true);
  frontEnds.push_back(std::make_unique<TFiasLink>(std::move(settings), service, version, inputs.Metrics));
  return frontEnds;
}

}  // namespace fias
