#pragma once
// The interface kinds the shell can serve and the module behind each one. The shell knows no
// kind by itself: a program's main builds the module of its kind (device included) and hands it
// to the shell's entry, which asks the module for everything that differs by kind. Core code: no
// windows here; a module's window commands open their forms through code of the kind's GUI target.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Liveness.h"
#include "LogFileUnit.h"
#include "Metrics.h"
#include "MessageHandler.h"
#include "SysOptionUnit.h"
#include "UserReport.h"

namespace kind {

constexpr int DoorlockKind = 1;
constexpr int PoliceKind = 2;
constexpr int MemberKind = 3;
constexpr int HandKind = 4;

// The fixed texts and settings of one kind. Read-only; any thread.
struct TKindInfo {
  int InterfaceKind;
  const char* Title;          // window and application title
  const char* Name;           // the kind's short name, as in "门锁接口"
  const char* StartLine;      // first line of the on-screen log
  std::int32_t config::TSysOption::*PortNo;  // the setting that names the listening port
  bool MayStayOpen;           // whether a connection may serve further requests
  const char* AboutCaption;   // the About box's caption
  const char* AboutTitle;     // the About box's first line
  const char* Label;          // the kind as the service's figures name it ("doorlock")
};

// The module table, one row per kind in kind order.
std::span<const TKindInfo> KindTable();
// The row of a kind; raises std::out_of_range for a number that names no kind.
const TKindInfo& KindInfo(int interfaceKind);

// What a kind's module is built from: the objects the entry has made before it, handed to the
// program's factory once. All of it outlives the module. (The shell's own view of the run,
// shell::TAppContext, holds the same settings, log and report, and the module built here.)
struct TModuleInputs {
  // The program's own folder: its helper programs and libraries, the encoder library.
  std::filesystem::path Folder;
  // Where the program keeps what it writes: Option.ini, Install.ini, the store, the logs, the
  // pending records. The program's folder unless the program was started with --data-dir.
  std::filesystem::path DataFolder;
  config::TSysOption& SysOption;
  config::TLogFile& LogFile;
  platform::TUserReport& Report;
  // The service's figures, which the module adds its own to; null when nobody serves them.
  platform::TMetrics* Metrics = nullptr;
};

// One interface kind as the shell sees it. Made by a program's main on the main thread before
// the listener exists; it owns its device and its kind-specific state (locks, flags, stores) and
// outlives every connection thread, except when the listener had to leave threads behind, in
// which case the process ends without freeing it.
class TInterfaceModule {
 public:
  explicit TInterfaceModule(int interfaceKind);
  virtual ~TInterfaceModule() = default;
  TInterfaceModule(const TInterfaceModule&) = delete;
  TInterfaceModule& operator=(const TInterfaceModule&) = delete;

  const TKindInfo& Info() const { return *Info_; }
  std::int32_t PortNo(const config::TSysOption& sysOption) const {
    return sysOption.*(Info_->PortNo);
  }

  // Main thread, before the listener starts and after it has stopped: open and close the device.
  virtual void OpenDevice() {}
  virtual void CloseDevice() {}
  // Main thread, as the listener begins to stop: a request at the device has `within` to finish
  // and answer. A kind whose device calls can take longer ends them in time.
  virtual void BeginStop(std::chrono::milliseconds /*within*/) {}
  // Main thread, after OpenDevice: lines for the on-screen log under the start line: the
  // devices, when a kind has several, and each device that is not ready yet (it will be tried
  // again); none for one device that is ready.
  virtual std::vector<std::string> DeviceNotes() const { return {}; }

  // Main thread, before the listener starts: the threads of the kind's own that must never hang
  // (a store thread), for the service's watchdog to check.
  virtual std::vector<std::shared_ptr<platform::TLivenessCheck>> LivenessChecks() { return {}; }
  // Any thread, cheap and never blocking: what an operator reads in the service's status line
  // (devices ready of configured, records waiting), empty when the kind has nothing to add.
  virtual std::string StatusText() const { return {}; }

  // Connection thread, no lock held: a fresh handler for one request. Null means the kind has no
  // handler; the request is read and the connection closed without a word.
  virtual std::unique_ptr<platform::TMessageHandler> CreateHandler() { return nullptr; }
  // Connection thread, no lock held, after each request: whether the kind wants the connection
  // kept for a further request. Only asked when the kind's MayStayOpen is true.
  virtual bool KeepConnection() const { return false; }

  // Main thread, the administrator password already given: the device's own settings. Nothing
  // happens while the kind has no device.
  virtual void ShowOptions() {}
  // Main thread, no password: the kind's test of its device (a window or a message box). Nothing
  // happens while the kind has no device.
  virtual void ShowTest() {}

 private:
  const TKindInfo* Info_;
};

}  // namespace kind
