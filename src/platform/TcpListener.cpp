#include "TcpListener.h"

#include <arpa/inet.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "ListenSocket.h"
#include "Liveness.h"

namespace platform {

namespace {

// Connection threads get a small stack: a request needs little. Sanitizers need room for their
// shadow frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t ConnectionStackSize = 8u << 20;
#else
constexpr size_t ConnectionStackSize = 512u << 10;
#endif

// A connection thread that has served its connection waits this long for the next one before it
// ends, and no more than this many wait at once: under load a new connection is handed to a
// waiting thread instead of a new one (a thread's start and end cost more than the framing of a
// request), and once the load is gone the threads end.
constexpr auto IdleLinger = std::chrono::seconds(2);
constexpr size_t MaxIdleThreads = 32;

// A word one thread sleeps on and another wakes it by, within this process.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
               std::chrono::nanoseconds timeout) {
  const timespec relative{static_cast<time_t>(timeout.count() / 1'000'000'000),
                          static_cast<long>(timeout.count() % 1'000'000'000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            &relative, nullptr, 0);
}
void FutexWake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// Starts `body` on a detached thread with the connection stack size; false if no thread could be
// made.
bool StartConnectionThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, ConnectionStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  owned.release();  // the new thread owns it now
  return true;
}

// The accepted socket, used by one thread with plain blocking calls: a thread per connection
// needs no reactor, and a blocking read wakes once when the bytes arrive.
class TSocketConnection final : public TTcpConnection {
 public:
  using TClock = std::chrono::steady_clock;

  TSocketConnection(int fd, std::uint32_t peer, const std::atomic<bool>& stopping,
                    std::chrono::milliseconds idle)
      : Fd_(fd), Peer_(peer), Stopping_(stopping), Idle_(idle), AwaitingSince_(TClock::now()) {}
  std::uint32_t PeerAddress() const override { return Peer_; }
  ~TSocketConnection() override { Disconnect(); }

  bool PeerGone() const override {
    {
      // After the stop's own shutdown of the receiving side the socket reads as closed too;
      // the peer may well be there to read its answer.
      std::scoped_lock lock(Mutex_);
      if (ReadShut_) return false;
    }
    pollfd p{Fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  std::string ReadUntil(char terminator, size_t maxLength) override {
    auto lastByte = TClock::now();
    {
      std::scoped_lock lock(Mutex_);
      // The first read waits since the accept; a kept connection's next one since its answer.
      if (AwaitingSince_)
        lastByte = *AwaitingSince_;
      else
        AwaitingSince_ = lastByte;
    }
    for (;;) {
      const auto pos = Buffer_.find(terminator, Scanned_);
      if (pos != std::string::npos) {
        if (pos > maxLength) throw EMaxLengthExceeded("maximum length exceeded");
        {
          // From here on the request is being carried out and no longer waits: a connection
          // closed to make room just before never starts it.
          std::scoped_lock lock(Mutex_);
          if (Evicted_) throw EConnectionClosed("closed to make room");
          AwaitingSince_.reset();
        }
        std::string frame = Buffer_.substr(0, pos);
        Buffer_.erase(0, pos + 1);
        Scanned_ = 0;
        return frame;
      }
      Scanned_ = Buffer_.size();
      if (Buffer_.size() > maxLength) throw EMaxLengthExceeded("maximum length exceeded");
      char chunk[4096];
      {
        // Once the listener stops, no connection waits for a request; Wake ends a wait begun
        // before.
        std::scoped_lock lock(Mutex_);
        if (Stopping_ || Closed_ || Evicted_)
          throw EConnectionClosed("connection closed gracefully");
        Waiting_ = true;
      }
      // The read itself waits: for the idle time at most, as the socket's receive time-out
      // (taken over from the listening socket) says. Only a read that gave up before the idle
      // time was over waits on in poll for the rest.
      ssize_t n = 0;
      bool ready = true;
      for (;;) {
        n = ::recv(Fd_, chunk, sizeof chunk, 0);
        if (n >= 0 || errno == EINTR) {
          if (n >= 0) break;
          continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || Idle_.count() <= 0) break;
        ready = WaitForBytes(lastByte);
        if (!ready) break;
      }
      {
        std::scoped_lock lock(Mutex_);
        Waiting_ = false;
      }
      if (!ready) {
        TimedOut_ = true;
        throw EConnectionClosed("no request within the idle time");
      }
      if (n <= 0) throw EConnectionClosed("connection closed gracefully");
      Buffer_.append(chunk, static_cast<size_t>(n));
      lastByte = TClock::now();
    }
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EConnectionClosed(std::system_category().message(n < 0 ? errno : EPIPE));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Disconnect() override {
    std::scoped_lock lock(Mutex_);
    if (Closed_) return;
    Closed_ = true;
    // No other thread reads or writes the socket, and no other process holds it (accepted with
    // SOCK_CLOEXEC): the close alone ends the stream as a shutdown would. Evict and Wake, which
    // must reach a read another thread is blocked in, do shut it down.
    ::close(Fd_);
  }

  bool Connected() const override {
    std::scoped_lock lock(Mutex_);
    return !Closed_;
  }

  bool StopRequested() const override { return Stopping_; }

  // Called from the stopping thread, after Stopping_ is set: makes a read that waits for a request
  // return as if the peer had closed. Only the receiving side is shut, so a request whose bytes
  // have just arrived can still be answered. The socket itself is closed by its own thread.
  void Wake() {
    std::scoped_lock lock(Mutex_);
    if (!Closed_ && Waiting_) {
      ::shutdown(Fd_, SHUT_RD);
      ReadShut_ = true;
    }
  }

  // Since when the connection waits for a request; nullopt while one is carried out, or once it
  // is closed or being closed.
  std::optional<TClock::time_point> AwaitingSince() const {
    std::scoped_lock lock(Mutex_);
    if (Closed_ || Evicted_) return std::nullopt;
    return AwaitingSince_;
  }

  // Accepting thread: closes a connection that waits for a request, to make room; false when it
  // no longer waits. Its thread sees the end of the stream, or finds it closed before its next
  // read, and never starts a request; the peer sees the close at once.
  bool Evict() {
    std::scoped_lock lock(Mutex_);
    if (Closed_ || Evicted_ || !AwaitingSince_) return false;
    Evicted_ = true;
    ::shutdown(Fd_, SHUT_RDWR);
    return true;
  }
  bool Evicted() const {
    std::scoped_lock lock(Mutex_);
    return Evicted_;
  }
  // The connection ended because it sent nothing for the idle time. Its own thread only.
  bool TimedOut() const { return TimedOut_; }

 private:
  // Waits for bytes (or the end of the stream) until the idle time after `since` has passed;
  // false when it has.
  bool WaitForBytes(TClock::time_point since) const {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(since + Idle_ - TClock::now());
      if (left.count() <= 0) return false;
      pollfd p{Fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (n > 0 || (n < 0 && errno != EINTR)) return true;  // the read says what came
    }
  }

  const int Fd_;
  const std::uint32_t Peer_;
  std::string Buffer_;
  size_t Scanned_ = 0;
  const std::atomic<bool>& Stopping_;  // the listener's; it outlives the connection
  const std::chrono::milliseconds Idle_;
  bool TimedOut_ = false;
  mutable std::mutex Mutex_;
  bool Closed_ = false;   // guarded by Mutex_
  bool Waiting_ = false;  // in a read for more bytes; guarded by Mutex_
  bool ReadShut_ = false;  // Wake shut the receiving side (the stop, not the peer); guarded by Mutex_
  bool Evicted_ = false;  // closed to make room; guarded by Mutex_
  // Since when it waits for a request (accepted, or answered and kept); empty while a request is
  // carried out. Guarded by Mutex_.
  std::optional<TClock::time_point> AwaitingSince_;
};

}  // namespace

struct TTcpListener::TShared {
  explicit TShared(TExecute execute)
      : Execute(std::move(execute)), WakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TShared() {
    if (WakeFd >= 0) ::close(WakeFd);
  }

  // Makes the accepting thread come round its loop while it waits for a connection.
  void WakeAcceptor() const {
    const std::uint64_t one = 1;
    if (WakeFd >= 0) static_cast<void>(::write(WakeFd, &one, sizeof one));
  }

  using TConnection = std::shared_ptr<TSocketConnection>;

  TExecute Execute;
  TAdmit Admit;
  TCloseNotice CloseNotice;
  std::chrono::milliseconds IdleTimeout{0};
  int MaxConnections = 0;
  std::uint32_t ListenAddress = 0;
  std::shared_ptr<TLivenessCheck> Liveness;
  const int WakeFd;
  asio::io_context Io;
  std::optional<asio::ip::tcp::acceptor> Acceptor;
  std::thread AcceptThread;
  std::atomic<bool> Started{false};
  std::atomic<bool> Stopping{false};
  std::uint16_t Port = 0;

  mutable std::mutex Mutex;
  std::condition_variable Finished;
  std::set<TConnection> Open;
  int Running = 0;  // connections accepted and not yet ended
  int Evicting = 0;  // of those, closed to make room and not yet ended
  // A thread that waits for its next connection. The accepting thread takes it from Idle (under
  // Mutex), puts the connection in it and marks it Handed; the stop marks it Stopped. The thread
  // sleeps on the word only once it has marked it Sleeping, and only then is it woken: a
  // connection handed to a thread that has not gone to sleep yet costs no wake-up, and one handed
  // to a sleeping thread one, with no lock for the thread to take again when it wakes.
  struct TWaiting {
    static constexpr std::uint32_t Empty = 0, Sleeping = 1, Handed = 2, Stopped = 3;
    std::atomic<std::uint32_t> Word{Empty};
    TConnection Connection;
  };
  using TWaitingPtr = std::shared_ptr<TWaiting>;  // the waker holds it until it has woken it
  std::vector<TWaitingPtr> Idle;  // the most recent last; under Mutex

  static void Serve(const std::shared_ptr<TShared>& self, const TConnection& connection) {
    try {
      self->Execute(*connection);
    } catch (...) {
      // A failing connection ends quietly and touches no other connection.
    }
    // Counted before the close: whoever sees the close finds it counted, and a line that was due
    // already written.
    if (connection->TimedOut() && self->CloseNotice) self->CloseNotice(TClose::IdleTimeout);
    connection->Disconnect();
    std::scoped_lock lock(self->Mutex);
    self->Open.erase(connection);
    --self->Running;
    if (connection->Evicted()) --self->Evicting;
    self->Finished.notify_all();
  }

  // Accepting thread, under Mutex, before a new connection is let in: at the limit, closes the
  // connection that has waited longest for a request. Past a quarter beyond the limit (every
  // connection busy, or those closed not yet ended) it waits for connections to end, so
  // descriptors and threads stay bounded; the newcomer waits in the listen queue meanwhile.
  // Returns how many connections it closed.
  int MakeRoom(std::unique_lock<std::mutex>& lock) {
    const int ceiling = MaxConnections + MaxConnections / 4 + 1;
    int closed = 0;
    while (!Stopping) {
      if (Running - Evicting >= MaxConnections) {
        TConnection longest;
        TSocketConnection::TClock::time_point since{};
        for (const auto& connection : Open) {
          const auto waiting = connection->AwaitingSince();
          if (waiting && (!longest || *waiting < since)) {
            longest = connection;
            since = *waiting;
          }
        }
        if (longest) {
          // One that has just begun a request is no longer a candidate: look again.
          if (longest->Evict()) {
            ++Evicting;
            ++closed;
          }
          continue;
        }
      }
      if (Running < ceiling) break;
      // A busy connection that goes back to waiting for a request does not signal: look again.
      Finished.wait_for(lock, std::chrono::milliseconds(100));
    }
    return closed;
  }

  // A connection thread: serves `connection`, then every connection handed to it while it waits,
  // until none comes within IdleLinger or the listener stops.
  static void Work(const std::shared_ptr<TShared>& self, TConnection connection) {
    const auto me = std::make_shared<TWaiting>();
    for (;;) {
      Serve(self, connection);
      connection.reset();
      {
        std::scoped_lock lock(self->Mutex);
        if (self->Stopping || self->Idle.size() >= MaxIdleThreads) return;
        me->Word.store(TWaiting::Empty);
        self->Idle.push_back(me);
      }
      connection = AwaitHandoff(self, *me);
      if (!connection) return;
    }
  }

  // The connection handed to `me` while it waits in Idle; none when none came within IdleLinger
  // or the listener stops. A connection handed over is taken even while stopping: its read then
  // fails at once and it is closed, so the stop does not wait for it.
  static TConnection AwaitHandoff(const std::shared_ptr<TShared>& self, TWaiting& me) {
    const auto deadline = std::chrono::steady_clock::now() + IdleLinger;
    for (;;) {
      std::uint32_t word = TWaiting::Empty;
      if (me.Word.compare_exchange_strong(word, TWaiting::Sleeping)) word = TWaiting::Sleeping;
      if (word == TWaiting::Handed) return std::move(me.Connection);
      const auto left = deadline - std::chrono::steady_clock::now();
      if (word == TWaiting::Sleeping && left.count() > 0) {
        FutexWait(me.Word, TWaiting::Sleeping, left);
        continue;
      }
      // Stopped, or the time is up: leave Idle, unless a connection came meanwhile.
      std::scoped_lock lock(self->Mutex);
      if (me.Word.load() == TWaiting::Handed) return std::move(me.Connection);
      std::erase_if(self->Idle, [&](const TWaitingPtr& waiting) { return waiting.get() == &me; });
      return nullptr;
    }
  }

  static void AcceptLoop(const std::shared_ptr<TShared>& self) {
    const int listenFd = self->Acceptor->native_handle();
    // The listening socket does not block: the thread waits in poll for a connection or for a
    // wake-up (a liveness question, the stop), and accepts only when poll has seen one waiting.
    // The poll that returns at once for each connection of a burst costs no more than the
    // accept that would fail when the queue is empty.
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    while (!self->Stopping) {
      if (self->Liveness) self->Liveness->Answer();
      pollfd waits[2] = {{listenFd, POLLIN, 0}, {self->WakeFd, POLLIN, 0}};
      if (::poll(waits, self->WakeFd >= 0 ? 2 : 1, -1) <= 0) continue;
      if (waits[1].revents & POLLIN) {
        std::uint64_t count = 0;
        static_cast<void>(::read(self->WakeFd, &count, sizeof count));
      }
      if (self->Stopping) break;
      if ((waits[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      sockaddr_in peer{};
      socklen_t peerSize = sizeof peer;
      const int fd =
          ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
      if (self->Stopping) {
        if (fd >= 0) ::close(fd);
        break;
      }
      if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // taken back by the peer
      if (fd < 0) {
        // Out of descriptors or a connection reset before it was taken: wait a moment, go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (self->Admit &&
          (peer.sin_family != AF_INET || !self->Admit(ntohl(peer.sin_addr.s_addr)))) {
        ::close(fd);
        continue;
      }
      const std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
      auto connection =
          std::make_shared<TSocketConnection>(fd, address, self->Stopping, self->IdleTimeout);
      TWaitingPtr waiting;
      int madeRoom = 0;
      {
        std::unique_lock lock(self->Mutex);
        if (self->MaxConnections > 0) madeRoom = self->MakeRoom(lock);
        self->Open.insert(connection);
        ++self->Running;
        if (!self->Idle.empty()) {
          waiting = std::move(self->Idle.back());
          self->Idle.pop_back();
          waiting->Connection = std::move(connection);
          if (waiting->Word.exchange(TWaiting::Handed) != TWaiting::Sleeping) waiting.reset();
        }
      }
      if (self->CloseNotice)
        for (int i = 0; i < madeRoom; ++i) self->CloseNotice(TClose::MadeRoom);
      if (waiting) FutexWake(waiting->Word);  // it sleeps: wake it
      if (!connection) continue;  // handed over
      if (!StartConnectionThread([self, connection] { Work(self, connection); })) {
        // No thread for it: refuse the connection rather than the whole listener.
        connection->Disconnect();
        std::scoped_lock lock(self->Mutex);
        self->Open.erase(connection);
        --self->Running;
        self->Finished.notify_all();
      }
    }
  }
};

std::error_code ProbeListenAddress(std::uint32_t address) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4(address), 0);
  std::error_code ec;
  probe.open(endpoint.protocol(), ec);
  if (!ec) probe.bind(endpoint, ec);
  std::error_code ignored;
  probe.close(ignored);
  // In the standard system category, so callers can compare with std::errc.
  return ec ? std::error_code(ec.value(), std::system_category()) : std::error_code();
}

TTcpListener::TTcpListener(TExecute execute)
    : Shared_(std::make_shared<TShared>(std::move(execute))) {}

TTcpListener::~TTcpListener() { Stop(); }

void TTcpListener::SetListenAddress(std::uint32_t address) { Shared_->ListenAddress = address; }

void TTcpListener::SetAdmit(TAdmit admit) { Shared_->Admit = std::move(admit); }

void TTcpListener::SetIdleTimeout(std::chrono::milliseconds idle) { Shared_->IdleTimeout = idle; }

void TTcpListener::SetLivenessCheck(std::shared_ptr<TLivenessCheck> check) {
  Shared_->Liveness = std::move(check);
  if (Shared_->Liveness)
    Shared_->Liveness->SetWake([weak = std::weak_ptr<TShared>(Shared_)] {
      if (const auto shared = weak.lock()) shared->WakeAcceptor();
    });
}

void TTcpListener::SetMaxConnections(int limit) { Shared_->MaxConnections = std::max(limit, 0); }

void TTcpListener::SetCloseNotice(TCloseNotice notice) { Shared_->CloseNotice = std::move(notice); }

int TTcpListener::ConnectionLimitFor(std::uint64_t openFiles) {
  // The program's own files: standard streams, the log, the store and its journal, the encoder
  // helper's socket, Qt's event and notification descriptors, the listening socket.
  constexpr std::uint64_t Reserve = 64;
  if (openFiles < Reserve + 2) return 1;
  return static_cast<int>(
      std::min<std::uint64_t>((openFiles - Reserve) / 2, ConnectionThreadsMax));
}

int TTcpListener::ConnectionLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ConnectionLimitFor(1024);
  return ConnectionLimitFor(limit.rlim_cur);
}

void TTcpListener::Start(std::uint16_t port, int backlog) {
  auto& s = *Shared_;
  const TListenSocket bound = ListenOn(s.ListenAddress, port, backlog);
  asio::ip::tcp::acceptor acceptor(s.Io);
  std::error_code ec;
  acceptor.assign(asio::ip::tcp::v4(), bound.Fd, ec);
  if (ec) ::close(bound.Fd);
  if (!ec && s.IdleTimeout.count() > 0) {
    // Accepted sockets take the receive time-out over from the listening socket: a connection's
    // read waits for the idle time without a poll of its own.
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(s.IdleTimeout);
    const timeval timeout{static_cast<time_t>(idle.count() / 1'000'000),
                          static_cast<suseconds_t>(idle.count() % 1'000'000)};
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
      ec = std::error_code(errno, std::system_category());
  }
  // In the standard system category, so callers can compare with std::errc.
  if (ec) throw std::system_error(std::error_code(ec.value(), std::system_category()), "listen");
  s.Port = bound.Port;
  s.Acceptor.emplace(std::move(acceptor));
  s.Started = true;
  s.AcceptThread = std::thread(TShared::AcceptLoop, Shared_);
}

std::uint16_t TTcpListener::Port() const { return Shared_->Port; }

bool TTcpListener::Active() const { return Shared_->Started && !Shared_->Stopping; }

int TTcpListener::ActiveConnections() const {
  std::scoped_lock lock(Shared_->Mutex);
  return Shared_->Running;
}

int TTcpListener::WaitingConnections() const {
  std::scoped_lock lock(Shared_->Mutex);
  const auto& open = Shared_->Open;
  return static_cast<int>(std::count_if(open.begin(), open.end(), [](const auto& connection) {
    return connection->AwaitingSince().has_value();
  }));
}

int TTcpListener::Stop(std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
  auto& s = *Shared_;
  if (s.Stopping.exchange(true)) {
    std::scoped_lock lock(s.Mutex);
    return s.Running;
  }
  if (s.Started) {
    // shutdown() wakes the blocked accept(); the accepting thread then sees Stopping.
    ::shutdown(s.Acceptor->native_handle(), SHUT_RDWR);
    s.WakeAcceptor();
    s.AcceptThread.join();
    std::error_code ignored;
    s.Acceptor->close(ignored);
  }
  std::unique_lock lock(s.Mutex);
  for (const auto& waiting : s.Idle)  // waiting threads end
    if (waiting->Word.exchange(TShared::TWaiting::Stopped) == TShared::TWaiting::Sleeping)
      FutexWake(waiting->Word);
  for (const auto& connection : s.Open) connection->Wake();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (s.Running > 0 && std::chrono::steady_clock::now() < deadline) {
    s.Finished.wait_for(lock, std::min<std::chrono::nanoseconds>(
                                  poll, deadline - std::chrono::steady_clock::now()));
  }
  return s.Running;
}

}  // namespace platform
