#pragma once
// How every kind puts its answer on the wire: the document and the 0x00 byte that ends a frame,
// in one write, so that a PMS reading up to the 0x00 never sees half an answer followed by a
// pause. What a failed write means (logged or dropped) is the kind's business, so the failure is
// handed back rather than logged here. Connection thread; keeps no state.
#include <string>
#include <string_view>

#include "TcpListener.h"

namespace kind {

// Empty when the answer went out; otherwise why it did not: "应答发送失败：" and the system's text,
// or, for a peer that had closed the connection before its answer (written all the same, for a
// peer that only closed its sending side), that it did not reach the PMS.
[[nodiscard]] std::string WriteAnswer(platform::TTcpConnection& connection, std::string_view document);

// "未能送达的应答:" + the document: the log's line for an answer that did not go out, where an
// answer that did is "返回数据:".
std::string UnsentAnswerLine(std::string_view document);

// The text of an answer not sent because the PMS had closed the connection before it.
inline constexpr const char* PeerGoneText = "PMS 在应答前已关闭连接，应答未能送达";

}  // namespace kind
