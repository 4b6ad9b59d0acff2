#include "IniFile.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "FileUtil.h"
#include "Gbk.h"

namespace platform {

namespace {

constexpr std::string_view Blanks = " \t";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(Blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(Blanks);
  return s.substr(first, last - first + 1);
}

bool IsGbkLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// How far into a file a zero byte marks it as UTF-16 without a byte-order mark: text in code page
// 936 or UTF-8 never holds one, while UTF-16 holds one in nearly every character of a settings
// file.
constexpr size_t Utf16Probe = 512;

bool LooksUtf16(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return true;
  return bytes.substr(0, Utf16Probe).find('\0') != std::string_view::npos;
}

const char* const Utf16Problem =
    "它是 UTF-16 编码的文件（或含有零字节）；设置文件须以代码页 936（GBK）或 UTF-8 编码保存";

// Case-insensitive comparison of two names. Only ASCII letters have case; in code page 936 the
// trail byte of a double-byte character is compared exactly, never folded (in UTF-8 every byte
// of a multi-byte character is above ASCII anyway).
bool NamesEqual(std::string_view a, std::string_view b, bool gbk) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (gbk && IsGbkLeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One physical line of the file: its content and the line end that followed it.
struct TLine {
  std::string_view Text;
  std::string_view End;
};

// Lines end in LF or CR LF; the file's last line may end in a lone CR, or in nothing.
std::vector<TLine> SplitLines(std::string_view bytes) {
  std::vector<TLine> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const auto nl = bytes.find('\n', pos);
    if (nl == std::string_view::npos) {
      const auto rest = bytes.substr(pos);
      const size_t cr = rest.back() == '\r' ? 1 : 0;
      lines.push_back({rest.substr(0, rest.size() - cr), rest.substr(rest.size() - cr)});
      break;
    }
    size_t textEnd = nl;
    if (textEnd > pos && bytes[textEnd - 1] == '\r') --textEnd;
    lines.push_back({bytes.substr(pos, textEnd - pos), bytes.substr(textEnd, nl + 1 - textEnd)});
    pos = nl + 1;
  }
  return lines;
}

// The section name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  const auto t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto close = t.find(']');
  return Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// The key and raw value of a "key=value" line, or nullopt for blank lines and comments.
struct TKeyLine {
  std::string_view Key;
  std::string_view Value;
};
std::optional<TKeyLine> KeyLine(std::string_view line) {
  const auto t = Trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TKeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// Where a key stands in the file, as the reader and the writer both need it.
struct TLocation {
  std::vector<TLine> Lines;
  std::optional<size_t> Section;    // index of the header line of the section's last part
  std::vector<size_t> Keys;         // index of each line of the key, over every part
  size_t InsertAfter = 0;           // last non-blank line of the section's last part
};

TLocation Locate(std::string_view bytes, std::string_view section, std::string_view key, bool gbk) {
  TLocation loc;
  loc.Lines = SplitLines(bytes);
  bool inSection = false;
  for (size_t i = 0; i < loc.Lines.size(); ++i) {
    auto text = loc.Lines[i].Text;
    if (i == 0 && text.starts_with(Utf8Bom)) text.remove_prefix(Utf8Bom.size());
    if (const auto name = SectionName(text)) {
      // A section written again goes on where it left off.
      inSection = NamesEqual(*name, section, gbk);
      if (inSection) {
        loc.Section = i;
        loc.InsertAfter = i;
      }
      continue;
    }
    if (!inSection) continue;
    if (!Trim(text).empty()) loc.InsertAfter = i;
    const auto kv = KeyLine(text);
    if (kv && NamesEqual(kv->Key, key, gbk)) loc.Keys.push_back(i);
  }
  return loc;
}

// A name as it compares: ASCII letters in lower case, the trail bytes of code page 936 as they
// are (see NamesEqual).
std::string Folded(std::string_view name, bool gbk) {
  std::string folded(name);
  for (size_t i = 0; i < folded.size(); ++i) {
    if (gbk && IsGbkLeadByte(static_cast<unsigned char>(folded[i])) && i + 1 < folded.size()) {
      ++i;
      continue;
    }
    folded[i] = AsciiLower(folded[i]);
  }
  return folded;
}

// One key line of the file with the section it stands in.
struct TKeyEntry {
  std::string_view Section;
  TKeyLine Line;
  size_t Index;
};

std::vector<TKeyEntry> KeyEntries(const std::vector<TLine>& lines) {
  std::vector<TKeyEntry> entries;
  std::optional<std::string_view> section;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto text = lines[i].Text;
    if (i == 0 && text.starts_with(Utf8Bom)) text.remove_prefix(Utf8Bom.size());
    if (const auto name = SectionName(text)) {
      section = name;
      continue;
    }
    const auto kv = section ? KeyLine(text) : std::nullopt;
    if (kv && !kv->Key.empty()) entries.push_back({*section, *kv, i});
  }
  return entries;
}

// Whether any section of the file holds a key named Password. Even in its hashed form a password
// is no one else's to read: such a file is kept readable by its owner only.
bool HoldsPassword(std::string_view bytes, bool gbk) {
  if (bytes.starts_with(Utf8Bom)) bytes.remove_prefix(Utf8Bom.size());
  for (const TLine& line : SplitLines(bytes)) {
    const auto kv = KeyLine(line.Text);
    if (kv && NamesEqual(kv->Key, "Password", gbk)) return true;
  }
  return false;
}

std::string StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const auto digits = text.substr(2);
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return static_cast<std::int32_t>(value);  // eight hex digits wrap, as a 32-bit integer does
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

TIniFile::TIniFile(std::filesystem::path fileName, TIniEncoding encoding)
    : FileName_(std::move(fileName)), Gbk_(encoding == TIniEncoding::Gbk) {}

std::optional<std::string> TIniFile::ReadBytes(std::string& problem) const {
  auto bytes = ReadWholeFile(FileName_, problem);
  if (bytes && LooksUtf16(*bytes)) {
    problem = Utf16Problem;
    return std::nullopt;
  }
  return bytes;
}

bool TIniFile::GbkFor(std::string_view bytes) const {
  // Notepad marks the UTF-8 it saves; whatever this file's default, such a file is UTF-8 text.
  return Gbk_ && !bytes.starts_with(Utf8Bom);
}

std::string TIniFile::ToFile(std::string_view text, bool gbk) {
  return gbk ? Utf8ToGbk(text) : std::string(text);
}

std::string TIniFile::ReadProblem() const {
  std::string problem;
  ReadBytes(problem);
  return problem;
}

namespace {

// A stored value as a read gives it: quotes removed, cut to MaxStringLength bytes of the file's
// encoding on a character's boundary, in UTF-8.
std::string ValueOf(std::string_view stored, bool gbk, bool& reachedLimit) {
  std::string value = StripQuotes(stored);
  reachedLimit = value.size() >= TIniFile::MaxStringLength;
  if (value.size() > TIniFile::MaxStringLength) {
    // Never leave part of a character at the end.
    if (gbk) {
      value.resize(TIniFile::MaxStringLength);
      size_t i = 0;
      while (i < value.size()) i += IsGbkLeadByte(static_cast<unsigned char>(value[i])) ? 2 : 1;
      if (i > value.size()) value.pop_back();
    } else {
      size_t end = TIniFile::MaxStringLength;
      while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
      value.resize(end);
    }
  }
  return gbk ? GbkToUtf8(value) : value;
}

std::string NameOf(std::string_view stored, bool gbk) {
  return gbk ? GbkToUtf8(stored) : std::string(stored);
}

}  // namespace

std::optional<std::string> TIniFile::ReadRaw(std::string_view section, std::string_view key,
                                             bool* reachedLimit) const {
  std::string problem;
  const auto bytes = ReadBytes(problem);
  if (!bytes) return std::nullopt;
  const bool gbk = GbkFor(*bytes);
  const auto loc = Locate(*bytes, ToFile(section, gbk), ToFile(key, gbk), gbk);
  if (loc.Keys.empty()) return std::nullopt;  // the last line of a key counts
  bool reached = false;
  std::string value = ValueOf(KeyLine(loc.Lines[loc.Keys.back()].Text)->Value, gbk, reached);
  if (reachedLimit) *reachedLimit = reached;
  return value;
}

std::vector<TIniFile::TLineValue> TIniFile::ReadEvery(std::string_view section,
                                                      std::string_view key) const {
  std::vector<TLineValue> every;
  std::string problem;
  const auto bytes = ReadBytes(problem);
  if (!bytes) return every;
  const bool gbk = GbkFor(*bytes);
  const auto loc = Locate(*bytes, ToFile(section, gbk), ToFile(key, gbk), gbk);
  for (const size_t i : loc.Keys) {
    TLineValue line;
    line.Number = static_cast<int>(i + 1);
    line.Value = ValueOf(KeyLine(loc.Lines[i].Text)->Value, gbk, line.ReachedLimit);
    every.push_back(std::move(line));
  }
  return every;
}

std::vector<TIniFile::TRepeat> TIniFile::Repeats() const {
  std::vector<TRepeat> repeats;
  std::string problem;
  const auto bytes = ReadBytes(problem);
  if (!bytes) return repeats;
  const bool gbk = GbkFor(*bytes);
  const auto lines = SplitLines(*bytes);
  // Each key by its section's and its own folded names, in the order of first lines.
  std::vector<std::pair<std::string, std::vector<const TKeyEntry*>>> keys;
  const auto entries = KeyEntries(lines);
  for (const TKeyEntry& entry : entries) {
    std::string folded = Folded(entry.Section, gbk);
    folded += '\0';
    folded += Folded(entry.Line.Key, gbk);
    const auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == folded; });
    if (it == keys.end()) keys.push_back({std::move(folded), {&entry}});
    else it->second.push_back(&entry);
  }
  for (const auto& [folded, at] : keys) {
    if (at.size() < 2) continue;
    TRepeat repeat{NameOf(at.front()->Section, gbk), NameOf(at.front()->Line.Key, gbk), {}};
    for (const TKeyEntry* entry : at) {
      TLineValue line;
      line.Number = static_cast<int>(entry->Index + 1);
      line.Value = ValueOf(entry->Line.Value, gbk, line.ReachedLimit);
      repeat.Lines.push_back(std::move(line));
    }
    repeats.push_back(std::move(repeat));
  }
  return repeats;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  auto raw = ReadRaw(section, key);
  if (!raw) return std::string(defaultValue);
  return std::move(*raw);
}

