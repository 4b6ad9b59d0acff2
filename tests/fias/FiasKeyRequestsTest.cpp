// A KR read into a card issue: which fields give what, and which make the request impossible
// (answered UR naming the field) before any encoder is reached.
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
  const TDateTime now = testsupport::At(2026, 12, 17, 10, 15, 30);

  std::variant<TKeyRequest, std::string> Read(const std::string& body) {
    return ReadKeyRequest(TFiasRecord::Parse("KR|" + body, TFiasCharset::Utf8), settings, sysOption, now);
  }
};

TEST_F(FiasKeyRequestTest, FieldsGiveTheCardIssue) {
  const auto read = Read("KC2|RN0101|WSFD1|G#4711|GN张三|DA261217|TI1435|GD261219|DT1100|KTN|K#3|");
  ASSERT_TRUE(std::holds_alternative<TKeyRequest>(read)) << std::get<std::string>(read);
  const auto& key = std::get<TKeyRequest>(read);
  EXPECT_EQ(key.Cards, 3);
  EXPECT_EQ(key.Card.RegisterId, "4711");
  EXPECT_EQ(key.Card.RoomBuildingCode, "");
  EXPECT_EQ(key.Card.RoomFloorCode, "");
  EXPECT_EQ(key.Card.RoomNo, "0101");
  EXPECT_EQ(key.Card.RoomNumber, 101);
  EXPECT_EQ(key.Card.GuestName, "张三");
  EXPECT_EQ(Text(key.Card.CheckInTime), Text(testsupport::At(2026, 12, 17, 14, 35)));
  EXPECT_EQ(Text(key.Card.CheckOutTime), Text(testsupport::At(2026, 12, 19, 11, 0)));
  EXPECT_FALSE(key.Card.IsCopy);
}

TEST_F(FiasKeyRequestTest, AbsentFieldsTakeNowTheCheckOutTimeAndOneNewCard) {
  settings.CheckOutHour = 13;
  settings.CheckOutMinute = 30;
  sysOption.DelayMinutes = 10;
  sysOption.DelayMinutes2 = 5;
  const auto read = Read("RN12|GD261218|");
  ASSERT_TRUE(std::holds_alternative<TKeyRequest>(read)) << std::get<std::string>(read);
  const auto& key = std::get<TKeyRequest>(read);
  EXPECT_EQ(key.Cards, 1);
  EXPECT_FALSE(key.Card.IsCopy);
  // The delays apply as they do to an XML IssueCard.
  EXPECT_EQ(Text(key.Card.CheckInTime), Text(testsupport::At(2026, 12, 17, 10, 5, 30)));
  EXPECT_EQ(Text(key.Card.CheckOutTime), Text(testsupport::At(2026, 12, 18, 13, 35)));
  EXPECT_TRUE(std::get<TKeyRequest>(Read("RN12|GD261218|KTD|")).Card.IsCopy);
}

TEST_F(FiasKeyRequestTest, AnImpossibleRequestNamesItsField) {
  struct TCase {
    const char* Body;
    const char* Field;
  };
  const TCase cases[] = {
      {"RN12A|GD261219|", "RN"},         {"GD261219|", "RN"},
      {"RN-1|GD261219|", "RN"},          {"RN12|", "GD"},
      {"RN12|GD261332|", "GD"},          {"RN12|GD2612|", "GD"},
      {"RN12|GD261219|DT2500|", "GD/DT"}, {"RN12|GD261216|", "GD"},  // already past
      {"RN12|GD261217|DT1000|", "GD"},   {"RN12|GD261219|DA26-12-17|", "DA/TI"},
      {"RN12|GD261219|TI99|", "TI"},     {"RN12|GD261219|K#0|", "K#"},
      {"RN12|GD261219|K#10|", "K#"},     {"RN12|GD261219|K#x|", "K#"},
      {"RN12|GD261219|KTX|", "KT"},
  };
  for (const auto& c : cases) {
    const auto read = Read(c.Body);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.Body;
    EXPECT_EQ(std::get<std::string>(read), c.Field) << c.Body;
  }
}

TEST(FiasDateTest, WritesAndReadsTheRecordsDates) {
  const TDateTime when = testsupport::At(2026, 1, 2, 3, 4, 5);
  EXPECT_EQ(FiasDate(when), "260102");
  EXPECT_EQ(FiasTime(when), "030405");
  EXPECT_EQ(Text(FiasDateTime("260102", "030405").value()), Text(when));
  EXPECT_EQ(Text(FiasDateTime("260102", "").value()), "2026-01-02 00:00:00");
  EXPECT_FALSE(FiasDateTime("260230", ""));
}

}  // namespace
}  // namespace fias
