#pragma once
// A stand-in for the TCP connection a handler answers on. Every write is kept, joined in Written
// and one by one in Writes; OnWrite, when set, runs first at each write (a test looks at its locks
// there); with Fail set every write then raises as when the peer has gone. Reading finds the
// connection closed.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TcpListener.h"

namespace testsupport {

class TFakeConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override {
    if (OnWrite) OnWrite();
    if (Fail) throw platform::EConnectionClosed("Broken pipe");
    Written += bytes;
    Writes.emplace_back(bytes);
  }
  void Disconnect() override {}
  bool Connected() const override { return !Fail; }

  bool Fail = false;
  std::function<void()> OnWrite;
  std::string Written;
  std::vector<std::string> Writes;
};

}  // namespace testsupport