std::optional<std::string> TIniFile::ReadUncutString(std::string_view section,
                                                     std::string_view key,
                                                     std::string_view defaultValue) const {
  bool reachedLimit = false;
  auto raw = ReadRaw(section, key, &reachedLimit);
  if (!raw) return std::string(defaultValue);
  if (reachedLimit) return std::nullopt;
  return raw;
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
  const auto raw = ReadRaw(section, key);
  if (!raw) return defaultValue;
  return ParseIniInteger(*raw).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return ReadRaw(section, key).has_value();
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  std::string problem;
  const auto bytes = ReadBytes(problem);
  if (!bytes) return values;
  const bool gbk = GbkFor(*bytes);
  const std::string fileSection = ToFile(section, gbk);
  std::vector<std::string_view> seen;  // keys as the file spells them first
  for (const TKeyEntry& entry : KeyEntries(SplitLines(*bytes))) {
    if (!NamesEqual(entry.Section, fileSection, gbk)) continue;
    if (std::any_of(seen.begin(), seen.end(),
                    [&](std::string_view key) { return NamesEqual(key, entry.Line.Key, gbk); }))
      continue;
    seen.push_back(entry.Line.Key);
    // The value of the key's last line, as a read of that key finds it.
    const std::string key = NameOf(entry.Line.Key, gbk);
    values.emplace_back(key, ReadString(section, key, ""));
  }
  return values;
}

