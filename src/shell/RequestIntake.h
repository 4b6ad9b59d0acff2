#pragma once
// The connection routine: reads request frames (bytes up to a 0x00, at most MaxRequestLength of
// them), decodes each from UTF-8, hands it to a fresh handler of the running interface kind and
// closes the connection afterwards, unless the door-lock kind asked to keep it (KeepConnection).
// Runs on the connection's own thread; holds no lock.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "MessageHandler.h"
#include "TcpListener.h"

namespace shell {

constexpr size_t MaxRequestLength = 16384;

// Interface kinds the shell can serve.
constexpr int DoorlockKind = 1;
constexpr int PoliceKind = 2;
constexpr int MemberKind = 3;
constexpr int HandKind = 4;

// Makes the handler for one request; may return null while a kind has no handler, in which case
// the frame is read and nothing is answered.
using THandlerFactory = std::function<std::unique_ptr<platform::TMessageHandler>()>;

struct TIntake {
  int InterfaceKind = DoorlockKind;
  THandlerFactory CreateHandler;
  const std::atomic<bool>* KeepConnection = nullptr;  // read after each door-lock request
};

// Decodes a request frame: bytes below 0x80 are characters; a byte from 0x80 up leads a sequence
// of three bytes when its bit 0x20 is set, else of two, each following byte of the form
// 10xxxxxx. A frame that breaks these rules gives an empty text. The result is UTF-8.
std::string DecodeRequestFrame(std::string_view frame);

// Serves one connection until it is closed. Failures (the peer closes early, an over-long frame,
// a failing handler) end the connection quietly: nothing is logged and nothing is answered.
void TCPServerExecute(platform::TTcpConnection& connection, const TIntake& intake);

}  // namespace shell
