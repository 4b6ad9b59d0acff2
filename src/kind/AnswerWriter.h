#pragma once
// How every kind puts its answer on the wire: the document and the 0x00 byte that ends a frame,
// in one write, so that a PMS reading up to the 0x00 never sees half an answer followed by a
// pause. What a failed write means (logged or dropped) is the kind's business, so the failure is
// handed back rather than logged here. Connection thread; keeps no state.
#include <string>
#include <string_view>

#include "TcpListener.h"

namespace kind {

// Empty when the answer went out; otherwise why it did not, "应答发送失败：" and the system's text.
[[nodiscard]] std::string WriteAnswer(platform::TTcpConnection& connection, std::string_view document);

}  // namespace kind
