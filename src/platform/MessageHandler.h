#pragma once
// The contract every request handler keeps: made for one request, HandleMessage called once with
// the decoded request text (UTF-8), then destroyed. The handler writes its response, if any, to
// the connection itself. An exception from HandleMessage ends the request without a response;
// the connection routine closes the connection and tells no one. Made, called and freed on the
// connection's own thread; the caller holds no lock.
#include <memory>
#include <string>

#include "TcpListener.h"

namespace platform {

class TMessageHandler {
 public:
  virtual ~TMessageHandler() = default;
  virtual void HandleMessage(TTcpConnection& connection, const std::string& requestText) = 0;
};

}  // namespace platform
