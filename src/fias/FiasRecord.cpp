/*
 * Cuts records out of a byte stream, reads and writes them as type and fields, and prepares their
 * text for the log. Incoming bytes go through Feed, which keeps an unfinished record between
 * calls; the bytes of a finished record then go to Parse, which splits them while they are still
 * in the wire's character set and converts each value to UTF-8 afterwards. Outgoing records are
 * filled with Add and leave through Frame, which works the other way round: it converts first and
 * blanks the delimiters last.
 */
#include "FiasRecord.h"

#include "LogText.h"

#include <QString>
#include <algorithm>
#include <cctype>

#include "Gbk.h"

namespace fias {

std::string ClipClearText(std::string_view text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // The count is tested before it goes up, so the cut falls on the first byte of character 41:
    // 41 characters of three bytes each are cut at i = 120, while exactly 40 come back whole.
    if (characters++ == MaxClearTextCharacters) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values other than EOF, and a non-ASCII byte is negative
  // where char is signed, hence the unsigned char parameter.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A GBK lead byte: the byte after it belongs to the same character, whatever its value.
bool GbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

// Controls are escaped before the cut, so `limit` applies to the longer, escaped text.
std::string ForLog(std::string_view utf8, std::size_t limit) {
  // A record is one line of the log: a control character a peer sent (a line break in a guest's
  // name) is shown as \xNN, so no record can plant a line of its own.
  return platform::CutForLog(platform::EscapeControls(utf8), limit);
}

std::optional<TFiasCharset> ParseCharset(std::string_view text) {
  const std::string name = Lower(text);
  if (name == "utf-8" || name == "utf8") return TFiasCharset::Utf8;
  if (name == "gbk" || name == "cp936") return TFiasCharset::Gbk;
  if (name == "latin-1" || name == "latin1" || name == "iso-8859-1") return TFiasCharset::Latin1;
  return std::nullopt;
}

std::string ToUtf8(std::string_view bytes, TFiasCharset charset) {
  switch (charset) {
    case TFiasCharset::Utf8:
      return std::string(bytes);
    case TFiasCharset::Gbk:
      return platform::GbkToUtf8(bytes);
    case TFiasCharset::Latin1:
      return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
  }
  return std::string(bytes);
}

std::string FromUtf8(std::string_view utf8, TFiasCharset charset) {
  switch (charset) {
    case TFiasCharset::Utf8:
      return std::string(utf8);
    case TFiasCharset::Gbk:
      return platform::Utf8ToGbk(utf8);
    case TFiasCharset::Latin1: {
      const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      std::string out;
      out.reserve(static_cast<size_t>(text.size()));
      // This walks UTF-16 units: U+00E9 becomes the byte 0xE9, and a character above U+FFFF, held
      // as two surrogates, becomes two question marks.
      for (const QChar c : text) out += c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?';
      return out;
    }
  }
  return std::string(utf8);
}

std::vector<TFiasDecoder::TEvent> TFiasDecoder::Feed(std::string_view bytes) {
  std::vector<TEvent> events;
  for (const char c : bytes) {
    // STX is tested before the state, so it also ends Skipping: an overlong record whose ETX never
    // comes does not swallow the record after it.
    if (c == Stx) {
      // A record begun again: whatever came before this STX was not a whole record.
      State_ = TState::Inside;
      Record_.clear();
      continue;
    }
    switch (State_) {
      case TState::Outside:
        break;
      case TState::Inside:
        // ETX is tested before the length, so a record of exactly 8192 bytes is still delivered; a
        // further byte other than ETX makes it overlong.
        if (c == Etx) {
          events.push_back({TEvent::TKind::Record, std::move(Record_)});
          // A moved-from string has an unspecified value, so it is emptied before the next record.
          Record_.clear();
          State_ = TState::Outside;
        } else if (Record_.size() == MaxRecordLength) {
          // The event is raised as the limit is passed, not at the ETX, and Skipping raises none,
          // so one long record gives one event.
          events.push_back({TEvent::TKind::Overlong, {}});
          Record_.clear();
          Record_.shrink_to_fit();
          State_ = TState::Skipping;
        } else {
          Record_ += c;
        }
        break;
      case TState::Skipping:
        if (c == Etx) State_ = TState::Outside;
        break;
    }
  }
  return events;
}

TFiasRecord TFiasRecord::Parse(std::string_view bytes, TFiasCharset charset) {
  TFiasRecord record(std::string(bytes.substr(0, 2)));
  // A record of fewer than two bytes leaves i at its end, so it has a short type and no fields.
  size_t i = std::min<size_t>(2, bytes.size());
  if (i < bytes.size() && bytes[i] == '|') ++i;
  size_t begin = i;
  const auto field = [&](size_t end) {
    const std::string_view piece = bytes.substr(begin, end - begin);
    // A piece of just two bytes is kept as a code with an empty value, which Field later passes
    // over.
    if (piece.size() >= 2)
      record.Fields.emplace_back(std::string(piece.substr(0, 2)), ToUtf8(piece.substr(2), charset));
  };
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '|') {
      field(i);
      begin = ++i;
    } else if (charset == TFiasCharset::Gbk && GbkLead(c) && i + 1 < bytes.size()) {
      // In GBK the bytes 0x81 0x7C are one character though the second equals '|', so both are
      // stepped over. A lead byte that ends the record takes the single step instead, which keeps
      // i within the bytes.
      i += 2;
    } else {
      ++i;
    }
  }
  field(bytes.size());  // a last field whose '|' is missing counts all the same
  return record;
}

std::string TFiasRecord::Frame(TFiasCharset charset) const {
  // A GBK character's second byte may be '|' and stays: a reader that knows the set skips it.
  const auto clean = [charset](std::string text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (charset == TFiasCharset::Gbk && GbkLead(c))
        ++i;
      else if (c == '|' || c == Stx || c == Etx)
        text[i] = ' ';
    }
    return text;
  };
  std::string frame(1, Stx);
  frame += clean(Type) + "|";
  // Values are cleaned after conversion because clean walks bytes of the wire's set; pairing UTF-8
  // bytes as GBK could step over a real '|'.
  for (const auto& [code, value] : Fields) frame += clean(code) + clean(FromUtf8(value, charset)) + "|";
  frame += Etx;
  return frame;
}

std::string TFiasRecord::Text() const {
  std::string text = Type + "|";
  for (const auto& [code, value] : Fields) text += code + value + "|";
  return text;
}

std::optional<std::string> TFiasRecord::Field(std::string_view code) const {
  for (const auto& [c, value] : Fields)
    if (c == code && !value.empty()) return value;
  return std::nullopt;
}

std::string TFiasRecord::FieldOr(std::string_view code, std::string_view fallback) const {
  const auto value = Field(code);
  return value ? *value : std::string(fallback);
}

// An earlier field with the same code is not replaced, and Field goes on returning the first one
// that has a value.
TFiasRecord& TFiasRecord::Add(std::string code, std::string value) {
  Fields.emplace_back(std::move(code), std::move(value));
  return *this;
}

}  // namespace fias
