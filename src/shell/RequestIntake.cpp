#include "RequestIntake.h"

namespace shell {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string DecodeRequestFrame(std::string_view frame) {
  // First into 16-bit units, as the protocol defines the text; then to UTF-8, joining surrogate
  // pairs. A lone surrogate cannot be UTF-8 and becomes U+FFFD.
  std::u16string units;
  units.reserve(frame.size());
  for (size_t i = 0; i < frame.size();) {
    const auto lead = static_cast<unsigned char>(frame[i++]);
    if (lead < 0x80) {
      units += static_cast<char16_t>(lead);
      continue;
    }
    const bool four = (lead & 0xF8) == 0xF0;
    const int follow = four ? 3 : (lead & 0x20) ? 2 : 1;
    if (i + follow > frame.size()) return {};
    char32_t c = four ? (lead & 0x07) : (follow == 2) ? (lead & 0x0F) : (lead & 0x1F);
    for (int k = 0; k < follow; ++k) {
      const auto b = static_cast<unsigned char>(frame[i++]);
      if ((b & 0xC0) != 0x80) return {};
      c = (c << 6) | (b & 0x3F);
    }
    // A character written with more bytes than it needs (C0 80 for NUL) would slip a control
    // character or a '<' past anyone who checks the bytes; it is as broken as a cut sequence.
    constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < Smallest[follow]) return {};
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else if (c <= 0x10FFFF) {  // beyond the 16-bit plane: a surrogate pair
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += u'\uFFFD';
    }
  }

  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(text, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[++i] - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(text, 0xFFFD);
    } else {
      AppendUtf8(text, u);
    }
  }
  return text;
}

TIntake MakeIntake(kind::TInterfaceModule& module) {
  TIntake intake;
  intake.CreateHandler = [&module] { return module.CreateHandler(); };
  if (module.Info().MayStayOpen) intake.KeepConnection = [&module] { return module.KeepConnection(); };
  return intake;
}

void TCPServerExecute(platform::TTcpConnection& connection, const TIntake& intake) {
  for (;;) {
    auto handler = intake.CreateHandler ? intake.CreateHandler() : nullptr;
    try {
      const std::string frame = connection.ReadUntil('\0', MaxRequestLength);
      const std::string text = DecodeRequestFrame(frame);
      if (handler) {
        // Counted also when the handler raises: a request left unanswered is one to see.
        struct TMeasure {
          const TIntake& Intake;
          const platform::TMessageHandler& Handler;
          const std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
          ~TMeasure() {
            if (Intake.Measured)
              Intake.Measured(Handler.Summary(), std::chrono::steady_clock::now() - Started);
          }
        } measure{intake, *handler};
        handler->HandleMessage(connection, text);
      }
    } catch (...) {
      // The request is lost; the connection ends, also when it was to be kept.
      handler.reset();
      connection.Disconnect();
      return;
    }
    handler.reset();
    if (!intake.KeepConnection || !intake.KeepConnection()) {
      connection.Disconnect();
      return;
    }
  }
}

}  // namespace shell
