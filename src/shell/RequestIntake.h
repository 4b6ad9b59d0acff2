#pragma once
// The connection routine: reads request frames (bytes up to a 0x00, at most MaxRequestLength of
// them), decodes each from UTF-8, hands it to a fresh handler of the running interface kind and
// closes the connection afterwards, unless the kind may keep connections open and asks to keep
// this one. Runs on the connection's own thread; holds no lock.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "InterfaceKindUnit.h"
#include "MessageHandler.h"
#include "TcpListener.h"

namespace shell {

constexpr size_t MaxRequestLength = 16384;

// Makes the handler for one request; may return null while a kind has no handler, in which case
// the frame is read and nothing is answered.
using THandlerFactory = std::function<std::unique_ptr<platform::TMessageHandler>()>;

// What a connection thread needs of the running kind. Each thread holds its own copy.
struct TIntake {
  THandlerFactory CreateHandler;
  // Asked after each request that ended normally; empty or false closes the connection.
  std::function<bool()> KeepConnection;
  // Told after each request handed to a handler (also one that raised) what the handler did and
  // how long it took; empty: nobody counts. Must not block.
  std::function<void(const platform::TRequestSummary& summary, std::chrono::nanoseconds took)> Measured;
};

// The intake of a kind's module; the module must outlive every connection thread.
TIntake MakeIntake(kind::TInterfaceModule& module);

// Decodes a request frame: bytes below 0x80 are characters; a byte 11110xxx leads a sequence of
// four bytes (a character beyond U+FFFF), any other byte from 0x80 up one of three bytes when its
// bit 0x20 is set, else of two; each following byte has the form 10xxxxxx. A frame that breaks
// these rules, or writes a character with more bytes than it needs (C0 80), gives an empty text.
// The result is UTF-8.
std::string DecodeRequestFrame(std::string_view frame);

// Serves one connection until it is closed. Failures (the peer closes early, an over-long frame,
// a failing handler, no request within the listener's idle time, the listener closing the
// connection to make room while it waits for a request) end the connection quietly: nothing is
// answered, and only the listener's own closes are counted in the log (by TListenerHost). A
// kept connection's idle time starts anew once its answer is written.
void TCPServerExecute(platform::TTcpConnection& connection, const TIntake& intake);

}  // namespace shell
