/*
 * Keeps the link's texts in one table, a row for each TTextId with its Chinese form, its English
 * form and the kind of value each slot takes. Say joins an id with its values; TLinkText::In later
 * finds the row, picks the language and fills the placeholders. English values are cut to their
 * slot's width so that the text keeps its length limit, while Chinese ones go in whole. Rows are
 * found by position, so their order has to match the enum.
 */
#include "FiasTexts.h"

#include <algorithm>
#include <cctype>

namespace fias {

namespace {

using enum TTextId;
using enum TSlot;
using TSlots = std::array<TSlot, 3>;
constexpr TSlots NoValues{None, None, None};

// Every English text is printable ASCII of at most 40 characters with each value at its slot's
// width (FiasTextsTest walks the table).
constexpr std::array<TTextRow, 25> Rows{{
    {KeyMade, "发卡成功", "Key made", NoValues},
    {KeysMade, "已写入 {0} 张卡", "{0} keys made", {Count, None, None}},
    {KeysMadePartly, "仅写入 {0} 张卡（共 {1} 张）：{2}", "Only {0} of {1} keys made", {Count, Count, Reason}},
    {KeyErased, "注销卡成功", "Key erased", NoValues},
    {NoCardToErase, "编码器上没有卡，无需注销", "No card on encoder, nothing to erase", NoValues},
    {BlankCardToErase, "空白卡，无需注销", "Blank card, nothing to erase", NoValues},
    {OtherRoomsKey, "卡上是房间 {0} 的钥匙，未注销", "Key of room {0}, not erased", {Room, None, None}},
    {OtherReservationsKey, "卡上是本房间预订 {0} 的钥匙，未注销", "Key of G# {0}, not erased",
     {Name, None, None}},
    {UnclearReservation, "无法分辨卡属于预订 {0} 中哪一个，未注销", "Key of several reservations, not erased",
     {Name, None, None}},
    {FieldInvalid, "{0} 无效，本次操作未执行", "{0} invalid, request not carried out", {Field, None, None}},
    {RoomNotInMap, "房间 {0} 不在房间对照表（FiasRooms.ini）中", "Room {0} is not in the room map",
     {Room, None, None}},
    {OneShotKey, "本编码器不能制作一次性钥匙（KTO）", "One-shot keys (KTO) not supported", NoValues},
    {DepartureTooEarly, "离店时间 {0} {1} 不晚于开始时间，GD 无效", "GD {0} {1} is not after the start",
     {Date, Time, None}},
    {UnknownEncoder, "没有名为“{0}”的编码器，KC 无效", "KC invalid: no encoder \"{0}\"", {Name, None, None}},
    {NoWorkstation, "未给出工作站（WS）或编码器（KC）", "No workstation (WS) or encoder (KC)", NoValues},
    {WorkstationNotSet, "工作站“{0}”未在 Workstations 中设置", "WS \"{0}\" not in Workstations", {Name, None, None}},
    {WorkstationWithoutEncoder, "工作站“{0}”的编码器不存在", "No encoder for WS \"{0}\"", {Name, None, None}},
    {QueueFull, "编码器忙：等待中的请求已满，请稍后再试", "Encoder busy: queue full, try later", NoValues},
    {Stopping, "接口程序正在停止，请稍后重试", "Interface stopping, try again later", NoValues},
    {LinkNotUp, "链路尚未建立（LS/LA）", "Link not up yet (LS/LA)", NoValues},
    {EncoderBusy, "编码器忙，请稍后再试", "Encoder busy, try again", NoValues},
    {NoCard, "编码器上没有卡", "No card on the encoder", NoValues},
    {BlankCard, "空白卡", "Blank card", NoValues},
    {EncoderFailed, "编码器操作失败，详见接口日志", "Encoder failed, see the interface log", NoValues},
    {NoKeyRecorded, "没有该房间的钥匙记录，请制作新卡", "No key recorded: make a new key", NoValues},
}};

// TextRow uses the id as an index, so a misplaced row would send the wrong text with no error at
// run time. This check makes the build fail instead.
constexpr bool InIdOrder() {
  for (std::size_t i = 0; i < Rows.size(); ++i)
    if (static_cast<std::size_t>(Rows[i].Id) != i) return false;
  return true;
}
static_assert(InIdOrder(), "one row per text, in the order of TTextId");

// In UTF-8 the bytes after a character's first have the bits 10 on top, which sets them apart from
// the start of a character.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `value` cut to `width` characters (UTF-8), ending in "..." when cut.
std::string Cut(const std::string& value, std::size_t width) {
  constexpr std::string_view More = "...";
  const auto characters = static_cast<std::size_t>(
      std::count_if(value.begin(), value.end(), [](char c) { return !Continuation(c); }));
  if (characters <= width) return value;
  // Makes room for the dots: width 12 keeps 9 characters. A width of 3 or less keeps none, and the
  // result is that many dots.
  const std::size_t keep = width > More.size() ? width - More.size() : 0;
  std::size_t end = 0;
  // Stops at the first byte of the character after the last one kept, so a multi-byte character is
  // not split. With keep 9 that is the tenth character.
  for (std::size_t kept = 0; end < value.size(); ++end) {
    if (Continuation(value[end])) continue;
    if (kept++ == keep) break;
  }
  return value.substr(0, end) + std::string(More.substr(0, std::min(width, More.size())));
}

std::string Fill(std::string_view text, const TTextRow& row, const std::vector<std::string>& values,
                 bool cut) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only {0} to {2} count as placeholders; other braces are copied as they stand. Since `text`
    // alone is scanned, a value that contains "{1}" is not filled again.
    const bool placeholder = text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' &&
                             text[i + 1] >= '0' && text[i + 1] < '0' + static_cast<int>(row.Slots.size());
    if (!placeholder) {
      out += text[i];
      continue;
    }
    const auto at = static_cast<std::size_t>(text[i + 1] - '0');
    // A value the caller did not give becomes an empty string, not an error.
    const std::string value = at < values.size() ? values[at] : std::string();
    out += cut ? Cut(value, SlotWidth(row.Slots[at])) : value;
    // Together with the loop's own step this passes the three characters of the placeholder.
    i += 2;
  }
  return out;
}

}  // namespace

