#pragma once
// An INI file in code page 936 (or UTF-8 where asked), read as settings files are read here.
//
// Section and key names match without regard to case. A section written more than once is one
// section: its keys are read from every part of it. A key written more than once in its section
// takes its last line (the rule of most INI readers; Windows' own takes the first): Repeats
// names each such key, with its lines, so that the program can say so. Every read looks at the
// file as it is on disk now; a missing file, section or key gives the default, and reading never
// creates the file. Every write changes only the named key's lines, each of them when it is
// written more than once (so a write reads back whatever rule the reader applies), adds a
// missing key at the end of the section's last part and a missing section at the end of the
// file, and keeps every other byte, comments included. A file that is a symbolic link is written
// where the link points (a link to nothing is refused). The file is replaced atomically, so each write either lands whole or not at all; a
// failed write raises EIniFileError "Unable to write to <path>". A write keeps the file's
// permissions, except that a file holding a key named Password (in any section) is left readable
// and writable by its owner only (0600 for a new one). A section name, key name or
// value holding CR, LF or NUL is refused the same way before the file is touched: written as it
// is, its line break would start a line of its own (a key nobody wrote, such as a card's score).
//
// Names and values are UTF-8 at this interface; the file holds them in code page 936, or in
// UTF-8 for a file made with TIniEncoding::Utf8. A UTF-8 byte-order mark at the file's start is
// read as nothing, and marks the file as UTF-8 whatever its default (a write keeps the mark and
// writes UTF-8). A file in UTF-16 (its byte-order mark, or a zero byte among its first bytes)
// cannot be read: ReadProblem says so, reads give their defaults and writes raise.
// Not synchronised: callers that share one file across threads serialise themselves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TIniEncoding { Gbk, Utf8 };

class TIniFile {
 public:
  // The longest string value a read returns, in bytes of the file's encoding.
  static constexpr size_t MaxStringLength = 2047;

  explicit TIniFile(std::filesystem::path fileName, TIniEncoding encoding = TIniEncoding::Gbk);

  const std::filesystem::path& FileName() const { return FileName_; }

  // Why the file exists but cannot be read (no permission, a folder, an I/O error, UTF-16), in a
  // sentence for a person; empty when it can be read or does not exist. Reads of an unreadable
  // file give their defaults.
  std::string ReadProblem() const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // ReadString for a value that must be taken whole or not at all: nullopt when the stored value
  // reaches MaxStringLength bytes. That is where the Windows call fills its buffer and can no
  // longer show whether anything was left off, so such a value counts as cut either way.
  std::optional<std::string> ReadUncutString(std::string_view section, std::string_view key,
                                             std::string_view defaultValue) const;
  // Decimal, or hexadecimal when the value is longer than two characters and begins with 0x or
  // 0X; anything that is not a 32-bit integer gives the default.
  std::int32_t ReadInteger(std::string_view section, std::string_view key,
                           std::int32_t defaultValue) const;
  // An integer: 0 is false, any other integer true; not an integer gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
  // True when the section holds the key, whatever its value (an empty one included).
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Every key of the section with its value, in the order each first appears, once each (its
  // name as first spelled, its value as ReadString gives it); empty for a missing file or
  // section.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

  // One line of a key: its number in the file (from 1), its value as ReadString gives it, and
  // whether the stored value reached MaxStringLength (see ReadUncutString).
  struct TLineValue {
    int Number = 0;
    std::string Value;
    bool ReachedLimit = false;
  };
  // Every line of the key in the section, in file order; empty when it has none.
  std::vector<TLineValue> ReadEvery(std::string_view section, std::string_view key) const;
  // A key written more than once in its section (its parts taken together): the section's and
  // the key's names as first spelled, and every line of it, the one a read takes last.
  struct TRepeat {
    std::string Section;
    std::string Key;
    std::vector<TLineValue> Lines;
  };
  // Every repeated key of the file, in the order of their first lines.
  std::vector<TRepeat> Repeats() const;

  // Whether `text` can stand in the file as a section name, key name or value: no CR, LF or NUL.
  static bool FitsOnOneLine(std::string_view text);

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

 private:
  // The value of the key's last line as the file holds it, cut to MaxStringLength in the file's
  // encoding, in UTF-8; `reachedLimit` (when given) says whether the stored value was that long
  // or longer.
  std::optional<std::string> ReadRaw(std::string_view section, std::string_view key,
                                     bool* reachedLimit = nullptr) const;
  // The file's bytes; nullopt when it is missing or cannot be read (`problem` then says why).
  std::optional<std::string> ReadBytes(std::string& problem) const;
  // Whether the file whose bytes these are holds code page 936 (else UTF-8).
  bool GbkFor(std::string_view bytes) const;
  static std::string ToFile(std::string_view text, bool gbk);  // a name or value as the file holds it

  std::filesystem::path FileName_;
  bool Gbk_;
};

// Parses an integer setting as the INI layer reads it; nullopt when it is not a valid one.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace platform