bool TIniFile::FitsOnOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void TIniFile::WriteString(std::string_view section, std::string_view key,
                           std::string_view value) {
  if (!FitsOnOneLine(section) || !FitsOnOneLine(key) || !FitsOnOneLine(value))
    throw EIniFileError("Unable to write to " + FileName_.string() +
                        ": section names, key names and values cannot hold line breaks or NUL "
                        "characters");
  const auto fail = [this] { throw EIniFileError("Unable to write to " + FileName_.string()); };
  std::error_code ec;
  const bool exists = std::filesystem::exists(FileName_, ec);
  std::string bytes;
  if (exists) {
    // A file that cannot be read (UTF-16 among them) is never rewritten: what it holds would be
    // lost or mangled.
    std::string problem;
    auto read = ReadBytes(problem);
    if (!read) fail();
    bytes = std::move(*read);
  }
  const bool gbk = GbkFor(bytes);
  const auto fileSection = ToFile(section, gbk);
  const auto fileKey = ToFile(key, gbk);
  const auto fileValue = ToFile(value, gbk);
  // New lines follow the file's own line ends; a new file gets CR LF.
  const bool unixLineEnds =
      bytes.find("\r\n") == std::string::npos && bytes.find('\n') != std::string::npos;
  const std::string_view eol = unixLineEnds ? "\n" : "\r\n";

  const auto loc = Locate(bytes, fileSection, fileKey, gbk);
  std::string out;
  out.reserve(bytes.size() + fileKey.size() + fileValue.size() + fileSection.size() + 8);
  const auto append = [&](const TLine& line) {
    out.append(line.Text);
    out.append(line.End);
  };
  // Before a new line is added after it, the file's last line gets a whole line end.
  const auto endLine = [&] {
    if (out.empty() || out == Utf8Bom || out.back() == '\n') return;
    out.append(out.back() == '\r' ? "\n" : eol);
  };
  const auto appendKeyLine = [&] {
    out.append(fileKey).append("=").append(fileValue).append(eol);
  };

  if (!loc.Keys.empty()) {
    for (size_t i = 0; i < loc.Lines.size(); ++i) {
      if (std::find(loc.Keys.begin(), loc.Keys.end(), i) == loc.Keys.end()) {
        append(loc.Lines[i]);
        continue;
      }
      // Keep the key as spelled in the file; only what follows "=" changes.
      const auto text = loc.Lines[i].Text;
      out.append(text.substr(0, text.find('=') + 1)).append(fileValue);
      out.append(loc.Lines[i].End);
    }
  } else if (loc.Section) {
    for (size_t i = 0; i < loc.Lines.size(); ++i) {
      append(loc.Lines[i]);
      if (i == loc.InsertAfter) {
        endLine();
        appendKeyLine();
      }
    }
  } else {
    out = bytes;
    endLine();
    out.append("[").append(fileSection).append("]").append(eol);
    appendKeyLine();
  }

  // A link is kept, and the file it points to gets the new content.
  std::filesystem::path target = FileName_;
  if (std::filesystem::is_symlink(FileName_, ec)) {
    target = std::filesystem::canonical(FileName_, ec);
    if (ec)
      throw EIniFileError("Unable to write to " + FileName_.string() + ": it is a symbolic link to " +
                          std::filesystem::read_symlink(FileName_, ec).string() + ", which does not exist");
  }
  if (!ReplaceFileAtomically(target, out, HoldsPassword(out, gbk))) fail();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

}  // namespace platform
