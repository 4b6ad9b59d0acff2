#pragma once
// FIAS records on a byte stream: STX (0x02), the record type (two letters), '|', fields each a
// two-character code and its value ended by '|', then ETX (0x03). TFiasDecoder cuts records out
// of what arrives however the stream splits or joins them; TFiasRecord is one record's type and
// fields, its values in UTF-8 inside the program and in the link's character set on the wire
// (TFiasCharset). Plain values; any thread, one owner at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fias {

inline constexpr char Stx = 0x02;
inline constexpr char Etx = 0x03;
// A record longer than this between STX and ETX is dropped.
inline constexpr std::size_t MaxRecordLength = 8192;

// A record's text as the log keeps it: at most `limit` bytes, cut before a UTF-8 character that
// would not fit whole, with the whole length added when cut ("…（共 8200 字节）"); a PMS that
// sends long records must not fill the disk through the log.
inline constexpr std::size_t LoggedRecordBytes = 256;
std::string ForLog(std::string_view utf8, std::size_t limit = LoggedRecordBytes);

// The character set of the field values on the wire.
enum class TFiasCharset { Utf8, Gbk, Latin1 };

// "UTF-8", "GBK" or "Latin-1", without regard to case (also "UTF8", "CP936", "ISO-8859-1");
// nullopt for anything else.
std::optional<TFiasCharset> ParseCharset(std::string_view text);
std::string ToUtf8(std::string_view bytes, TFiasCharset charset);
// Characters the set cannot hold become "?".
std::string FromUtf8(std::string_view utf8, TFiasCharset charset);

// Cuts records out of a byte stream. Bytes outside STX...ETX are ignored; an STX inside a record
// starts the record again (what came before it was no record); a record that grows past
// MaxRecordLength is dropped up to its ETX and counted once.
class TFiasDecoder {
 public:
  struct TEvent {
    enum class TKind { Record, Overlong } Kind;
    std::string Bytes;  // a record's bytes between STX and ETX; empty for Overlong
  };

  // Feeds bytes; the records (and overlong drops) they completed, in order.
  std::vector<TEvent> Feed(std::string_view bytes);

 private:
  enum class TState { Outside, Inside, Skipping } State_ = TState::Outside;
  std::string Record_;
};

// The most characters a PMS shows of CT.
inline constexpr std::size_t MaxClearTextCharacters = 40;
// `text` (UTF-8) cut to MaxClearTextCharacters characters, never inside one.
std::string ClipClearText(std::string_view text);

class TFiasRecord {
 public:
  TFiasRecord() = default;
  explicit TFiasRecord(std::string type) : Type(std::move(type)) {}

  // One record's bytes between STX and ETX: the first two bytes are the type, the rest fields
  // separated by '|', each converted from `charset`. A field shorter than its code is dropped.
  // Splitting is aware of GBK's two-byte characters, whose second byte may be '|'.
  static TFiasRecord Parse(std::string_view bytes, TFiasCharset charset);

  // The record on the wire: STX, type, '|', each field + '|', ETX. Values go out in `charset`;
  // '|', STX and ETX inside a value become blanks, so no value can end a field or a record.
  std::string Frame(TFiasCharset charset) const;
  // The record as the log shows it: type and fields with '|', no STX/ETX, UTF-8.
  std::string Text() const;

  // The value of the first field with `code` that carries one; nullopt when the record has none.
  // A field sent with no data (`DT|`) is a field not sent: every reader of a record takes its
  // fields here, so none needs to tell the two apart.
  std::optional<std::string> Field(std::string_view code) const;
  std::string FieldOr(std::string_view code, std::string_view fallback = {}) const;
  TFiasRecord& Add(std::string code, std::string value);

  std::string Type;
  std::vector<std::pair<std::string, std::string>> Fields;  // code, value (UTF-8)
};

}  // namespace fias
