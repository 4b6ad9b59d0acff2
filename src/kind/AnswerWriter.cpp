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
    return e.what();
  }
  return {};
}

}  // namespace kind
