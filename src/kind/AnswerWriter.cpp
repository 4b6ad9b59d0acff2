#include "AnswerWriter.h"

#include <exception>

namespace kind {

std::string UnsentAnswerLine(std::string_view document) {
  return "未能送达的应答:" + std::string(document);
}

std::string WriteAnswer(platform::TTcpConnection& connection, std::string_view document) {
  // A PMS that closed the connection while its request was carried out (its card at the encoder)
  // never reads the answer: the log must not say it was returned.
  const bool gone = connection.PeerGone();
  std::string frame;
  frame.reserve(document.size() + 1);
  frame.append(document);
  frame.push_back('\0');
  try {
    connection.Write(frame);
  } catch (const std::exception& e) {
    // The socket's reason ("Broken pipe") is the system's English; what failed comes first.
    return std::string("应答发送失败：") + e.what();
  }
  return gone ? PeerGoneText : std::string();
}

}  // namespace kind
