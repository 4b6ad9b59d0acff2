// The stand-in for the T307V9 encoder library: the same seven calls, with the encoder simulated
// by files (see EncoderSim.h). Calls are serialised by one mutex; a call that finds another one
// running notes it in the file "overlap" of the state folder, so tests can prove that the program
// never calls the encoder from two threads at once. On request it misbehaves as a real library
// can: a card call that never returns ("hang") or one that ends the process ("crash").
//
// A port's files are read again only after something in its folder has changed (the kernel's
// change notices say so), so a run of card reads costs one system call each, as a device's
// read costs the program little besides the device's own time. The Windows build takes a change
// of the folder's last-write time for a notice (SimPlatform.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "EncoderSim.h"
#include "SimPlatform.h"
#include "libInterfaceT307V9.h"

namespace {

using encodersim::TErrorCode;

// A port: its folder and what a card call found there last, valid while no change notice has
// come for the folder since (only a delay and a card can be left over from a call: a crash, a
// hang or a queued failure ends the call or is used up, which is a change).
struct TPort {
  std::filesystem::path Folder;
  int Watch = -1;      // the change notices' watch on the folder, -1 without one
  bool Known = false;  // the values below are those of the folder as it stands
  int DelayMilliseconds = 0;
  bool CardRead = false;  // Card holds the card file as it stands
  std::optional<std::string> Card;
};

std::mutex Mutex;
std::map<std::int32_t, TPort> Ports;  // handle -> port
std::int32_t NextHandle = 1;

// Takes the change notices that have come and forgets what is known of the folders they name (of
// every folder when notices were lost). Called holding the library's mutex.
void TakeNotices() {
  for (const encodersim::TNotice& notice : encodersim::TakeNotices()) {
    for (auto& [handle, port] : Ports) {
      if (notice.Overflow || notice.Watch == port.Watch) port.Known = false;
      // A folder removed or moved away is watched no more: the next call watches the folder
      // the name stands for then.
      if (notice.Watch == port.Watch && notice.Ended) {
        if (notice.Moved) encodersim::UnwatchFolder(port.Watch);
        port.Watch = -1;
      }
    }
  }
}

// Watches a port's folder for changes, if it is not watched; a folder that cannot be watched is
// read at every call. Called holding the library's mutex.
void Watch(TPort& port) {
  if (port.Watch >= 0) return;
  port.Watch = encodersim::WatchFolder(port.Folder);
  port.Known = false;
}
std::atomic<std::int32_t> LastErrno{0};
std::atomic<int> Inside{0};

std::filesystem::path StateFolder() { return encodersim::StateFolder(encodersim::LibraryFolder()); }

// Marks one call as running inside the library.
class TCallGuard {
 public:
  TCallGuard() {
    if (Inside.fetch_add(1) != 0) {
      std::ofstream(StateFolder() / "overlap", std::ios::app | std::ios::binary) << "two calls at once\n";
    }
  }
  ~TCallGuard() { Inside.fetch_sub(1); }
};

std::int32_t Fail(TErrorCode code) {
  LastErrno = code;
  return -static_cast<std::int32_t>(code);
}

// The port folder of a handle; nullopt, with the error set and `result` the call's result, for
// an unknown handle or a queued failure (which is used up). Called holding the library's mutex.
std::optional<std::filesystem::path> PortOf(std::int32_t handle, std::int32_t& result) {
  const auto it = Ports.find(handle);
  if (it == Ports.end()) {
    result = Fail(encodersim::BadHandle);
    return std::nullopt;
  }
  const auto failFile = it->second.Folder / "fail";
  std::ifstream in(failFile);
  if (in) {
    std::int32_t code = 0;
    in >> code;
    in.close();
    std::error_code ec;
    std::filesystem::remove(failFile, ec);
    LastErrno = code;
    result = -1;
    return std::nullopt;
  }
  return it->second.Folder;
}

// Misbehaves as the port's folder asks: "crash" (used up) ends the process abnormally, "hang"
// (kept until removed) blocks the call until the process is ended, after leaving "hanging".
void Misbehave(const std::filesystem::path& port) {
  std::error_code ec;
  if (std::filesystem::remove(port / "crash", ec)) std::abort();
  if (std::filesystem::exists(port / "hang", ec)) {
    std::ofstream(port / "hanging", std::ios::binary) << "\n";
    encodersim::BlockForever();
  }
}

// One card call on the handle's port: checks the handle, misbehaves if asked to, checks a queued
// failure and that a card lies on the encoder, then runs `body` with the port's folder and the
// card's bytes.
template <class TBody>
std::int32_t CardCall(std::int32_t handle, TBody body) {
  TCallGuard guard;
  std::scoped_lock lock(Mutex);
  const auto it = Ports.find(handle);
  if (it == Ports.end()) return Fail(encodersim::BadHandle);
  TPort& port = it->second;
  TakeNotices();
  Watch(port);
  if (!port.Known) {
    // Known from here on unless a notice comes; one that comes while the files are read (the
    // call's own changes among them) makes the next call read them again.
    port.Known = port.Watch >= 0;
    Misbehave(port.Folder);
    std::int32_t result = 0;
    if (!PortOf(handle, result)) {
      port.Known = false;
      return result;
    }
    port.DelayMilliseconds = 0;
    if (std::ifstream delay(port.Folder / "delay"); delay) delay >> port.DelayMilliseconds;
    port.CardRead = false;
  }
  if (port.DelayMilliseconds > 0) {
    std::ofstream(port.Folder / "delaying", std::ios::binary) << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(port.DelayMilliseconds));
    TakeNotices();  // the card as it lies once the delay is over
  }
  if (!port.Known || !port.CardRead) {
    port.Card = encodersim::ReadCardFile(port.Folder);
    port.CardRead = true;
  }
  if (!port.Card) return Fail(encodersim::NoCard);
  const std::string card = *port.Card;  // the body may change the card and so the port
  return body(port.Folder, card);
}

