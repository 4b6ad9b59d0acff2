#include "AnswerWriter.h"

#include <exception>

namespace kind {

std::string WriteAnswer(platform::TTcpConnection& connection, std::string_view document) {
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
  return {};
}

}  // namespace kind
