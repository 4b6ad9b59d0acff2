#pragma once
// A scripted PMS for the FIAS link over loopback: a connection that sends records (or raw
// bytes) and reads the program's records one at a time, and a listener the program connects to
// in client mode. Every wait has a time limit and waits for the event, never for a fixed time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FiasRecord.h"

namespace testsupport {

// This machine's local time `offset` from now as a record stamps it: DA (yymmdd) and TI (hhmmss).
std::pair<std::string, std::string> FiasStamp(std::chrono::seconds offset = std::chrono::seconds(0));

class TFiasPeer {
 public:
  // Takes an open socket.
  explicit TFiasPeer(int fd);
  // Connects to 127.0.0.1:port, from `source` when given (another loopback address).
  static std::unique_ptr<TFiasPeer> Connect(std::uint16_t port, const char* source = nullptr);
  ~TFiasPeer();
  TFiasPeer(const TFiasPeer&) = delete;
  TFiasPeer& operator=(const TFiasPeer&) = delete;

  void SendRaw(std::string_view bytes);
  // The record framed in UTF-8 (or `charset`).
  void Send(const fias::TFiasRecord& record, fias::TFiasCharset charset = fias::TFiasCharset::Utf8);
  // The next record the program sent; nullopt on time-out or when the program closed the link.
  std::optional<fias::TFiasRecord> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next record of `type`, passing over others; nullopt as Next.
  std::optional<fias::TFiasRecord> NextOf(const std::string& type,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The program's LS, sent when the PMS has not sent its own within 3 s of the link's opening.
  bool Greeted();
  // Sends LS and reads LD, the LR records and LA, then sends LA; the records between LD and LA
  // in order. LS and LA are stamped with this machine's time.
  std::vector<fias::TFiasRecord> Handshake();
  // True when the program closes the link within `timeout`, records before the end passed over.
  bool ClosedByProgram(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Close();

 private:
  int Fd_ = -1;
  fias::TFiasCharset Charset_ = fias::TFiasCharset::Utf8;
  fias::TFiasDecoder Decoder_;
  std::vector<fias::TFiasRecord> Pending_;
  bool Ended_ = false;
};

// A PMS that listens on a free loopback port; stops (closes its socket) when destroyed.
class TFiasPms {
 public:
  TFiasPms();
  ~TFiasPms();
  std::uint16_t Port() const { return Port_; }
  // The next connection the program makes; null on time-out.
  std::unique_ptr<TFiasPeer> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Accepts every connection the program makes during `window` and closes it at once, as a PMS
  // that will not talk; how many there were.
  std::size_t AcceptAndClose(std::chrono::milliseconds window);

 private:
  int Fd_ = -1;
  std::uint16_t Port_ = 0;
};

}  // namespace testsupport
