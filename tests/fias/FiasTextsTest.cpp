// The table of the link's texts against what a PMS shows: every text in both languages, and every
// English text readable on a Latin-1 link within the 40 characters of CT, whatever the values.
#include "FiasTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FiasRecord.h"
#include "FiasRoomMap.h"

namespace fias {
namespace {

// A value longer than any `slot` can take: an RN of the longest MaxRoomLength, a KC or WS as long
// as a record may carry.
std::string Longest(TSlot slot) {
  switch (slot) {
    case TSlot::Field: return "G#";
    case TSlot::Count: return "9";
    case TSlot::Room: return std::string(64, 'R');
    case TSlot::Name: return std::string(MaxRecordLength, 'N');
    case TSlot::Date: return "261231";
    case TSlot::Time: return "2359";
    case TSlot::Reason: return "房间(0101)写卡失败：编码器返回错误 4";
    case TSlot::None: break;
  }
  return "";
}

// The placeholders a text holds, by number.
std::vector<std::size_t> Placeholders(std::string_view text) {
  std::vector<std::size_t> found;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1))
    if (at + 2 < text.size() && text[at + 2] == '}') found.push_back(static_cast<std::size_t>(text[at + 1] - '0'));
  return found;
}

TEST(FiasTextsTest, EveryTextIsInBothLanguagesAndItsEnglishFitsALatin1Pms) {
  for (const auto& row : TextRows()) {
    SCOPED_TRACE(std::string(row.Zh));
    EXPECT_FALSE(row.Zh.empty());
    ASSERT_FALSE(row.En.empty());
    // Each value a text names has a slot; the Chinese, which the log keeps, names every one.
    for (const auto at : Placeholders(row.Zh)) {
      ASSERT_LT(at, row.Slots.size());
      EXPECT_NE(row.Slots[at], TSlot::None) << "{" << at << "}";
    }
    for (const auto at : Placeholders(row.En)) {
      ASSERT_LT(at, row.Slots.size());
      EXPECT_NE(row.Slots[at], TSlot::None) << "{" << at << "}";
      EXPECT_NE(row.Slots[at], TSlot::Reason) << "the card service's words are Chinese";
    }
    const auto zh = Placeholders(row.Zh);
    std::vector<std::string> values;
    for (std::size_t at = 0; at < row.Slots.size(); ++at) {
      values.push_back(Longest(row.Slots[at]));
      if (row.Slots[at] != TSlot::None) {
        EXPECT_NE(std::find(zh.begin(), zh.end(), at), zh.end()) << "{" << at << "} not in the Chinese";
      }
    }

    const std::string english = TLinkText{row.Id, values, "卡片无法识别"}.In(TLanguage::En);
    EXPECT_LE(english.size(), MaxClearTextCharacters) << english;
    for (const char c : english) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << english;
  }
}

TEST(FiasTextsTest, ValuesAreWholeInChineseAndCutToTheirSlotInEnglish) {
  const std::string room(20, '7');
  const TLinkText text = Say(TTextId::RoomNotInMap, {room});
  EXPECT_EQ(text.In(TLanguage::Zh), "房间 " + room + " 不在房间对照表（" + RoomMapFileName + "）中");
  EXPECT_EQ(text.In(TLanguage::En), "Room 777777777... is not in the room map");
  EXPECT_EQ(Say(TTextId::RoomNotInMap, {"101A"}).In(TLanguage::En), "Room 101A is not in the room map");
  // A room of a Latin-1 link is cut between its characters, never inside one.
  EXPECT_EQ(Say(TTextId::OtherRoomsKey, {"Chambre Été 12"}).In(TLanguage::En), "Key of room Chambre É..., not erased");
  // The card service's own words are the Chinese; the English says what the row says.
  const TLinkText own{TTextId::NoCard, {}, "读卡失败：请放卡"};
  EXPECT_EQ(own.In(TLanguage::Zh), "读卡失败：请放卡");
  EXPECT_EQ(own.In(TLanguage::En), "No card on the encoder");
}

}  // namespace
}  // namespace fias