// Case is ignored but blanks are not, so the caller trims first, as TFiasSettings::Check does.
std::optional<TLanguage> ParseLanguage(std::string_view text) {
  std::string name(text);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "zh") return TLanguage::Zh;
  if (name == "en") return TLanguage::En;
  return std::nullopt;
}

// These widths hold the English texts to 40 characters. RoomNotInMap reaches the limit exactly: 28
// fixed characters and 12 for the room. A wider slot needs its texts counted again.
std::size_t SlotWidth(TSlot slot) {
  switch (slot) {
    case Field: return 2;
    case Count: return 1;
    case Room: return 12;
    case Name: return 12;
    case Date: return 6;
    case Time: return 4;
    // Width 0 would cut a value to nothing in English. KeysMadePartly therefore shows its Reason
    // only in the Chinese text.
    case None:
    case Reason: break;
  }
  return 0;
}

std::span<const TTextRow> TextRows() { return Rows; }

// An id beyond the table makes at() throw std::out_of_range instead of reading past the end.
const TTextRow& TextRow(TTextId id) { return Rows.at(static_cast<std::size_t>(id)); }

std::string TLinkText::In(TLanguage language) const {
  const TTextRow& row = TextRow(Id);
  if (language == TLanguage::En) return Fill(row.En, row, Values, true);
  // Own replaces the whole Chinese text and is not scanned for placeholders. English ignores it
  // and uses the row.
  return Own.empty() ? Fill(row.Zh, row, Values, false) : Own;
}

// Leaves Own empty, so both languages come from the table.
TLinkText Say(TTextId id, std::vector<std::string> values) { return {id, std::move(values), {}}; }

}  // namespace fias
