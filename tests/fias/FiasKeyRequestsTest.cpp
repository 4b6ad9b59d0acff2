// A KR read into a card issue as PMSs write it: which fields give what, where the card's times
// come from (the stay, never the record's stamp), and which requests are impossible (answered
// UR naming the field) before any encoder is reached.
#include "FiasKeyRequests.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace fias {
namespace {

using platform::TDateTime;

std::string Text(TDateTime value) { return platform::DateTimeToText(value); }

struct FiasKeyRequestTest : ::testing::Test {
  testsupport::TTempDir dir;
  config::TSysOption sysOption{dir / "Option.ini"};
  TFiasSettings settings;
  // 2026-12-17, a Thursday morning.
  const TDateTime now = testsupport::At(2026, 12, 17, 10, 15, 30);

  std::variant<TKeyRequest, TUnusable> Read(const std::string& body) {
    return ReadKeyRequest(TFiasRecord::Parse("KR|" + body, TFiasCharset::Utf8), settings, sysOption, now);
  }
  TKeyRequest Key(const std::string& body) {
    auto read = Read(body);
    if (const auto* why = std::get_if<TUnusable>(&read)) {
      ADD_FAILURE() << body << ": " << why->Why.In(TLanguage::Zh);
      return {};
    }
    return std::get<TKeyRequest>(read);
  }
};

TEST_F(FiasKeyRequestTest, FieldsGiveTheCardIssue) {
  const auto key = Key("KC2|RN0101|WSFD1|G#4711|GN张三|DA261217|TI1435|GD261219|DT11:00|KTN|K#3|");
  EXPECT_EQ(key.Cards, 3);
  EXPECT_EQ(key.Card.RegisterId, "4711");
  EXPECT_EQ(key.Card.RoomBuildingCode, "");
  EXPECT_EQ(key.Card.RoomFloorCode, "");
  EXPECT_EQ(key.Room, "0101");
  EXPECT_EQ(key.Card.RoomNo, "101");  // the store's room key is the number on the card
  EXPECT_EQ(key.Number, 101);
  EXPECT_EQ(key.Card.GuestName, "张三");
  EXPECT_EQ(Text(key.Card.CheckInTime), Text(now));
  EXPECT_EQ(Text(key.Card.CheckOutTime), Text(testsupport::At(2026, 12, 19, 11, 0)));
  EXPECT_FALSE(key.Card.IsCopy);
}

TEST_F(FiasKeyRequestTest, TheCardsTimesComeFromTheStay) {
  settings.CheckOutHour = 13;
  settings.CheckOutMinute = 30;
  struct TCase {
    const char* Body;
    TDateTime Start;
    TDateTime End;
  };
  const TCase cases[] = {
      // Departure time as FIAS writes it, and the two older forms.
      {"RN12|GD261219|DT12:00|", now, testsupport::At(2026, 12, 19, 12, 0)},
      {"RN12|GD261219|DT1200|", now, testsupport::At(2026, 12, 19, 12, 0)},
      {"RN12|GD261219|DT120030|", now, testsupport::At(2026, 12, 19, 12, 0, 30)},
      {"RN12|GD261219|", now, testsupport::At(2026, 12, 19, 13, 30)},  // CheckOutTime
      // The record's stamp is the PMS's clock: three hours ahead, or behind, it changes nothing.
      {"RN12|GD261219|DA261217|TI131530|", now, testsupport::At(2026, 12, 19, 13, 30)},
      {"RN12|GD261219|DA261216|TI2300|", now, testsupport::At(2026, 12, 19, 13, 30)},
      // Arrival today or past: now. A key made before the arrival day: the arrival at CheckInTime.
      {"RN12|GA261217|GD261219|", now, testsupport::At(2026, 12, 19, 13, 30)},
      {"RN12|GA261210|GD261219|", now, testsupport::At(2026, 12, 19, 13, 30)},
      {"RN12|GA261218|GD261219|", testsupport::At(2026, 12, 18, 0, 0), testsupport::At(2026, 12, 19, 13, 30)},
  };
  for (const auto& c : cases) {
    const auto key = Key(c.Body);
    EXPECT_EQ(Text(key.Card.CheckInTime), Text(c.Start)) << c.Body;
    EXPECT_EQ(Text(key.Card.CheckOutTime), Text(c.End)) << c.Body;
  }
  settings.CheckInHour = 14;
  EXPECT_EQ(Text(Key("RN12|GA261218|GD261219|").Card.CheckInTime),
            Text(testsupport::At(2026, 12, 18, 14, 0)));
}

TEST_F(FiasKeyRequestTest, TheDelaysApplyAsToAnXmlCardAndOneNewCardIsTheDefault) {
  sysOption.DelayMinutes = 10;
  sysOption.DelayMinutes2 = 5;
  const auto key = Key("RN12|GD261218|DT13:30|");
  EXPECT_EQ(key.Cards, 1);
  EXPECT_FALSE(key.Card.IsCopy);
  EXPECT_EQ(Text(key.Card.CheckInTime), Text(testsupport::At(2026, 12, 17, 10, 5, 30)));
  EXPECT_EQ(Text(key.Card.CheckOutTime), Text(testsupport::At(2026, 12, 18, 13, 35)));
  // A key made before the arrival day starts at the check-in time exactly, even where the
  // room's times are kept and a new card would start now.
  const auto advance = Key("RN12|GA261218|GD261219|");
  EXPECT_EQ(Text(advance.Card.CheckInTime), Text(testsupport::At(2026, 12, 18, 0, 0)));
  EXPECT_EQ(Text(advance.Card.StartNotBefore), Text(testsupport::At(2026, 12, 18, 0, 0)));
  EXPECT_EQ(key.Card.StartNotBefore, 0);
  // A duplicate must carry the recorded time of the guest's key, never a start of its own.
  const auto copy = Key("RN12|GD261218|KTD|");
  EXPECT_TRUE(copy.Card.IsCopy);
  EXPECT_TRUE(copy.Card.CopyNeedsRecord);
}

TEST_F(FiasKeyRequestTest, RoomsAreTextAndTheMapGivesTheirNumbers) {
  settings.Rooms.Add("101A", 1011);
  settings.Rooms.Add("Suite 1", 9001);
  struct TCase {
    const char* Room;
    std::int32_t Number;  // -1: refused
  };
  const TCase cases[] = {
      {"101A", 1011}, {"101a", 1011}, {"Suite 1", 9001}, {"0707", 707}, {"707", 707},
      {"12345678", 12345678}, {"102B", -1}, {"123456789", -1},  // longer than MaxRoomLength
      {"", -1}, {"1\t2", -1},
  };
  for (const auto& c : cases) {
    const auto read = Read(std::string("RN") + c.Room + "|GD261219|");
    if (c.Number < 0) {
      ASSERT_TRUE(std::holds_alternative<TUnusable>(read)) << c.Room;
      EXPECT_EQ(std::get<TUnusable>(read).Field, "RN") << c.Room;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<TKeyRequest>(read)) << c.Room;
    EXPECT_EQ(std::get<TKeyRequest>(read).Number, c.Number) << c.Room;
    EXPECT_EQ(std::get<TKeyRequest>(read).Card.RoomNo, std::to_string(c.Number)) << c.Room;
  }
  EXPECT_EQ(std::get<TUnusable>(Read("RN102B|GD261219|")).Why.Id, TTextId::RoomNotInMap);
}

TEST_F(FiasKeyRequestTest, AnImpossibleRequestNamesItsField) {
  struct TCase {
    const char* Body;
    const char* Field;
  };
  const TCase cases[] = {
      {"GD261219|", "RN"},           {"RN-1|GD261219|", "RN"},
      {"RN12|", "GD"},               {"RN12|GD261332|", "GD"},
      {"RN12|GD2612|", "GD"},        {"RN12|GD261219|DT25:00|", "DT"},
      {"RN12|GD261219|DT12:60|", "DT"}, {"RN12|GD261219|DT12|", "DT"},
      {"RN12|GD261216|", "GD"},  // already past
      {"RN12|GD261217|DT10:00|", "GD"},
      {"RN12|GA261220|GD261219|", "GD"},  // ends before it starts
      {"RN12|GA2612|GD261219|", "GA"},
      {"RN12|GD261219|K#0|", "K#"},  {"RN12|GD261219|K#10|", "K#"},
      {"RN12|GD261219|K#x|", "K#"},  {"RN12|GD261219|KTX|", "KT"},
      {"RN12|GD261219|KTO|", "KT"},
  };
  for (const auto& c : cases) {
    const auto read = Read(c.Body);
    ASSERT_TRUE(std::holds_alternative<TUnusable>(read)) << c.Body;
    EXPECT_EQ(std::get<TUnusable>(read).Field, c.Field) << c.Body;
  }
  // A one-shot key is no bad field: the encoder cannot make one, and the answer says so.
  EXPECT_EQ(std::get<TUnusable>(Read("RN12|GD261219|KTO|")).Why.Id, TTextId::OneShotKey);
}

// What a read gives, in one line: the card and the keys, or UR and the field at fault.
std::string Summary(const std::variant<TKeyRequest, TUnusable>& read) {
  if (const auto* why = std::get_if<TUnusable>(&read)) return "UR " + why->Field;
  const auto& key = std::get<TKeyRequest>(read);
  const auto& card = key.Card;
  return std::to_string(key.Cards) + " key(s) room " + card.RoomNo + " guest " + card.RegisterId + "/" +
         card.GuestName + " from " + Text(card.CheckInTime) + " not before " + Text(card.StartNotBefore) +
         " to " + Text(card.CheckOutTime) + (card.IsCopy ? " copy" : " new");
}

// A field may be sent with no data: it is then the field left out, the same card (or the same
// refusal) as the record without it.
TEST_F(FiasKeyRequestTest, AFieldSentWithNoDataIsAFieldLeftOut) {
  settings.CheckOutHour = 13;
  struct TCase {
    const char* WithEmpty;
    const char* Without;
  };
  const TCase cases[] = {
      {"RN12|GD261219|DT|", "RN12|GD261219|"},                 // CheckOutTime
      {"RN12|GA|GD261219|", "RN12|GD261219|"},                 // today: now
      {"RN12|GD261219|K#|", "RN12|GD261219|"},                 // one key
      {"RN12|GD261219|KT|", "RN12|GD261219|"},                 // a new key
      {"RN12|GD261219|G#|GN|", "RN12|GD261219|"},
      {"RN12|GD261219|DT|DT11:00|GA|GA261218|", "RN12|GD261219|DT11:00|GA261218|"},  // the one with data
      {"RN12|GD|", "RN12|"},                                   // no departure: refused as before
      {"RN|GD261219|", "GD261219|"},
  };
  for (const auto& c : cases) EXPECT_EQ(Summary(Read(c.WithEmpty)), Summary(Read(c.Without))) << c.WithEmpty;
}

TEST(FiasDateTest, WritesAndReadsTheRecordsDatesAndTimes) {
  const TDateTime when = testsupport::At(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(FiasDate(when), "260102");
  EXPECT_EQ(FiasTime(when), "030405");
  EXPECT_EQ(Text(FiasDateTime("260102", "030405").value()), Text(when));
  EXPECT_EQ(Text(FiasDateTime("260102", "").value()), "2026-01-02 00:00:00");
  EXPECT_FALSE(FiasDateTime("260230", ""));
  EXPECT_EQ(FiasClockTime("11:00"), "110000");
  EXPECT_EQ(FiasClockTime("1100"), "110000");
  EXPECT_EQ(FiasClockTime("235959"), "235959");
  for (const char* bad : {"", "11", "11:0", "1:00", "24:00", "11-00", "11:00:00"})
    EXPECT_FALSE(FiasClockTime(bad)) << bad;
}

}  // namespace
}  // namespace fias
