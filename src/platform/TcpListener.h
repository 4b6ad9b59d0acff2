#pragma once
// A TCP listener with one accepting thread and one thread per connection at a time. A thread
// that has served its connection waits a moment for the next one (the accepting thread hands it
// over instead of starting a thread), and ends when none comes.
//
// Connections that only wait must not use up the descriptors and threads the others need: one
// that waits for a request longer than the idle time is closed, and at the connection limit the
// one that has waited longest for a request makes room for the newcomer. A connection whose
// request is being carried out is never closed for either reason.
//
// TTcpConnection is the accepted socket as its own thread sees it: blocking reads up to a
// terminator byte, whole-buffer writes, and a close. Stop() may be called from another thread:
// it wakes the blocked accept and every connection that waits for a request (the read fails as
// if the peer had closed), lets a connection that is carrying out a request finish it and write
// its answer (its next read fails at once), and waits for the connections to end; threads that
// wait for a connection end at once. Threads that outlast the wait are left running detached;
// they hold the listener's shared state alive and touch nothing else of it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class TLivenessCheck;

// Whether a socket can be bound to the local IPv4 `address` (host byte order) at all, whatever
// the port: no error when it can, else the system's reason (std::errc::address_not_available for
// an address that belongs to no interface of this machine). 0.0.0.0 always can. Binds nothing
// that outlives the call.
std::error_code ProbeListenAddress(std::uint32_t address);

// The peer closed its side, or the listener is stopping, while a read waited.
class EConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// More bytes than allowed arrived without the terminator.
class EMaxLengthExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTcpConnection {
 public:
  virtual ~TTcpConnection() = default;

  // Blocks until `terminator` has arrived and returns the bytes before it; the terminator is
  // consumed, bytes after it stay buffered for the next read. More than `maxLength` bytes before
  // the terminator raises EMaxLengthExceeded; a closed stream raises EConnectionClosed.
  virtual std::string ReadUntil(char terminator, size_t maxLength) = 0;
  // Sends every byte or raises EConnectionClosed.
  virtual void Write(std::string_view bytes) = 0;
  // Closes the socket; the peer sees the end of the stream. Safe to call twice.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // True once the listener has begun to stop: a request not yet started should not start.
  virtual bool StopRequested() const { return false; }
  // The peer's IPv4 address, host byte order; 0 when it is not known.
  virtual std::uint32_t PeerAddress() const { return 0; }
  // True when the peer has closed the connection (or its sending side) or the connection failed:
  // an answer written now would not reach a PMS that reads it, as this protocol's PMS does.
  virtual bool PeerGone() const { return false; }
};

class TTcpListener {
 public:
  // Runs on a connection's own thread for as long as the connection is served. Exceptions it
  // lets out end that connection only.
  using TExecute = std::function<void(TTcpConnection&)>;

  // Runs on the accepting thread for each accepted peer (IPv4 address, host byte order) before
  // anything is read; false closes the connection at once.
  using TAdmit = std::function<bool(std::uint32_t peer)>;

  explicit TTcpListener(TExecute execute);
  ~TTcpListener();  // stops with the default wait
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // A listen backlog larger than any system allows: each cuts it to its own maximum
  // (net.core.somaxconn on Linux), so bursts of new connections wait in the queue instead of
  // costing the peer a retry.
  static constexpr int MaxBacklog = std::numeric_limits<int>::max();

  // Before Start: the local IPv4 address to bind (host byte order; default all, 0.0.0.0), and
  // which peers to serve (default every one).
  void SetListenAddress(std::uint32_t address);
  void SetAdmit(TAdmit admit);

  // Why the listener closed a connection of its own accord.
  enum class TClose {
    IdleTimeout,  // it sent nothing for the idle time while a request was awaited
    MadeRoom,     // at the connection limit, it had waited longest for a request
  };
  // Runs for each such connection: on its own thread for IdleTimeout, on the accepting thread
  // for MadeRoom. Must not block.
  using TCloseNotice = std::function<void(TClose why)>;

  // Before Start. A connection that sends nothing for `idle` while a request is awaited (since it
  // was accepted, since its last answer, or since the last byte of a request begun) is closed;
  // 0, the default, never closes one. At most `limit` connections are served at once (0, the
  // default: no limit); one more closes the connection that has waited longest for a request.
  // While every connection is carrying out a request, a quarter more are let in; past that, new
  // connections wait in the listen queue until some end.
  void SetIdleTimeout(std::chrono::milliseconds idle);
  // Before Start: the accepting thread answers `check` between connections and is woken to
  // answer it while it waits for one (Liveness.h).
  void SetLivenessCheck(std::shared_ptr<TLivenessCheck> check);
  void SetMaxConnections(int limit);
  void SetCloseNotice(TCloseNotice notice);

  // The connection limit for a process that may hold `openFiles` descriptors: half of what is
  // left after a reserve for the process's own files, so connections closed to make room can be
  // ending while new ones come, and no more than ConnectionThreadsMax.
  static int ConnectionLimitFor(std::uint64_t openFiles);
  // The same for this process's limit as it stands (the program raises it at start-up).
  static int ConnectionLimit();
  // Each connection is a thread with a 512 KiB stack: 2048 of them reserve a gigabyte of address
  // space (committed only as far as used), far beyond what a front desk needs.
  static constexpr int ConnectionThreadsMax = 2048;

  // Binds the listen address at `port` (0: any free port) with the given backlog (ListenOn) and
  // starts accepting. Raises std::system_error with the system's message when the port cannot
  // be bound.
  void Start(std::uint16_t port, int backlog = MaxBacklog);
  // The port actually bound, valid after Start.
  std::uint16_t Port() const;
  bool Active() const;

  // Closes the listening socket, ends the accepting thread, closes every connection that waits
  // for a request and waits for the connections being served, checking every `poll`, for at most
  // `wait`. Returns how many connections were still being served when the wait ran out (0
  // normally). Only the first call waits; later ones return that count as it stands.
  int Stop(std::chrono::milliseconds wait = std::chrono::milliseconds(5000),
           std::chrono::milliseconds poll = std::chrono::milliseconds(250));

  // Connections being served now (accepted and not yet closed).
  int ActiveConnections() const;
  // Of those, the ones waiting for a request (accepted, or answered and kept): the ones a full
  // listener may close to make room, the longest waiting first.
  int WaitingConnections() const;

 private:
  struct TShared;
  std::shared_ptr<TShared> Shared_;
};

}  // namespace platform
