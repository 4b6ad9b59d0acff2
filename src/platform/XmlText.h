#pragma once
// Small text helpers of the request and response documents, shared by the interface kinds.
#include <string>
#include <string_view>

namespace platform {

// `text` without the spaces and control characters (bytes up to 0x20) at either end.
std::string_view TrimControls(std::string_view text);

// `text` fit to stand as element content or attribute value: &, <, >, " and ' become their
// predefined entities; everything else is copied as it is.
std::string XmlEscaped(std::string_view text);

}  // namespace platform