const char* Message(std::int32_t code) {
  // The messages in code page 936.
  switch (code) {
    case encodersim::BadHandle:  // 设备未打开或句柄无效
      return "\xC9\xE8\xB1\xB8\xCE\xB4\xB4\xF2\xBF\xAA\xBB\xF2\xBE\xE4\xB1\xFA\xCE\xDE\xD0\xA7";
    case encodersim::NoCard:  // 编码器上没有卡
      return "\xB1\xE0\xC2\xEB\xC6\xF7\xC9\xCF\xC3\xBB\xD3\xD0\xBF\xA8";
    case encodersim::BlankCard:  // 卡片是空白卡
      return "\xBF\xA8\xC6\xAC\xCA\xC7\xBF\xD5\xB0\xD7\xBF\xA8";
    case encodersim::WriteFailed:  // 写卡失败
      return "\xD0\xB4\xBF\xA8\xCA\xA7\xB0\xDC";
    case encodersim::NoSuchPort:  // 端口不存在
      return "\xB6\xCB\xBF\xDA\xB2\xBB\xB4\xE6\xD4\xDA";
    case encodersim::ReadFailed:  // 读卡失败
      return "\xB6\xC1\xBF\xA8\xCA\xA7\xB0\xDC";
  }
  return "";
}

}  // namespace

T307V9_EXPORT std::int32_t T307V9_CALL DriverCreate(std::int32_t /*model*/, std::int32_t /*baudRate*/,
                                                    const char* portName, std::int32_t /*reserved*/) {
  TCallGuard guard;
  std::scoped_lock lock(Mutex);
  const std::string name = portName ? portName : "";
  const auto folder = StateFolder() / name;
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      !std::filesystem::is_directory(folder, ec)) {
    Fail(encodersim::NoSuchPort);
    return 0;
  }
  const std::int32_t handle = NextHandle++;
  Ports[handle].Folder = folder;
  return handle;
}

T307V9_EXPORT std::int32_t T307V9_CALL DriverRefDeallocate(std::int32_t handle) {
  TCallGuard guard;
  std::scoped_lock lock(Mutex);
  const auto it = Ports.find(handle);
  if (it == Ports.end()) return Fail(encodersim::BadHandle);
  const int watch = it->second.Watch;
  Ports.erase(it);
  // Handles on the same folder share its watch.
  if (watch >= 0 && std::none_of(Ports.begin(), Ports.end(),
                                 [&](const auto& other) { return other.second.Watch == watch; }))
    encodersim::UnwatchFolder(watch);
  return 0;
}

T307V9_EXPORT std::int32_t T307V9_CALL CreateGuestCard(std::int32_t handle, TGuestCardInfo* info) {
  return CardCall(handle, [&](const std::filesystem::path& port, const std::string&) {
    std::string bytes(encodersim::CardSize, '\0');
    std::memcpy(bytes.data(), info, encodersim::CardSize);
    if (!encodersim::WriteCardFile(port, bytes)) return Fail(encodersim::WriteFailed);
    // The card number as the binding makes it from this record.
    char number[64];
    std::snprintf(number, sizeof number, "%.2d%.2d%.2d%.2d%.2d", info->StartYear, info->StartMonth,
                  info->StartDay, info->StartHour, info->CardSuffix);
    std::ofstream(port / "written", std::ios::app | std::ios::binary)
        << "RoomNo=" << info->RoomNo << " CardNo=" << std::strtoll(number, nullptr, 10) + info->RoomNo << "\n";
    std::error_code ec;
    if (std::filesystem::remove(port / "stop", ec)) encodersim::StopParent();
    return 0;
  });
}

T307V9_EXPORT std::int32_t T307V9_CALL ReadGuestCardInfo(std::int32_t handle, TGuestCardInfo* info) {
  return CardCall(handle, [&](const std::filesystem::path&, const std::string& card) {
    if (card.size() != encodersim::CardSize) return Fail(encodersim::ReadFailed);
    if (card.find_first_not_of('\0') == std::string::npos) return Fail(encodersim::BlankCard);
    std::memcpy(info, card.data(), encodersim::CardSize);
    return 0;
  });
}

T307V9_EXPORT std::int32_t T307V9_CALL DestroyGuestCard(std::int32_t handle) {
  return CardCall(handle, [](const std::filesystem::path& port, const std::string&) {
    return encodersim::WriteCardFile(port, std::string(encodersim::CardSize, '\0'))
               ? 0
               : Fail(encodersim::WriteFailed);
  });
}

T307V9_EXPORT std::int32_t T307V9_CALL GetLastErrno() { return LastErrno; }

T307V9_EXPORT std::int32_t T307V9_CALL StrErrno(std::int32_t code, char* buffer, std::int32_t capacity) {
  if (!buffer || capacity <= 0) return -1;
  const char* message = Message(code);
  std::size_t n = std::strlen(message);
  const std::size_t room = static_cast<std::size_t>(capacity) - 1;
  if (n > room) {
    n = room;
    // Never end inside a double-byte character.
    std::size_t i = 0;
    while (i < n) i += (static_cast<unsigned char>(message[i]) >= 0x81) ? 2 : 1;
    if (i > n) n -= 1;
  }
  std::memcpy(buffer, message, n);
  buffer[n] = '\0';
  return 0;
}
