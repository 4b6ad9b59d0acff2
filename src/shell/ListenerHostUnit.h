#pragma once
// TListenerHost: the listener of the running interface kind and its two on-screen lines. It
// belongs to the main window (or to a headless run, which has no window); main thread only.
// StartListener adds the kind's start line, then binds the kind's port on all IPv4 addresses
// (port 0: one the system picks); it raises std::runtime_error with a readable message when the
// port cannot be bound (the start line stands all the same). StopListener closes the listener and
// every connection, waits for the connection threads (five seconds unless a test sets it
// shorter), logs how many outlasted the wait, and adds the stop line. Destroying the host stops
// it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AppContext.h"
#include "RequestIntake.h"
#include "TcpListener.h"

namespace shell {

inline constexpr const char* StopLine = "接口监听服务器已经停止。";

// The line a headless run prints once its listener is bound, naming the port it got.
std::string PortLine(std::uint16_t port);

class TListenerHost {
 public:
  using TScreenLine = std::function<void(const std::string&)>;

  TListenerHost(TAppContext& context, TScreenLine screenLine);
  ~TListenerHost();
  TListenerHost(const TListenerHost&) = delete;
  TListenerHost& operator=(const TListenerHost&) = delete;

  void StartListener();
  void StopListener();

  // The port bound, or 0 when the listener is not active.
  std::uint16_t Port() const;

  void SetStopWait(std::chrono::milliseconds wait) { StopWait_ = wait; }

 private:
  TAppContext& Context_;
  TScreenLine ScreenLine_;
  TIntake Intake_;
  std::unique_ptr<platform::TTcpListener> TCPServer_;
  bool Stopped_ = false;
  std::chrono::milliseconds StopWait_{5000};
};

}  // namespace shell
