#pragma once
// The contract every request handler keeps: made for one request, HandleMessage called once with
// the decoded request text (UTF-8), then destroyed. The handler writes its response, if any, to
// the connection itself. An exception from HandleMessage ends the request without a response;
// the connection routine closes the connection and tells no one. Made, called and freed on the
// connection's own thread; the caller holds no lock.
#include <memory>
#include <string>
#include <string_view>

#include "TcpListener.h"

namespace platform {

// What a handler did with its request, for the service's figures: the request's type as the
// kind's table names it (empty: none of the table's, or none could be read) and the result code
// it answered (empty: no code was answered). Both point into the kind's constant tables, never
// into the request.
struct TRequestSummary {
  std::string_view Type;
  std::string_view Code;
  bool Unsent = false;  // the answer did not reach the peer (closed before it, or the write failed)
};

class TMessageHandler {
 public:
  virtual ~TMessageHandler() = default;
  virtual void HandleMessage(TTcpConnection& connection, const std::string& requestText) = 0;
  // After HandleMessage, also one that raised.
  virtual TRequestSummary Summary() const { return {}; }
};

}  // namespace platform
